#pragma once

#include "../core_global.h"
#include "actioncontainer.h"
#include "command.h"
#include "context.h"

#include <utils/id.h>

#include <QObject>

QT_BEGIN_NAMESPACE
class QAction;
QT_END_NAMESPACE

namespace Core {

namespace Internal {
class ActionManagerPrivate;
class CoreRuntimeServices;
} // namespace Internal

// The registry of commands and menu containers, found by id, and of the active
// context list that decides which registered action each command stands for.
// Created once by the runtime services; GUI thread only.
class CORE_EXPORT ActionManager : public QObject
{
    Q_OBJECT

public:
    ~ActionManager() override;

    static ActionManager *instance();

    // An id already taken returns that container, whatever its kind.
    static ActionContainer *createMenu(Utils::Id id);
    static ActionContainer *createMenuBar(Utils::Id id);
    static ActionContainer *actionContainer(Utils::Id id);

    static Command *command(Utils::Id id);
    static QList<Command *> commands();
    // The command of that id, created on first use. A context id that already
    // has an action is taken over by this one, with a warning.
    static Command *registerAction(QAction *action, Utils::Id id, const Context &context = Context(),
                                   bool scriptable = false);
    // The command goes with its last action.
    static void unregisterAction(QAction *action, Utils::Id id);

    static void setContext(const Context &context);
    static void addContext(const Context &context);
    static void removeContext(const Context &context);
    static void updateContexts(const Context &remove, const Context &add);

    // Flashes the shortcut of every triggered command.
    static void setPresentationModeEnabled(bool enabled);
    static bool isPresentationModeEnabled();

    // "&3 | Open" for 3; numbers from 10 on get no accelerator.
    static QString withNumberAccelerator(const QString &text, int number);

signals:
    void commandListChanged();
    void commandAdded(Utils::Id id);

private:
    friend class Internal::CoreRuntimeServices;
    explicit ActionManager(QObject *parent = nullptr);
};

} // namespace Core
