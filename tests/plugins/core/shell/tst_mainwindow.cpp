/*
 * Runs the main window against settings in a temporary folder, fake devices and a second process,
 * and checks what it shows, saves and passes on to the services around it. Most tests build the
 * window on the stack after a services fixture, act on it as a user would, then read the result
 * back from the settings, the runtime profile files or the transmit session. Work done on other
 * threads or by later events is awaited with QTRY checks or waitForSessionWrites() before it is
 * read. Questions are either answered by an installed answerer or read through exitQuestion().
 * What a test installs process-wide, such as settings, an answerer or a sync hook, has to be taken
 * down before the next test.
 */
#include "coreservicesfixture.h"
#include "deviceioturn.h"
#include "fakedevice.h"
#include "messagecapture.h"
#include "otherinstance.h"
#include "recordingbusiness.h"
#include "runningclock.h"
#include "signalwait.h"

#include <QCoreApplication>
#include <core/actionmanager/actioncontainer.h>
#include <core/actionmanager/actionmanager.h>
#include <core/actionmanager/command.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/businessowner.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/deviceruntimeprofilecoordinator.h>
#include <core/devicemanager/runtimeprofile.h>
#include <core/devicemanager/sessionwriter.h>
#include <core/panels/commonpanel.h>
#include <core/panels/devicesettingpanel.h>
#include <core/shell/aboutdialog.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/releasenotesdialog.h>
#include <core/shell/responsivelayout.h>
#include <core/shell/titlebar.h>
#include <core/shell/windowplacement.h>
#include <core/shell/icore.h>
#include <core/shell/fancytabwidget.h>
#include <core/panels/brightnesssettingdialog.h>
#include <core/shell/gpiodialog.h>
#include <core/shell/lockwidget.h>
#include <core/shell/preferencedialog.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowsettingscontroller.h>
#include <core/txpipeline/txsessionservice.h>

#include <controls/messagedialog.h>
#include <controls/notificationpopup.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/thememanager.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/instancestateregistry.h>
#include <utils/toucheventfilter.h>
#include <business/propertymanager.h>

#include <QDockWidget>
#include <QFileInfo>
#include <QTimer>
#include <QThread>
#include <QSemaphore>
#include <QMutex>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStackedLayout>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>

// Needed for QMargins to serve as a column type in QTest::addColumn and QFETCH, as
// placementWithAFrame() uses it.
Q_DECLARE_METATYPE(QMargins)

using namespace Core;
using Core::Internal::MainWindow;
using Core::Internal::TxSessionService;

// Qt Test runs the private slots in this order, with init() and cleanup() around each function
// and, where a _data slot exists, around each of its rows. A new test has to be declared here to
// run, and its _data slot must carry the same name with the suffix.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void suspensionNests();
    void suspensionHoldsTheTxSessionBack();
    void layoutIsRestored();
    void restoredGeometryFitsTheScreen();
    void windowFillingTheWorkAreaIsRestoredWhole();
    void placementOnTheWorkArea_data();
    void placementOnTheWorkArea();
    void placementWithAFrame_data();
    void placementWithAFrame();
    void showsAfterTheStartupGate_data();
    void showsAfterTheStartupGate();
    void startupGatePicksAFreeUsbDevice_data();
    void startupGatePicksAFreeUsbDevice();
    void coreForwardsToTheWindow();
    void themeComesFromTheSettings_data();
    void themeComesFromTheSettings();
    void closeFlow_data();
    void closeFlow();
    void exitQuestionWarnsWhileTheInstrumentDoesNotAnswer();
    void partsOfOneEventAreReadOnce();
    void exitQuestionWarnsWhereTheOffMayFail_data();
    void exitQuestionWarnsWhereTheOffMayFail();
    void quitSavesLikeAClose();
    void closingWithASlowDisk();
    void aSaveThatFailsAtExitIsTold_data();
    void aSaveThatFailsAtExitIsTold();
    void closingLeavesTheOtherInstancesBeforeTheFiles();
    void postUpdateReleaseNotes();
    void autoBrightnessTimeout_data();
    void autoBrightnessTimeout();
    void responsiveHysteresis_data();
    void responsiveHysteresis();
    void pageTitles();
    void pageStaysWhereTheUserPutIt();
    void statusBarFollowsTheWidthAndAboutShows();
    void selectionInTheBusinessListReachesTheSession();
    void screenshotIsSavedAndAnnounced();
    void menusAndTitleBar();
    void windowStateReachesTheTitleBar();
    void preferenceAndLockWiring();
    void gpioFollowsTheDevice();

private:
    // Installs an empty global settings file and returns it, so a test can plant values before the
    // window reads them and look at what the window writes. It stays installed until cleanup()
    // puts nullptr in its place.
    QSettings *useGlobalSettings();
    // One folder for the whole run, not one per test: whatever a test leaves in it is still there
    // for the next, which is why the settings files are removed by name.
    QTemporaryDir m_dir;
};

namespace {

// This process and another instance of the program, in a process of its own, both in the
// folder the test's programs share; this one leaves it at the end.
struct AmongOtherInstances
{
    // The other process starts only once this one has joined, as && stops at the first failure. So
    // joined is true only when both worked, and a test checks that one flag before it talks to the
    // other instance.
    AmongOtherInstances() { joined = Utils::InstanceStateRegistry::join(folder) && other.start(folder); }
    // The body runs before the members are destroyed, so this process leaves the folder while the
    // other instance's object still exists.
    ~AmongOtherInstances() { Utils::InstanceStateRegistry::leave(); }

    const QString folder = Utils::InstanceStateRegistry::defaultFolder();
    TestSupport::OtherInstance other;
    bool joined = false;
};

// How late a 10 ms timer of the thread that makes it fires at worst, counting only the time
// that thread waited (for a sync, a lock): not its own work, slow in the sanitizer build, nor
// the time it was ready to run while a loaded machine ran something else, as Linux's
// scheduler statistics tell. Where the kernel does not tell, the whole time counts.
class WaitedLateness : public QObject
{
public:
    WaitedLateness()
    {
        // Qt's default coarse timers may fire some percent off their interval; a precise one keeps
        // that slack out of the measured lateness.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Lateness is the waited time since the last tick less the interval. If the previous
            // reading was 100 and this one is 135, the tick is 135 - 100 - 10 = 25 ms late. A tick
            // that comes early, or after a stretch of pure computing, gives a negative number,
            // which cannot lower the worst value since that starts at 0.
            const qint64 now = waitedMs();
            m_worstLateMs = std::max(m_worstLateMs, now - m_last - kTickMs);
            m_last = now;
            ++m_ticks;
        });
        // The clock has to run before the first reading, and the reading has to be taken before
        // the timer starts, or the first tick would be measured from 0 instead of from here.
        m_clock.start();
        m_last = waitedMs();
        m_timer.start();
    }
    // A wait is counted when the next tick fires, not while it lasts. To judge a blocking call,
    // let the event loop deliver some ticks after it before reading this.
    qint64 worstLateMs() const { return m_worstLateMs; }
    int ticks() const { return m_ticks; }
    void stop() { m_timer.stop(); }

private:
    static constexpr int kTickMs = 10;

    // Takes the wall time and subtracts the two nanosecond counts the kernel keeps for the thread:
    // time on a processor and time in the run queue. The thread has used processor time from
    // before the clock started, so the result may be negative; that offset is the same in every
    // reading and drops out when two are subtracted. With 40 ms passed between two readings, 25 of
    // them computing and 5 queued, the difference is 10 ms.
    qint64 waitedMs() const
    {
        qint64 wallNs = m_clock.nsecsElapsed();
        // thread-self names the thread that makes the call, so the readings are right only when
        // taken on the thread under watch. The timer's slot runs there, as this object is its
        // context.
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().split(' ');
            // A file that opens but holds fewer than two fields is treated like a missing one: the
            // whole wall time counts, which can only make the lateness look larger.
            if (fields.size() >= 2)
                wallNs -= fields.at(0).toLongLong() + fields.at(1).toLongLong();
        }
        return wallNs / 1000000;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    // The waitedMs() reading at the last tick, from which the next tick's lateness is counted.
    qint64 m_last = 0;
    qint64 m_worstLateMs = 0;
    int m_ticks = 0;
};

// Runs a check at the moment a widget receives its show event.
class ShowWatch : public QObject
{
public:
    explicit ShowWatch(std::function<void()> onShow) : m_onShow(std::move(onShow)) {}
    // A filter sees the event before the widget does, so the check finds the state as it is just
    // before the widget handles its show event. Returning false lets the event go on to the
    // widget; true would swallow it.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show && m_onShow)
            m_onShow();
        return false;
    }

private:
    std::function<void()> m_onShow;
};

} // namespace

// Gives each test and each data row its own user settings, in which the window keeps its geometry
// and state. They start empty because cleanup() removes the file, so a window made first in a test
// has nothing to restore.
void tst_MainWindow::init()
{
    ExtensionSystem::PluginManager::setSettings(
        new QSettings(m_dir.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
}

QSettings *tst_MainWindow::useGlobalSettings()
{
    // cleanup() leaves this file behind, so it is removed here before it is opened; otherwise a
    // value from an earlier test or row, such as a pending restart, would be read again.
    QFile::remove(m_dir.filePath(QStringLiteral("global.ini")));
    auto *settings = new QSettings(m_dir.filePath(QStringLiteral("global.ini")), QSettings::IniFormat);
    ExtensionSystem::PluginManager::setGlobalSettings(settings);
    return settings;
}

// Runs after a failed test too, since a failing QVERIFY returns from the test function early. What
// has to be undone in that case as well belongs here or in a scope guard, not at the end of a
// test.
void tst_MainWindow::cleanup()
{
    // The answerers installed by the tests capture local variables by reference. Left in place,
    // one would write to variables that are gone when the next test opens a box.
    Controls::MessageDialog::setAnswerer({});
    ExtensionSystem::PluginManager::setGlobalSettings(nullptr);
    ExtensionSystem::PluginManager::setSettings(nullptr);
    // The file goes after the settings on it have been taken out of use, so the next init() opens
    // an empty one.
    QFile::remove(m_dir.filePath(QStringLiteral("user.ini")));
    // Setting an invalid QVariant removes the dynamic property, which brings back the "property
    // not set" case for the tests that do not set it.
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", QVariant());
}

void tst_MainWindow::suspensionNests()
{
    MainWindow window;
    // If the surplus end took the depth to -1, the begin below would only bring it back to 0 and
    // the window would not be suspended. From 0, the calls that follow take it to 1, 2, 1 and 0,
    // and only the last end resumes the updates.
    window.endPipelineUpdateSuspension(true); // surplus: ignored
    QVERIFY(!window.pipelineUpdatesSuspended());

    window.beginPipelineUpdateSuspension();
    window.beginPipelineUpdateSuspension();
    window.endPipelineUpdateSuspension(true);
    QVERIFY(window.pipelineUpdatesSuspended());
    window.endPipelineUpdateSuspension(true);
    QVERIFY(!window.pipelineUpdatesSuspended());

    bool ranSuspended = false;
    window.runWithoutPipelineUpdates([&] { ranSuspended = window.pipelineUpdatesSuspended(); });
    QVERIFY(ranSuspended);
    QVERIFY(!window.pipelineUpdatesSuspended());
    // An empty function is a valid argument: nothing is called, and the suspension still has to be
    // balanced afterwards.
    window.runWithoutPipelineUpdates({});
    QVERIFY(!window.pipelineUpdatesSuspended());
}

void tst_MainWindow::suspensionHoldsTheTxSessionBack()
{
    // The services come before the window in this and the other tests, so they are destroyed after
    // it and the window can still reach them while it goes.
    CoreTest::CoreServicesFixture services;
    TxSessionService *session = TxSessionService::instance();
    QVERIFY(session);
    MainWindow window;
    window.beginPipelineUpdateSuspension();
    window.beginPipelineUpdateSuspension();
    QVERIFY(session->updatesSuspended());
    window.endPipelineUpdateSuspension(true);
    QVERIFY(session->updatesSuspended());
    window.endPipelineUpdateSuspension(true);
    QVERIFY(!session->updatesSuspended());
    // A QVERIFY inside a lambda returns from the lambda only. The failure is recorded all the
    // same, but the test function goes on to the next line.
    window.runWithoutPipelineUpdates([&] { QVERIFY(session->updatesSuspended()); });
    QVERIFY(!session->updatesSuspended());
}

void tst_MainWindow::layoutIsRestored()
{
    QString error;
    {
        // The first window lives in its own block, so it is closed and destroyed before the second
        // one reads the settings it wrote.
        MainWindow window;
        QVERIFY(window.initialize(QString(), &error));
        // The first start's size where the screen holds it, else the screen's work area.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // The minimum is applied last and so wins over the screen: on a work area of 1024 x 600
        // with a minimum of 700 x 650, the expected size is 1024 x 650.
        QCOMPARE(window.size(), QSize(1280, 800).boundedTo(available.size()).expandedTo(window.minimumSize()));
        window.show();
        // A size unlike the first start's, so the second window can have it only from the saved
        // geometry.
        window.resize(700, 500);
        window.setShowExitDialog(false);
        QVERIFY(window.close());
    }
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("Geometry"));
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("State"));

    MainWindow window;
    QVERIFY(window.initialize(QString(), &error));
    QCOMPARE(window.size(), QSize(700, 500));
    QVERIFY(error.isEmpty());
}

// A geometry saved on a larger screen is fitted into this one, at start and once the
// window shows with its frame.
void tst_MainWindow::restoredGeometryFitsTheScreen()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        MainWindow window;
        QVERIFY(window.initialize(QString(), nullptr));
        // Moved by 300 and 200 and enlarged by 480 and 200, the window sticks out 780 px on the
        // right and 400 px at the bottom, so both its place and its size need correcting.
        window.setGeometry(QRect(available.topLeft() + QPoint(300, 200), available.size() + QSize(480, 200)));
        window.setShowExitDialog(false);
        window.show();
        QVERIFY(window.close());
    }
    MainWindow window;
    QVERIFY(window.initialize(QString(), nullptr));
    QVERIFY2(available.contains(window.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
             .arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())));
    window.setShowExitDialog(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Checked again, and waited for, because the window system may give the window its frame only
    // when it is shown; a fit worked out without the frame can then be out by the frame's width.
    QTRY_VERIFY(available.contains(window.frameGeometry()));
    window.close();
}

// Qt alone shrinks a window that fills the work area to two thirds of the screen at the
// next start; the user's window comes back as it was.
void tst_MainWindow::windowFillingTheWorkAreaIsRestoredWhole()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QRect filling;
    {
        MainWindow window;
        QVERIFY(window.initialize(QString(), nullptr));
        window.setShowExitDialog(false);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Its frame (the platform's, if any) on the work area's edges.
        const QRect contents = window.geometry();
        const QRect frame = window.frameGeometry();
        // Each difference is the frame's width on that side, with its sign: positive at left and
        // top, negative at right and bottom. With a frame of 4, 30, 4 and 4 px on a work area of
        // 1366 x 728 at the origin, the contents become 1358 x 694 at (4, 30), and the frame
        // around them touches all four edges.
        filling = available.adjusted(contents.left() - frame.left(), contents.top() - frame.top(),
                                     contents.right() - frame.right(), contents.bottom() - frame.bottom());
        window.setGeometry(filling);
        QTRY_COMPARE(window.geometry(), filling);
        QVERIFY(window.close());
    }
    MainWindow window;
    QVERIFY(window.initialize(QString(), nullptr));
    QCOMPARE(window.geometry(), filling);
    window.setShowExitDialog(false);
}

// The window's own placement at start on this screen's work area (the offscreen one,
// whose windows have a frame): the first start's 1280 x 800 where it fits, else the work
// area; a geometry saved elsewhere (a larger screen, a monitor gone, below the task bar)
// brought within the work area, frame and all, at its size as far as the area allows,
// moved as little as it overhangs.
enum class Saved { FirstStart, Inside, Below, Larger, MonitorGone };
// Lets the enumeration travel from the data rows to QFETCH as a test column type.
Q_DECLARE_METATYPE(Saved)

void tst_MainWindow::placementOnTheWorkArea_data()
{
    QTest::addColumn<Saved>("saved");
    QTest::newRow("first start") << Saved::FirstStart;
    QTest::newRow("saved inside stays") << Saved::Inside;
    QTest::newRow("saved below the work area") << Saved::Below;
    QTest::newRow("saved on a larger screen") << Saved::Larger;
    QTest::newRow("saved on a monitor now gone") << Saved::MonitorGone;
}

void tst_MainWindow::placementOnTheWorkArea()
{
    QFETCH(Saved, saved);
    // The expected places below are worked out from this area, not written as fixed numbers, so
    // the test holds for whatever size the platform's screen has.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QSize least;
    {
        // Its minimum as laid out on show.
        MainWindow first;
        QVERIFY(first.initialize(QString(), nullptr));
        first.setShowExitDialog(false);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        // The larger of the explicit minimum and the layout's hint in each direction. A saved size
        // below this would be enlarged by the window, and the comparisons with the exact saved
        // size would fail.
        least = first.minimumSize().expandedTo(first.minimumSizeHint());
    }
    // Somewhat above the window's minimum, in the middle of the work area.
    const QSize size = (least + QSize(20, 20)).boundedTo(area.size() - QSize(40, 40));
    // Centred, and at least 40 px smaller than the area in both directions, which leaves 20 px or
    // more free on every side.
    const QRect inside(area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
                       size);
    QRect record;
    switch (saved) {
    case Saved::FirstStart: break;
    case Saved::Inside: record = inside; break;
    // Half the area's height down puts the middle of the window on the area's bottom edge, so its
    // lower half hangs out while its left edge needs no correction.
    case Saved::Below: record = inside.translated(0, area.height() / 2); break;
    case Saved::Larger: record = QRect(area.topLeft() + QPoint(300, 200), area.size() + QSize(640, 280)); break;
    // Lies wholly outside, 300 px past the right edge and 50 px above the top. Bringing it in by
    // the least movement on both axes puts it in the upper right corner.
    case Saved::MonitorGone: record = QRect(QPoint(area.right() + 300, area.top() - 50), size); break;
    }
    // Removes whatever record is there, so the first-start case finds none and the others find
    // just the one written below.
    ExtensionSystem::PluginManager::settings()->remove(QStringLiteral("Geometry"));
    if (!record.isNull()) {
        // The record a window at `record` leaves, as the window saves its own.
        QWidget before;
        // A plain widget that is never shown is enough, since saveGeometry() writes the same
        // format for any widget. Using one avoids having the main window correct the geometry
        // before it is saved.
        before.setGeometry(record);
        ExtensionSystem::PluginManager::settings()->setValue(QStringLiteral("Geometry"), before.saveGeometry());
    }
    MainWindow window;
    QVERIFY(window.initialize(QString(), nullptr));
    window.setShowExitDialog(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window corrects its place in steps after it is shown. Its geometry is final only once
    // this is over, so reading it earlier would compare a passing state.
    QTRY_VERIFY(!window.settlingIntoTheScreen());
    const QRect contents = window.geometry();
    const QRect framed = window.frameGeometry();
    // All four margins come out positive here, as the right and bottom differences are taken the
    // other way round; marginsRemoved() needs them so. What remains is the room for the contents
    // alone.
    const QMargins frame(contents.left() - framed.left(), contents.top() - framed.top(),
                         framed.right() - contents.right(), framed.bottom() - contents.bottom());
    const QRect room = area.marginsRemoved(frame);
    QVERIFY2(area.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(framed.x()).arg(framed.y())
                                               .arg(framed.width()).arg(framed.height())));
    switch (saved) {
    case Saved::FirstStart:
        QCOMPARE(contents.size(), QSize(1280, 800).boundedTo(room.size()));
        break;
    case Saved::Inside:
        QCOMPARE(contents, inside);
        break;
    case Saved::Below:
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. In a room of rows 0
        // to 727, a window 600 high starts at 727 - 600 + 1 = 128 and ends on row 727.
        QCOMPARE(contents, QRect(QPoint(inside.left(), room.bottom() - size.height() + 1), size));
        break;
    case Saved::Larger:
        QCOMPARE(contents, room);
        break;
    case Saved::MonitorGone:
        // The same inclusive edge, now on the right: the window's last column is the room's last
        // column, and its top moves down just to the room's first row.
        QCOMPARE(contents, QRect(QPoint(room.right() - size.width() + 1, room.top()), size));
        break;
    }
}

// What the window's frame and minimum do to the placement, which the offscreen screen
// (no frame, one size) cannot show through the window: a 40 px task bar at the bottom.
void tst_MainWindow::placementWithAFrame_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("saved"); // null: first start
    QTest::addColumn<QRect>("expected");
    // The minimum of the usual rows, small enough to fit inside their work areas, so that it does
    // not decide the result there.
    const QSize minimum(751, 500);
    const QMargins framed(4, 30, 4, 4); // a window manager's title bar and borders
    // The frame leaves 1366 - 8 = 1358 by 728 - 34 = 694 px. The width of 1280 fits and is centred
    // at 4 + (1358 - 1280) / 2 = 43; the height of 800 does not, so it is cut to 694 and starts
    // right below the 30 px title bar.
    QTest::newRow("first, 1366x768, framed") << QRect(0, 0, 1366, 728) << framed << minimum << QRect()
                                             << QRect(43, 30, 1280, 694);
    // The area's own origin has to be added: 1920 + (1366 - 1280) / 2 = 1963. A placement reckoned
    // from 0 would open the window on the first monitor.
    QTest::newRow("first, second monitor") << QRect(1920, 0, 1366, 728) << QMargins() << minimum << QRect()
                                           << QRect(1963, 0, 1280, 728);
    // The height is first cut to 560 and then raised to the minimum of 775, so the window
    // overhangs at the bottom and keeps its top edge, with the title bar, on the screen.
    QTest::newRow("first, minimum beyond the screen") << QRect(0, 0, 1024, 560) << QMargins() << QSize(751, 775)
                                                      << QRect() << QRect(0, 0, 1024, 775);
    // The frame has to fit as well as the contents, so the saved corner (-100, 0) moves to (4,
    // 30), not to (0, 0), while the size stays as saved.
    QTest::newRow("saved framed, left and top") << QRect(0, 0, 1366, 728) << framed << minimum
                                                << QRect(-100, 0, 800, 600) << QRect(4, 30, 800, 600);
}

void tst_MainWindow::placementWithAFrame()
{
    QFETCH(QRect, workArea);
    QFETCH(QMargins, frame);
    QFETCH(QSize, minimum);
    QFETCH(QRect, saved);
    QFETCH(QRect, expected);
    // A null saved rectangle selects the first-start function, any other the fitting one; both
    // take the same frame, minimum and work area.
    const QRect placed = saved.isNull() ? Internal::firstStartWindowGeometry(frame, minimum, workArea)
                                        : Internal::fitWindowIntoWorkArea(saved, frame, minimum, workArea);
    QCOMPARE(placed, expected);
    // Containment can be asked for only where the minimum fits. The row with a minimum height of
    // 775 on a 560 px area is left out, since its window must overhang.
    if (minimum.height() <= workArea.height() - frame.top() - frame.bottom())
        QVERIFY(workArea.contains(placed.marginsAdded(frame)));
}

void tst_MainWindow::showsAfterTheStartupGate_data()
{
    QTest::addColumn<QVariant>("otherInstances");
    QTest::addColumn<bool>("waits");
    // A missing property has to count as no other instances, not as an unknown number to wait for.
    QTest::newRow("property not set") << QVariant() << false;
    QTest::newRow("alone") << QVariant(0) << false;
    QTest::newRow("two others") << QVariant(2) << true;
}

void tst_MainWindow::showsAfterTheStartupGate()
{
    QFETCH(QVariant, otherInstances);
    QFETCH(bool, waits);
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", otherInstances);
    MainWindow window;
    QElapsedTimer clock;
    // Started before the call, so the measured time covers the whole delay and cannot come out
    // shorter because of the call itself.
    clock.start();
    window.extensionsInitialized();
    // Without other instances the window must be visible as soon as the call returns; with them it
    // must still be hidden, and the wait below sees it appear.
    QCOMPARE(window.isVisible(), !waits);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
    // The 50 ms allow for a timer that fires a little early. There is no upper limit here except
    // the 5 seconds of the wait above.
    if (waits)
        QVERIFY(clock.elapsed() >= MainWindow::kStartupGateDelayMs - 50);
}

void tst_MainWindow::startupGatePicksAFreeUsbDevice_data()
{
    QTest::addColumn<QList<quint64>>("ownedElsewhere");
    QTest::addColumn<quint64>("chosen"); // 0: none

    // With 10 taken by the other instance, 20 is the lowest UID left among 10, 20 and 30.
    QTest::newRow("lowest free UID") << QList<quint64>({10}) << quint64(20);
    QTest::newRow("all owned elsewhere") << QList<quint64>({10, 20, 30}) << quint64(0);
}

void tst_MainWindow::startupGatePicksAFreeUsbDevice()
{
    QFETCH(QList<quint64>, ownedElsewhere);
    QFETCH(quint64, chosen);

    // The instance that owns them runs in a process of its own.
    AmongOtherInstances instances;
    QVERIFY(instances.joined);
    TestSupport::OtherInstance &other = instances.other;
    // Claims are made through the other process, which has to confirm each with "ok" before the
    // next step. That way they all stand before the window looks for a free device.
    for (quint64 key : ownedElsewhere)
        QCOMPARE(other.ask("own " + QByteArray::number(key)), QByteArray("ok"));
    QCOMPARE(other.ask("state 3"), QByteArray("ok"));
    QCoreApplication::instance()->setProperty("Kestrava.OtherInstanceCount", 2);

    // The manager owns the devices registered with it.
    auto manager = std::make_unique<DeviceManager>();
    DeviceManager::setStartupAutoSelectSuppressed(true, false);
    // Registered out of order on purpose of the check: taking the first free device in order of
    // registration would give 30, so a result of 20 shows that the UIDs are compared.
    for (quint64 uid : {30, 10, 20})
        DeviceManager::registerDevice(new CoreTest::FakeDevice(uid));
    // An Ethernet device is never picked, whatever its UID.
    auto *ethernet = new CoreTest::FakeDevice(1, QStringLiteral("ETH"));
    // Its UID of 1 is lower than all the others, so it would win if only the UID counted.
    ethernet->setManagedByScanner(false);
    DeviceManager::registerDevice(ethernet);

    MainWindow window;
    window.extensionsInitialized();
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
    if (chosen) {
        // The switch to the chosen device ends after the window is shown, so the current device is
        // awaited first and its UID read after that.
        QTRY_VERIFY(DeviceManager::currentDevice());
        QCOMPARE(DeviceManager::currentDevice()->deviceInfo().DeviceUID, chosen);
    } else {
        QVERIFY(CoreTest::waitForDeviceIoTurn()); // where a switch to a device would have ended
        QCOMPARE(DeviceManager::currentDevice(), nullptr);
    }
    // Destroys the manager while the window still exists. Left to the end of the scope, the order
    // would be the reverse, as the window was made later.
    manager.reset();
}

void tst_MainWindow::coreForwardsToTheWindow()
{
    // Before a window exists the static calls have to answer with nothing, not crash; the same is
    // checked again after the window is deleted.
    QCOMPARE(ICore::dialogParent(), nullptr);
    QCOMPARE(ICore::dockWidgetArea(nullptr), Qt::NoDockWidgetArea);

    // On the heap, so that it can be deleted in the middle of the test and the pointers to it
    // checked afterwards.
    auto *window = new MainWindow;
    QCOMPARE(MainWindow::instance(), window);
    QCOMPARE(ICore::dialogParent(), window);
    // The calls above and below reach the window although no ICore object exists; the object only
    // decides what ICore::instance() returns.
    QCOMPARE(ICore::instance(), nullptr);

    auto *first = new QDockWidget(QStringLiteral("first"));
    auto *second = new QDockWidget(QStringLiteral("second"));
    ICore::addDockWidget(Qt::LeftDockWidgetArea, first);
    ICore::addDockWidget(Qt::LeftDockWidgetArea, second, Qt::Vertical);
    QCOMPARE(ICore::dockWidgetArea(first), Qt::LeftDockWidgetArea);
    ICore::tabifyDockWidget(first, second);
    QCOMPARE(ICore::tabifiedDockWidgets(first), QList<QDockWidget *>({second}));
    // Removing a dock widget takes it out of the layout but does not delete it, so the test
    // deletes it itself. The first one stays in the window and goes with it.
    ICore::removeDockWidget(second);
    QCOMPARE(ICore::dockWidgetArea(second), Qt::NoDockWidgetArea);
    delete second;

    {
        ICore core;
        QCOMPARE(ICore::instance(), &core);
    }
    QCOMPARE(ICore::instance(), nullptr);

    delete window;
    QCOMPARE(MainWindow::instance(), nullptr);
    QCOMPARE(ICore::dialogParent(), nullptr);
}

void tst_MainWindow::themeComesFromTheSettings_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("theme");
    // A missing value means the light theme, and the name is read without regard to case, as the
    // rows "Dark" and "dark" expect the same.
    QTest::newRow("missing") << QVariant() << int(Controls::ThemeManager::Light);
    QTest::newRow("Dark") << QVariant("Dark") << int(Controls::ThemeManager::Dark);
    QTest::newRow("dark") << QVariant("dark") << int(Controls::ThemeManager::Dark);
    QTest::newRow("Light") << QVariant("Light") << int(Controls::ThemeManager::Light);
}

void tst_MainWindow::themeComesFromTheSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(int, theme);
    QSettings *global = useGlobalSettings();
    if (stored.isValid())
        global->setValue("APP/Theme", stored);
    // Starts from the opposite theme, which works because the two themes have the values 0 and 1.
    // With the style sheet cleared too, the expected state can only come from the window's
    // constructor.
    Controls::ThemeManager::instance()->setTheme(1 - theme);
    qApp->setStyleSheet(QString());
    MainWindow window;
    QCOMPARE(Controls::ThemeManager::instance()->currentTheme(), theme);

    // The theme's style sheet is in effect when the window first shows, not later.
    QString sheetAtShow;
    // Copies the sheet in effect when the show event arrives. Reading it after the window is
    // exposed would also pass if the sheet had been set a moment too late, after a first frame in
    // the wrong theme.
    ShowWatch watch([&] { sheetAtShow = qApp->styleSheet(); });
    window.installEventFilter(&watch);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString sheet =
        Internal::MainWindowSettingsController::loadThemeStyleSheet(theme == int(Controls::ThemeManager::Light));
    QVERIFY(!sheet.isEmpty());
    QCOMPARE(sheetAtShow, sheet);
    window.setShowExitDialog(false);
}

void tst_MainWindow::closeFlow_data()
{
    QTest::addColumn<bool>("ask");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("pendingRestart");
    QTest::addColumn<bool>("closes");
    // The reboot value is written only when the window closes with a restart pending: "True" if
    // nobody was asked, "False" after a Yes to the exit question. In the other rows, also when a
    // pending restart meets a question closed without answer, the key must stay absent.
    QTest::addColumn<QVariant>("reboot"); // invalid: never written

    QTest::newRow("asked, No") << true << int(QMessageBox::No) << false << false << QVariant();
    QTest::newRow("asked, closed without answer") << true << int(QMessageBox::NoButton) << true << false << QVariant();
    QTest::newRow("asked, Yes") << true << int(QMessageBox::Yes) << false << true << QVariant();
    QTest::newRow("asked, Yes, restart pending") << true << int(QMessageBox::Yes) << true << true << QVariant("False");
    QTest::newRow("not asked") << false << 0 << false << true << QVariant();
    QTest::newRow("not asked, restart pending") << false << 0 << true << true << QVariant("True");
}

void tst_MainWindow::closeFlow()
{
    QFETCH(bool, ask);
    QFETCH(int, answer);
    QFETCH(bool, pendingRestart);
    QFETCH(bool, closes);
    QFETCH(QVariant, reboot);

    CoreTest::CoreServicesFixture services;
    QSettings *global = useGlobalSettings();
    if (pendingRestart)
        global->setValue("APP/PendingRestart", true);
    int questions = 0;
    // Stands in for the user: each box that opens is counted, its wording checked, and the row's
    // button returned as the answer. NoButton is what a box closed without a choice gives, and it
    // must keep the window open.
    Controls::MessageDialog::setAnswerer([&](const Controls::MessageDialog &dialog) {
        ++questions;
        // The inner lambda is needed because QCOMPARE leaves its function by a plain return, which
        // does not compile in a lambda that has to return a button.
        [&] {
            QCOMPARE(dialog.title(), QStringLiteral("Confirm"));
            QCOMPARE(dialog.text(), QStringLiteral("Whether to exit the application?"));
            QCOMPARE(dialog.messageType(), KV::Question);
            QCOMPARE(dialog.buttons(), QMessageBox::Yes | QMessageBox::No);
        }();
        return QMessageBox::StandardButton(answer);
    });
    IBusiness *mute = BusinessManager::muteBusiness();
    mute->setActive(true);
    // A value only this run writes, to see the profile written at close.
    CoreTest::userSets("Center", 1234567000.0);
    // A profile left by an earlier test would let the check below pass without this close having
    // written anything.
    QFile::remove(Core::Internal::defaultRuntimeProfilePath());

    MainWindow window;
    window.setShowExitDialog(ask);
    window.show();
    window.close();
    // The profile is saved before anything is asked (its file written off the window's thread).
    Core::Internal::waitForSessionWrites();
    // Read before the question is answered, so the rows that answer No also show that the profile
    // and geometry have been saved.
    QFile profile(Core::Internal::defaultRuntimeProfilePath());
    QVERIFY(profile.open(QIODevice::ReadOnly));
    QVERIFY(profile.readAll().contains("1234567000"));
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("Geometry"));

    if (ask) {
        // The box exists when close() returns but has not been answered yet; the answer comes
        // through the event loop. That leaves room for the second close, after which the count
        // must still end at 1.
        QVERIFY(window.exitQuestion());
        window.close(); // a second close while asking asks nothing new
        QTRY_COMPARE(questions, 1);
        QTRY_VERIFY(!window.exitQuestion());
    }
    QCOMPARE(window.isVisible(), !closes);
    // A Yes also turns the asking off, so a further close would not ask again; after a No it stays
    // on for the next try.
    QCOMPARE(window.showExitDialog(), ask && !closes);
    QCOMPARE(BusinessManager::activedBusiness() == nullptr, closes);
    QCOMPARE(TxSessionService::instance()->updatesSuspended(), closes);
    QCOMPARE(global->value("APP/Reboot"), reboot);
}

// Where the output may be on, the question warns while the instrument does not answer, as
// the check at the click and the polls after it find it; with the output off it does not.
// One event told from two places, in either order (a loss by the stream and by the
// output): the box open reads each part once.
void tst_MainWindow::partsOfOneEventAreReadOnce()
{
    CoreTest::CoreServicesFixture services;
    MainWindow window;
    const QString ended = QStringLiteral("The stream ended.");
    const QString warned = QStringLiteral("It may still transmit.");
    // The three messages are the warning, the ending followed by the warning, and the warning
    // again. Split at the blank line, they hold two different parts, and the box keeps each where
    // it first appeared: the warning, then the ending. Comparing whole messages would have shown
    // the warning twice.
    window.tellError(warned);
    window.tellError(ended + QStringLiteral("\n\n") + warned);
    window.tellError(warned);
    const QList<Controls::MessageDialog *> boxes = window.findChildren<Controls::MessageDialog *>();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->text(), warned + QStringLiteral("\n\n") + ended);
    boxes.first()->reject();
}

void tst_MainWindow::exitQuestionWarnsWhileTheInstrumentDoesNotAnswer()
{
    CoreTest::CoreServicesFixture services;
    services.services()->start();
    auto *device = new CoreTest::FakeDevice(0x42);
    device->setPlayableCapabilities();
    QVERIFY(CoreTest::makeCurrentDevice(device));
    // Changes only the responding flag and keeps the rest of the status. It then waits until the
    // manager's own polling has noticed, since the window judges by the manager and not by the
    // device.
    const auto answers = [device](bool responding) {
        DeviceRealTimeStatus status;
        device->getRealTimeStatus(status);
        status.responding = responding;
        device->setRealTimeStatus(status);
        QTRY_COMPARE_WITH_TIMEOUT(DeviceManager::currentDeviceResponding(), responding, 15000);
    };
    const QString plain = QStringLiteral("Whether to exit the application?");
    const auto warns = [plain](const QString &text) {
        return text.contains(QLatin1String("not answering")) && text.contains(QLatin1String("RF output may stay on"))
               && text.endsWith(plain);
    };

    MainWindow window;
    window.show();
    answers(false);
    window.close();
    // A QPointer, because the box is deleted some time after it is rejected. Waiting for the
    // pointer to become null makes sure that the next close opens a new box and does not find the
    // old one.
    QPointer<Controls::MessageDialog> question = window.exitQuestion();
    QVERIFY(question);
    // The question appears at once, and the check of the instrument ends later. Reading the text
    // before that would find the plain wording in every case.
    QTRY_VERIFY(window.exitQuestionChecked());
    QCOMPARE(question->text(), plain);
    question->reject();
    QTRY_VERIFY(!question);

    answers(true);
    CoreTest::userSets("RF", 1);
    // RF counts as on only once the session has applied the request, so the test waits for the
    // pipeline and not just for the property. Until then the first half's case, output off and no
    // warning, would still hold.
    QTRY_VERIFY_WITH_TIMEOUT(TxSessionService::instance()->hasAppliedRequest()
                                     && TxSessionService::instance()->appliedPipeline() == TxPipelineKind::FixedCw,
                             TestSupport::kSetupWaitMs);
    answers(false);
    window.close();
    question = window.exitQuestion();
    QVERIFY(question);
    QTRY_VERIFY(window.exitQuestionChecked());
    QVERIFY2(warns(question->text()), qPrintable(question->text()));
    QCOMPARE(question->messageType(), KV::Question);
    // Shows that the window asked the device itself at the click, and did not rely only on the
    // last known status.
    QVERIFY(device->callNames().contains(QStringLiteral("answersWithin")));
    // With the box still open, the warning has to go when the device answers and come back when it
    // stops again.
    answers(true);
    QTRY_COMPARE(question->text(), plain);
    answers(false);
    QTRY_VERIFY2(warns(question->text()), qPrintable(question->text()));
    question->reject(); // "No" by the window's close button
    QTRY_VERIFY(!question);
    QVERIFY(window.isVisible());

    // Asked again once it answers: no warning.
    answers(true);
    window.close();
    question = window.exitQuestion();
    QVERIFY(question);
    QTRY_VERIFY(window.exitQuestionChecked());
    QCOMPARE(question->text(), plain);
    question->reject();
    window.setShowExitDialog(false);
}

// What the question says, as the instrument's output and the user's off stand: it warns of
// a refused off while RF may be on (refused and told, or refused once with its retry
// pending), of an off the instrument did not confirm, and says nothing where the off was
// taken or no instrument is open any more, whatever was under way.
void tst_MainWindow::exitQuestionWarnsWhereTheOffMayFail_data()
{
    // The state names choose the steps in the test function: each that begins with "off" switches
    // RF off, "closed" closes the device during a change, and "on" does neither.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("says"); // the warning's start; empty: the plain question
    const QString refused = QStringLiteral("RF is on: the instrument refused to switch its output off");
    QTest::newRow("RF on, nothing refused") << "on" << QString();
    QTest::newRow("RF off refused once, its retry pending") << "off refused once" << refused;
    QTest::newRow("RF off refused and told") << "off refused" << refused;
    QTest::newRow("RF off refused once, taken at its retry") << "off taken at the retry" << QString();
    QTest::newRow("RF off not confirmed") << "off unconfirmed"
                                          << QStringLiteral("The instrument is not answering");
    QTest::newRow("RF on under way, the instrument closed") << "closed" << QString();
}

void tst_MainWindow::exitQuestionWarnsWhereTheOffMayFail()
{
    QFETCH(QString, state);
    QFETCH(QString, says);
    CoreTest::CoreServicesFixture services;
    services.services()->start();
    auto *device = new CoreTest::FakeDevice(0x42);
    device->setPlayableCapabilities();
    QVERIFY(CoreTest::makeCurrentDevice(device));
    TxSessionService *session = TxSessionService::instance();
    const QString configure = QStringLiteral("configuration");
    // With a delay of 0 the retry follows at once and is refused as well, which gives the state
    // Refused. With 600000 ms, ten minutes, the retry is still pending while the question is read,
    // which gives Retried.
    TxSessionService::setRefusedApplyRetryDelayMs(state == QLatin1String("off refused") ? 0 : 600000);
    TxSessionService::setRefusedOffRetryDelayMs(600000);
    MainWindow window;
    window.show();
    CoreTest::userSets("RF", 1);
    QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedCw,
                             TestSupport::kSetupWaitMs);
    // Has to be tested before the general "off" prefix below, which this name would match too.
    if (state == QLatin1String("off unconfirmed")) {
        // Taken, as far as the window knows, then not confirmed by the instrument.
        CoreTest::userSets("RF", 0);
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute,
                                 TestSupport::kSetupWaitMs);
        // The account is read, changed in its RF part alone and put back, so the session holds an
        // applied mute while the device no longer vouches for it.
        OutputAccount account = device->outputAccount();
        account.rf = OutputAccount::Part::Unknown;
        device->setOutputAccount(account);
    } else if (state.startsWith(QLatin1String("off"))) {
        device->setFailure(configure, QStringLiteral("refused"), CoreTest::FakeDevice::RefusedStatus);
        CoreTest::userSets("RF", 0);
        QTRY_COMPARE(toString(session->applyState()),
                     toString(state == QLatin1String("off refused") ? ApplyTracker::State::Refused
                                                                   : ApplyTracker::State::Retried));
        // With the failure cleared and the delay at 0, the level change starts a new apply that
        // carries the pending RF off along. The pipeline turns to Mute, so no warning is left to
        // give.
        if (state == QLatin1String("off taken at the retry")) {
            device->clearFailure(configure);
            TxSessionService::setRefusedApplyRetryDelayMs(0);
            CoreTest::userSets("Level", -12); // the next act: the off goes with it, taken
            QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute,
                                     TestSupport::kSetupWaitMs);
        }
    } else if (state == QLatin1String("closed")) {
        // Starts at 0, so the device's configuration call blocks on it and the change stays in
        // flight while the device is closed.
        QSemaphore held;
        device->setGate(configure, &held);
        CoreTest::userSets("Level", -12); // under way, held at the device
        QTRY_COMPARE(toString(session->applyState()), toString(ApplyTracker::State::InFlight));
        device->setOpenState(false);
        QVERIFY(!DeviceManager::currentDeviceIsOpen());
        window.close();
        QPointer<Controls::MessageDialog> question = window.exitQuestion();
        QVERIFY(question);
        QCOMPARE(question->text(), QStringLiteral("Whether to exit the application?"));
        QVERIFY(!session->outputMayBeOn());
        question->reject();
        QTRY_VERIFY(!question);
        // The call held at the device waits on this local semaphore and has to be let go before
        // the function returns; ten permits cover further calls that may follow.
        held.release(10);
        window.setShowExitDialog(false);
        return;
    }
    window.close();
    QPointer<Controls::MessageDialog> question = window.exitQuestion();
    QVERIFY(question);
    QTRY_VERIFY(window.exitQuestionChecked());
    if (says.isEmpty())
        QCOMPARE(question->text(), QStringLiteral("Whether to exit the application?"));
    else
        QVERIFY2(question->text().startsWith(says), qPrintable(question->text()));
    question->reject();
    QTRY_VERIFY(!question);
    TxSessionService::setRefusedApplyRetryDelayMs(2000);
    TxSessionService::setRefusedOffRetryDelayMs(3000);
    window.setShowExitDialog(false);
}

void tst_MainWindow::quitSavesLikeAClose()
{
    CoreTest::CoreServicesFixture services;
    QSettings *global = useGlobalSettings();
    global->setValue("APP/PendingRestart", true);
    BusinessManager::muteBusiness()->setActive(true);
    CoreTest::userSets("Center", 2345678000.0);
    QFile::remove(Core::Internal::defaultRuntimeProfilePath());

    // Leaves the exit question on, as a new window has it, so that the check for no question means
    // something: a quit must save without asking.
    MainWindow window;
    window.show();
    // What QCoreApplication::quit() emits on SIGTERM or at the end of the session.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    // The signal is reached by name through the meta-object, as Qt keeps its emission to itself. A
    // direct connection type runs the window's handler before the call returns, so its effects can
    // be checked from here on.
    QVERIFY(!window.exitQuestion());
    Core::Internal::waitForSessionWrites();
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("State"));
    QFile profile(Core::Internal::defaultRuntimeProfilePath());
    QVERIFY(profile.open(QIODevice::ReadOnly));
    QVERIFY(profile.readAll().contains("2345678000"));
    // The same value as for a close without a question: nobody was asked, and a restart was
    // pending.
    QCOMPARE(global->value("APP/Reboot").toString(), QStringLiteral("True"));
    QCOMPARE(BusinessManager::activedBusiness(), nullptr);
    QVERIFY(TxSessionService::instance()->updatesSuspended());
}

// The session's files on a disk whose syncs take up to two seconds each: the question shows
// and Yes closes the window at once, the window's thread never waits, and what the files
// hold afterwards is the state at Yes, whole.
void tst_MainWindow::closingWithASlowDisk()
{
    CoreTest::CoreServicesFixture services;
    services.services()->start();
    BusinessManager::muteBusiness()->setActive(true);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A device whose profile the window keeps.
    auto *device = new CoreTest::FakeDevice(0x5107);
    QVERIFY(CoreTest::makeCurrentDevice(device));
    QVERIFY(window.deviceRuntimeProfileCoordinator()->requestSwitch(device, nullptr));
    const QString deviceProfile = Internal::DeviceRuntimeProfileCoordinator::profilePath(device);
    const auto removeFiles = qScopeGuard([deviceProfile] { QFile::remove(deviceProfile); });
    QTRY_VERIFY(!window.deviceRuntimeProfileCoordinator()->isBusy()); // its first file written
    QVERIFY(QFile::exists(deviceProfile));
    QFile::remove(Core::Internal::defaultRuntimeProfilePath());

    // The slow disk: a sync waits until the test lets it go, or two seconds. Opened for good
    // however the test ends, so no write is left waiting. A window's thread that waited for
    // one would wait twice the bound; its own short waits (a lock, a page) stay well under.
    constexpr int kSlowSyncMs = 2000;
    constexpr int kWaitBoundMs = kSlowSyncMs / 2;
    // Shared, because the sync hook runs on the writing thread and keeps its own reference, so the
    // semaphore lasts as long as anything can wait on it.
    const auto disk = std::make_shared<QSemaphore>();
    QMutex syncedMutex;
    QStringList synced;
    int syncedOnTheWindowsThread = 0;
    QThread *const windowsThread = QThread::currentThread();
    // Called for each file about to be synced. It notes the file's name and whether the call came
    // on the window's thread, which must never happen here; the comparison adds 1 if it did and 0
    // otherwise.
    Core::Internal::setSessionSyncHook([&, disk, windowsThread](const QString &path) {
        {
            QMutexLocker locker(&syncedMutex);
            synced << QFileInfo(path).fileName();
            syncedOnTheWindowsThread += QThread::currentThread() == windowsThread;
        }
        // Waits after the lock has been given back. Held during the wait, the mutex would block
        // syncsSeen() on the window's thread for up to two seconds, and the test would measure its
        // own lock.
        disk->tryAcquire(1, kSlowSyncMs);
    });
    // The order matters: the permits free a write that is waiting, the wait lets the writes end,
    // and only then is the hook removed. The guard is made after the variables the hook refers to,
    // so it runs before they are destroyed.
    const auto openDisk = qScopeGuard([disk] {
        disk->release(1 << 20);
        Core::Internal::waitForSessionWrites();
        Core::Internal::setSessionSyncHook({});
    });
    const auto syncsSeen = [&] {
        QMutexLocker locker(&syncedMutex);
        return synced.size();
    };

    // Lives on the window's thread and starts before close(), so that the saving done there is
    // measured too.
    const WaitedLateness watch;
    CoreTest::userSets("Center", 3456789000.0);
    window.close();
    const QPointer<Controls::MessageDialog> question = window.exitQuestion();
    QVERIFY(question);
    // The question is up while the disk still holds the files of this first close.
    QTRY_VERIFY(syncsSeen() >= 1);
    // Twenty more ticks of 10 ms mean about 200 ms of running event loop with the question open
    // and the disk still slow.
    const int ticksBefore = watch.ticks();
    QTRY_VERIFY(watch.ticks() >= ticksBefore + 20);
    QVERIFY(question->isVisible());

    // Changed while asked: the files end with the state at Yes.
    CoreTest::userSets("Center", 4567891000.0);
    auto *buttons = question->findChild<QDialogButtonBox *>();
    QVERIFY(buttons && buttons->button(QDialogButtonBox::Yes));
    const TestSupport::RunningClock answered;
    buttons->button(QDialogButtonBox::Yes)->click();
    // Taken right after the click returns, before any waiting, so it holds just what the window's
    // thread spent on the Yes.
    const qint64 closedAfter = answered.elapsed();
    QVERIFY(!window.isVisible());
    // A wait during the click shows up in the first tick after it, so some ticks have to pass
    // before the worst lateness is compared with the bound.
    const int ticksAtYes = watch.ticks();
    QTRY_VERIFY(watch.ticks() >= ticksAtYes + 10);
    QVERIFY2(closedAfter < 1000, qPrintable(QStringLiteral("closed %1 ms after Yes").arg(closedAfter)));
    QVERIFY2(watch.worstLateMs() < kWaitBoundMs,
             qPrintable(QStringLiteral("the window's thread waited %1 ms").arg(watch.worstLateMs())));

    disk->release(1 << 20);
    Core::Internal::waitForSessionWrites();
    {
        QMutexLocker locker(&syncedMutex);
        // Reads the hook's variables under the lock, as it writes them from another thread. The
        // list may hold a name more than once, because the first close and the Yes both save, so
        // only its presence is checked.
        QCOMPARE(syncedOnTheWindowsThread, 0);
        const QString settingsFile = QFileInfo(ExtensionSystem::PluginManager::settings()->fileName()).fileName();
        for (const QString &file : {QStringLiteral("Profile.json"), QFileInfo(deviceProfile).fileName(), settingsFile})
            QVERIFY2(synced.contains(file), qPrintable(synced.join(QLatin1String(", "))));
    }
    // The value set while the question was open has to be in both files. Finding 3456789000 alone
    // would mean that the earlier save had been written last or the later one dropped.
    for (const QString &path : {Core::Internal::defaultRuntimeProfilePath(), deviceProfile}) {
        QJsonObject profile;
        QVERIFY2(Core::Internal::readRuntimeProfileFile(path, &profile), qPrintable(path));
        QVERIFY2(QJsonDocument(profile).toJson().contains("4567891000"), qPrintable(path));
    }
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("Geometry"));
    QVERIFY(ExtensionSystem::PluginManager::settings()->contains("State"));
}

// Files of the close that cannot be written (a folder stands where each goes): once the
// window is gone, one box names exactly those, and the files that could be written are.
void tst_MainWindow::aSaveThatFailsAtExitIsTold_data()
{
    // The names are keys of the path table in the test function and have to match it exactly.
    QTest::addColumn<QStringList>("failing");
    QTest::newRow("the last state") << QStringList{"profile"};
    QTest::newRow("the last state and the instrument's") << QStringList{"profile", "device"};
    QTest::newRow("the window's layout") << QStringList{"layout"};
}

void tst_MainWindow::aSaveThatFailsAtExitIsTold()
{
    QFETCH(QStringList, failing);
    CoreTest::CoreServicesFixture services;
    services.services()->start();
    MainWindow window;
    window.setShowExitDialog(false);
    window.show();
    auto *device = new CoreTest::FakeDevice(0x5108);
    QVERIFY(CoreTest::makeCurrentDevice(device));
    QVERIFY(window.deviceRuntimeProfileCoordinator()->requestSwitch(device, nullptr));
    QTRY_VERIFY(!window.deviceRuntimeProfileCoordinator()->isBusy());
    const QMap<QString, QString> paths{
        {QStringLiteral("profile"), Core::Internal::defaultRuntimeProfilePath()},
        {QStringLiteral("device"), Internal::DeviceRuntimeProfileCoordinator::profilePath(device)},
        {QStringLiteral("layout"), ExtensionSystem::PluginManager::settings()->fileName()}};
    // Waits for the writes first, so none can put a file back after the removal. Each path may be
    // a folder or a file by then, so both ways of removing it are tried; the one that does not
    // apply does nothing.
    const auto removeFiles = qScopeGuard([paths] {
        Core::Internal::waitForSessionWrites();
        for (const QString &path : paths) {
            QDir(path).removeRecursively();
            QFile::remove(path);
        }
    });
    for (const QString &name : failing) {
        QFile::remove(paths.value(name));
        // The folder inside makes the one at the file's path non-empty, so the new file cannot
        // simply be moved over it.
        QVERIFY(QDir().mkpath(paths.value(name) + QStringLiteral("/in the way")));
    }
    QStringList told;
    bool windowGone = false;
    // Records the text and whether the window was already hidden when the box opened, then answers
    // Ok. The box comes only after the writes have failed, hence the wait for it below.
    Controls::MessageDialog::setAnswerer([&](const Controls::MessageDialog &dialog) {
        told << dialog.text();
        windowGone = !window.isVisible();
        return QMessageBox::Ok;
    });
    window.close();
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 15000);
    QVERIFY(windowGone);
    for (auto path = paths.cbegin(); path != paths.cend(); ++path) {
        // Compares two truths, so it works both ways: a failed file must be named, and a file that
        // was written must not be.
        QVERIFY2(told.first().contains(QDir::toNativeSeparators(path.value())) == failing.contains(path.key()),
                 qPrintable(told.first()));
        QCOMPARE(QFileInfo(path.value()).isFile(), !failing.contains(path.key()));
    }
}

// As the window goes the other instances stop counting this one, while the disk still
// holds its files: a copy started meanwhile is free to restore the last connection.
void tst_MainWindow::closingLeavesTheOtherInstancesBeforeTheFiles()
{
    CoreTest::CoreServicesFixture services;
    AmongOtherInstances instances;
    QVERIFY(instances.joined);
    TestSupport::OtherInstance &other = instances.other;
    // The space after the number is part of the check; without it "others=10" would match as well.
    QVERIFY(other.ask("look").startsWith("others=1 "));

    MainWindow window;
    window.setShowExitDialog(false);
    window.show();
    // The disk holds each file until the test lets it go; let go before the window's end,
    // which waits for the files.
    const auto disk = std::make_shared<QSemaphore>();
    // Atomic because the hook counts on the writing thread while the test reads the count on its
    // own.
    std::atomic<int> held{0};
    Core::Internal::setSessionSyncHook([disk, &held](const QString &) {
        ++held;
        // No time limit here: the write stands still until the guard below releases it, so the
        // other instance is surely asked while a file is unfinished.
        disk->acquire();
    });
    const auto openDisk = qScopeGuard([disk] {
        disk->release(1 << 20);
        Core::Internal::waitForSessionWrites();
        Core::Internal::setSessionSyncHook({});
    });
    window.close();
    // Hidden at once, with a write still held; the count of other instances is then asked of the
    // other process, not of this one's own registry.
    QVERIFY(!window.isVisible());
    QTRY_VERIFY(held.load() >= 1);
    QVERIFY(other.ask("look").startsWith("others=0 "));
}

void tst_MainWindow::postUpdateReleaseNotes()
{
    const QString path = m_dir.filePath(QStringLiteral("releasenote.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The two bytes form one character outside ASCII, which shows that the notes are read as UTF-8
    // and not in the system's own encoding.
    file.write("Version 2.7.6.1\n\xc2\xb5s steps\n");
    file.close();
    QCOMPARE(MainWindow::postUpdateReleaseNotes(path), QString::fromUtf8("Version 2.7.6.1\n\xc2\xb5s steps\n"));

    // Collects the warnings from here on, so the one about the missing file can be looked for; the
    // user gets a fallback sentence instead of an empty text.
    CoreTest::WarningCapture log;
    QCOMPARE(MainWindow::postUpdateReleaseNotes(m_dir.filePath(QStringLiteral("missing.txt"))),
             QStringLiteral("Update completed successfully, but release notes could not be loaded."));
    QVERIFY(log.contains(QStringLiteral("Failed to open post-update release notes:")));

    ReleaseNotesDialog dialog;
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("line %1\n").arg(i);
    dialog.setNotes(longText);
    dialog.show();
    auto *box = dialog.findChild<QPlainTextEdit *>(QStringLiteral("releaseNote"));
    QVERIFY(box && box->isReadOnly());
    // The 200 lines do not fit in the box, so its scroll position tells: a text filled in by
    // appending could leave it at the end, and the notes must open at the top.
    QTRY_COMPARE(box->verticalScrollBar()->value(), 0);
    QCOMPARE(dialog.title(), QStringLiteral("Update Info"));
    QCOMPARE(dialog.size(), QSize(1000, 618));
}

void tst_MainWindow::autoBrightnessTimeout_data()
{
    QTest::addColumn<QVariant>("seconds");
    QTest::addColumn<int>("ms");
    // 1200000 ms, or 20 minutes, is the value used for anything unusable: zero, negative numbers,
    // text that is no number, and values too large.
    QTest::newRow("zero") << QVariant(0) << 1200000;
    QTest::newRow("negative") << QVariant(-5) << 1200000;
    QTest::newRow("text") << QVariant("soon") << 1200000;
    QTest::newRow("too long") << QVariant(3000000) << 1200000;
    QTest::newRow("one second") << QVariant("1") << 1000;
    // The result is an int of milliseconds, at most 2147483647. 2147483 s gives 2147483000 and
    // fits; one second more would be 2147484000, which overflows, so the next row expects the
    // fallback.
    QTest::newRow("largest") << QVariant(2147483) << 2147483000;
    QTest::newRow("one past") << QVariant(2147484) << 1200000;
}

void tst_MainWindow::autoBrightnessTimeout()
{
    QFETCH(QVariant, seconds);
    QFETCH(int, ms);
    QCOMPARE(MainWindow::autoBrightnessTimeoutMs(seconds), ms);
}

void tst_MainWindow::responsiveHysteresis_data()
{
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QList<int>>("deviceInfoModes");  // after each width, from Full
    QTest::addColumn<QList<int>>("commonPanelModes"); // after each width, from SingleRow
    // The full status bar holds down to 1122 and turns compact at 1121, but comes back only at
    // 1146, so 1145 stays compact. The 24 px between keep a width near the limit from flipping the
    // layout back and forth. A width of 0 changes nothing.
    QTest::newRow("status bar narrows and widens")
        << QList<int>({1122, 1121, 1145, 1146, 0}) << QList<int>({0, 1, 1, 0, 0}) << QList<int>({0, 0, 0, 0, 0});
    // The strip does the same at its own limits: two rows from 909 down, one row again from 934
    // up, and 933 still two. The width of -1 leaves both modes as they are, which for the device
    // information is compact.
    QTest::newRow("strip narrows and widens")
        << QList<int>({910, 909, 933, 934, -1}) << QList<int>({1, 1, 1, 1, 1}) << QList<int>({0, 1, 1, 0, 0});
}

void tst_MainWindow::responsiveHysteresis()
{
    QFETCH(QList<int>, widths);
    QFETCH(QList<int>, deviceInfoModes);
    QFETCH(QList<int>, commonPanelModes);
    // Each result is fed into the next step, as the answer depends on the mode before it: the same
    // width can give either mode, depending on the side it is reached from.
    auto info = DeviceInfoDisplayMode::Full;
    auto strip = Core::Internal::CommonPanelLayoutMode::SingleRow;
    for (int i = 0; i < widths.size(); ++i) {
        info = Core::Internal::responsiveDeviceInfoMode(info, widths.at(i));
        strip = Core::Internal::responsiveCommonPanelMode(strip, widths.at(i));
        QCOMPARE(int(info), deviceInfoModes.at(i));
        QCOMPARE(int(strip), commonPanelModes.at(i));
    }
}

void tst_MainWindow::statusBarFollowsTheWidthAndAboutShows()
{
    CoreTest::CoreServicesFixture services;
    MainWindow window;
    DeviceInfoWidget *info = window.deviceInfoWidget();
    QVERIFY(info);
    QCOMPARE(info->parentWidget(), window.statusBar());

    // 1000 lies below the compact limit and 1300 above the width for the full display, so neither
    // falls into the range where the earlier mode decides.
    window.resize(1000, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(info->displayMode(), DeviceInfoDisplayMode::Compact);
    window.resize(1300, 800);
    QTRY_COMPARE(info->displayMode(), DeviceInfoDisplayMode::Full);
    // The strip is laid out from its own width.
    Internal::CommonPanel *strip = window.commonPanel();
    QCOMPARE(strip->parentWidget(), window.centralWidget());
    QCOMPARE(strip->layoutMode(), Internal::CommonPanelLayoutMode::SingleRow);
    window.resize(700, 800);
    QTRY_COMPARE(strip->layoutMode(), Internal::CommonPanelLayoutMode::TwoRows);
    // The height has to follow the mode, or the second row would be cut off.
    QCOMPARE(strip->height(), 125);
    window.resize(1600, 800);
    QTRY_COMPARE(strip->layoutMode(), Internal::CommonPanelLayoutMode::SingleRow);

    // Asking for the dialog makes it, hidden; the action triggered below must show this same one.
    QVERIFY(window.aboutDialog());
    QVERIFY(!window.aboutDialog()->isVisible());
    QVERIFY(window.initialize(QString(), nullptr));
    ActionManager::command(Utils::Id("Kestrava.Action.About"))->action()->trigger();
    QTRY_VERIFY(window.aboutDialog()->isVisible());
    QVERIFY(!window.aboutDialog()->isModal());
    window.aboutDialog()->hide();
}

void tst_MainWindow::pageTitles()
{
    CoreTest::CoreServicesFixture services;
    MainWindow window;
    Internal::FancyTabWidget *tabs = window.businessTabs();
    // The window's tabs have made themselves the manager's host for entries, which is why a
    // business registered below appears in them without a further call.
    QVERIFY(tabs && BusinessManager::hasEntryHost());
    QCOMPARE(tabs->modulationWidget()->parentWidget(), window.centralWidget());

    // Owned as a plugin owns its businesses: unregistered and freed first.
    Core::BusinessOwner owner;
    auto *am = owner.adopt(new CoreTest::RecordingBusiness(QStringLiteral("AM")));
    BusinessManager::registerBusiness(am);
    QCOMPARE(tabs->currentBusiness(), am);
    QCOMPARE(window.windowTitle(), QStringLiteral("AM"));

    window.showSweepPage();
    // A standalone page and a business page exclude each other: with the sweep page up, the tabs
    // report no current business, though one is still registered.
    QVERIFY(tabs->isCurrentStandalonePage(window.sweepPanel()));
    QVERIFY(!tabs->currentBusiness());
    QVERIFY(window.sweepPageHighlighted());
    QCOMPARE(window.windowTitle(), QStringLiteral("Frequency Level Sweep"));
    Internal::CommonPanel *strip = window.commonPanel();
    QVERIFY(strip->sweepPageHighlighted() && !strip->deviceSettingsHighlighted());

    // The strip's settings button shows the general-settings page and stays lit with it.
    strip->findChild<QAbstractButton *>(QStringLiteral("deviceSettings"))->click();
    QVERIFY(tabs->isCurrentStandalonePage(window.deviceSettingPanel()));
    QVERIFY(window.deviceSettingPageHighlighted() && !window.sweepPageHighlighted());
    QVERIFY(strip->deviceSettingsHighlighted() && !strip->sweepPageHighlighted());
    QVERIFY(strip->findChild<QAbstractButton *>(QStringLiteral("deviceSettings"))->isChecked());
    QCOMPARE(window.windowTitle(), QStringLiteral("General Settings"));

    strip->findChild<QAbstractButton *>(QStringLiteral("sweep"))->click();
    QVERIFY(tabs->isCurrentStandalonePage(window.sweepPanel()));
    QVERIFY(strip->sweepPageHighlighted() && !strip->deviceSettingsHighlighted());

    // Leaves the standalone pages through the manager, not by a click, and both the window's and
    // the strip's highlights have to go out all the same.
    BusinessManager::setCurrentEntryBusiness(am);
    QVERIFY(!window.sweepPageHighlighted());
    QVERIFY(!strip->sweepPageHighlighted() && !strip->deviceSettingsHighlighted());
    QCOMPARE(window.windowTitle(), QStringLiteral("AM"));
}

using CoreTest::SwitchedBusiness;

namespace {

// The stack's pages that are drawn: exactly one at a time.
int shownPages(Internal::FancyTabWidget *tabs)
{
    int shown = 0;
    // Expects the stack to be the first item in the tab widget's layout. If that changes, the cast
    // gives null and the count is 0, which fails the checks for exactly one page. The pages count
    // as visible only while the window is shown.
    auto *stack = qobject_cast<QStackedLayout *>(tabs->layout()->itemAt(0)->layout());
    for (int i = 0; stack && i < stack->count(); ++i)
        shown += stack->widget(i)->isVisible() ? 1 : 0;
    return shown;
}

// Finds the keypad by its class name among the visible top-level windows, since no test variable
// holds it. Returns null when none is open, which the test uses to wait for its opening and its
// closing.
QWidget *openKeypad()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("Controls::TouchNumKeyboard"))
            return top;
    }
    return nullptr;
}

} // namespace

void tst_MainWindow::pageStaysWhereTheUserPutIt()
{
    CoreTest::CoreServicesFixture services;
    MainWindow window;
    Internal::FancyTabWidget *tabs = window.businessTabs();
    Core::BusinessOwner owner;
    auto *first = owner.adopt(new SwitchedBusiness(QStringLiteral("Brisal")));
    auto *second = owner.adopt(new SwitchedBusiness(QStringLiteral("AM")));
    BusinessManager::registerBusiness(first);
    BusinessManager::registerBusiness(second);
    window.resize(1280, 800);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // The user clicks the second tile (the list takes the focus), then the strip's
    // sweep button, then gives the list the keyboard focus.
    QListWidget *list = tabs->listWidget();
    // The tiles are items, not widgets, so the click goes to the list's viewport at the middle of
    // the item's rectangle.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QCOMPARE(tabs->currentBusiness(), second);
    window.commonPanel()->findChild<QAbstractButton *>(QStringLiteral("sweep"))->click();
    QVERIFY(tabs->isCurrentStandalonePage(window.sweepPanel()));
    // The dangerous state of this test: the list has the focus and still remembers the clicked
    // tile, while a standalone page is shown. Taking the focus as a choice would bring that tile's
    // page back.
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());

    // Checks after each step that the sweep page is still current, that it is the one page drawn
    // and that the title agrees. The text names the step in a failure message, as the same lines
    // run many times.
    const auto stays = [&](const char *after) {
        QVERIFY2(tabs->isCurrentStandalonePage(window.sweepPanel()), after);
        QVERIFY2(!tabs->currentBusiness(), after);
        QCOMPARE(shownPages(tabs), 1);
        QCOMPARE(window.windowTitle(), QStringLiteral("Frequency Level Sweep"));
    };
    stays("focus reached the list");

    // A Sweep Type picked in its drop-down, by the keyboard.
    auto *type = window.sweepPanel()->findChild<EnumTextButton *>(QStringLiteral("btnMode"));
    QVERIFY(type);
    QTest::mouseClick(type, Qt::LeftButton);
    QTRY_VERIFY(type->popupWidget() && type->popupWidget()->isVisible());
    auto *entries = type->popupWidget()->findChild<QListWidget *>();
    QVERIFY(entries);
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, {}, entries->visualItemRect(entries->item(1)).center());
    // The drop-down is gone when popupWidget() is null again. Only then has the focus gone back,
    // so the page is checked after that.
    QTRY_VERIFY(!type->popupWidget());
    QCOMPARE(type->currentIndex(), 1);
    stays("a Sweep Type was picked");

    // Escape in the drop-down.
    QTest::mouseClick(type, Qt::LeftButton);
    QTRY_VERIFY(type->popupWidget() && type->popupWidget()->isVisible());
    // The key goes to the widget that has the focus, as a real one would, and to the drop-down
    // itself if nothing has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : type->popupWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!type->popupWidget());
    stays("Escape closed the drop-down");

    // A value confirmed on the keypad.
    auto *start = window.sweepPanel()->findChild<LabelButton *>(QStringLiteral("btnStartLevel"));
    QVERIFY(start && start->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY(openKeypad());
    QWidget *keypad = openKeypad();
    QTest::keyClicks(keypad, QStringLiteral("5"));
    QTest::keyClick(keypad, Qt::Key_Return);
    QTRY_VERIFY(!openKeypad());
    stays("a keypad value was confirmed");

    // The user switches to another window and back.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    stays("the window was active again");

    // Minimized and restored.
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    window.showNormal();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    stays("the window was restored");

    // A tile the user picks still switches.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QCOMPARE(tabs->currentBusiness(), first);
    QCOMPARE(shownPages(tabs), 1);
    window.setShowExitDialog(false);
}

void tst_MainWindow::selectionInTheBusinessListReachesTheSession()
{
    CoreTest::CoreServicesFixture services;
    MainWindow window;
    Core::BusinessOwner owner;
    auto *am = owner.adopt(new SwitchedBusiness(QStringLiteral("AM")));
    BusinessManager::registerBusiness(am);
    // The user sees its page and clicks its switch.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.setShowExitDialog(false);

    // The click on the panel's switch has to arrive in two places, the manager's selection and the
    // transmit session's; hiding the entry below has to clear it again and turn the switch off.
    am->panel->click(true);
    QCOMPARE(BusinessManager::selectedEntryBusiness(), am);
    QCOMPARE(TxSessionService::instance()->selectedBusiness(), am);

    // Hidden from the list, its output stops at once.
    BusinessManager::setEntryBusinessesVisible({am}, false);
    QVERIFY(!am->panel->on);
    QCOMPARE(TxSessionService::instance()->selectedBusiness(), nullptr);
}

void tst_MainWindow::screenshotIsSavedAndAnnounced()
{
    MainWindow window;
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Screenshots taken within one second, here or by another copy of the program, never
    // overwrite each other: files under the names of this minute's seconds are there first
    // (those that copies running beside have not taken already).
    const QDir images(QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../images")));
    QVERIFY(images.mkpath(QStringLiteral(".")));
    QStringList taken;
    const auto removeTaken = qScopeGuard([&taken] {
        for (const QString &name : taken)
            QFile::remove(name);
    });
    const QDateTime now = QDateTime::currentDateTime();
    // Takes the names of the 60 seconds from now on, so the screenshot below meets an occupied
    // name whichever second it falls in. NewOnly fails on a file that exists, so only files made
    // here enter the list, and the guard deletes no others.
    for (int second = 0; second < 60; ++second) {
        QFile file(images.filePath(now.addSecs(second).toString(QStringLiteral("yyyyMMdd_HHmmss")) + ".png"));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write("taken") == 5)
            taken << file.fileName();
    }

    const QString path = window.captureWindowScreenshot();
    QVERIFY(!path.isEmpty());
    // With its plain name occupied, the screenshot has to take another, such as the same name with
    // _1 added, which the pattern further down allows.
    QVERIFY2(!taken.contains(QDir::cleanPath(path)), qPrintable(path));
    // Loaded before the file is removed; the later checks use the image in memory and the path's
    // text, so they need no file.
    const QImage image(path);
    QFile::remove(path);
    for (const QString &name : taken) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("taken"));
    }
    const QFileInfo info(path);
    QCOMPARE(info.absolutePath(), images.path());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}(_\\d+)?\\.png$")).match(info.fileName()).hasMatch(),
             qPrintable(info.fileName()));
    // The image is in device pixels: at a ratio of 2, the 1000 x 700 window gives 2000 x 1400.
    QCOMPARE(image.size(), window.size() * window.devicePixelRatioF());

    Controls::NotificationPopup *popup = window.screenshotNotification();
    QVERIFY(popup && popup->isVisible());
    QCOMPARE(popup->title(), QStringLiteral("Screenshoot Saved"));
    QCOMPARE(popup->text(), QDir::toNativeSeparators(QStringLiteral("../images/") + info.fileName()));
    // Just below the control strip.
    QCOMPARE(popup->pos(), window.commonPanel()->mapTo(&window, QPoint(12, window.commonPanel()->height() + 8)));
}

void tst_MainWindow::menusAndTitleBar()
{
    CoreTest::CoreServicesFixture services;
    MainWindow window;
    // The title bar takes the place of QMainWindow's menu area, and the menu bar lives inside it,
    // so it is looked up there.
    QCOMPARE(window.menuWidget(), window.titleBar());
    QMenuBar *bar = window.titleBar()->menuBar();
    QVERIFY(bar);
    QCOMPARE(bar->objectName(), QStringLiteral("titleMenuBar"));
    QStringList titles;
    for (QAction *action : bar->actions())
        titles << action->text();
    QCOMPARE(titles, QStringList({"File", "Device", "System"}));

    // A menu in a menu bar is shown or hidden through its menuAction(); that is what
    // hideDeviceMenu() has to change.
    QAction *device = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.Device"))->menu()->menuAction();
    QVERIFY(device->isVisible());
    window.hideDeviceMenu();
    QVERIFY(!device->isVisible());
}

void tst_MainWindow::windowStateReachesTheTitleBar()
{
    MainWindow window;
    auto *button = window.titleBar()->findChild<QPushButton *>(QStringLiteral("btnMax"));
    window.show();
    QVERIFY(!button->property("windowMaximized").toBool());
    window.showMaximized();
    // Awaited, because the change of state may come back from the window system after
    // showMaximized() has returned. The property tells the button which of its two looks to take.
    QTRY_VERIFY(button->property("windowMaximized").toBool());
    window.showNormal();
    QTRY_VERIFY(!button->property("windowMaximized").toBool());
}

void tst_MainWindow::preferenceAndLockWiring()
{
    CoreTest::CoreServicesFixture services;
    QSettings *global = useGlobalSettings();
    MainWindow window;
    QVERIFY(window.initialize(QString(), nullptr));
    window.show();
    // The dialogs are made when first asked for.
    QVERIFY(window.findChildren<PreferenceDialog *>().isEmpty());
    QVERIFY(window.findChildren<BrightnessSettingDialog *>().isEmpty());
    QVERIFY(window.findChildren<AboutDialog *>().isEmpty());
    PreferenceDialog *dialog = window.preferenceDialog();
    QVERIFY(dialog && !dialog->isVisible());
    ActionManager::command(Utils::Id("Kestrava.Action.Preference"))->action()->trigger();
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->button("AutoModOn")->isChecked()); // the stored default

    dialog->button("AutoModOn")->click();
    // Written at the click, without an Ok to confirm it; the reopened dialog further down has to
    // show the same value.
    QCOMPARE(global->value("APP/AutoModOnWhenBusinessEnabled").toBool(), false);
    emit dialog->brightnessSettingRequested(); // what its hidden "Brightness" tile asks
    QVERIFY(window.brightnessDialog()->isVisible());
    window.brightnessDialog()->reject();

    // Locking shows the overlay over the business list and closes the dialog.
    dialog->button("ScreenLock")->click();
    QVERIFY(!dialog->isVisible());
    QVERIFY(window.lockWidget()->isVisible() && window.lockWidget()->isLocked());
    // While locked, the application's touch filter knows the overlay; after unlocking it must hold
    // no widget, which is checked below.
    QCOMPARE(Utils::TouchEventFilter::instance()->lockWidget(), window.lockWidget());

    // Opens the dialog during the lock, where its buttons have to show the present state.
    // Unlocking from it leaves it open, unlike locking, which closes it.
    ActionManager::command(Utils::Id("Kestrava.Action.Preference"))->action()->trigger();
    QVERIFY(dialog->button("ScreenLock")->isChecked());
    QVERIFY(!dialog->button("AutoModOn")->isChecked());
    dialog->button("ScreenLock")->click();
    QVERIFY(!window.lockWidget()->isVisible());
    QCOMPARE(Utils::TouchEventFilter::instance()->lockWidget(), nullptr);
    QVERIFY(dialog->isVisible());
    window.setShowExitDialog(false);
}

void tst_MainWindow::gpioFollowsTheDevice()
{
    CoreTest::CoreServicesFixture services;
    services.services()->start();
    MainWindow window;
    QVERIFY(window.initialize(QString(), nullptr));
    QVERIFY(!window.gpioAction());

    auto *device = new CoreTest::FakeDevice(9);
    // Three pins with the mask 0x2, binary 010: pin 1 is high, pins 0 and 2 are low.
    device->setGpio(3, 0x2);
    QVERIFY(CoreTest::makeCurrentDevice(device));
    QTRY_VERIFY(window.gpioAction());
    QCOMPARE(ActionManager::command(Utils::Id("Kestrava.Action.GPIO"))->action()->text(), QStringLiteral("GPIO"));
    // Made only now, the dialog shows the pins the device reported.
    QVERIFY(window.findChildren<GpioDialog *>().isEmpty());
    GpioDialog *dialog = window.gpioDialog();
    QCOMPARE(dialog->pinCount(), 3);
    QVERIFY(dialog->pinButton(1)->isChecked());
    window.gpioAction()->trigger();
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->pinCount(), 3);
    QVERIFY(dialog->pinButton(1)->isChecked());

    // Set on the I/O thread; the pins show what the device reports once it answered.
    dialog->pinButton(0)->click();
    // The call is made on another thread, so its count is awaited before its arguments are read.
    // Pin 0 going high turns the mask from 010 into 011, which is 0x3.
    QTRY_COMPARE(device->callCount("configureGpioState"), 1);
    QCOMPARE(device->lastCall("configureGpioState").args, QVariantList({0, true}));
    QTRY_COMPARE(dialog->pinMask(), quint16(0x3));

    // A refused change: the pin shows what the device reports.
    device->setFailure("configureGpioState", "refused");
    dialog->pinButton(2)->click();
    QTRY_COMPARE(device->callCount("configureGpioState"), 2);
    QTRY_VERIFY(!dialog->pinButton(2)->isChecked());
    QCOMPARE(dialog->pinMask(), quint16(0x3));

    // When the device goes, the action disappears, while the dialog already made stays and is
    // emptied of its pins.
    DeviceManager::unregisterDevice(device);
    QTRY_VERIFY(!window.gpioAction());
    QCOMPARE(dialog->pinCount(), 0);
    window.setShowExitDialog(false);
}

// Supplies main() with an application object and runs the tests. The moc include after it is
// needed because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
