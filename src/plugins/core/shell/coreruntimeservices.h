#pragma once

#include "../core_global.h"

#include <QObject>

namespace Core {
namespace Internal {

// Creates the core services once, in the order their constructors need each
// other, and starts the output once. Every service it creates is its child.
class CORE_EXPORT CoreRuntimeServices : public QObject
{
    Q_OBJECT

public:
    explicit CoreRuntimeServices(QObject *parent = nullptr);
    ~CoreRuntimeServices() override;

    // The last one constructed, or null.
    static CoreRuntimeServices *instance();

    void initialize();
    void start();

    bool isInitialized() const { return m_initialized; }
    bool isStarted() const { return m_started; }

private:
    void registerProperties();

    bool m_initialized = false;
    bool m_started = false;
};

} // namespace Internal
} // namespace Core
