#pragma once

#include "../core_global.h"
#include "context.h"

#include <utils/id.h>

#include <QObject>

QT_BEGIN_NAMESPACE
class QAction;
class QMenu;
class QMenuBar;
QT_END_NAMESPACE

namespace Core {

class Command;

// Every container starts with these three groups, in this order.
constexpr char kGroupDefaultOne[] = "Kestrava.Group.Default.One";
constexpr char kGroupDefaultTwo[] = "Kestrava.Group.Default.Two";
constexpr char kGroupDefaultThree[] = "Kestrava.Group.Default.Three";

// A menu or the menu bar, filled by group: a group's entries stand before those
// of every later group, whatever the order they were added in. A null group id
// means kGroupDefaultTwo. Whether the menu has anything to offer is decided on
// the next turn of the event loop after a change.
class CORE_EXPORT ActionContainer : public QObject
{
    Q_OBJECT

public:
    enum EmptyMenuPolicy {
        DisableWhenEmpty,
        HideWhenEmpty,
        AlwaysShow
    };
    Q_ENUM(EmptyMenuPolicy)

    using QObject::QObject;

    virtual void setEmptyMenuPolicy(EmptyMenuPolicy policy) = 0;
    virtual EmptyMenuPolicy emptyMenuPolicy() const = 0;
    virtual Utils::Id id() const = 0;
    virtual QMenu *menu() const = 0;
    virtual QMenuBar *menuBar() const = 0;
    // The action before which the group's next entry goes; null: at the end.
    virtual QAction *insertionPoint(Utils::Id group) const = 0;
    virtual void appendGroup(Utils::Id group) = 0;
    virtual void insertGroup(Utils::Id before, Utils::Id group) = 0;
    virtual void addCommand(Command *command, Utils::Id group = Utils::Id()) = 0;
    virtual void addMenuBefore(ActionContainer *before, ActionContainer *menu) = 0;
    virtual void addMenu(ActionContainer *menu, Utils::Id group = Utils::Id()) = 0;
    // Registers a separator of its own id ("<container id>.Separator.<n>").
    virtual Command *addSeparator(const Context &context, Utils::Id group = Utils::Id(),
                                  QAction **separatorOut = nullptr) = 0;
    // Takes every entry out of the widget; deletes nothing.
    virtual void clear() = 0;

    // A separator in the global context.
    Command *addSeparator(Utils::Id group = Utils::Id());
};

} // namespace Core
