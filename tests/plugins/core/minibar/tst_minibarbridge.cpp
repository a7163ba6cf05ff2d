// Core's helper controller and remote minibar service: the session with the real
// helper program, its refusals, and requests from the helper's client.

#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "minibarhelperfixture.h"
#include "signalwait.h"

#include <core/devicemanager/devicemanager.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/minibar/remoteminibarservice.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/txsessionservice.h>
#include <core/sweep/stepsweeppanel.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/guicontext.h>

#include <minibarclient.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QLocalSocket>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using Core::Internal::MainWindow;
using Core::Internal::MinibarHelperController;
using namespace MinibarHelperProtocol;

namespace {

QVariant valueOf(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value();
}

// The flag belongs to the whole process. It is on while the minibar stands in for the main window
// and off again once that window is back.
bool popupsSuppressed()
{
    return Utils::GUIContext::instance()->popupPromptsSuppressed();
}

} // namespace

namespace {

// The application with an open device, its minibar shown and played by a client.
struct MinibarSession
{
    // Prepares settings, services and device but no window; start() does the rest. The settings
    // come first, so that the services find them when they start.
    explicit MinibarSession(const QString &settingsPath)
    {
        ExtensionSystem::PluginManager::setSettings(new QSettings(settingsPath, QSettings::IniFormat));
        services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        device = new CoreTest::FakeDevice(7);
        device->setPlayableCapabilities();
    }
    // Also runs after a start() that failed early, hence the check for a window. shutdown() comes
    // first, while the client is still connected: dropping the client before it would reach the
    // controller as an unexpected disconnect, which it reports as a failure. The window goes
    // before the services it was built on.
    ~MinibarSession()
    {
        if (window)
            window->minibarController()->shutdown();
        client.reset();
        window.reset();
        services.reset();
        ExtensionSystem::PluginManager::setSettings(nullptr);
    }
    bool start(CoreTest::FakeHelperProgram &program)
    {
        if (!CoreTest::makeCurrentDevice(device))
            return false;
        // Without the polls the status changes when a test says so;
        // aHungDeviceShowsInTheSnapshot() turns them on again for itself.
        Core::DeviceManager::stopStatusUpdates();
        window = std::make_unique<MainWindow>();
        window->show();
        controller = window->minibarController();
        program.attach(controller);
        window->requestShowRemoteMiniBar();
        const HelperLaunchOptions options = program.takeLaunch();
        client = std::make_unique<MinibarClient>();
        // Made before the client connects, so that it misses no snapshot.
        snapshots = std::make_unique<QSignalSpy>(client.get(), &MinibarClient::snapshotReceived);
        return client->connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs) && client->sendAuth(options.token)
               && client->sendReady()
               && QTest::qWaitFor([this] { return controller->state() == MinibarHelperController::Visible; });
    }
    // Empty until the first snapshot is in. Members looked up in it are then undefined or 0, so a
    // waiting check simply goes on waiting.
    QJsonObject latestSnapshot() const
    {
        return snapshots->isEmpty() ? QJsonObject() : snapshots->last().at(0).toJsonObject();
    }

    std::unique_ptr<CoreTest::CoreServicesFixture> services;
    CoreTest::FakeDevice *device = nullptr;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window and is no longer valid once that is reset.
    MinibarHelperController *controller = nullptr;
    std::unique_ptr<MinibarClient> client;
    std::unique_ptr<QSignalSpy> snapshots;
};

} // namespace

class tst_MinibarBridge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void realHelperShowsHidesAndShutsDown_data();
    void realHelperShowsHidesAndShutsDown();
    void aServerThatCannotListenIsToldOnce();
    void refusedHelpers_data();
    void refusedHelpers();
    void secondClientIsRefused();
    void shutdownAfterTheHelperWentAway();
    void askedAgainWhileTheFailedHelperEnds();
    void helperThatNeverAnnouncesTimesOut();
    void missingHelperProgram();
    void requestsChangeProperties_data();
    void requestsChangeProperties();
    void sweepRequestsFollowTheRevision();
    void deviceCloseHidesTheMinibarAfterTheGrace();
    void aHungDeviceShowsInTheSnapshot();
    void aRefusedEditComesBackWithTheWindow_data();
    void aRefusedEditComesBackWithTheWindow();

private:
    // Plays the helper: connects with the launch options and announces itself.
    bool connectClient(MinibarClient &client, const HelperLaunchOptions &options, const QString &token);
    // Asks for the minibar and plays the helper it starts until the minibar is visible.
    bool showToNewClient(MinibarHelperController &controller, std::unique_ptr<MinibarClient> &client);

    // Lives as long as the test object, so the sessions of different tests use the same user.ini
    // one after the other.
    QTemporaryDir m_dir;
    // A stand-in of its own for each test: a helper killed at the end of one test may
    // still record its start after that test has looked, where the next would find it.
    std::unique_ptr<CoreTest::FakeHelperProgram> m_fakeHelper;
};

void tst_MinibarBridge::init()
{
    m_fakeHelper = std::make_unique<CoreTest::FakeHelperProgram>();
}

void tst_MinibarBridge::cleanup()
{
    // Both values hold for the whole process, and a failed check leaves its test at once; putting
    // them back here keeps one test's choice from reaching the next.
    Core::Internal::TxSessionService::setRefusedApplyRetryDelayMs(2000);
    Utils::GUIContext::instance()->setPopupPromptsSuppressed(false);
    m_fakeHelper.reset();
}

// Announces itself in the order the controller insists on, AUTH and then READY; refusedHelpers()
// shows that READY alone is turned away. Stops at the first step that fails, beginning with launch
// options that are not valid.
bool tst_MinibarBridge::connectClient(MinibarClient &client, const HelperLaunchOptions &options, const QString &token)
{
    return options.isValid() && client.connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs) && client.sendAuth(token)
           && client.sendReady();
}

// The launch options are there to take only after requestShow() has started the program. The
// client is handed to the caller, who decides when the helper goes away, and it is set even when a
// later step fails.
bool tst_MinibarBridge::showToNewClient(MinibarHelperController &controller, std::unique_ptr<MinibarClient> &client)
{
    QString error;
    if (!controller.requestShow(&error))
        return false;
    const HelperLaunchOptions options = m_fakeHelper->takeLaunch();
    client = std::make_unique<MinibarClient>();
    return connectClient(*client, options, options.token)
           && QTest::qWaitFor([&controller] { return controller.state() == MinibarHelperController::Visible; },
                              CoreTest::FakeHelperProgram::WaitMs);
}

namespace {

// TMPDIR for the life of one test; it is the process's, which the helper inherits.
class TemporaryFolderGuard
{
public:
    // Both members are read before the body changes the variable. The process has one environment,
    // so two guards may nest but must not overlap in another way.
    explicit TemporaryFolderGuard(const QString &folder)
        : m_was(qgetenv("TMPDIR"))
        , m_wasSet(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TemporaryFolderGuard()
    {
        if (m_wasSet)
            qputenv("TMPDIR", m_was);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray m_was;
    // Needed beside the old value, because qgetenv() gives an empty array both for an empty
    // variable and for one that is not set.
    bool m_wasSet;
};

} // namespace

void tst_MinibarBridge::realHelperShowsHidesAndShutsDown_data()
{
    QTest::addColumn<int>("temporaryFolderLength");
    QTest::newRow("temporary folder as given") << 0;
    // Too long for a local socket's address to hold it with the server name.
    QTest::newRow("temporary folder of 100 characters or more") << 100;
}

void tst_MinibarBridge::realHelperShowsHidesAndShutsDown()
{
    QFETCH(int, temporaryFolderLength);
    std::unique_ptr<TemporaryFolderGuard> temporaryFolder;
    if (temporaryFolderLength > 0) {
        // At least that long, whatever the folder the run was given.
        const QString base = m_dir.path() + QLatin1Char('/');
        // With a base of 30 characters, 70 letters bring the path to 100. A base that is long
        // enough already still gets one letter, so the folder is always a new one below it.
        const QString folder = base + QString(qMax(1, temporaryFolderLength - base.size()), QLatin1Char('t'));
        QVERIFY(QDir().mkpath(folder));
        // Set before the controller exists, so that both the server's address and the helper
        // process are made under this folder.
        temporaryFolder = std::make_unique<TemporaryFolderGuard>(folder);
        QCOMPARE(QDir::tempPath(), folder);
        QVERIFY(QDir::tempPath().size() >= temporaryFolderLength);
    }
    QWidget main;
    main.show();
    MinibarHelperController controller(&main);
    m_fakeHelper->attach(&controller, TestSupport::builtPath(QStringLiteral(KESTRAVA_HELPER_DIR)));
    QSignalSpy visible(&controller, &MinibarHelperController::miniBarVisibleChanged);

    QString error;
    QVERIFY2(controller.requestShow(&error), qPrintable(error));
    // Longer than the default five seconds, as a real process has to start, connect and announce
    // itself.
    QTRY_COMPARE_WITH_TIMEOUT(controller.state(), MinibarHelperController::Visible, 10000);
    QVERIFY(controller.isHelperReady());
    QVERIFY(!main.isVisible());
    QVERIFY(popupsSuppressed());
    QCOMPARE(visible.last().at(0).toBool(), true);

    // Core hides the minibar (the device closed): the main window comes back meanwhile,
    // and the minibar takes its place again when Core asks.
    QVERIFY(controller.requestRestore(&error));
    // Suspended and not Idle: the session is kept, and the next requestShow() brings the same
    // minibar back.
    QTRY_COMPARE(controller.state(), MinibarHelperController::Suspended);
    QVERIFY(main.isVisible());
    QVERIFY(!popupsSuppressed());
    QVERIFY(controller.requestShow(&error));
    QTRY_COMPARE(controller.state(), MinibarHelperController::Visible);
    QVERIFY(!main.isVisible());

    controller.shutdown();
    // A final state. The request below is refused, and the controller gives its reason in the
    // error text.
    QCOMPARE(controller.state(), MinibarHelperController::ShutDown);
    QVERIFY(!popupsSuppressed());
    QVERIFY(!controller.requestShow(&error));
    QCOMPARE(error, QStringLiteral("Main window is not available for minibar switching."));
    // An end that was asked for is not reported as a failure.
    QCOMPARE(m_fakeHelper->failures(), QStringList());
}

void tst_MinibarBridge::aServerThatCannotListenIsToldOnce()
{
    // A file in place of the temporary folder: nothing can be made in it, even by root.
    // Its path is short, so the server's path fits and is not moved to another folder.
    QTemporaryFile notAFolder(QStringLiteral("/tmp/XXXXXX"));
    // open() creates the file and settles its name, which the guard on the next line needs.
    QVERIFY(notAFolder.open());
    const TemporaryFolderGuard temporaryFolder(notAFolder.fileName());
    QWidget main;
    main.show();
    MinibarHelperController controller(&main);
    m_fakeHelper->attach(&controller);
    QString error;
    QVERIFY(!controller.requestShow(&error));
    QVERIFY2(error.startsWith(QStringLiteral("Unable to listen for minibar helper on ")), qPrintable(error));
    // The same text goes to the caller and to the failure notifier, and to the latter one time.
    QCOMPARE(m_fakeHelper->failures(), QStringList{error});
    // Back at Idle with the main window still on show, so that the user is not left without either
    // window.
    QCOMPARE(controller.state(), MinibarHelperController::Idle);
    QVERIFY(main.isVisible());
}

void tst_MinibarBridge::refusedHelpers_data()
{
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("wrong token") << "AUTH 00000000-0000-0000-0000-000000000000";
    // The right token with more text behind it, which must not pass as a match of its beginning.
    QTest::newRow("token with a blank after it") << "AUTH <token> x";
    QTest::newRow("ready before auth") << "READY";
    // The placeholders in angle brackets are replaced in the test, when the tokens of both starts
    // are known.
    QTest::newRow("token of an earlier start") << "AUTH <earlier>";
}

void tst_MinibarBridge::refusedHelpers()
{
    QFETCH(QString, firstLine);
    QWidget main;
    main.show();
    MinibarHelperController controller(&main);
    m_fakeHelper->attach(&controller);
    QString error;

    // A first start that fails leaves an earlier token behind.
    QSignalSpy visible(&controller, &MinibarHelperController::miniBarVisibleChanged);
    QVERIFY(controller.requestShow(&error));
    const HelperLaunchOptions earlier = m_fakeHelper->takeLaunch();
    QVERIFY(earlier.isValid());
    // Asked again while it starts, the controller waits anew, here not at all.
    controller.setWaitInterval(1);
    QVERIFY(controller.requestShow(&error));
    // The wait of one millisecond has run out, and the first start has failed without any client.
    QTRY_COMPARE(m_fakeHelper->failures().size(), 1);
    // The failure, then the end of the killed program.
    QTRY_COMPARE(visible.size(), 2);
    // Put back to the long wait so that the second start is not cut short too. The list of
    // failures is emptied because the check below compares all of it.
    controller.setWaitInterval(CoreTest::FakeHelperProgram::WaitMs);
    m_fakeHelper->clearFailures();

    QVERIFY(controller.requestShow(&error));
    const HelperLaunchOptions options = m_fakeHelper->takeLaunch();
    QVERIFY(options.isValid());
    // Name and token are new for each start, so a helper left over from the first one cannot be
    // taken for the second.
    QVERIFY(options.serverName != earlier.serverName);
    QVERIFY(options.token != earlier.token);
    QSignalSpy ready(&controller, &MinibarHelperController::helperReadyChanged);

    // A bare socket, as MinibarClient would send the lines properly and these have to break the
    // rules.
    QLocalSocket socket;
    socket.connectToServer(options.serverName);
    QVERIFY(socket.waitForConnected(3000));
    firstLine.replace(QStringLiteral("<earlier>"), earlier.token).replace(QStringLiteral("<token>"), options.token);
    // READY follows in the same write. Once the first line is refused, the rest of the buffer must
    // not be acted on, which the empty ready spy shows.
    socket.write(firstLine.toUtf8() + "\nREADY\n");
    socket.flush();
    // Exactly one failure, although two lines were sent.
    QTRY_COMPARE(m_fakeHelper->failures(), QStringList{"Minibar helper authentication failed."});
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(controller.state(), MinibarHelperController::Idle);
    QCOMPARE(ready.size(), 0);
    QVERIFY(main.isVisible());
}

void tst_MinibarBridge::secondClientIsRefused()
{
    QWidget main;
    main.show();
    MinibarHelperController controller(&main);
    m_fakeHelper->attach(&controller);
    QString error;
    QVERIFY(controller.requestShow(&error));
    const HelperLaunchOptions options = m_fakeHelper->takeLaunch();

    MinibarClient first;
    QVERIFY(first.connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs));
    // The first client has to hold the channel before the second one calls, or the second could be
    // taken as the first.
    QTRY_VERIFY(controller.hasChannel());
    QLocalSocket second;
    second.connectToServer(options.serverName);
    // The result is left unchecked, since what counts is that the socket ends up disconnected,
    // which is awaited below.
    second.waitForConnected(3000);
    // Even with the right token the second client gets nothing.
    second.write("AUTH " + options.token.toUtf8() + "\nREADY\n");
    second.flush();
    QTRY_COMPARE(second.state(), QLocalSocket::UnconnectedState);

    QSignalSpy shows(&first, &MinibarClient::showMiniBarRequested);
    // The first client had not authenticated when the second was turned away. That it still can,
    // and is then asked one time to show the minibar, proves that the refusal left its session
    // alone.
    QVERIFY(first.sendAuth(options.token) && first.sendReady());
    QTRY_COMPARE(controller.state(), MinibarHelperController::Visible);
    QCOMPARE(shows.size(), 1);
    QVERIFY(!main.isVisible());
    QCOMPARE(m_fakeHelper->failures(), QStringList());
    controller.shutdown();
}

void tst_MinibarBridge::shutdownAfterTheHelperWentAway()
{
    QWidget main;
    main.show();
    MinibarHelperController controller(&main);
    m_fakeHelper->attach(&controller);
    std::unique_ptr<MinibarClient> client;
    QVERIFY(showToNewClient(controller, client));

    // Gone before Core has seen it: writing SHUTDOWN finds the channel closed.
    client.reset();
    // No event loop runs between the reset and this call, so the controller still believes that it
    // has a channel.
    controller.shutdown();
    QCOMPARE(controller.state(), MinibarHelperController::ShutDown);
    QVERIFY(!controller.hasChannel());
}

// The minibar asked for again the moment a session failed, before its helper's end is
// seen: a new helper starts once the old one has ended, and the minibar comes up.
void tst_MinibarBridge::askedAgainWhileTheFailedHelperEnds()
{
    QWidget main;
    main.show();
    MinibarHelperController controller(&main);
    m_fakeHelper->attach(&controller);
    std::unique_ptr<MinibarClient> client;
    QVERIFY(showToNewClient(controller, client));

    // Told last in the failure, after the helper was killed and before anything reaped it.
    QStringList told;
    QString error;
    bool askedAgain = false;
    // Calls requestShow() from inside the notifier, while the controller is still dealing with the
    // failure. The request must be accepted there, although the new helper has to wait for the old
    // one to end.
    controller.setFailureNotifier([&](const QString &message) {
        told << message;
        askedAgain = controller.requestShow(&error);
    });
    client.reset();
    QTRY_COMPARE(told, QStringList{"Minibar helper disconnected unexpectedly."});
    QVERIFY2(askedAgain, qPrintable(error));

    // Given ten seconds, because the launch comes only after the end of the killed helper has been
    // noticed.
    const HelperLaunchOptions options = m_fakeHelper->takeLaunch(10000);
    QVERIFY(options.isValid());
    // Replaced so that another failure would just be recorded and not answered with one more
    // request.
    controller.setFailureNotifier([&told](const QString &message) { told << message; });
    client = std::make_unique<MinibarClient>();
    QVERIFY(connectClient(*client, options, options.token));
    QTRY_COMPARE(controller.state(), MinibarHelperController::Visible);
    QVERIFY(!main.isVisible());
    // Still the one message from the disconnect: neither the old helper's end nor the second start
    // counted as a failure.
    QCOMPARE(told.size(), 1);
    controller.shutdown();
}

void tst_MinibarBridge::helperThatNeverAnnouncesTimesOut()
{
    QWidget main;
    main.show();
    MinibarHelperController controller(&main);
    m_fakeHelper->attach(&controller);
    // The program is launched but nobody connects for it, so the shortened wait has to run out.
    controller.setWaitInterval(100);
    QString error;
    QVERIFY(controller.requestShow(&error));
    QTRY_COMPARE(m_fakeHelper->failures(), QStringList{"Timed out while waiting for the minibar helper to become ready."});
    // The controller is ready for another try, and the checks that follow show the user's side:
    // the window was kept and prompts are allowed.
    QCOMPARE(controller.state(), MinibarHelperController::Idle);
    QVERIFY(main.isVisible());
    QVERIFY(!popupsSuppressed());
}

void tst_MinibarBridge::missingHelperProgram()
{
    QWidget main;
    MinibarHelperController controller(&main);
    // This folder holds no helper program, so the launch cannot find one.
    m_fakeHelper->attach(&controller, m_dir.path());
    QString error;
    // Refused at once through the return value, without waiting for a time-out.
    QVERIFY(!controller.requestShow(&error));
    QVERIFY(error.startsWith(QStringLiteral("Minibar helper executable is missing: ")));
    QCOMPARE(controller.state(), MinibarHelperController::Idle);
}

void tst_MinibarBridge::requestsChangeProperties_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("snapshotMember");
    // The RF property holds the int 1, while the snapshot's "rf" is a boolean. In the other two
    // rows the property and the snapshot member hold the same number.
    QTest::newRow("OUTP:STAT") << "rf" << "RF" << QVariant(1) << "rf";
    QTest::newRow("SOUR:FREQ:CENT") << "center" << "Center" << QVariant(2.5e9) << "centerHz";
    QTest::newRow("SOUR:POW:LEV") << "level" << "Level" << QVariant(-7.5) << "levelDbm";
}

void tst_MinibarBridge::requestsChangeProperties()
{
    QFETCH(QString, edit);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QFETCH(QString, snapshotMember);

    MinibarSession session(m_dir.filePath(QStringLiteral("user.ini")));
    QVERIFY(session.start(*m_fakeHelper));
    MinibarClient &client = *session.client;
    QSignalSpy &snapshots = *session.snapshots;
    {
        // Becoming ready and becoming visible each push a snapshot.
        QTRY_VERIFY(snapshots.size() >= 1);
        snapshots.clear();

        // The string form of the signals lets one spy serve three of them, chosen while the test
        // runs.
        const char *resolvedSignal = edit == "rf"       ? SIGNAL(rfRequestResolved(bool, QJsonObject, QString))
                                     : edit == "center" ? SIGNAL(centerRequestResolved(bool, QJsonObject, QString))
                                                        : SIGNAL(levelRequestResolved(bool, QJsonObject, QString));
        QSignalSpy resolved(&client, resolvedSignal);
        if (edit == "rf")
            client.requestRf(true);
        else if (edit == "center")
            client.requestCenter(2.5e9);
        else
            client.requestLevel(-7.5, QStringLiteral("dbuv"));
        QTRY_COMPARE(resolved.size(), 1);
        QCOMPARE(resolved.at(0).at(0).toBool(), true);
        // The third argument is the error code, which is empty on success;
        // sweepRequestsFollowTheRevision() shows it filled.
        QCOMPARE(resolved.at(0).at(2).toString(), QString());
        QCOMPARE(valueOf(property.toLatin1().constData()), expected);
        const QJsonObject answered = resolved.at(0).at(1).toJsonObject();
        // An expected int stands for the RF switch and is compared as true; a double is compared
        // as it is.
        QCOMPARE(answered.value("tx").toObject().value(snapshotMember).toVariant(), expected.type() == QVariant::Int
                                                                                       ? QVariant(true)
                                                                                       : expected);
        QCOMPARE(answered.value("ui").toObject().value("minibarVisible").toBool(), true);
        QCOMPARE(answered.value("ui").toObject().value("mainVisible").toBool(), false);
        // The unit alters "levelUnit" alone: -7.5 sent with "dbuv" is still -7.5 in the Level
        // property and in "levelDbm", and the unit comes back as "dBuV".
        if (edit == "level")
            QCOMPARE(answered.value("tx").toObject().value("levelUnit").toString(), QStringLiteral("dBuV"));

        // After the response's snapshot, the event pushed for the change.
        const int answeredSeq = answered.value("seq").toInt();
        // The number rises with each new snapshot, so a greater one proves that this was pushed
        // after the answer and is not an earlier one arriving late.
        QTRY_VERIFY(session.latestSnapshot().value("seq").toInt() > answeredSeq);
        const QJsonObject event = session.latestSnapshot();
        QCOMPARE(event.value("tx").toObject().value(snapshotMember).toVariant(), answered.value("tx")
                                                                                     .toObject()
                                                                                     .value(snapshotMember)
                                                                                     .toVariant());
    }
}


void tst_MinibarBridge::sweepRequestsFollowTheRevision()
{
    MinibarSession session(m_dir.filePath(QStringLiteral("user.ini")));
    QVERIFY(session.start(*m_fakeHelper));
    QTRY_VERIFY(!session.latestSnapshot().isEmpty());
    const int revision = session.latestSnapshot().value("sweep").toObject().value("revision").toInt();
    // toInt() gives 0 for a missing member, so this also proves that the snapshot carries a
    // revision.
    QVERIFY(revision > 0);

    SweepChangeRequest request;
    // The change is accepted only if it was made against the sweep settings that are current,
    // which this number identifies.
    request.expectedRevision = revision;
    request.settings.selectedPlanId = LScan;
    request.settings.startDbm = -30;
    request.settings.stopDbm = -10;
    request.settings.stepDb = 2;
    QSignalSpy resolved(session.client.get(), &MinibarClient::sweepRequestResolved);
    QSignalSpy errors(session.client.get(), &MinibarClient::requestError);
    session.client->requestSweep(request);
    QTRY_COMPARE(resolved.size(), 1);
    // On failure the text of the request error is printed, if one came, so that the reason shows
    // up in the log.
    QVERIFY2(resolved.at(0).at(0).toBool(), qPrintable(errors.isEmpty() ? QString() : errors.at(0).at(2).toString()));
    const QSharedPointer<StepSweepAnalogProfile> profile = session.window->sweepPanel()->getProfile();
    // LScan arrives in the panel as SweepType 1, and the snapshot below names the same plan
    // "lscan".
    QCOMPARE(profile->SweepType, 1);
    QCOMPARE(profile->StartLevel, -30.0);
    QCOMPARE(profile->StopLevel, -10.0);
    QCOMPARE(profile->LevelStep, 2.0);
    const QJsonObject sweep = resolved.at(0).at(1).toJsonObject().value("sweep").toObject();
    QCOMPARE(sweep.value("selectedPlanId").toString(), QStringLiteral("lscan"));
    // An accepted change moves the revision on by one, which makes the number in the request out
    // of date.
    QCOMPARE(sweep.value("revision").toInt(), revision + 1);

    // The same request again carries a revision that is no longer current.
    session.client->requestSweep(request);
    QTRY_COMPARE(resolved.size(), 2);
    // Refused with a code of its own: the request still names the old revision while the current
    // one is higher by one.
    QCOMPARE(resolved.at(1).at(0).toBool(), false);
    QCOMPARE(resolved.at(1).at(2).toString(), QStringLiteral("CONFLICT"));
}

void tst_MinibarBridge::deviceCloseHidesTheMinibarAfterTheGrace()
{
    MinibarSession session(m_dir.filePath(QStringLiteral("user.ini")));
    QVERIFY(session.start(*m_fakeHelper));
    constexpr int kGraceMs = 150;
    // Shortened from the service's own setting to keep the test quick; the wait below is twice as
    // long, 300 ms.
    session.window->minibarService()->setDeviceCloseGrace(kGraceMs);
    Core::DeviceManager *devices = Core::DeviceManager::instance();
    // The device's state is set before the signal, so a listener that asks the device finds the
    // new state. The signal is emitted by hand because start() stopped the polls.
    const auto setOpen = [&](bool open) {
        session.device->setOpenState(open);
        emit devices->currentDeviceOpenStateChanged(open);
    };

    // Back within the grace: the minibar stays.
    setOpen(false);
    setOpen(true);
    QVERIFY(TestSupport::waitForTurn(2 * kGraceMs)); // past the grace's end
    QCOMPARE(session.controller->state(), MinibarHelperController::Visible);

    // Closed for longer: the minibar hides and the main window is shown again.
    setOpen(false);
    // Suspended, so the helper stays connected, and the same client shows the minibar again when
    // the device returns.
    QTRY_COMPARE(session.controller->state(), MinibarHelperController::Suspended);
    QVERIFY(session.window->isVisible());
    QCOMPARE(session.latestSnapshot().value("device").toObject().value("open").toBool(), false);
    // The device back: the minibar takes the main window's place again.
    setOpen(true);
    QTRY_COMPARE(session.controller->state(), MinibarHelperController::Visible);
    QVERIFY(!session.window->isVisible());
    // Hiding and showing because of the device is part of the normal course and reports no
    // failure.
    QCOMPARE(m_fakeHelper->failures(), QStringList());
}

// The snapshot says whether the open device answers, as the polls find it.
void tst_MinibarBridge::aHungDeviceShowsInTheSnapshot()
{
    MinibarSession session(m_dir.filePath(QStringLiteral("user.ini")));
    QVERIFY(session.start(*m_fakeHelper));
    // Returned as a QJsonValue and not as a bool: a missing member is undefined and equals neither
    // true nor false, so the checks also prove that it is there.
    const auto responding = [&session] {
        return session.latestSnapshot().value("device").toObject().value("responding");
    };
    QTRY_COMPARE(responding(), QJsonValue(true));
    Core::DeviceManager::startStatusUpdates(); // the manager's poll finds what the device says
    // Takes the device's present status and changes one field, so that nothing else in it can
    // cause a new snapshot.
    const auto poll = [&session](bool answers) {
        Core::DeviceRealTimeStatus status;
        session.device->getRealTimeStatus(status);
        status.responding = answers;
        session.device->setRealTimeStatus(status);
    };
    poll(false);
    QTRY_COMPARE(responding(), QJsonValue(false));
    // Open and responding are told apart: a device that stops answering is still shown as open.
    QCOMPARE(session.latestSnapshot().value("device").toObject().value("open"), QJsonValue(true));
    poll(true);
    QTRY_COMPARE(responding(), QJsonValue(true));
    Core::DeviceManager::stopStatusUpdates();
}

// An edit from the minibar that the instrument refuses (tried twice): the minibar comes
// back to what the instrument holds with the window, in a snapshot after its answer.
void tst_MinibarBridge::aRefusedEditComesBackWithTheWindow_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("member");
    QTest::newRow("frequency") << "center" << "centerHz";
    QTest::newRow("RF on") << "rf" << "rf";
}
void tst_MinibarBridge::aRefusedEditComesBackWithTheWindow()
{
    QFETCH(QString, edit);
    QFETCH(QString, member);
    // The second try then follows without delay, and the test need not sit out the pause between
    // them; cleanup() sets the delay again.
    Core::Internal::TxSessionService::setRefusedApplyRetryDelayMs(0);
    MinibarSession session(m_dir.filePath(QStringLiteral("user.ini")));
    QVERIFY(session.start(*m_fakeHelper));
    MinibarClient &client = *session.client;
    const bool rf = edit == QLatin1String("rf");
    // The frequency row starts with RF on. The other row must start with it off, because switching
    // it on is the edit to be refused.
    if (!rf) {
        client.requestRf(true);
        QTRY_COMPARE(valueOf("RF").toInt(), 1);
    }
    const auto shown = [&] { return session.latestSnapshot().value("tx").toObject().value(member).toVariant(); };
    // What the minibar has to return to: RF off in one row, and in the other the centre frequency
    // held before the edit.
    const QVariant kept = rf ? QVariant(false) : valueOf("Center");
    // Waits until the minibar shows the starting value, so that the later change and the way back
    // are both real.
    QTRY_COMPARE(shown(), kept);

    // A refusal of the carrier it carried, as the driver notes it.
    session.device->setFailure(QStringLiteral("configuration"), QStringLiteral("refused"),
                               rf ? -1 : CoreTest::FakeDevice::RefusedStatus);
    QSignalSpy answers(&client, rf ? SIGNAL(rfRequestResolved(bool, QJsonObject, QString))
                                   : SIGNAL(centerRequestResolved(bool, QJsonObject, QString)));
    rf ? client.requestRf(true) : client.requestCenter(2.5e9);
    QTRY_COMPARE(answers.size(), 1);
    // The answer still carries the requested value; the refusal shows itself only in a later
    // snapshot.
    QCOMPARE(answers.at(0).at(1).toJsonObject().value("tx").toObject().value(member).toVariant(),
             rf ? QVariant(true) : QVariant(2.5e9));
    const int answered = answers.at(0).at(1).toJsonObject().value("seq").toInt();
    // Both halves are needed. The kept value was also on show before the edit, and only a number
    // above the answer's tells the return from that earlier state.
    QTRY_VERIFY(session.latestSnapshot().value("seq").toInt() > answered && shown() == kept);
}

// The main window and the plain widgets need a full application object, which QTEST_MAIN provides.
QTEST_MAIN(tst_MinibarBridge)
#include "tst_minibarbridge.moc"
