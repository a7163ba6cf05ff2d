#pragma once

#include "context.h"

#include <utils/id.h>

#include <QHash>
#include <QObject>
#include <QSet>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Core {

class Command;

namespace Internal {

class ActionContainerPrivate;
class PresentationModeHandler;

class ActionManagerPrivate : public QObject
{
    Q_OBJECT

public:
    ActionManagerPrivate() = default;
    ~ActionManagerPrivate() override;

    // The window whose shortcuts the commands' proxies join.
    static QWidget *mainWindow();

    Command *findOrCreateCommand(Utils::Id id);
    void applyContext();
    void setPresentationModeEnabled(bool enabled);
    void registerContainer(ActionContainerPrivate *container);
    // Updates are deferred so that a burst of changes gives one update per container.
    void scheduleContainerUpdate(ActionContainerPrivate *container);
    void updateScheduledContainers();

    QHash<Utils::Id, Command *> m_commands;
    QHash<Utils::Id, ActionContainerPrivate *> m_containers;
    QSet<ActionContainerPrivate *> m_scheduledContainers;
    Context m_context;
    PresentationModeHandler *m_presentationModeHandler = nullptr;
};

} // namespace Internal
} // namespace Core
