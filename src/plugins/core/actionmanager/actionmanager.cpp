/*
 * Keeps commands and containers in two hashes by id, behind static functions that work on one
 * private object. Registering an action finds or creates its command, adds the action and
 * announces the change; a context change edits one list and pushes it to every command, which then
 * picks its action anew. Container updates are collected in a set and run by a queued call. The
 * private object owns commands, containers and presentation handler and exists only while the
 * ActionManager does, so functions that need it test d first.
 */
#include "actionmanager.h"
#include "actioncontainer_p.h"
#include "actionmanager_p.h"
#include "command_p.h"
#include "presentationmodehandler.h"

#include "../shell/mainwindow.h"

#include <utils/guicontext.h>

#include <QAction>
#include <QDebug>
#include <QMenuBar>

namespace Core {

using namespace Internal;

namespace {
ActionManager *s_actionManager = nullptr;
ActionManagerPrivate *d = nullptr;
} // namespace

ActionManager::ActionManager(QObject *parent)
    : QObject(parent)
{
    s_actionManager = this;
    d = new ActionManagerPrivate;
}

ActionManager::~ActionManager()
{
    if (s_actionManager != this)
        return;
    delete d;
    d = nullptr;
    s_actionManager = nullptr;
}

ActionManager *ActionManager::instance()
{
    return s_actionManager;
}

ActionContainer *ActionManager::createMenu(Utils::Id id)
{
    if (!d)
        return nullptr;
    if (ActionContainerPrivate *existing = d->m_containers.value(id))
        return existing;
    auto *container = new MenuActionContainer(id, d);
    d->registerContainer(container);
    return container;
}

ActionContainer *ActionManager::createMenuBar(Utils::Id id)
{
    if (!d)
        return nullptr;
    if (ActionContainerPrivate *existing = d->m_containers.value(id))
        return existing;
    auto *bar = new QMenuBar;
    bar->setObjectName(id.toString());
    auto *container = new MenuBarActionContainer(id, d);
    container->setMenuBar(bar);
    d->registerContainer(container);
    return container;
}

ActionContainer *ActionManager::actionContainer(Utils::Id id)
{
    ActionContainerPrivate *container = d ? d->m_containers.value(id) : nullptr;
    if (!container)
        qWarning().noquote() << "ActionManager::actionContainer(): failed to find :" << id.toString();
    return container;
}

Command *ActionManager::command(Utils::Id id)
{
    Command *command = d ? d->m_commands.value(id) : nullptr;
    if (!command)
        qWarning().noquote() << "ActionManager::command(): failed to find :" << id.toString();
    return command;
}

QList<Command *> ActionManager::commands()
{
    return d ? d->m_commands.values() : QList<Command *>();
}

Command *ActionManager::registerAction(QAction *action, Utils::Id id, const Context &context, bool scriptable)
{
    if (!d || !action)
        return nullptr;
    Command *command = d->findOrCreateCommand(id);
    command->d->addOverrideAction(action, context, scriptable);
    // The command is in the hash and has its action before either signal goes out, so a slot can
    // look it up by id. commandAdded comes with each registration, also when a second action joins
    // an existing command.
    emit s_actionManager->commandListChanged();
    emit s_actionManager->commandAdded(id);
    return command;
}

void ActionManager::unregisterAction(QAction *action, Utils::Id id)
{
    if (!d)
        return;
    Command *command = d->m_commands.value(id);
    if (!command) {
        qWarning() << "unregisterAction: id" << id.name() << "is registered with a different command type.";
        return;
    }
    // Takes the action out of every context it served and picks again among the rest, so a command
    // that survives is already up to date.
    command->d->removeOverrideAction(action);
    if (!command->d->hasActions()) {
        QAction *proxy = command->action();
        if (QWidget *window = ActionManagerPrivate::mainWindow())
            window->removeAction(proxy);
        // Deleting the proxy takes it out of every menu too.
        delete proxy;
        // Taken out of the hash before it is deleted, so that no lookup by id can return a dead
        // command.
        d->m_commands.remove(id);
        delete command;
    }
    emit s_actionManager->commandListChanged();
}

void ActionManager::setContext(const Context &context)
{
    if (!d)
        return;
    d->m_context = context;
    d->applyContext();
}

void ActionManager::addContext(const Context &context)
{
    if (!d)
        return;
    d->m_context += context;
    d->applyContext();
}

void ActionManager::removeContext(const Context &context)
{
    if (!d)
        return;
    d->m_context -= context;
    d->applyContext();
}

void ActionManager::updateContexts(const Context &remove, const Context &add)
{
    if (!d)
        return;
    // Removing first means that an id in both lists moves to the end: from A, B, removing A and
    // adding A, C gives B, A, C. Commands are updated once, with the final list, and never see the
    // one in between.
    d->m_context -= remove;
    d->m_context += add;
    d->applyContext();
}

void ActionManager::setPresentationModeEnabled(bool enabled)
{
    if (d)
        d->setPresentationModeEnabled(enabled);
}

bool ActionManager::isPresentationModeEnabled()
{
    return d && d->m_presentationModeHandler;
}

QString ActionManager::withNumberAccelerator(const QString &text, int number)
{
    if (number >= 10)
        return text;
    // The text goes in last, so a %1 of its own stays as it is: 9 and "%1.txt" give "&9 | %1.txt".
    return QStringLiteral("&%1 | %2").arg(number).arg(text);
}

namespace Internal {

ActionManagerPrivate::~ActionManagerPrivate()
{
    // Containers going now must not edit the hash being walked.
    for (ActionContainerPrivate *container : qAsConst(m_containers))
        disconnect(container, &QObject::destroyed, this, nullptr);
    qDeleteAll(m_containers);
    m_containers.clear();
    qDeleteAll(m_commands);
    m_commands.clear();
    delete m_presentationModeHandler;
}

QWidget *ActionManagerPrivate::mainWindow()
{
    if (QWidget *window = MainWindow::instance())
        return window;
    return Utils::GUIContext::instance()->getMainWindow();
}

Command *ActionManagerPrivate::findOrCreateCommand(Utils::Id id)
{
    if (Command *existing = m_commands.value(id))
        return existing;
    auto *command = new Command(id);
    m_commands.insert(id, command);
    QAction *proxy = command->action();
    // Shortcuts work anywhere in the window.
    if (QWidget *window = mainWindow())
        window->addAction(proxy);
    proxy->setObjectName(id.toString());
    proxy->setShortcutContext(Qt::ApplicationShortcut);
    // addOverrideAction() picks by the context list stored in the command, so a command created
    // late must be given the active one here.
    command->d->applyContext(m_context);
    // Commands that exist when the mode is switched on are connected then; later ones are
    // connected here.
    if (m_presentationModeHandler)
        m_presentationModeHandler->connectCommand(command);
    return command;
}

void ActionManagerPrivate::applyContext()
{
    // activeStateChanged may be emitted inside this loop, so a directly connected slot must not
    // add or remove commands: the hash is being walked.
    for (Command *command : qAsConst(m_commands))
        command->d->applyContext(m_context);
}

void ActionManagerPrivate::setPresentationModeEnabled(bool enabled)
{
    // Without this, switching on twice would leave two handlers connected, with only the second
    // still reachable.
    if (enabled == (m_presentationModeHandler != nullptr))
        return;
    if (!enabled) {
        delete m_presentationModeHandler;
        m_presentationModeHandler = nullptr;
        return;
    }
    m_presentationModeHandler = new PresentationModeHandler;
    for (Command *command : qAsConst(m_commands))
        m_presentationModeHandler->connectCommand(command);
}

void ActionManagerPrivate::registerContainer(ActionContainerPrivate *container)
{
    const Utils::Id id = container->id();
    m_containers.insert(id, container);
    // Only the QObject part is left when the signal comes: the pointer is compared, never used.
    connect(container, &QObject::destroyed, this, [this, id, container] {
        if (m_containers.value(id) == container)
            m_containers.remove(id);
        // A container deleted between request and update leaves the set, so the queued call does
        // not reach it.
        m_scheduledContainers.remove(container);
    });
}

void ActionManagerPrivate::scheduleContainerUpdate(ActionContainerPrivate *container)
{
    // A non-empty set means that a call is already posted: three changes to one menu and one to
    // another before it runs give one call and two updates.
    const bool first = m_scheduledContainers.isEmpty();
    m_scheduledContainers.insert(container);
    if (first)
        QMetaObject::invokeMethod(this, &ActionManagerPrivate::updateScheduledContainers, Qt::QueuedConnection);
}

void ActionManagerPrivate::updateScheduledContainers()
{
    // Taken first, so that a change made by an update schedules a new round.
    const QSet<ActionContainerPrivate *> scheduled = std::exchange(m_scheduledContainers, {});
    for (ActionContainerPrivate *container : scheduled)
        container->update();
}

} // namespace Internal
} // namespace Core
