#pragma once

#include "../core_global.h"
#include "../devicemanager/runtimeprofile.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

namespace Core {
namespace Internal {

class MainWindow;

// Captures and applies the window's whole control state as a runtime profile.
class CORE_EXPORT MainWindowSettingsController : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowSettingsController(MainWindow *window, QObject *parent = nullptr);

    QJsonObject captureDeviceRuntimeProfile(const RuntimeProfileDeviceContext &context) const;
    // False without the window.
    bool restoreDeviceRuntimeProfile(const QJsonObject &profile, bool applyGnss);
    // Writes the runtime profile to the file without asking, replacing it atomically.
    // False with an empty error when there is nothing to save (no core services).
    bool saveSettingsFile(const QString &savePath, QString *error = nullptr);

private:
    RuntimeProfileLoadHandlers loadHandlers() const;

    QPointer<MainWindow> m_window;
};

} // namespace Internal
} // namespace Core
