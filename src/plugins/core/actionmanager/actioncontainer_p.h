/*
 * Splits a menu container into a widget-independent base and two subclasses, one over a QMenu and
 * one over a QMenuBar. The base keeps the groups, the policy and the id, and declares the hooks
 * that put a command or submenu into the widget, take it out again or refresh it. Each container
 * is given the manager that created it, and that manager calls update() from the event loop for
 * the containers scheduled with it.
 */
#pragma once

#include "actioncontainer.h"

#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace Core {
namespace Internal {

class ActionManagerPrivate;

struct Group
{
    explicit Group(Utils::Id groupId) : id(groupId) {}
    Utils::Id id;
    // QObject is the only base that Command and ActionContainer share, so an entry needs a cast
    // before it can be used as either.
    QList<QObject *> items; // commands and containers
};

// What menus and the menu bar share: groups, placement and update scheduling.
class ActionContainerPrivate : public ActionContainer
{
    Q_OBJECT

public:
    ActionContainerPrivate(Utils::Id id, ActionManagerPrivate *manager);

    // Only stores the value and schedules no update itself.
    void setEmptyMenuPolicy(EmptyMenuPolicy policy) override { m_policy = policy; }
    EmptyMenuPolicy emptyMenuPolicy() const override { return m_policy; }
    Utils::Id id() const override { return m_id; }
    // Both accessors give null unless a subclass overrides the one for its widget, so a menu never
    // answers menuBar() and a bar never answers menu().
    QMenu *menu() const override { return nullptr; }
    QMenuBar *menuBar() const override { return nullptr; }
    QAction *insertionPoint(Utils::Id group) const override;
    void appendGroup(Utils::Id group) override;
    void insertGroup(Utils::Id before, Utils::Id group) override;
    void addCommand(Command *command, Utils::Id group = Utils::Id()) override;
    void addMenuBefore(ActionContainer *before, ActionContainer *menu) override;
    void addMenu(ActionContainer *menu, Utils::Id group = Utils::Id()) override;
    using ActionContainer::addSeparator;
    // Declaring this override hides the base class's overload that takes only a group, hence the
    // using line above.
    Command *addSeparator(const Context &context, Utils::Id group = Utils::Id(),
                          QAction **separatorOut = nullptr) override;
    void clear() override;

    // The action that stands for this container in its parent.
    virtual QAction *ownAction() const = 0;
    virtual QAction *itemAction(QObject *item) const;
    virtual void insertCommandAction(QAction *before, Command *command) = 0;
    virtual void insertSubmenu(QAction *before, ActionContainer *menu) = 0;
    virtual void removeCommandAction(Command *command) = 0;
    virtual void removeSubmenu(ActionContainer *menu) = 0;
    // Applies the empty-menu policy; true when the container has something to offer.
    virtual bool update() = 0;
    // May this container be added to parent?
    virtual bool acceptsParent(ActionContainer *parent) const = 0;

protected:
    void scheduleUpdate();

    QList<Group> m_groups;

private:
    void connectItemDestroyed(QObject *item);
    void itemDestroyed(QObject *item);
    int groupIndex(Utils::Id group) const;

    EmptyMenuPolicy m_policy = DisableWhenEmpty;
    Utils::Id m_id;
    // Not owned: the manager deletes its registered containers in its own destructor, so it
    // outlives them.
    ActionManagerPrivate *m_manager;
};

class MenuActionContainer : public ActionContainerPrivate
{
    Q_OBJECT

public:
    MenuActionContainer(Utils::Id id, ActionManagerPrivate *manager);
    ~MenuActionContainer() override;

    QMenu *menu() const override { return m_menu; }

    QAction *ownAction() const override;
    void insertCommandAction(QAction *before, Command *command) override;
    void insertSubmenu(QAction *before, ActionContainer *menu) override;
    void removeCommandAction(Command *command) override;
    void removeSubmenu(ActionContainer *menu) override;
    bool update() override;
    bool acceptsParent(ActionContainer *parent) const override;

private:
    // A parent menu deletes its submenus.
    QPointer<QMenu> m_menu;
};

class MenuBarActionContainer : public ActionContainerPrivate
{
    Q_OBJECT

public:
    MenuBarActionContainer(Utils::Id id, ActionManagerPrivate *manager);
    ~MenuBarActionContainer() override;

    // Called by createMenuBar() right after construction; before that, and once the bar is
    // destroyed, menuBar() gives null.
    void setMenuBar(QMenuBar *menuBar) { m_menuBar = menuBar; }
    QMenuBar *menuBar() const override { return m_menuBar; }

    // A bar is never an entry of another container, so there is no action to hand out;
    // acceptsParent() refuses in line with this.
    QAction *ownAction() const override { return nullptr; }
    void insertCommandAction(QAction *before, Command *command) override;
    void insertSubmenu(QAction *before, ActionContainer *menu) override;
    void removeCommandAction(Command *command) override;
    void removeSubmenu(ActionContainer *menu) override;
    bool update() override;
    bool acceptsParent(ActionContainer *) const override { return false; }

private:
    // Owned by whoever hosts it; may go before the container does.
    QPointer<QMenuBar> m_menuBar;
};

} // namespace Internal
} // namespace Core
