/*
 * Exercises the static interface of ActionManager with Qt Test: it registers actions under ids,
 * builds menus and menu bars from them, and compares the entries, enabled states, signals and
 * warnings with fixed expectations. A new main window and a new set of services surround every
 * test run, so an id registered in one is unknown in the next. Containers refresh their enabled
 * and visible state from the event loop, so a check of that state comes after processEvents(). An
 * expected warning is announced before the call that prints it, because Qt Test fails a test whose
 * announced message never arrives.
 */
#include "coreservicesfixture.h"

#include <core/actionmanager/actionmanager.h>

#include <utils/guicontext.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Core;

namespace {

// Leaves the line number open but ties the message to actioncontainer.cpp, so moving code inside
// that file keeps the tests valid, while an assert from another source file isn't swallowed.
const QRegularExpression kConsistencyWarning(QStringLiteral("^SOFT ASSERT made fatal: .*actioncontainer\\.cpp:\\d+$"));

Utils::Id id(const char *name)
{
    return Utils::Id(name);
}

// The menu's entries by text ("-" for a separator).
QString entries(const QWidget *widget)
{
    QStringList texts;
    const QList<QAction *> actions = widget->actions();
    // QWidget::actions() lists hidden actions too, so the result shows what was placed and in what
    // order, not what the user sees.
    for (const QAction *action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // A text with a space inside would read as two entries, so the order checks work with one-word
    // texts such as "SaveAs".
    return texts.join(' ');
}

} // namespace

// Qt Test finds the tests through the private slots: it runs init() and cleanup() around each test
// function, and around each row where a slot of the same name plus "_data" supplies rows. Renaming
// a test without its data slot breaks that pairing.
class tst_ActionManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registeringTwiceGivesOneCommand();
    void unregisteringTheLastActionDeletesTheCommand();
    void contextChangesReachEveryCommand();
    void emptyMenuPolicy_data();
    void emptyMenuPolicy();
    void directActionsAndSubmenusCount_data();
    void directActionsAndSubmenusCount();
    void groupsDecideTheOrder();
    void unknownGroupsAndMisplacedContainersAreRefused();
    void separatorsAreNumberedAcrossContainers();
    void clearTakesEntriesOutOnly();
    void containersAreFoundByIdUntilDeleted();
    void withNumberAccelerator_data();
    void withNumberAccelerator();
    void presentationModeFlashesShortcuts();

private:
    // Has to go before m_window, which cleanup() takes care of. Left to the destructor the order
    // would be the reverse, since the member declared last is destroyed first.
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    std::unique_ptr<QWidget> m_window;
};

void tst_ActionManager::init()
{
    m_window = std::make_unique<QWidget>();
    // Set before the services start and before an action is registered, because the tests expect
    // the proxy actions to be among those of this window.
    Utils::GUIContext::instance()->setMainWindow(m_window.get());
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    // Every test starts with the global context alone, so an action registered for, say, "Editor"
    // is inactive until the test adds that context.
    ActionManager::setContext(Context(kGlobalContext));
}

void tst_ActionManager::cleanup()
{
    // Harmless when a test has already dropped the services itself, as
    // containersAreFoundByIdUntilDeleted() does: resetting an empty pointer does nothing.
    m_services.reset();
    // A failed check returns at once, in which case the old window stays until the next init()
    // replaces it.
    QVERIFY(!ActionManager::instance());
    m_window.reset();
}

void tst_ActionManager::registeringTwiceGivesOneCommand()
{
    QSignalSpy added(ActionManager::instance(), &ActionManager::commandAdded);
    QSignalSpy listChanged(ActionManager::instance(), &ActionManager::commandListChanged);
    QAction first(QStringLiteral("Open")), second(QStringLiteral("Open too"));
    Command *command = ActionManager::registerAction(&first, id("Kestrava.Action.Open"));
    // A known id with a further context adds the action to the existing command, so the same
    // pointer comes back.
    QCOMPARE(ActionManager::registerAction(&second, id("Kestrava.Action.Open"), Context("Other")), command);
    // Both signals go out per registration, not per command: two registrations give two emissions
    // although only one command exists.
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(1).at(0).value<Utils::Id>(), id("Kestrava.Action.Open"));
    QCOMPARE(listChanged.count(), 2);
    QCOMPARE(ActionManager::command(id("Kestrava.Action.Open")), command);
    QCOMPARE(ActionManager::commands(), QList<Command *>{command});

    // The proxy joins the main window under the id, with an application-wide shortcut.
    QAction *proxy = command->action();
    QCOMPARE(proxy->objectName(), QStringLiteral("Kestrava.Action.Open"));
    QCOMPARE(proxy->shortcutContext(), Qt::ApplicationShortcut);
    QVERIFY(m_window->actions().contains(proxy));
    QCOMPARE(proxy->text(), QStringLiteral("Open")); // the first action's look
}

void tst_ActionManager::unregisteringTheLastActionDeletesTheCommand()
{
    const Utils::Id exit = id("Kestrava.Action.Exit");
    QAction first(QStringLiteral("Exit")), second(QStringLiteral("Quit"));
    Command *command = ActionManager::registerAction(&first, exit);
    ActionManager::registerAction(&second, exit, Context("Other"));
    ActionContainer *file = ActionManager::createMenu(id("Kestrava.Menu.File"));
    file->addCommand(command);
    QSignalSpy listChanged(ActionManager::instance(), &ActionManager::commandListChanged);

    ActionManager::unregisterAction(&first, exit);
    // One of two actions is gone, so the list signal fires, yet the command lives on for the
    // remaining action.
    QCOMPARE(listChanged.count(), 1);
    QCOMPARE(ActionManager::command(exit), command);
    // The entry still reads "Exit" and not "Quit": the proxy keeps its look, and the remaining
    // action belongs to a context that isn't active.
    QCOMPARE(entries(file->menu()), QStringLiteral("Exit"));

    // Guarded pointers taken while the command is alive. They turn null when the objects are
    // destroyed, so the deletion can be checked without touching freed memory.
    QPointer<Command> gone(command);
    QPointer<QAction> proxy(command->action());
    ActionManager::unregisterAction(&second, exit);
    QCOMPARE(listChanged.count(), 2);
    QVERIFY(!gone && !proxy);
    // Deleting a QAction also removes it from the widgets that hold it, which is why the menu and
    // the main window end up empty without a separate removal.
    QVERIFY(file->menu()->actions().isEmpty());
    QVERIFY(m_window->actions().isEmpty());
    QTest::ignoreMessage(QtWarningMsg, "ActionManager::command(): failed to find : Kestrava.Action.Exit");
    QCOMPARE(ActionManager::command(exit), nullptr);

    QTest::ignoreMessage(QtWarningMsg,
                         "unregisterAction: id \"Kestrava.Action.Exit\" is registered with a different command type.");
    ActionManager::unregisterAction(&second, exit);
    // Unregistering an unknown id only warns; the count stays at 2 because no signal is sent.
    QCOMPARE(listChanged.count(), 2);
}

void tst_ActionManager::contextChangesReachEveryCommand()
{
    QAction editorSave(QStringLiteral("Save")), tableSave(QStringLiteral("Save")), help(QStringLiteral("Help"));
    Command *save = ActionManager::registerAction(&editorSave, id("Kestrava.Action.Save"), Context("Editor"));
    ActionManager::registerAction(&tableSave, id("Kestrava.Action.Save"), Context("Table"));
    Command *helpCommand = ActionManager::registerAction(&help, id("Kestrava.Action.Help"), Context("Editor"));
    QVERIFY(!save->isActive() && !helpCommand->isActive());

    // The order matters: both contexts have a Save action, and "Table" stands ahead of "Editor",
    // so the table's action is the one the proxy forwards to. Help is registered for "Editor" only
    // and becomes active through the second entry.
    ActionManager::addContext(Context(id("Table"), id("Editor")));
    QCOMPARE(save->actionForContext(id("Table")), &tableSave);
    QSignalSpy tableTriggered(&tableSave, &QAction::triggered);
    save->action()->trigger();
    QCOMPARE(tableTriggered.count(), 1);
    QVERIFY(helpCommand->isActive());

    // Removing and adding the same context moves it to the end: Table, Editor becomes Editor,
    // Table, and the editor's action takes over. The global context stands first but decides
    // nothing here, as Save has no action for it.
    ActionManager::updateContexts(Context("Table"), Context("Table"));
    QCOMPARE(save->context(), Context(id(kGlobalContext), id("Editor"), id("Table")));
    QSignalSpy editorTriggered(&editorSave, &QAction::triggered);
    save->action()->trigger();
    QCOMPARE(editorTriggered.count(), 1);

    ActionManager::removeContext(Context("Editor"));
    // Save still has its "Table" action to fall back on, while Help has lost its only context.
    QVERIFY(save->isActive() && !helpCommand->isActive());
}

void tst_ActionManager::emptyMenuPolicy_data()
{
    // Passed as a plain int, which keeps the enum out of Qt's metatype system; the test casts it
    // back.
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("enabledWhenEmpty");
    QTest::addColumn<bool>("visibleWhenEmpty");

    // "Empty" means without an active command, not without entries: the test leaves its one
    // command in the menu and merely disables it.
    QTest::newRow("disable") << int(ActionContainer::DisableWhenEmpty) << false << true;
    QTest::newRow("hide") << int(ActionContainer::HideWhenEmpty) << false << false; // hidden actions are disabled
    QTest::newRow("always show") << int(ActionContainer::AlwaysShow) << true << true;
}

void tst_ActionManager::emptyMenuPolicy()
{
    QFETCH(int, policy);
    QFETCH(bool, enabledWhenEmpty);
    QFETCH(bool, visibleWhenEmpty);

    ActionContainer *device = ActionManager::createMenu(id("Kestrava.Menu.Device"));
    QCOMPARE(device->emptyMenuPolicy(), ActionContainer::DisableWhenEmpty);
    device->setEmptyMenuPolicy(ActionContainer::EmptyMenuPolicy(policy));
    QAction connect(QStringLiteral("ETH Connect"));
    device->addCommand(ActionManager::registerAction(&connect, id("Kestrava.Action.Connect")));
    QAction *entry = device->menu()->menuAction();
    // Delivers the update queued while the menu was being filled, so that the next change starts
    // from a settled state.
    QCoreApplication::processEvents();
    QVERIFY(entry->isEnabled() && entry->isVisible());

    connect.setEnabled(false);
    QVERIFY(entry->isEnabled() && entry->isVisible()); // not before the event loop turns
    QCoreApplication::processEvents();
    QCOMPARE(entry->isEnabled(), enabledWhenEmpty);
    QCOMPARE(entry->isVisible(), visibleWhenEmpty);

    connect.setEnabled(true);
    QCoreApplication::processEvents();
    // The policy has to work in both directions: an entry that was disabled or hidden returns once
    // a command is active again.
    QVERIFY(entry->isEnabled() && entry->isVisible());
}

void tst_ActionManager::directActionsAndSubmenusCount_data()
{
    // Describes an action put straight on the QMenu, without a command, which the container must
    // still take into account.
    QTest::addColumn<QString>("direct"); // "enabled", "disabled", "separator" or "" for none
    QTest::addColumn<bool>("subCommandActive");
    QTest::addColumn<bool>("expectEnabled");

    QTest::newRow("all inactive") << "" << false << false;
    QTest::newRow("direct enabled action") << "enabled" << false << true;
    QTest::newRow("direct disabled action") << "disabled" << false << false;
    // A separator is an enabled QAction by default, so the container has to tell it apart from a
    // real entry; otherwise this row would come out enabled.
    QTest::newRow("direct separator") << "separator" << false << false;
    QTest::newRow("active command in submenu") << "" << true << true;
}

void tst_ActionManager::directActionsAndSubmenusCount()
{
    QFETCH(QString, direct);
    QFETCH(bool, subCommandActive);
    QFETCH(bool, expectEnabled);

    ActionContainer *system = ActionManager::createMenu(id("Kestrava.Menu.System"));
    ActionContainer *theme = ActionManager::createMenu(id("Kestrava.Menu.Theme"));
    system->addMenu(theme);
    QAction about(QStringLiteral("About")), light(QStringLiteral("Light"));
    // Disabled in every row, so the system menu's own command never decides the result; only the
    // direct action and the submenu can.
    about.setEnabled(false);
    light.setEnabled(subCommandActive);
    system->addCommand(ActionManager::registerAction(&about, id("Kestrava.Action.About")));
    theme->addCommand(ActionManager::registerAction(&light, id("Kestrava.Action.Light")));
    if (direct == "separator") {
        // Goes past the container and changes the QMenu itself, so no command is created for it.
        system->menu()->addSeparator();
    } else if (!direct.isEmpty()) {
        QAction *placed = system->menu()->addAction(QStringLiteral("Placed"));
        placed->setEnabled(direct == "enabled");
    }
    QCoreApplication::processEvents();
    // In the row "active command in submenu", Light is enabled, so Theme has something to offer,
    // and that is enough to enable System although About is off.
    QCOMPARE(system->menu()->menuAction()->isEnabled(), expectEnabled);
    // Influence runs upwards only: with a direct enabled action System is enabled, but Theme stays
    // disabled because Light is.
    QCOMPARE(theme->menu()->menuAction()->isEnabled(), subCommandActive);
}

void tst_ActionManager::groupsDecideTheOrder()
{
    ActionContainer *file = ActionManager::createMenu(id("Kestrava.Menu.File"));
    QAction exit(QStringLiteral("Exit")), open(QStringLiteral("Open")), save(QStringLiteral("Save")),
        saveAs(QStringLiteral("SaveAs")), recent(QStringLiteral("Recent"));
    // Added in the order Exit, Save, Open, SaveAs. The groups sort them into Open (One), Save and
    // SaveAs (Two) and Exit (Three); within a group the order of adding holds.
    file->addCommand(ActionManager::registerAction(&exit, id("Kestrava.Action.Exit")), id(kGroupDefaultThree));
    file->addCommand(ActionManager::registerAction(&save, id("Kestrava.Action.Save"))); // null: group Two
    file->addCommand(ActionManager::registerAction(&open, id("Kestrava.Action.Open")), id(kGroupDefaultOne));
    file->addCommand(ActionManager::registerAction(&saveAs, id("Kestrava.Action.SaveAs")), id(kGroupDefaultTwo));
    QCOMPARE(entries(file->menu()), QStringLiteral("Open Save SaveAs Exit"));

    // Groups appended or inserted take their place in the order.
    file->insertGroup(id(kGroupDefaultThree), id("Kestrava.Group.Recent"));
    file->insertGroup(id("Kestrava.Group.Missing"), id("Kestrava.Group.Lost")); // no such group: nothing
    // The new group is still empty, so its insertion point is the first entry of what follows,
    // here Exit in group Three.
    QCOMPARE(file->insertionPoint(id("Kestrava.Group.Recent")), ActionManager::command(id("Kestrava.Action.Exit"))->action());
    file->addCommand(ActionManager::registerAction(&recent, id("Kestrava.Action.Recent")), id("Kestrava.Group.Recent"));
    file->appendGroup(id("Kestrava.Group.Last"));
    // Null means that nothing follows and an entry goes at the end, which is how
    // QWidget::insertAction() reads a null position as well.
    QCOMPARE(file->insertionPoint(id("Kestrava.Group.Last")), nullptr);

    // A submenu goes by group too; addMenuBefore puts one ahead of another.
    ActionContainer *start = ActionManager::createMenu(id("Kestrava.Menu.Start"));
    start->menu()->setTitle(QStringLiteral("Start"));
    file->addMenu(start, id(kGroupDefaultOne));
    ActionContainer *first = ActionManager::createMenu(id("Kestrava.Menu.First"));
    first->menu()->setTitle(QStringLiteral("First"));
    // First joins the group of Start, directly ahead of it, so group One holds Open, First, Start,
    // followed by Save and SaveAs, then Recent, then Exit.
    file->addMenuBefore(start, first);
    QCOMPARE(entries(file->menu()), QStringLiteral("Open First Start Save SaveAs Recent Exit"));
    // Adding a submenu reparents its QMenu, so from here on destroying the file menu's widget
    // would destroy the submenu's widget with it.
    QCOMPARE(start->menu()->parent(), file->menu());

    // The menu bar places menus by group the same way.
    ActionContainer *bar = ActionManager::createMenuBar(id("Kestrava.MenuBar"));
    // Differs from createMenu(), whose containers start with DisableWhenEmpty.
    QCOMPARE(bar->emptyMenuPolicy(), ActionContainer::AlwaysShow);
    QCOMPARE(bar->menuBar()->objectName(), QStringLiteral("Kestrava.MenuBar"));
    ActionContainer *system = ActionManager::createMenu(id("Kestrava.Menu.System"));
    system->menu()->setTitle(QStringLiteral("System"));
    file->menu()->setTitle(QStringLiteral("File"));
    bar->addMenu(system, id(kGroupDefaultThree));
    bar->addMenu(file, id(kGroupDefaultOne));
    QCOMPARE(entries(bar->menuBar()), QStringLiteral("File System"));
    // The title bar owns it and may go first, before the pending update.
    bar->setEmptyMenuPolicy(ActionContainer::HideWhenEmpty);
    delete bar->menuBar();
    // The container outlives its widget and reports null, so callers can't take menuBar() as
    // given.
    QCOMPARE(bar->menuBar(), nullptr);
    // The pending update now runs with no menu bar left. No comparison follows; the test passes if
    // this call returns.
    QCoreApplication::processEvents();
}

void tst_ActionManager::unknownGroupsAndMisplacedContainersAreRefused()
{
    ActionContainer *menu = ActionManager::createMenu(id("Kestrava.Menu.Tools"));
    QAction tool(QStringLiteral("Tool"));
    Command *command = ActionManager::registerAction(&tool, id("Kestrava.Action.Tool"));

    // An unknown group in addCommand() prints two messages, this one and the soft assert, and each
    // ignoreMessage() call accounts for a single message.
    QTest::ignoreMessage(QtWarningMsg, "Can't find group Kestrava.Group.Nope in container  Kestrava.Menu.Tools");
    QTest::ignoreMessage(QtWarningMsg, kConsistencyWarning);
    menu->addCommand(command, id("Kestrava.Group.Nope"));
    QVERIFY(menu->menu()->actions().isEmpty());

    QTest::ignoreMessage(QtWarningMsg, kConsistencyWarning);
    // The same null as for an empty last group, so only the warning tells an unknown group from a
    // position at the end.
    QCOMPARE(menu->insertionPoint(id("Kestrava.Group.Nope")), nullptr);

    ActionContainer *sub = ActionManager::createMenu(id("Kestrava.Menu.Sub"));
    QTest::ignoreMessage(QtWarningMsg, kConsistencyWarning);
    menu->addMenu(sub, id("Kestrava.Group.Nope"));

    ActionContainer *bar = ActionManager::createMenuBar(id("Kestrava.MenuBar"));
    QTest::ignoreMessage(QtWarningMsg, kConsistencyWarning);
    menu->addMenu(bar);
    // Covers both attempts above: the submenu with an unknown group and the menu bar, which can't
    // be placed in a menu at all.
    QVERIFY(menu->menu()->actions().isEmpty());

    // Listed inside itself: skipped, with a warning at each update.
    menu->menu()->setTitle(QStringLiteral("Tools"));
    QTest::ignoreMessage(QtWarningMsg, kConsistencyWarning);
    menu->addMenu(menu);
    QVERIFY(menu->menu()->actions().isEmpty());
    // The message names the container by its title rather than its id, so the title has to be set
    // before the update runs.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("MenuActionContainer::update.* container 'Tools' contains itself as subcontainer$"));
    QCoreApplication::processEvents();
    // Being listed in itself doesn't count as content, so the default policy disables the menu.
    QVERIFY(!menu->menu()->menuAction()->isEnabled());
}

void tst_ActionManager::separatorsAreNumberedAcrossContainers()
{
    ActionContainer *file = ActionManager::createMenu(id("Kestrava.Menu.File"));
    ActionContainer *system = ActionManager::createMenu(id("Kestrava.Menu.System"));
    QAction open(QStringLiteral("Open")), exit(QStringLiteral("Exit"));
    file->addCommand(ActionManager::registerAction(&open, id("Kestrava.Action.Open")), id(kGroupDefaultOne));
    file->addCommand(ActionManager::registerAction(&exit, id("Kestrava.Action.Exit")), id(kGroupDefaultThree));

    QAction *separator = nullptr;
    // The last argument receives the separator's QAction, while the return value is the command
    // made for it under a generated id.
    Command *first = file->addSeparator(Context(kGlobalContext), id(kGroupDefaultOne), &separator);
    Command *second = system->addSeparator();
    const QString firstId = first->id().toString();
    const QString prefix = QStringLiteral("Kestrava.Menu.File.Separator.");
    QVERIFY2(firstId.startsWith(prefix), qPrintable(firstId));
    // Read from the id instead of assumed, so the test doesn't depend on where the numbering
    // starts. toInt() gives 0 for text that isn't a number, which the next check rejects.
    const int number = firstId.mid(prefix.size()).toInt();
    QVERIFY(number >= 1);
    // One counter serves all containers: if the file menu's separator ends in 4, the system menu's
    // must end in 5.
    QCOMPARE(second->id().toString(), QStringLiteral("Kestrava.Menu.System.Separator.%1").arg(number + 1));
    QVERIFY(separator && separator->isSeparator());
    QCOMPARE(first->actionForContext(id(kGlobalContext)), separator);
    // Inactive although its context is current, so that a separator can't pass for usable content
    // when a menu's state is worked out.
    QVERIFY(!first->isActive());
    // The separator closes group One, after Open, and so lands between the two groups in use.
    QCOMPARE(entries(file->menu()), QStringLiteral("Open - Exit"));

    // A menu holding only a separator has nothing to offer.
    QCoreApplication::processEvents();
    QVERIFY(!system->menu()->menuAction()->isEnabled());
}

void tst_ActionManager::clearTakesEntriesOutOnly()
{
    ActionContainer *system = ActionManager::createMenu(id("Kestrava.Menu.System"));
    ActionContainer *language = ActionManager::createMenu(id("Kestrava.Menu.Language"));
    language->menu()->setTitle(QStringLiteral("Language"));
    QAction about(QStringLiteral("About")), english(QStringLiteral("English"));
    Command *aboutCommand = ActionManager::registerAction(&about, id("Kestrava.Action.About"));
    system->addCommand(aboutCommand, id(kGroupDefaultThree));
    language->addCommand(ActionManager::registerAction(&english, id("Kestrava.Action.English")));
    system->addMenu(language, id(kGroupDefaultOne));
    QCOMPARE(entries(system->menu()), QStringLiteral("Language About"));

    system->clear();
    QVERIFY(system->menu()->actions().isEmpty());
    // clear() reaches into submenus too, so Language survives as a container but has lost its own
    // entry.
    QVERIFY(language->menu()->actions().isEmpty());
    QCOMPARE(ActionManager::command(id("Kestrava.Action.About")), aboutCommand);

    // Cut loose: the cleared command's changes no longer concern the menu, and the groups stay.
    system->addCommand(aboutCommand, id(kGroupDefaultTwo));
    system->addMenu(language, id(kGroupDefaultOne));
    // About was added first this time, yet Language still leads, which shows that the groups kept
    // their order through clear().
    QCOMPARE(entries(system->menu()), QStringLiteral("Language About"));
    QCoreApplication::processEvents();
    // About alone enables the menu, since Language came back without entries.
    QVERIFY(system->menu()->menuAction()->isEnabled());
}

void tst_ActionManager::containersAreFoundByIdUntilDeleted()
{
    ActionContainer *menu = ActionManager::createMenu(id("Kestrava.Menu.Help"));
    QCOMPARE(menu->menu()->objectName(), QStringLiteral("Kestrava.Menu.Help"));
    // Without this role Qt on macOS may move an entry to the application menu because of its text.
    QCOMPARE(menu->menu()->menuAction()->menuRole(), QAction::NoRole);
    QCOMPARE(ActionManager::createMenu(id("Kestrava.Menu.Help")), menu);
    // A caller asking for a menu bar can therefore receive a menu container, so an id must not be
    // shared between the two kinds.
    QCOMPARE(ActionManager::createMenuBar(id("Kestrava.Menu.Help")), menu); // whatever its kind
    QCOMPARE(ActionManager::actionContainer(id("Kestrava.Menu.Help")), menu);

    // Deleted with an update pending: the manager forgets it and the update skips it.
    QPointer<QMenu> widget(menu->menu());
    delete menu;
    // The container owns its QMenu while no other menu has taken it in, so both go together.
    QVERIFY(!widget);
    QTest::ignoreMessage(QtWarningMsg, "ActionManager::actionContainer(): failed to find : Kestrava.Menu.Help");
    QCOMPARE(ActionManager::actionContainer(id("Kestrava.Menu.Help")), nullptr);
    QCoreApplication::processEvents();

    // The manager takes its containers along, and a bar no window took in.
    QPointer<QMenu> menuWidget(ActionManager::createMenu(id("Kestrava.Menu.Help"))->menu());
    QPointer<QMenuBar> barWidget(ActionManager::createMenuBar(id("Kestrava.MenuBar"))->menuBar());
    m_services.reset();
    QVERIFY(!menuWidget && !barWidget);
}

void tst_ActionManager::withNumberAccelerator_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");
    QTest::newRow("3") << 3 << "&3 | Open";
    QTest::newRow("9") << 9 << "&9 | Open";
    // The limit lies between 9 and 10: "&" marks only the single character after it as the
    // mnemonic, so a two-digit number gets no prefix at all.
    QTest::newRow("10") << 10 << "Open";
}

void tst_ActionManager::withNumberAccelerator()
{
    QFETCH(int, number);
    QFETCH(QString, expected);
    QCOMPARE(ActionManager::withNumberAccelerator(QStringLiteral("Open"), number), expected);
}

void tst_ActionManager::presentationModeFlashesShortcuts()
{
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    ActionManager::setPresentationModeEnabled(true);
    // Enabling isn't counted: after two calls, the single disabling call further down must be
    // enough to end the mode.
    ActionManager::setPresentationModeEnabled(true);
    QVERIFY(ActionManager::isPresentationModeEnabled());
    // Yields an empty string as long as no indicator exists. It reads only the latest text, so two
    // flashes of the same shortcut would look like one.
    const auto flashed = [this] {
        const QLabel *label = m_window->findChild<QLabel *>(QStringLiteral("FadingIndicator"));
        return label ? label->text() : QString();
    };

    // A command created while the mode is on flashes too.
    QAction style(QStringLiteral("Apply Current Style"));
    Command *command = ActionManager::registerAction(&style, id("Kestrava.Action.ApplyStyle"));
    command->setDefaultKeySequence(QKeySequence(QStringLiteral("Ctrl+A")));
    // Triggering from code is enough for a flash; no key press is involved.
    command->action()->trigger();
    QCOMPARE(flashed(), QStringLiteral("Ctrl+A"));

    ActionManager::setPresentationModeEnabled(false);
    QVERIFY(!ActionManager::isPresentationModeEnabled());
    // The shortcut changes so that an unwanted flash would show as "Ctrl+B". The old text staying
    // in place proves that none happened, which relies on the first label still being there.
    command->setKeySequences({QKeySequence(QStringLiteral("Ctrl+B"))});
    command->action()->trigger();
    QCOMPARE(flashed(), QStringLiteral("Ctrl+A"));
}

// Creates the QApplication that the widgets need before a test runs. The moc output is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_ActionManager)
#include "tst_actionmanager.moc"
