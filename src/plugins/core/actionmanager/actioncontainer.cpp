/*
 * Builds menus and menu bars from ordered groups of commands and submenus, and hides or disables
 * them when they hold nothing usable. Adding an entry records it in a group and places its action
 * in the widget ahead of the next group that has entries, so list and widget keep the same order.
 * The base class handles the groups, while the menu and menu bar classes supply the widget work.
 * Changes ask the manager for an update, and update() works out the state, going down into
 * submenus and reporting to its caller whether anything usable was found.
 */
#include "actioncontainer.h"
#include "actioncontainer_p.h"
#include "actionmanager.h"
#include "actionmanager_p.h"
#include "command.h"

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QMenuBar>

// A failed consistency check is logged and the operation stops there; it never
// aborts the session.
#define KESTRAVA_CONSISTENT(condition) consistent((condition), __FILE__, __LINE__)

namespace {

// Hands the condition back, so that a caller can check, log and branch in a single if.
bool consistent(bool condition, const char *file, int line)
{
    if (Q_UNLIKELY(!condition))
        qWarning("SOFT ASSERT made fatal: %s:%d", file, line);
    return condition;
}

} // namespace

namespace Core {
namespace Internal {
namespace {

// A QMenu and a QMenuBar take entries alike; host is null once the widget is gone.
void insertCommandInto(QWidget *host, QAction *before, Command *command)
{
    // A null before makes QWidget::insertAction() append, which is how entries of the last filled
    // group get their place.
    if (host)
        host->insertAction(before, command->action());
}

void removeCommandFrom(QWidget *host, Command *command)
{
    if (host)
        host->removeAction(command->action());
}

void insertSubmenuInto(QWidget *host, QAction *before, ActionContainer *menu)
{
    QMenu *sub = menu->menu();
    // A menu cannot hold itself; the entry stays listed and update() reports it.
    if (!KESTRAVA_CONSISTENT(sub && sub != host) || !host)
        return;
    // The flags are passed along because setParent() without them resets the window flags, and the
    // menu would stop being a popup. From here on the host owns the menu widget.
    sub->setParent(host, sub->windowFlags());
    host->insertAction(before, sub->menuAction());
}

void removeSubmenuFrom(QWidget *host, ActionContainer *menu)
{
    QMenu *sub = menu->menu();
    // Only the entry is taken out; the submenu's widget stays a child of the host.
    if (KESTRAVA_CONSISTENT(sub) && host)
        host->removeAction(sub->menuAction());
}

} // namespace
} // namespace Internal


Command *ActionContainer::addSeparator(Utils::Id group)
{
    static const Context globalContext(kGlobalContext);
    return addSeparator(globalContext, group, nullptr);
}

namespace Internal {

namespace {
// Separators of every container share one numbering.
int s_separatorNumber = 0;
} // namespace

// The three default groups are created in display order. Entries added without a group go to the
// second, which leaves the first and third for entries that must come before or after them.
ActionContainerPrivate::ActionContainerPrivate(Utils::Id id, ActionManagerPrivate *manager)
    : m_id(id)
    , m_manager(manager)
{
    appendGroup(Utils::Id(kGroupDefaultOne));
    appendGroup(Utils::Id(kGroupDefaultTwo));
    appendGroup(Utils::Id(kGroupDefaultThree));
    scheduleUpdate();
}

int ActionContainerPrivate::groupIndex(Utils::Id group) const
{
    for (int i = 0; i < m_groups.size(); ++i) {
        if (m_groups.at(i).id == group)
            return i;
    }
    return -1;
}

// Finds the action that a new last entry of the group must precede. With groups One [A], Two []
// and Three [B], adding to One or Two gives B's action, while adding to Three gives null, meaning
// the end. The group's own entries are not looked at, so callers may list the new item first.
QAction *ActionContainerPrivate::insertionPoint(Utils::Id group) const
{
    const int index = groupIndex(group);
    if (!KESTRAVA_CONSISTENT(index >= 0))
        return nullptr;
    for (int i = index + 1; i < m_groups.size(); ++i) {
        if (!m_groups.at(i).items.isEmpty())
            return itemAction(m_groups.at(i).items.first());
    }
    return nullptr;
}

void ActionContainerPrivate::appendGroup(Utils::Id group)
{
    m_groups.append(Group(group));
}

// The new group is empty, so nothing in the widget has to move. An unknown before is ignored
// without a message.
void ActionContainerPrivate::insertGroup(Utils::Id before, Utils::Id group)
{
    const int index = groupIndex(before);
    if (index >= 0)
        m_groups.insert(index, Group(group));
}

void ActionContainerPrivate::addCommand(Command *command, Utils::Id group)
{
    if (!command || !command->action())
        return;
    const Utils::Id actualGroup = group.isValid() ? group : Utils::Id(kGroupDefaultTwo);
    const int index = groupIndex(actualGroup);
    if (index < 0) {
        qWarning("Can't find group %s in container  %s", actualGroup.name().constData(), id().name().constData());
        KESTRAVA_CONSISTENT(false);
        return;
    }
    m_groups[index].items.append(command);
    // A command turning active or inactive can change whether this container counts as empty, so
    // it asks for a new update.
    connect(command, &Command::activeStateChanged, this, &ActionContainerPrivate::scheduleUpdate);
    // Drops the pointer from the group when the command dies, since the groups do not own their
    // items.
    connect(command, &QObject::destroyed, this, &ActionContainerPrivate::itemDestroyed);
    insertCommandAction(insertionPoint(actualGroup), command);
    scheduleUpdate();
}

void ActionContainerPrivate::addMenu(ActionContainer *menu, Utils::Id group)
{
    auto *container = qobject_cast<ActionContainerPrivate *>(menu);
    // Both must hold: the container is one of this file's kind, and it agrees to sit in a parent
    // like this one.
    if (!KESTRAVA_CONSISTENT(container && container->acceptsParent(this)))
        return;
    const Utils::Id actualGroup = group.isValid() ? group : Utils::Id(kGroupDefaultTwo);
    const int index = groupIndex(actualGroup);
    if (!KESTRAVA_CONSISTENT(index >= 0))
        return;
    m_groups[index].items.append(menu);
    connectItemDestroyed(menu);
    insertSubmenu(insertionPoint(actualGroup), menu);
    scheduleUpdate();
}

void ActionContainerPrivate::addMenuBefore(ActionContainer *before, ActionContainer *menu)
{
    auto *container = qobject_cast<ActionContainerPrivate *>(menu);
    if (!KESTRAVA_CONSISTENT(container && container->acceptsParent(this)))
        return;
    for (Group &group : m_groups) {
        const int at = group.items.indexOf(before);
        if (at >= 0) {
            // The menu takes the index of before and so joins its group: placing M before B turns
            // [A, B] into [A, M, B].
            group.items.insert(at, menu);
            break;
        }
    }
    connectItemDestroyed(menu);
    auto *beforeContainer = qobject_cast<ActionContainerPrivate *>(before);
    // The widget position comes from the action of before itself, not from insertionPoint(), which
    // would give the end of the group.
    if (QAction *beforeAction = beforeContainer ? beforeContainer->ownAction() : nullptr)
        insertSubmenu(beforeAction, menu);
    scheduleUpdate();
}

Command *ActionContainerPrivate::addSeparator(const Context &context, Utils::Id group, QAction **separatorOut)
{
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    // The number is raised first and shared, so if the first separator goes into "File" as
    // "File.Separator.1", the next one in "Edit" is "Edit.Separator.2". This keeps the ids
    // distinct.
    const Utils::Id separatorId(id().name() + ".Separator." + QByteArray::number(++s_separatorNumber));
    Command *command = ActionManager::registerAction(separator, separatorId, context, false);
    addCommand(command, group);
    if (separatorOut)
        *separatorOut = separator;
    return command;
}

// Takes the entries out without deleting commands or submenus, and keeps the groups themselves.
// Nested containers are emptied as well, so a submenu held elsewhere by pointer has lost its
// entries afterwards.
void ActionContainerPrivate::clear()
{
    for (Group &group : m_groups) {
        for (QObject *item : qAsConst(group.items)) {
            if (auto *command = qobject_cast<Command *>(item)) {
                removeCommandAction(command);
                // Without this, a command no longer listed would go on scheduling updates here.
                disconnect(command, nullptr, this, nullptr);
            } else if (auto *container = qobject_cast<ActionContainerPrivate *>(item)) {
                container->clear();
                disconnect(container, nullptr, this, nullptr);
                removeSubmenu(container);
            }
        }
        group.items.clear();
    }
    scheduleUpdate();
}

// Gives the action that stands for an item in the widget. A container whose menu is gone has none
// and ends at the warning; the null result then makes an insertion append.
QAction *ActionContainerPrivate::itemAction(QObject *item) const
{
    if (auto *command = qobject_cast<Command *>(item))
        return command->action();
    if (auto *container = qobject_cast<ActionContainerPrivate *>(item)) {
        if (QAction *action = container->ownAction())
            return action;
    }
    qWarning("SOFT ASSERT made fatal: %s", __FILE__);
    return nullptr;
}

void ActionContainerPrivate::scheduleUpdate()
{
    if (m_manager)
        m_manager->scheduleContainerUpdate(this);
}

void ActionContainerPrivate::connectItemDestroyed(QObject *item)
{
    // A container listed in itself would be called back half destroyed.
    if (item != this)
        connect(item, &QObject::destroyed, this, &ActionContainerPrivate::itemDestroyed);
}

// By the time destroyed() is sent the item is no more than a QObject, so it is matched by address
// and must not be cast to a command or container.
void ActionContainerPrivate::itemDestroyed(QObject *item)
{
    for (Group &group : m_groups) {
        if (group.items.removeAll(item) > 0)
            break;
    }
}

// Menus

MenuActionContainer::MenuActionContainer(Utils::Id id, ActionManagerPrivate *manager)
    : ActionContainerPrivate(id, manager)
    , m_menu(new QMenu)
{
    m_menu->setObjectName(id.toString());
    // On macOS Qt may otherwise move an entry into the application menu because of its text.
    m_menu->menuAction()->setMenuRole(QAction::NoRole);
    setEmptyMenuPolicy(DisableWhenEmpty);
}

MenuActionContainer::~MenuActionContainer()
{
    // The host that took the menu in may have deleted it already; the pointer is null then and the
    // delete does nothing.
    delete m_menu;
}

QAction *MenuActionContainer::ownAction() const
{
    return m_menu ? m_menu->menuAction() : nullptr;
}

void MenuActionContainer::insertCommandAction(QAction *before, Command *command)
{
    insertCommandInto(m_menu, before, command);
}

void MenuActionContainer::insertSubmenu(QAction *before, ActionContainer *menu)
{
    insertSubmenuInto(m_menu, before, menu);
}

void MenuActionContainer::removeCommandAction(Command *command)
{
    removeCommandFrom(m_menu, command);
}

void MenuActionContainer::removeSubmenu(ActionContainer *menu)
{
    removeSubmenuFrom(m_menu, menu);
}

// Decides whether the menu offers anything, applies the policy to its entry in the host and
// returns the answer, which a parent menu uses for its own state.
bool MenuActionContainer::update()
{
    // Returns before any submenu is visited, so with this policy their state is not refreshed from
    // here.
    if (emptyMenuPolicy() == AlwaysShow)
        return true;
    if (!m_menu)
        return false;

    bool hasItems = false;
    // A copy that shrinks as listed items are met; what is left was put into the menu without a
    // group. If the groups hold an inactive Open and the menu also has an enabled Extra, Extra
    // remains and the menu counts as filled.
    QList<QAction *> actions = m_menu->actions();
    for (const Group &group : qAsConst(m_groups)) {
        for (QObject *item : group.items) {
            if (auto *container = qobject_cast<ActionContainerPrivate *>(item)) {
                if (QMenu *sub = container->menu())
                    actions.removeAll(sub->menuAction());
                if (container == this) {
                    qWarning("%s container '%s' contains itself as subcontainer", Q_FUNC_INFO,
                             qPrintable(m_menu->title()));
                    // Going on to update() here would recurse without end.
                    continue;
                }
                // Also sets the submenu's own entry. The search ends at the first usable item, so
                // submenus after it are not updated by this call.
                if (container->update()) {
                    hasItems = true;
                    break;
                }
            } else if (auto *command = qobject_cast<Command *>(item)) {
                actions.removeAll(command->action());
                if (command->isActive()) {
                    hasItems = true;
                    break;
                }
            } else {
                KESTRAVA_CONSISTENT(false);
            }
        }
        if (hasItems)
            break;
    }
    if (!hasItems) {
        // Actions placed into the menu directly count too.
        for (const QAction *action : qAsConst(actions)) {
            // Separators do not count, so a menu of nothing but separators is empty.
            if (!action->isSeparator() && action->isEnabled()) {
                hasItems = true;
                break;
            }
        }
    }

    if (emptyMenuPolicy() == HideWhenEmpty)
        m_menu->menuAction()->setVisible(hasItems);
    else if (emptyMenuPolicy() == DisableWhenEmpty)
        m_menu->menuAction()->setEnabled(hasItems);
    return hasItems;
}

// A menu may sit in another menu or in a menu bar; any other parent makes addMenu() and
// addMenuBefore() refuse it.
bool MenuActionContainer::acceptsParent(ActionContainer *parent) const
{
    return qobject_cast<MenuActionContainer *>(parent) || qobject_cast<MenuBarActionContainer *>(parent);
}

// The menu bar

MenuBarActionContainer::MenuBarActionContainer(Utils::Id id, ActionManagerPrivate *manager)
    : ActionContainerPrivate(id, manager)
{
    // With this default update() returns true at once; the search for visible entries matters only
    // after another policy is set.
    setEmptyMenuPolicy(AlwaysShow);
}

MenuBarActionContainer::~MenuBarActionContainer()
{
    // A bar that no window took in would otherwise outlive everything.
    if (m_menuBar && !m_menuBar->parent())
        delete m_menuBar;
}

void MenuBarActionContainer::insertCommandAction(QAction *before, Command *command)
{
    insertCommandInto(m_menuBar, before, command);
}

void MenuBarActionContainer::insertSubmenu(QAction *before, ActionContainer *menu)
{
    insertSubmenuInto(m_menuBar, before, menu);
}

void MenuBarActionContainer::removeCommandAction(Command *command)
{
    removeCommandFrom(m_menuBar, command);
}

void MenuBarActionContainer::removeSubmenu(ActionContainer *menu)
{
    removeSubmenuFrom(m_menuBar, menu);
}

// Looks at the widget's actions instead of the groups, and at visibility instead of the enabled
// state: a submenu that is merely disabled still keeps the bar filled, while a hidden one does
// not.
bool MenuBarActionContainer::update()
{
    if (emptyMenuPolicy() == AlwaysShow)
        return true;
    if (!m_menuBar)
        return false;
    bool hasItems = false;
    const QList<QAction *> actions = m_menuBar->actions();
    for (const QAction *action : actions) {
        if (action->isVisible()) {
            hasItems = true;
            break;
        }
    }
    // The policy acts on the bar widget itself, whereas a menu applies it to its entry in the
    // host.
    if (emptyMenuPolicy() == HideWhenEmpty)
        m_menuBar->setVisible(hasItems);
    else if (emptyMenuPolicy() == DisableWhenEmpty)
        m_menuBar->setEnabled(hasItems);
    return hasItems;
}

} // namespace Internal
} // namespace Core
