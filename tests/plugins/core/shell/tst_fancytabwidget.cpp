/*
 * Exercises the tab widget with three businesses, AM, FM and PM, whose fake panels count requests
 * and can refuse to be switched on. Each test gets a fresh widget and fresh businesses, and the
 * widget is torn down first because its pages hold the panels. Two states are kept apart
 * throughout: the current business is the one whose page is shown, the selected one is the one
 * whose panel is switched on. Selection is driven either by the program through
 * setBusinessSelected() or by the user through a click on the panel, and signal spies check that
 * the two are reported differently. The later tests cover the width of the list, the colours of
 * its tiles and the destruction of a business.
 */
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/shell/fancytabwidget.h>

#include <controls/thememanager.h>

#include <QDockWidget>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Core::IBusiness;
using Core::Internal::FancyTabWidget;
using Core::Internal::TabWidget;

namespace {

// A panel with an "Enabled" switch that can refuse to go on.
class SwitchPanel : public Core::Panel
{
public:
    bool isBtnEnabledChecked() const override { return on; }
    void setBtnEnabledChecked(bool checked) override
    {
        // Only switching on can be refused; switching off works even while refuse is set. After a
        // refusal the old state stands, and the caller has to read isBtnEnabledChecked() to
        // notice.
        if (!(checked && refuse))
            on = checked;
    }
    // What a click on the switch does.
    void click(bool checked)
    {
        setBtnEnabledChecked(checked);
        // Reports the state reached, not the one asked for, so a refused click emits false.
        // setBtnEnabledChecked() itself emits nothing, which is why a change made by the program
        // does not look like a user action.
        emit enabledChanged(on);
    }

    bool on = false;
    bool refuse = false;
};

// Makes its panel at once but hands it out through controlPanel(), which counts the requests.
// Tests look at the panel through panel() instead, so that their own checks leave the count alone.
class PanelBusiness : public IBusiness
{
public:
    explicit PanelBusiness(const QString &name) : m_name(name), m_panel(new SwitchPanel) {}
    ~PanelBusiness() override
    {
        // A page that took the panel in is its parent and deletes it. Only a panel nobody took is
        // deleted here, and the QPointer is already null if a page has deleted it before.
        if (m_panel && !m_panel->parent())
            delete m_panel.data();
    }
    QString name() const override { return m_name; }
    Core::Panel *controlPanel() const override
    {
        ++panelAsked;
        return m_panel.data();
    }
    SwitchPanel *panel() const { return m_panel.data(); }

    mutable int panelAsked = 0;

private:
    QString m_name;
    QPointer<SwitchPanel> m_panel;
};

// Makes its panel when first asked, as the output modes do.
class MadeOnAskBusiness : public IBusiness
{
public:
    QString name() const override { return QStringLiteral("Playback"); }
    // Null until something has asked for the panel, since existingControlPanel() does not create
    // one. The cast holds because createControlPanel() makes nothing but a SwitchPanel.
    SwitchPanel *panel() const { return static_cast<SwitchPanel *>(existingControlPanel()); }

protected:
    Core::Panel *createControlPanel() override { return new SwitchPanel; }
};

// The pointers do not own: the businesses stay with the vector and must outlive the use of the
// list. The order is kept, so index 1 is FM in both.
QList<IBusiness *> asList(const std::vector<std::unique_ptr<PanelBusiness>> &businesses)
{
    QList<IBusiness *> list;
    for (const auto &business : businesses)
        list << business.get();
    return list;
}

// The widgets shown as windows of their own while it lives.
class WindowShowRecorder : public QObject
{
public:
    // A filter on the application object sees the events of every object in the GUI thread. Qt
    // drops the filter by itself when the recorder is destroyed.
    WindowShowRecorder() { qApp->installEventFilter(this); }
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // isWidgetType() has to come first, as it is what makes the cast to QWidget valid.
        // isWindow() leaves out children shown inside a window.
        if (event->type() == QEvent::Show && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow())
            windows << QString::fromLatin1(object->metaObject()->className());
        // False lets the event go on, so recording does not change what is shown.
        return false;
    }
    QStringList windows;
};

} // namespace

class tst_FancyTabWidget : public QObject
{
    Q_OBJECT

private slots:
    // The spies store IBusiness * arguments in QVariants, so the type is registered before the
    // first spy is made.
    void initTestCase() { qRegisterMetaType<IBusiness *>(); }
    void init();
    void cleanup();
    void buildingShowsNoWindow();
    void reloadCreatesNoNewPage();
    void pageTakesItsPanelWhenFirstNeeded();
    void panelMadeForAnotherGoesToItsPage();
    void hidingTheCurrentBusiness_data();
    void hidingTheCurrentBusiness();
    void hidingTheSelectedBusinessStopsIt();
    void selectingReplacesTheSelectedBusiness_data();
    void selectingReplacesTheSelectedBusiness();
    void deselectingByTheUser();
    void refusedSelectionIsRetried();
    void firstVisibleBusiness_data();
    void firstVisibleBusiness();
    void compactListWidth_data();
    void compactListWidth();
    void listWidthHysteresis_data();
    void listWidthHysteresis();
    void listWidthFollowsTheWidget();
    void wideListOnlyWhenItShowsEveryTile();
    void tileColours_data();
    void tileColours();
    void destroyedBusinessTakesItsPage();

private:
    IBusiness *business(int i) const { return m_businesses.at(size_t(i)).get(); }
    SwitchPanel *panel(int i) const { return m_businesses.at(size_t(i))->panel(); }
    // The widget on screen, as the user sees it.
    bool opened()
    {
        m_tabs->show();
        return QTest::qWaitForWindowExposed(m_tabs.get());
    }

    // Members are destroyed in reverse order, which would take the businesses before the widget,
    // so cleanup() empties both explicitly.
    std::unique_ptr<FancyTabWidget> m_tabs;
    std::vector<std::unique_ptr<PanelBusiness>> m_businesses;
};

void tst_FancyTabWidget::init()
{
    // Destroyed after the widget: the pages hold their panels.
    m_businesses.clear();
    for (const char *name : {"AM", "FM", "PM"})
        m_businesses.push_back(std::make_unique<PanelBusiness>(QLatin1String(name)));
    m_tabs = std::make_unique<FancyTabWidget>();
    m_tabs->reloadBusinesses(asList(m_businesses));
}

void tst_FancyTabWidget::cleanup()
{
    m_tabs.reset();
    m_businesses.clear();
}

void tst_FancyTabWidget::buildingShowsNoWindow()
{
    // Nothing is on screen before the main window shows itself: no page flashes up as
    // a window of its own while the widget is built.
    cleanup();
    // The framework has already run init() once, unrecorded. The widget is therefore torn down and
    // built a second time with the recorder in place.
    WindowShowRecorder shown;
    init();
    QVERIFY2(shown.windows.isEmpty(), qPrintable(shown.windows.join(QLatin1String(", "))));
}

// A business keeps the same TabWidget for as long as it lives, even while it is missing from the
// list. The test holds on to the page pointers and the page count and compares them after each
// reload.
void tst_FancyTabWidget::reloadCreatesNoNewPage()
{
    QCOMPARE(FancyTabWidget::instance(), m_tabs.get());
    TabWidget *am = m_tabs->getWidgetByBusiness(business(0));
    TabWidget *fm = m_tabs->getWidgetByBusiness(business(1));
    QVERIFY(am && fm && am != fm);
    QCOMPARE(am->findChild<QLabel *>(QStringLiteral("titleLabel"))->text(), QStringLiteral("AM"));
    // Opening makes the AM page take its panel in; before that the panel has no parent and the
    // next line would dereference null.
    QVERIFY(opened());
    QCOMPARE(panel(0)->parentWidget()->window(), m_tabs->window());
    const int pages = m_tabs->findChildren<TabWidget *>().size();

    m_tabs->reloadBusinesses(asList(m_businesses));
    QCOMPARE(m_tabs->findChildren<TabWidget *>().size(), pages);
    QCOMPARE(m_tabs->getWidgetByBusiness(business(0)), am);
    m_tabs->addBusiness(business(0)); // already known by its uuid
    QCOMPARE(m_tabs->businesses().size(), 3);

    // FM leaves the list: its entry goes, its page stays and comes back unchanged.
    m_tabs->reloadBusinesses({business(0), business(2)});
    QCOMPARE(m_tabs->listWidget()->count(), 2);
    QVERIFY(!m_tabs->itemForBusiness(business(1)));
    QCOMPARE(m_tabs->getWidgetByBusiness(business(1)), fm);
    m_tabs->reloadBusinesses(asList(m_businesses));
    QCOMPARE(m_tabs->getWidgetByBusiness(business(1)), fm);
    QCOMPARE(m_tabs->findChildren<TabWidget *>().size(), pages);
    // The entry carries the uuid of its business under this role. FM is back in row 1, its old
    // place between AM and PM.
    QCOMPARE(m_tabs->listWidget()->item(1)->data(Qt::UserRole + 2).toString(), business(1)->uuid().toString());
}

// Only the page on screen asks for its panel, not the one current while the widget is
// built unseen; another takes its panel in when it is first shown or selected, and from
// then on hears the panel's switch.
void tst_FancyTabWidget::pageTakesItsPanelWhenFirstNeeded()
{
    QCOMPARE(m_tabs->currentBusiness(), business(0));
    // Being current is not enough: AM is current from the start, yet its panel is not asked for
    // until the widget is on screen.
    QCOMPARE(m_businesses[0]->panelAsked, 0);
    QVERIFY(opened());
    QCOMPARE(m_businesses[0]->panelAsked, 1);
    QVERIFY(panel(0)->isVisible());
    QCOMPARE(m_businesses[1]->panelAsked, 0);
    QCOMPARE(m_businesses[2]->panelAsked, 0);
    QVERIFY(!panel(1)->parent() && !panel(2)->parent());

    // Selecting needs the panel even though the PM page is not the one shown, so it is taken in
    // here.
    m_tabs->setBusinessSelected(business(2), true);
    QCOMPARE(m_businesses[2]->panelAsked, 1);
    QVERIFY(panel(2)->on);
    QCOMPARE(m_tabs->selectedBusiness(), business(2));
    QCOMPARE(panel(2)->parentWidget()->window(), m_tabs->window());
    QSignalSpy disabled(m_tabs.get(), &FancyTabWidget::businessDisabledByUser);
    // Proves that the page is connected to the switch: the click ends as one report of a user
    // action.
    panel(2)->click(false);
    QCOMPARE(disabled.count(), 1);

    m_tabs->setCurrentWidgetByBusiness(business(1));
    QCOMPARE(m_businesses[1]->panelAsked, 1);
    QVERIFY(panel(1)->isVisible());
    // Leaves the FM page and comes back, which must not ask for the panel a second time.
    m_tabs->setCurrentWidgetByBusiness(business(0));
    m_tabs->setCurrentWidgetByBusiness(business(1));
    QCOMPARE(m_businesses[1]->panelAsked, 1);
}

// A panel made for someone else (a request, the minibar) while the widget is unseen
// lives on its page, which hears its switch from then on.
void tst_FancyTabWidget::panelMadeForAnotherGoesToItsPage()
{
    // A local is destroyed before cleanup() runs, so this test has to reset the widget itself.
    MadeOnAskBusiness playback;
    m_tabs->addBusiness(&playback);
    QVERIFY(!playback.existingControlPanel());

    // This first request creates the panel. The widget has not been opened, and still the panel
    // must end up inside it and not as a window of its own.
    QVERIFY(playback.controlPanel());
    QCOMPARE(playback.panel()->window(), m_tabs->window());
    playback.panel()->click(true);
    QCOMPARE(m_tabs->selectedBusiness(), &playback);
    m_tabs.reset(); // before the business: the page holds its panel
}

void tst_FancyTabWidget::hidingTheCurrentBusiness_data()
{
    QTest::addColumn<QList<int>>("hide");
    QTest::addColumn<bool>("standalone");
    QTest::addColumn<int>("expected"); // -1: no business page

    // FM is current when it is hidden, and AM takes over. In the last row the standalone page is
    // shown, so there is no current business even before the hiding.
    QTest::newRow("the current one") << QList<int>{1} << false << 0;
    QTest::newRow("all") << QList<int>{0, 1, 2} << false << -1;
    QTest::newRow("all, a standalone page shown") << QList<int>{0, 1, 2} << true << -1;
}

void tst_FancyTabWidget::hidingTheCurrentBusiness()
{
    QFETCH(QList<int>, hide);
    QFETCH(bool, standalone);
    QFETCH(int, expected);

    auto *sweep = new QWidget;
    m_tabs->addStandalonePage(sweep, QStringLiteral("Frequency Level Sweep"));
    m_tabs->setCurrentBusiness(business(1));
    QCOMPARE(m_tabs->currentBusiness(), business(1));
    if (standalone) {
        m_tabs->setCurrentStandalonePage(sweep);
        QVERIFY(!m_tabs->currentBusiness());
    }

    // Made after the set-up, so it counts only what the hiding causes. One signal is expected in
    // each row, also in the standalone one, where the business was null before and stays null.
    QSignalSpy current(m_tabs.get(), &FancyTabWidget::currentWidgetBusinessChanged);
    QList<IBusiness *> hidden;
    for (int i : hide)
        hidden << business(i);
    m_tabs->setBusinessesVisible(hidden, false);

    IBusiness *shown = expected < 0 ? nullptr : business(expected);
    QCOMPARE(m_tabs->currentBusiness(), shown);
    QCOMPARE(current.count(), 1);
    QCOMPARE(current.first().first().value<IBusiness *>(), shown);
    QCOMPARE(m_tabs->isCurrentStandalonePage(sweep), standalone);
    // A standalone page has no entry in this list: hiding all three businesses leaves it empty
    // although the sweep page exists.
    QCOMPARE(m_tabs->listWidget()->count(), 3 - hide.size());

    m_tabs->setBusinessesVisible(hidden, false); // nothing changes: no rebuild
    QCOMPARE(current.count(), 1);
}

void tst_FancyTabWidget::hidingTheSelectedBusinessStopsIt()
{
    QSignalSpy selected(m_tabs.get(), &FancyTabWidget::currentSelectedBusinessChanged);
    QSignalSpy disabled(m_tabs.get(), &FancyTabWidget::businessDisabledByUser);
    QVERIFY(opened());
    m_tabs->setCurrentWidgetByBusiness(business(1)); // the user opens the page first
    panel(1)->click(true);
    QCOMPARE(m_tabs->selectedBusiness(), business(1));
    // Drops the signal from the click above, so that the count below belongs to the hiding alone.
    selected.clear();

    m_tabs->setBusinessVisibleInList(business(1), false);
    QVERIFY(!m_tabs->selectedBusiness());
    // Its output must not run on unseen: the control is off and the change is told.
    QVERIFY(!panel(1)->on);
    QVERIFY(!m_tabs->getWidgetByBusiness(business(1))->isSelected());
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.first().first().value<IBusiness *>(), nullptr);
    // The switch goes off because of the hiding, and that must not be reported as if the user had
    // turned it off.
    QCOMPARE(disabled.count(), 0);

    // Shown again it is not selected until asked.
    m_tabs->setBusinessVisibleInList(business(1), true);
    QVERIFY(!m_tabs->selectedBusiness());
    m_tabs->setBusinessSelected(business(1), true);
    QCOMPARE(m_tabs->selectedBusiness(), business(1));
}

void tst_FancyTabWidget::selectingReplacesTheSelectedBusiness_data()
{
    QTest::addColumn<bool>("fromPanel");
    QTest::newRow("from the panel") << true;
    QTest::newRow("from the program") << false;
}

void tst_FancyTabWidget::selectingReplacesTheSelectedBusiness()
{
    QFETCH(bool, fromPanel);
    m_tabs->setBusinessSelected(business(0), true);
    QCOMPARE(m_tabs->selectedBusiness(), business(0));
    // Qt::UserRole of an entry holds whether its business is selected. Exactly one of the two
    // entries may have it set, before and after the change.
    QVERIFY(m_tabs->itemForBusiness(business(0))->data(Qt::UserRole).toBool());

    // The replaced page is switched off without a signal of its own. Listeners thus hear of one
    // change, straight from AM to FM, and not of a moment with nothing selected.
    QSignalSpy oldPage(m_tabs->getWidgetByBusiness(business(0)), &TabWidget::selectedStateChanged);
    QSignalSpy selected(m_tabs.get(), &FancyTabWidget::currentSelectedBusinessChanged);
    QSignalSpy enabled(m_tabs.get(), &FancyTabWidget::businessEnabledByUser);
    // A click counts only once the page has its panel, so the user's path opens the widget and the
    // FM page first. The program's path needs neither.
    if (fromPanel) {
        QVERIFY(opened());
        m_tabs->setCurrentWidgetByBusiness(business(1));
        panel(1)->click(true);
    } else
        m_tabs->setBusinessSelected(business(1), true);

    QCOMPARE(m_tabs->selectedBusiness(), business(1));
    QVERIFY(!panel(0)->on);
    QVERIFY(panel(1)->on);
    QCOMPARE(oldPage.count(), 0);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.first().first().value<IBusiness *>(), business(1));
    QCOMPARE(enabled.count(), fromPanel ? 1 : 0);
    QVERIFY(!m_tabs->itemForBusiness(business(0))->data(Qt::UserRole).toBool());
    QVERIFY(m_tabs->itemForBusiness(business(1))->data(Qt::UserRole).toBool());

    // Selecting a hidden business does nothing.
    m_tabs->setBusinessVisibleInList(business(2), false);
    m_tabs->setBusinessSelected(business(2), true);
    QCOMPARE(m_tabs->selectedBusiness(), business(1));
    QVERIFY(!panel(2)->on);
}

void tst_FancyTabWidget::deselectingByTheUser()
{
    QVERIFY(opened());
    panel(0)->click(true);
    QSignalSpy selected(m_tabs.get(), &FancyTabWidget::currentSelectedBusinessChanged);
    QSignalSpy disabled(m_tabs.get(), &FancyTabWidget::businessDisabledByUser);
    panel(0)->click(false);
    QVERIFY(!m_tabs->selectedBusiness());
    QCOMPARE(disabled.count(), 1);
    // Once for the entry's highlight, once for the page.
    QCOMPARE(selected.count(), 2);
    // Both signals carry null, so a listener must cope with being told the same thing twice.
    for (const QList<QVariant> &args : selected)
        QCOMPARE(args.first().value<IBusiness *>(), nullptr);
}

// A refused request is remembered by the page and tried again each time the business emits
// providerExecutionContextChanged(). No selection signal may go out until the panel really is on.
void tst_FancyTabWidget::refusedSelectionIsRetried()
{
    panel(0)->refuse = true;
    QSignalSpy selected(m_tabs.get(), &FancyTabWidget::currentSelectedBusinessChanged);
    QSignalSpy enabled(m_tabs.get(), &FancyTabWidget::businessEnabledByUser);
    m_tabs->setBusinessSelected(business(0), true);
    QVERIFY(!m_tabs->selectedBusiness());
    QVERIFY(m_tabs->getWidgetByBusiness(business(0))->selectionRequested());

    emit business(0)->providerExecutionContextChanged(); // still refused
    QVERIFY(!m_tabs->selectedBusiness());
    QCOMPARE(selected.count(), 0);

    panel(0)->refuse = false;
    emit business(0)->providerExecutionContextChanged();
    QCOMPARE(m_tabs->selectedBusiness(), business(0));
    QVERIFY(panel(0)->on);
    QCOMPARE(selected.count(), 1);
    // A retry that succeeds still counts as the program's selection, not the user's.
    QCOMPARE(enabled.count(), 0);

    // A withdrawn request is not retried.
    m_tabs->setBusinessSelected(business(0), false);
    panel(1)->refuse = true;
    m_tabs->setBusinessSelected(business(1), true);
    m_tabs->setBusinessSelected(business(1), false);
    // The panel would accept now, so the missing selection below can only mean that the request
    // was forgotten.
    panel(1)->refuse = false;
    emit business(1)->providerExecutionContextChanged();
    QVERIFY(!m_tabs->selectedBusiness());
}

void tst_FancyTabWidget::firstVisibleBusiness_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<int>("expected"); // -1: none

    // FM is named first but hidden, so PM is taken. The order of the names beats the order of the
    // list, as the next row shows; when no name matches, the first visible business is the answer,
    // here FM because AM is hidden.
    QTest::newRow("first named visible") << QStringList{"FM", "PM"} << QList<int>{1} << 2;
    QTest::newRow("named in the given order") << QStringList{"PM", "FM"} << QList<int>{} << 2;
    QTest::newRow("no name matches") << QStringList{"CW"} << QList<int>{0} << 1;
    QTest::newRow("no names") << QStringList{} << QList<int>{} << 0;
    QTest::newRow("nothing visible") << QStringList{"AM"} << QList<int>{0, 1, 2} << -1;
}

void tst_FancyTabWidget::firstVisibleBusiness()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, hidden);
    QFETCH(int, expected);
    for (int i : hidden)
        m_tabs->setBusinessVisibleInList(business(i), false);
    QCOMPARE(m_tabs->firstVisibleBusiness(names), expected < 0 ? nullptr : business(expected));
}

void tst_FancyTabWidget::compactListWidth_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("viewportHeight");
    QTest::addColumn<int>("expected");

    // At 100 per tile, 4 tiles need 400 and fit into 450, while 5 need 500 and get the extra 25
    // for the scroll bar. Exactly 400 still fits, and a height of 0 holds no tile at all.
    QTest::newRow("4 tiles fit 450") << 4 << 450 << 100;
    QTest::newRow("5 tiles need a scroll bar") << 5 << 450 << 125;
    QTest::newRow("4 tiles fit 400 exactly") << 4 << 400 << 100;
    QTest::newRow("empty list") << 0 << 450 << 100;
    QTest::newRow("no viewport height") << 1 << 0 << 125;
}

void tst_FancyTabWidget::compactListWidth()
{
    QFETCH(int, count);
    QFETCH(int, viewportHeight);
    QFETCH(int, expected);
    QCOMPARE(FancyTabWidget::compactListWidth(count, 100, 0, viewportHeight), expected);
}

void tst_FancyTabWidget::listWidthHysteresis_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("pagesBesideWideList");
    QTest::addColumn<int>("expected");

    // Widening needs 749 beside the wide list, narrowing happens only below 725. Between 725 and
    // 748 the answer depends on the present width, which keeps the list from flipping to and fro
    // when its own change of width alters the space for the pages.
    QTest::newRow("compact, 748") << 100 << 748 << 125;
    QTest::newRow("compact, 749 widens") << 100 << 749 << 205;
    QTest::newRow("compact with scroll bar, 749 widens") << 125 << 749 << 205;
    QTest::newRow("wide, 725 stays") << 205 << 725 << 205;
    QTest::newRow("wide, 724 narrows") << 205 << 724 << 125;
}

void tst_FancyTabWidget::listWidthHysteresis()
{
    QFETCH(int, current);
    QFETCH(int, pagesBesideWideList);
    QFETCH(int, expected);
    // Turns the space beside a wide list into the space beside the list as it is now, which is
    // what the function takes. For 749 and a compact list of 100 that is 749 + 205 - 100 = 854;
    // with a wide list the two are equal.
    const int widgetWidth = pagesBesideWideList + 205 - current;
    QCOMPARE(FancyTabWidget::listTargetWidth(current, widgetWidth, 125), expected);
}

void tst_FancyTabWidget::listWidthFollowsTheWidget()
{
    QDockWidget *dock = m_tabs->modulationWidget();
    m_tabs->resize(1000, 600);
    // The widget is never shown here and Qt holds back resize events for unseen widgets, so the
    // layout is updated by hand after each resize.
    m_tabs->updateModulationListLayout();
    QCOMPARE(m_tabs->modulationListWidth(), 205);
    QCOMPARE(dock->maximumWidth(), 205);
    QCOMPARE(m_tabs->listWidget()->flow(), QListView::LeftToRight);

    // Once the wide list is beside them, the pages may shrink to 725 before it narrows.
    m_tabs->resize(725, 600);
    m_tabs->updateModulationListLayout();
    QCOMPARE(m_tabs->modulationListWidth(), 205);
    m_tabs->resize(724, 600);
    m_tabs->updateModulationListLayout();
    // The compact width depends on the height of the list, as compactListWidth() shows, so only an
    // upper bound is checked.
    QVERIFY(m_tabs->modulationListWidth() < 205);
    QCOMPARE(dock->maximumWidth(), m_tabs->modulationListWidth());
    QCOMPARE(m_tabs->listWidget()->flow(), QListView::TopToBottom);
    QCOMPARE(m_tabs->listWidget()->gridSize(), QSize(100, 100));
}

// The wide list cannot scroll: on a screen too low for its two columns it goes compact,
// one column that scrolls to every tile, and comes back when the height does.
void tst_FancyTabWidget::wideListOnlyWhenItShowsEveryTile()
{
    m_tabs->resize(1000, 600);
    QDockWidget *dock = m_tabs->modulationWidget();
    dock->resize(205, 400);
    dock->show();
    QVERIFY(QTest::qWaitForWindowExposed(dock));
    QListWidget *list = m_tabs->listWidget();
    // The layout follows the resize through events, so the width is polled instead of read once.
    QTRY_COMPARE(m_tabs->modulationListWidth(), 205);
    // In one column the three tiles need 300, far more than this height, so the compact list is
    // expected at its width with a scroll bar.
    dock->resize(dock->width(), 150); // three tiles in two columns need 200
    QTRY_COMPARE(m_tabs->modulationListWidth(), FancyTabWidget::kNarrowListWithScrollBarWidth);
    QCOMPARE(list->flow(), QListView::TopToBottom);
    // Each tile must fit into the viewport as a whole after scrolling to it; visualItemRect() is
    // in viewport coordinates, so the two rectangles compare directly.
    for (int i = 0; i < list->count(); ++i) {
        list->scrollToItem(list->item(i));
        QVERIFY2(list->viewport()->rect().contains(list->visualItemRect(list->item(i))), qPrintable(list->item(i)->text()));
    }
    dock->resize(dock->width(), 400);
    QTRY_COMPARE(m_tabs->modulationListWidth(), 205);
    dock->hide();
}

void tst_FancyTabWidget::tileColours_data()
{
    // The colour is a key, not a value: the real colours depend on the theme, which the test sets
    // only after the rows have been made.
    QTest::addColumn<int>("tile");
    QTest::addColumn<QString>("colour");

    // AM is current, FM selected, PM disabled and shown as plain otherwise.
    QTest::newRow("current") << 0 << "selected";
    QTest::newRow("selected business") << 1 << "enabled";
    QTest::newRow("disabled") << 2 << "disabled";
}

void tst_FancyTabWidget::tileColours()
{
    QFETCH(int, tile);
    QFETCH(QString, colour);

    for (const int theme : {int(Controls::ThemeManager::Dark), int(Controls::ThemeManager::Light)}) {
        Controls::ThemeManager *themes = Controls::ThemeManager::instance();
        themes->setTheme(theme);
        // Read after setTheme(), so that they belong to the theme being tested.
        const QHash<QString, QColor> colours = {{"selected", themes->listItemSelectedColor()},
                                                {"enabled", themes->listItemEnabledColor()},
                                                {"disabled", themes->listItemDisabledColor()}};
        // Puts each state on a different tile. Selecting FM must leave AM current, or the first
        // two colours could not be told apart.
        m_tabs->setCurrentBusiness(business(0));
        m_tabs->setBusinessSelected(business(1), true);
        m_tabs->setBusinessUiEnabled(business(2), false);
        QVERIFY(!m_tabs->isBusinessUiEnabled(business(2)));

        QDockWidget *dock = m_tabs->modulationWidget();
        dock->resize(205, 400);
        dock->show();
        QVERIFY(QTest::qWaitForWindowExposed(dock));
        QListWidget *list = m_tabs->listWidget();
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualItemRect(m_tabs->itemForBusiness(business(tile)));
        // Inside the fill, clear of the centred text.
        const QPoint probe = rect.topLeft() + QPoint(6, 3);
        // The grabbed image is in device pixels and the probe in logical ones: at a ratio of 2 the
        // offset (6, 3) becomes (12, 6). name() gives #rrggbb, so alpha plays no part.
        QCOMPARE(image.pixelColor(probe * image.devicePixelRatio()).name(), colours.value(colour).name());
    }
}

// FM is made both current and selected before it is destroyed, so the widget has to give up both
// states without touching the dead business.
void tst_FancyTabWidget::destroyedBusinessTakesItsPage()
{
    QSignalSpy selected(m_tabs.get(), &FancyTabWidget::currentSelectedBusinessChanged);
    m_tabs->setCurrentBusiness(business(1));
    m_tabs->setBusinessSelected(business(1), true);
    // Watches the page without owning it and turns null once the page is deleted.
    QPointer<TabWidget> page = m_tabs->getWidgetByBusiness(business(1));
    selected.clear();

    // Destroys FM, whose panel the page took in on selection and therefore still owns. From here
    // on business(1) is PM.
    m_businesses.erase(m_businesses.begin() + 1);
    QVERIFY(!m_tabs->selectedBusiness());
    QCOMPARE(m_tabs->currentBusiness(), business(0));
    QCOMPARE(m_tabs->listWidget()->count(), 2);
    QCOMPARE(selected.count(), 1);
    // Polled with the event loop running, so the page may go somewhat later than its business.
    QTRY_VERIFY(!page);
}

QTEST_MAIN(tst_FancyTabWidget)

#include "tst_fancytabwidget.moc"
