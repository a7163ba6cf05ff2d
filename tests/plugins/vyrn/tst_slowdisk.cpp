#include "hungapplication.h"
#include "loopwait.h"
#include "waitwatch.h"

#include <core/devicemanager/sessionwriter.h>
#include <core/shell/ethconnectdialog.h>
#include <utils/process.h>
#include <utils/settings.h>

#include <tcpserver.h>

#include <QCheckBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSettings>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <thread>

using namespace HungTest;

// The slow disk, under the program's libraries: each file in the folder set here takes
// two seconds to reach the disk, whichever thread syncs it (the executable's own fsync and
// fdatasync come first in the lookup of the libraries it loads).
namespace {

constexpr int kSlowSyncMs = 2000;
// A window's thread that waited for one sync stalls twice this; the program's own work on
// it, sanitizer build and a loaded machine included, stays well under.
constexpr int kStallBoundMs = kSlowSyncMs / 2;
// What the window's thread may wait for, all told, before it goes back to its event loop in
// a switch of instruments.
constexpr int kSwitchWaitMs = 100;

// Also before main(): the test support copies the configuration from a static object.
std::mutex g_slowMutex;
QByteArray &slowFolder()
{
    static QByteArray folder;
    return folder;
}
std::thread::id g_windowsThread;

bool syncsSlowly(int fd, bool *onTheWindowsThread)
{
    char path[4096];
    const ssize_t length = readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), path,
                                    sizeof path - 1);
    if (length <= 0)
        return false;
    std::lock_guard<std::mutex> locker(g_slowMutex);
    *onTheWindowsThread = std::this_thread::get_id() == g_windowsThread;
    return !slowFolder().isEmpty() && QByteArray(path, int(length)).startsWith(slowFolder() + '/');
}

// As the disk or a starting program keeps a thread: asleep in a wait, not in a plain sleep.
void waitAsForTheDisk(int ms)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> locker(mutex);
    never.wait_for(locker, std::chrono::milliseconds(ms));
}

std::atomic<int> g_slowSyncs{0};
std::atomic<int> g_slowSyncsOnTheWindowsThread{0};

template<typename Sync>
int slowSync(const char *name, int fd)
{
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, name));
    bool onTheWindowsThread = false;
    if (syncsSlowly(fd, &onTheWindowsThread)) {
        ++g_slowSyncs;
        g_slowSyncsOnTheWindowsThread += onTheWindowsThread;
        waitAsForTheDisk(kSlowSyncMs);
    }
    return real(fd);
}

// Called on the window's thread.
void setSlowFolder(const QString &folder)
{
    std::lock_guard<std::mutex> locker(g_slowMutex);
    slowFolder() = QFile::encodeName(QDir(folder).canonicalPath());
    g_windowsThread = std::this_thread::get_id();
}

// The window's thread never synced a file and never waited for one synced elsewhere.
#define VERIFY_WINDOW_NEVER_WAITED(watch)                                                                      \
    do {                                                                                                       \
        qInfo().noquote() << QStringLiteral("longest GUI-thread stall: %1 ms").arg((watch).worstLateMs());  \
        QVERIFY2(g_slowSyncs >= 4, qPrintable(QString::number(g_slowSyncs))); /* the disk was slow */          \
        QCOMPARE(g_slowSyncsOnTheWindowsThread.load(), 0);                                                    \
        QVERIFY2((watch).worstLateMs() < kStallBoundMs, qPrintable(QString::number((watch).worstLateMs())));  \
    } while (false)

} // namespace

extern "C" int fsync(int fd) { return slowSync<int (*)(int)>("fsync", fd); }
extern "C" int fdatasync(int fd) { return slowSync<int (*)(int)>("fdatasync", fd); }

// A process started on the window's thread, slow as the start of a large program on a
// loaded machine: every start makes its pipes first, and each takes this long there.
namespace {
constexpr int kSlowProcessStartMs = 300;
std::atomic<bool> g_slowProcessStarts{false};
std::atomic<int> g_processStartsOnTheWindowsThread{0};
} // namespace

extern "C" int pipe2(int fds[2], int flags)
{
    static const auto real = reinterpret_cast<int (*)(int *, int)>(dlsym(RTLD_NEXT, "pipe2"));
    if (g_slowProcessStarts) {
        bool onTheWindowsThread = false;
        {
            std::lock_guard<std::mutex> locker(g_slowMutex);
            onTheWindowsThread = std::this_thread::get_id() == g_windowsThread;
        }
        if (onTheWindowsThread) {
            ++g_processStartsOnTheWindowsThread;
            waitAsForTheDisk(kSlowProcessStartMs);
        }
    }
    return real(fds, flags);
}

class tst_SlowDisk : public QObject
{
    Q_OBJECT

private slots:
    // Three instruments; the first in use, then, on a disk where every file of the
    // configuration takes two seconds to sync, a switch to the second and four seconds later
    // one to the third: the window's thread never waits for the disk, the bar says
    // a switch is under way while the state left goes to the disk, and each instrument's
    // file holds what the user had on it when it was left.
    void twoSwitchesLeaveTheWindowFree()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        const QString configuration = qEnvironmentVariable("KESTRAVA_CONFIGURATION_DIR");
        QVERIFY(!configuration.isEmpty());
        ToldBoxes boxes;
        EmulatedInstrument first;
        EmulatorFixture second;
        EmulatorFixture third;
        second.core.setIdentity(132, kUid + 1, 0xCAFE);
        third.core.setIdentity(132, kUid + 2, 0xCAFE);
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        Core::Internal::DeviceRuntimeProfileCoordinator *coordinator =
            MainWindow::instance()->deviceRuntimeProfileCoordinator();
        QVERIFY(RunningApplication::reconnect(first.emu.port));
        const QString firstProfile = Core::Internal::DeviceRuntimeProfileCoordinator::profilePath(DeviceManager::currentDevice());
        Core::Internal::waitForSessionWrites();
        CoreTest::userSets("Center", 1.5e9);

        TimerWatch watch;
        setSlowFolder(configuration);
        const auto fastDisk = qScopeGuard([] {
            setSlowFolder(QString());
            Core::Internal::waitForSessionWrites();
        });
        const TestSupport::RunningClock sinceFirst;
        QString secondProfile;
        QStringList shownAtRequest;
        for (const quint16 port : {second.port, third.port}) {
            if (port == third.port) {
                // Four seconds after the first: the files of the first switch are still on their way.
                QTRY_VERIFY_WITH_TIMEOUT(sinceFirst.elapsed() >= 4000, 30000);
                secondProfile = Core::Internal::DeviceRuntimeProfileCoordinator::profilePath(DeviceManager::currentDevice());
                CoreTest::userSets("Center", 2.5e9);
            }
            GenerousSetup setup;
            QString error;
            IDevice *device = DeviceManager::manualEthDeviceFactory()->createManualEthDevice(
                QStringLiteral("127.0.0.1"), port, kLossBusTimeoutMs, &error);
            QVERIFY2(device, qPrintable(error));
            DeviceManager::registerDevice(device);
            MainWindow::instance()->deviceController()->requestDeviceSwitch(device);
            shownAtRequest << app.stateLabel()->text();
            QTRY_VERIFY_WITH_TIMEOUT(DeviceManager::currentDeviceIsOpen(device) && !coordinator->isBusy(), 30000);
        }

        Core::Internal::waitForSessionWrites();
        VERIFY_WINDOW_NEVER_WAITED(watch);
        QCOMPARE(shownAtRequest, QStringList({QStringLiteral("Switching"), QStringLiteral("Switching")}));
        QVERIFY(boxes.texts.isEmpty());
        for (const auto &[path, center] : {std::pair<QString, QByteArray>{firstProfile, "1500000000"},
                                            std::pair<QString, QByteArray>{secondProfile, "2500000000"}}) {
            QJsonObject saved;
            QVERIFY2(Core::Internal::readRuntimeProfileFile(path, &saved), qPrintable(path));
            QVERIFY2(QJsonDocument(saved).toJson().contains(center), qPrintable(path));
        }
    }

    // Two instruments, the first in use; on the slow disk a switch to the second through
    // the connect dialog, then one back to the first, still open and so pinged first, from
    // the device list: the bar says a switch is under way as each starts, and the window's
    // thread never waits for more than a glance, the ping's start included.
    void bothWaysOfSwitchingLeaveTheWindowFree()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        const QString configuration = qEnvironmentVariable("KESTRAVA_CONFIGURATION_DIR");
        QVERIFY(!configuration.isEmpty());
        // The host's reachability check, answering at once: the test's own, first on the path.
        QTemporaryDir bin;
        QFile ping(bin.filePath(QFileInfo(Utils::reachabilityCheck(QString()).program).fileName()));
        QVERIFY(ping.open(QIODevice::WriteOnly));
        ping.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/pinged\"\n");
        ping.close();
        ping.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

        ToldBoxes boxes;
        EmulatedInstrument first;
        // The dialog connects the instrument's fixed port: another loopback address has it free.
        emulator::InstrumentCore secondCore;
        secondCore.setIdentity(132, kUid + 1, 0xCAFE);
        emulator::TcpServer secondServer(secondCore);
        QCOMPARE(int(secondServer.start(5000, "127.0.0.2")), 5000);
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        Core::Internal::MainWindowDeviceController *controller = MainWindow::instance()->deviceController();
        Core::Internal::DeviceRuntimeProfileCoordinator *coordinator =
            MainWindow::instance()->deviceRuntimeProfileCoordinator();
        QVERIFY(RunningApplication::reconnect(first.emu.port));
        IDevice *firstDevice = DeviceManager::currentDevice();
        Core::Internal::waitForSessionWrites();
        QStringList shownAtStart;
        QObject context;
        connect(coordinator, &Core::Internal::DeviceRuntimeProfileCoordinator::switchProgressChanged, &context,
                [&](bool inProgress) {
                    if (inProgress)
                        shownAtStart << app.stateLabel()->text();
                });

        g_slowSyncs = 0;
        g_slowSyncsOnTheWindowsThread = 0;
        g_processStartsOnTheWindowsThread = 0;
        // Its own work, slow in the sanitizer build, is not what is bounded: its waits are.
        TestSupport::WaitWatch watch;
        setSlowFolder(configuration);
        g_slowProcessStarts = true;
        const auto fastDisk = qScopeGuard([] {
            g_slowProcessStarts = false;
            setSlowFolder(QString());
            Core::Internal::waitForSessionWrites();
        });
        controller->openEthConnectDialog();
        QPointer<Core::Internal::EthConnectDialog> dialog = controller->connectDialog();
        QVERIFY(dialog);
        dialog->addressEdit()->setText(QStringLiteral("127.0.0.2"));
        dialog->findChild<QCheckBox *>(QStringLiteral("port5001CheckBox"))->setChecked(false);
        dialog->connectButton()->click();
        // Waited for in the event loop: QTest's naps beside it would count as the window's waits.
        QVERIFY(TestSupport::waitFor([&] { return !controller->isEthConnectBatchActive() && !coordinator->isBusy(); },
                                     30000));
        QVERIFY(!dialog || !dialog->isVisible()); // accepted
        QString ip;
        quint16 port = 0;
        QVERIFY(DeviceManager::currentDeviceIsOpen() && DeviceManager::currentDevice()->ethEndpoint(&ip, &port));
        QCOMPARE(ip, QStringLiteral("127.0.0.2"));
        QVERIFY(firstDevice->isOpen());

        controller->requestDeviceSwitch(firstDevice);
        QVERIFY(TestSupport::waitFor(
            [&] { return DeviceManager::currentDeviceIsOpen(firstDevice) && !coordinator->isBusy(); }, 30000));
        QVERIFY(QFile::exists(bin.filePath(QStringLiteral("pinged"))));
        // Before the test's own wait for the writes still under way.
        const qint64 waitedMs = watch.worstWaitMs();
        QVERIFY(watch.watching());

        Core::Internal::waitForSessionWrites();
        qInfo().noquote() << QStringLiteral("longest GUI-thread wait: %1 ms").arg(waitedMs);
        QVERIFY2(g_slowSyncs >= 2, qPrintable(QString::number(g_slowSyncs))); // the disk was slow
        QCOMPARE(g_slowSyncsOnTheWindowsThread.load(), 0);
        QCOMPARE(g_processStartsOnTheWindowsThread.load(), 0);
        QVERIFY2(waitedMs < kSwitchWaitMs, qPrintable(QString::number(waitedMs)));
        QCOMPARE(shownAtStart, QStringList({QStringLiteral("Switching"), QStringLiteral("Switching")}));
        QVERIFY(boxes.texts.isEmpty());
    }

    // Connected, lost and connected again while every file of the configuration takes two
    // seconds to sync: the window's thread never waits for the disk, the reconnect
    // restores what the loss saved though it is not on the disk yet, and the files end
    // with what was saved last.
    void aLossAndAReconnectLeaveTheWindowFree()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        const QString configuration = qEnvironmentVariable("KESTRAVA_CONFIGURATION_DIR");
        QVERIFY(!configuration.isEmpty());
        const QString deviceIni = QDir(configuration).filePath(QStringLiteral("Device.ini"));
        Utils::Settings settings(deviceIni);
        ToldBoxes boxes;
        EmulatedInstrument instrument;
        const quint16 port = instrument.emu.port;
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);

        TimerWatch watch;
        setSlowFolder(configuration);
        const auto fastDisk = qScopeGuard([] {
            setSlowFolder(QString());
            Core::Internal::waitForSessionWrites();
        });
        QVERIFY(RunningApplication::reconnect(port));
        const QString profile = Core::Internal::DeviceRuntimeProfileCoordinator::profilePath(DeviceManager::currentDevice());
        QVERIFY(!profile.isEmpty());
        CoreTest::userSets("Center", 1.5e9);

        instrument.emu.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 10000);
        CoreTest::userSets("Center", 2.5e9); // after the loss: not the instrument's
        QVERIFY(instrument.emu.server.start(port) == port);
        QVERIFY(RunningApplication::reconnect(port));
        QCOMPARE(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Center"))->value().toDouble(),
                 1.5e9);
        QCOMPARE(settings.getDeviceInterface(), QStringLiteral("ETH"));
        QCOMPARE(settings.getDevicePort(), port);

        Core::Internal::waitForSessionWrites();
        VERIFY_WINDOW_NEVER_WAITED(watch);
        QSettings stored(deviceIni, QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("Device/Address")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(stored.value(QStringLiteral("Device/Port")).toUInt(), uint(port));
        QJsonObject saved;
        QVERIFY(Core::Internal::readRuntimeProfileFile(profile, &saved));
        QVERIFY(QJsonDocument(saved).toJson().contains("1500000000"));
    }
};

QTEST_MAIN(tst_SlowDisk)
#include "tst_slowdisk.moc"
