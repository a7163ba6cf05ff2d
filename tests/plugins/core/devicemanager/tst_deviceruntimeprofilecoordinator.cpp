#include "../fixtures/coreservicesfixture.h"
#include "../fixtures/fakedevice.h"
#include "../fixtures/filesizelimit.h"
#include "../fixtures/recordingbusiness.h"
#include "signalwait.h"
#include "timerwatch.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/devicemanager/deviceruntimeprofilecoordinator.h>
#include <core/devicemanager/sessionwriter.h>
#include <core/panels/commonpanel.h>
#include <core/shell/deviceinfowidget.h>
#include <core/shell/mainwindow.h>
#include <core/shell/mainwindowsettingscontroller.h>

#include <utils/process.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using namespace Core;
using namespace Core::Internal;
using CoreTest::FakeDevice;
using CoreTest::FileSizeLimit;
using CoreTest::OperationGate;

namespace {

// Profiles are written by the session's writer: a read waits for what it has queued.
QJsonObject readJson(const QString &path)
{
    waitForSessionWrites();
    QJsonObject profile;
    readRuntimeProfileFile(path, &profile);
    return profile;
}

QByteArray readAll(const QString &path)
{
    waitForSessionWrites();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A window's thread that waited for the held disk is late by seconds; its own work, sanitizer
// build and loaded machine included, stays well under.
constexpr int kWindowLatenessBoundMs = 1000;

} // namespace

class tst_DeviceRuntimeProfileCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusesDevicesWithoutUid();
    void profilesFollowTheDevice();
    void aDeviceBackFromALossComesBackWithTheOutputOff();
    void outputTurnedOnWhileTheDeviceIsGoneStaysOff_data();
    void outputTurnedOnWhileTheDeviceIsGoneStaysOff();
    void foreignOrUnreadableFileGivesDefaults_data();
    void foreignOrUnreadableFileGivesDefaults();
    void badFilesInARowAreAllKept();
    void uncopiableFileIsLeftAsItIs();
    void secondRequestRefusedWhileSwitching();
    void theSwitchWaitsForTheSaveOffTheWindowsThread_data();
    void theSwitchWaitsForTheSaveOffTheWindowsThread();
    void openFailureRollsBack();
    void pingOutcome_data();
    void pingOutcome();
    void abortDuringPing();

private:
    bool switchTo(FakeDevice *device);
    void writePing(int exitCode, int sleepSeconds);

    QTemporaryDir m_bin;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    std::unique_ptr<MainWindow> m_window;
    DeviceRuntimeProfileCoordinator *m_coordinator = nullptr;
    std::unique_ptr<CoreTest::RecordingBusiness> m_business;
    QStringList m_profiles;
};

void tst_DeviceRuntimeProfileCoordinator::initTestCase()
{
    QVERIFY(m_bin.isValid());
    qputenv("PATH", m_bin.path().toLocal8Bit() + ':' + qgetenv("PATH"));
}

void tst_DeviceRuntimeProfileCoordinator::init()
{
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    m_window = std::make_unique<MainWindow>();
    m_coordinator = m_window->deviceRuntimeProfileCoordinator();
    m_business = std::make_unique<CoreTest::RecordingBusiness>(QStringLiteral("Recorder"));
    BusinessManager::registerBusiness(m_business.get());
    DeviceManager::setStartupAutoSelectSuppressed(true, false);
}

void tst_DeviceRuntimeProfileCoordinator::cleanup()
{
    BusinessManager::unregisterBusiness(m_business.get());
    m_business.reset();
    m_window.reset();
    m_services.reset();
    for (const QString &path : qAsConst(m_profiles)) {
        QFile::remove(path);
        const QFileInfo profile(path);
        QDir folder = profile.absoluteDir();
        const QStringList copies = folder.entryList(
            {profile.fileName() + QStringLiteral(".unreadable*"), profile.fileName() + QStringLiteral(".mismatched*")},
            QDir::Files);
        for (const QString &copy : copies)
            folder.remove(copy);
    }
    m_profiles.clear();
}

// Runs one requested switch to its end; true when it opened the device.
bool tst_DeviceRuntimeProfileCoordinator::switchTo(FakeDevice *device)
{
    m_profiles << DeviceRuntimeProfileCoordinator::profilePath(device);
    DeviceManager::registerDevice(device);
    QSignalSpy progress(m_coordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged);
    QString error;
    if (!m_coordinator->requestSwitch(device, &error))
        return false;
    if (!QTest::qWaitFor([&] { return !progress.isEmpty() && !progress.last().first().toBool(); }, 30000))
        return false;
    return DeviceManager::currentDevice() == device && device->isOpen();
}

void tst_DeviceRuntimeProfileCoordinator::writePing(int exitCode, int sleepSeconds)
{
    // The arguments land whole or not at all: a ping killed by the guard while it writes
    // them leaves no half file behind, and none is left over from an earlier ping.
    QFile::remove(m_bin.filePath(QStringLiteral("ping.args")));
    // The host's own check program, put first on the search path.
    QFile script(m_bin.filePath(QFileInfo(Utils::reachabilityCheck(QString()).program).fileName()));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One that hangs becomes the sleep itself, so the guard's kill leaves no child behind;
    // it answers 0 if it ever ends.
    Q_ASSERT(sleepSeconds == 0 || exitCode == 0);
    const QString ending = sleepSeconds > 0 ? QStringLiteral("exec sleep %1\n").arg(sleepSeconds)
                                            : QStringLiteral("exit %1\n").arg(exitCode);
    script.write(QStringLiteral("#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho \"$*\" > \"$d/ping.args.$$\"\n"
                                "mv \"$d/ping.args.$$\" \"$d/ping.args\"\n%1")
                     .arg(ending)
                     .toUtf8());
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_DeviceRuntimeProfileCoordinator::refusesDevicesWithoutUid()
{
    FakeDevice scanned(0);
    scanned.setManagedByScanner(true);
    QString error;
    QVERIFY(!m_coordinator->requestSwitch(&scanned, &error));
    QCOMPARE(error, QStringLiteral("The selected device UID is unavailable."));
    QVERIFY(!m_coordinator->requestSwitch(nullptr, &error));
    QVERIFY(DeviceRuntimeProfileCoordinator::profilePath(&scanned).isEmpty());

    // A manual Ethernet device without a UID yet is accepted but keeps no file.
    auto *manual = new FakeDevice(0, QStringLiteral("ETH"));
    manual->setManagedByScanner(false);
    manual->setEthEndpoint(QStringLiteral("127.0.0.1"), 5000);
    QVERIFY(switchTo(manual));
    QVERIFY(DeviceRuntimeProfileCoordinator::profilePath(manual).isEmpty());
}

void tst_DeviceRuntimeProfileCoordinator::profilesFollowTheDevice()
{
    auto *first = new FakeDevice(0x1111000000000001ull);
    auto *second = new FakeDevice(0x2222000000000002ull);
    QCOMPARE(QFileInfo(DeviceRuntimeProfileCoordinator::profilePath(first)).fileName(),
             QStringLiteral("q7_00000001_1111000000000001.json"));

    // The first device adopts the state the program has.
    m_business->profile = {{QStringLiteral("tone"), 1}};
    QVERIFY(switchTo(first));
    const QJsonObject firstFile = readJson(DeviceRuntimeProfileCoordinator::profilePath(first));
    QCOMPARE(firstFile.value("bussiness").toObject().value("Recorder").toObject().value("tone").toInt(), 1);
    QCOMPARE(firstFile.value("deviceContext").toObject().value("uidLow").toString(),
             QStringLiteral("1111000000000001"));
    QVERIFY(!m_window->pipelineUpdatesSuspended());

    // The second starts from defaults: it has no file yet.
    m_business->profile = {{QStringLiteral("tone"), 2}};
    QVERIFY(switchTo(second));
    QCOMPARE(readJson(DeviceRuntimeProfileCoordinator::profilePath(first))
                 .value("bussiness").toObject().value("Recorder").toObject().value("tone").toInt(), 2);
    m_business->profile = {{QStringLiteral("tone"), 3}};
    m_window->close(); // saves the device in use
    Core::Internal::waitForSessionWrites();
    QCOMPARE(readJson(DeviceRuntimeProfileCoordinator::profilePath(second))
                 .value("bussiness").toObject().value("Recorder").toObject().value("tone").toInt(), 3);
    m_business->profile = {{QStringLiteral("tone"), 4}};

    // Back to the first: its own state returns.
    QVERIFY(switchTo(first));
    QCOMPARE(m_business->profile.value(QStringLiteral("tone")).toInt(), 2);
    QCOMPARE(readJson(DeviceRuntimeProfileCoordinator::profilePath(second))
                 .value("bussiness").toObject().value("Recorder").toObject().value("tone").toInt(), 4);
}

// A switch between healthy devices brings each one's RF and MOD back as they were; a
// device lost shows them off at once, and when it is back it gets its settings with the
// output off, told once.
void tst_DeviceRuntimeProfileCoordinator::aDeviceBackFromALossComesBackWithTheOutputOff()
{
    const auto output = [](const char *name) {
        return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toInt();
    };
    constexpr quint64 uid = 0x3333000000000003ull;
    auto *device = new FakeDevice(uid);
    auto *other = new FakeDevice(0x4444000000000004ull);
    QVERIFY(switchTo(device));
    m_business->profile = {{QStringLiteral("tone"), 5}};
    CoreTest::userSets("RF", 1);
    CoreTest::userSets("Mod", 1);
    QVERIFY(switchTo(other));
    QCOMPARE(output("RF"), 0); // its defaults
    QVERIFY(switchTo(device));
    QCOMPARE(output("RF"), 1);

    QSignalSpy messages(DeviceManager::instance(), &DeviceManager::systemMessage);
    emit DeviceManager::instance()->currentDeviceLost(device);
    QCOMPARE(output("RF"), 0);
    QCOMPARE(output("Mod"), 0);
    DeviceManager::unregisterDevice(device);
    QTRY_VERIFY(!DeviceManager::currentDevice());
    m_business->profile = {};

    auto *back = new FakeDevice(uid);
    QVERIFY(switchTo(back));
    QCOMPARE(m_business->profile.value(QStringLiteral("tone")).toInt(), 5);
    QCOMPARE(output("RF"), 0);
    QCOMPARE(output("Mod"), 0);
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(2).toString(),
             QStringLiteral("Instrument reconnected: settings restored, RF output is off."));

    // Once back it is a healthy device again.
    CoreTest::userSets("RF", 1);
    QVERIFY(switchTo(other));
    QVERIFY(switchTo(back));
    QCOMPARE(output("RF"), 1);
    QCOMPARE(messages.count(), 1);
    CoreTest::userSets("RF", 0);
}

void tst_DeviceRuntimeProfileCoordinator::outputTurnedOnWhileTheDeviceIsGoneStaysOff_data()
{
    QTest::addColumn<bool>("profileStored");
    QTest::newRow("opened at start, no profile yet") << false;
    QTest::newRow("opened by a switch, profile stored") << true;
}

// RF clicked on the strip and MOD written while the device is gone are refused; the device
// back comes with both off, whether a profile of it was stored or not.
void tst_DeviceRuntimeProfileCoordinator::outputTurnedOnWhileTheDeviceIsGoneStaysOff()
{
    QFETCH(bool, profileStored);
    const auto output = [](const char *name) {
        return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toInt();
    };
    constexpr quint64 uid = 0x5555000000000005ull;
    auto *device = new FakeDevice(uid);
    const QString profile = DeviceRuntimeProfileCoordinator::profilePath(device);
    if (profileStored) {
        QVERIFY(switchTo(device));
    } else {
        // As the start-up opens the last connection: no switch of the coordinator.
        m_profiles << profile;
        DeviceManager::registerDevice(device);
        QSignalSpy opened(DeviceManager::instance(), &DeviceManager::deviceSwitchFinished);
        DeviceManager::setCurrentDevice(device);
        QTRY_COMPARE(opened.count(), 1);
        QVERIFY(opened.first().at(1).toBool());
    }
    waitForSessionWrites();
    QCOMPARE(QFile::exists(profile), profileStored);
    CoreTest::userSets("RF", 1);
    QCOMPARE(output("RF"), 1);

    emit DeviceManager::instance()->currentDeviceLost(device);
    DeviceManager::unregisterDevice(device);
    QTRY_VERIFY(!DeviceManager::currentDevice());
    auto *rf = m_window->commonPanel()->findChild<QAbstractButton *>(QStringLiteral("btnRf"));
    QVERIFY(rf);
    rf->click();
    CoreTest::userSets("Mod", 1);
    QVERIFY(!rf->isChecked());
    QCOMPARE(output("RF"), 0);
    QCOMPARE(output("Mod"), 0);

    auto *back = new FakeDevice(uid);
    QVERIFY(switchTo(back));
    QVERIFY(!rf->isChecked());
    QCOMPARE(output("RF"), 0);
    QCOMPARE(output("Mod"), 0);

    // The user turns it on there: now it is on.
    rf->click();
    QVERIFY(rf->isChecked());
    QCOMPARE(output("RF"), 1);
    CoreTest::userSets("RF", 0);
}

void tst_DeviceRuntimeProfileCoordinator::foreignOrUnreadableFileGivesDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("copySuffix");
    QTest::newRow("another device's file")
        << QByteArray(R"({"bussiness": {"Recorder": {"tone": 9}},
                          "deviceContext": {"uidHigh": "00000009", "uidLow": "0000000000000009"}})")
        << "Device profile UID metadata does not match the selected device. Factory defaults will be used."
        << ".mismatched";
    QTest::newRow("no context") << QByteArray(R"({"bussiness": {"Recorder": {"tone": 9}}})")
                                << "Device profile UID metadata does not match" << ".mismatched";
    QTest::newRow("unreadable") << QByteArray("{\"bussiness\": ") << "Factory defaults will be used." << ".unreadable";
}

void tst_DeviceRuntimeProfileCoordinator::foreignOrUnreadableFileGivesDefaults()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(QString, copySuffix);
    auto *first = new FakeDevice(0x3333000000000003ull);
    auto *target = new FakeDevice(0x4444000000000004ull);
    QVERIFY(switchTo(first));
    const QString path = DeviceRuntimeProfileCoordinator::profilePath(target);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();

    QSignalSpy messages(DeviceManager::instance(), &DeviceManager::systemMessage);
    m_business->profile = {{QStringLiteral("tone"), 5}};
    QVERIFY(switchTo(target));
    QVERIFY(m_business->profile.isEmpty() || m_business->profile.value("tone").toInt() != 9);
    QTRY_VERIFY(!messages.isEmpty());
    QCOMPARE(messages.first().at(1).toString(), QStringLiteral("Device Profile Restore"));
    QVERIFY2(messages.first().at(2).toString().contains(message), qPrintable(messages.first().at(2).toString()));
    // The new state is saved over it; what was there is kept aside first.
    QCOMPARE(readJson(path).value("deviceContext").toObject().value("uidLow").toString(),
             QStringLiteral("4444000000000004"));
    QFile backup(path + copySuffix);
    QVERIFY(backup.open(QIODevice::ReadOnly));
    QCOMPARE(backup.readAll(), content);
}

void tst_DeviceRuntimeProfileCoordinator::badFilesInARowAreAllKept()
{
    auto *first = new FakeDevice(0x7777000000000007ull);
    auto *target = new FakeDevice(0x8888000000000008ull);
    QVERIFY(switchTo(first));
    const QString path = DeviceRuntimeProfileCoordinator::profilePath(target);
    const QByteArray contents[] = {"{\"bussiness\": ", "not a profile either"};
    for (const QByteArray &content : contents) {
        QVERIFY(writeAll(path, content));
        QVERIFY(switchTo(target));
        QVERIFY(switchTo(first));
    }
    QCOMPARE(readAll(path + QStringLiteral(".unreadable")), contents[0]);
    QCOMPARE(readAll(path + QStringLiteral(".unreadable.2")), contents[1]);
    QCOMPARE(readJson(path).value("deviceContext").toObject().value("uidLow").toString(),
             QStringLiteral("8888000000000008"));
}

void tst_DeviceRuntimeProfileCoordinator::uncopiableFileIsLeftAsItIs()
{
    auto *first = new FakeDevice(0x9999000000000009ull);
    auto *target = new FakeDevice(0xaaaa00000000000aull);
    QVERIFY(switchTo(first));
    const QString path = DeviceRuntimeProfileCoordinator::profilePath(target);
    // Larger than any file the process may write meanwhile: no copy of it can be made.
    const QByteArray content(64 * 1024, 'x');
    QVERIFY(writeAll(path, content));
    QSignalSpy messages(DeviceManager::instance(), &DeviceManager::systemMessage);
    {
        FileSizeLimit limit(16 * 1024);
        QVERIFY(switchTo(target));
    }
    QCOMPARE(readAll(path), content);
    QVERIFY(!QFile::exists(path + QStringLiteral(".unreadable")));
    QTRY_VERIFY(!messages.isEmpty());
    QVERIFY2(messages.first().at(2).toString().contains(QStringLiteral("left as it is")),
             qPrintable(messages.first().at(2).toString()));

    // Once a copy can be made, it is made before the device's settings go over the file.
    QVERIFY(switchTo(first));
    QCOMPARE(readAll(path + QStringLiteral(".unreadable")), content);
    QCOMPARE(readJson(path).value("deviceContext").toObject().value("uidLow").toString(),
             QStringLiteral("AAAA00000000000A"));
}

void tst_DeviceRuntimeProfileCoordinator::secondRequestRefusedWhileSwitching()
{
    auto *slow = new FakeDevice(0x5555000000000005ull);
    auto *other = new FakeDevice(0x6666000000000006ull);
    m_profiles << DeviceRuntimeProfileCoordinator::profilePath(slow);
    OperationGate gate;
    slow->setGate(QStringLiteral("open"), gate);
    DeviceManager::registerDevice(slow);
    DeviceManager::registerDevice(other);
    QSignalSpy progress(m_coordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged);
    QVERIFY(m_coordinator->requestSwitch(slow, nullptr));
    QVERIFY(m_window->pipelineUpdatesSuspended());
    QVERIFY(BusinessManager::activedBusiness() == nullptr);

    QString error;
    QVERIFY(!m_coordinator->requestSwitch(other, &error));
    QCOMPARE(error, QStringLiteral("A device switch is already in progress."));
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 2, 30000);
    QCOMPARE(progress.at(0).first().toBool(), true);
    QCOMPARE(progress.at(1).first().toBool(), false);
    QCOMPARE(DeviceManager::currentDevice(), slow);
    QVERIFY(!m_window->pipelineUpdatesSuspended());
    QVERIFY(!m_coordinator->abortSwitch(&error));
    QCOMPARE(error, QStringLiteral("No device switch is in progress."));
}

// The state being left goes to the disk before the switch, while the disk holds it: the
// request returns at once and the bar says a switch is under way. Once the file is
// written the switch goes on; a file that cannot be written keeps the device in use,
// and says why.
void tst_DeviceRuntimeProfileCoordinator::theSwitchWaitsForTheSaveOffTheWindowsThread_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("saved") << false;
    QTest::newRow("disk full") << true;
}

void tst_DeviceRuntimeProfileCoordinator::theSwitchWaitsForTheSaveOffTheWindowsThread()
{
    QFETCH(bool, diskFull);
    auto *source = new FakeDevice(0xcccc00000000000cull);
    auto *target = new FakeDevice(0xdddd00000000000dull);
    m_business->profile = {{QStringLiteral("tone"), 1}};
    QVERIFY(switchTo(source));
    const QString sourcePath = DeviceRuntimeProfileCoordinator::profilePath(source);
    QCOMPARE(readJson(sourcePath).value("bussiness").toObject().value("Recorder").toObject().value("tone").toInt(), 1);
    m_profiles << DeviceRuntimeProfileCoordinator::profilePath(target);
    DeviceManager::registerDevice(target);

    // The disk holds each file until the test lets it go; let go however the test ends.
    const auto disk = std::make_shared<QSemaphore>();
    // Not for ever: a window thread that waited for it comes back late, and fails.
    const auto syncedOnTheWindowsThread = std::make_shared<std::atomic<bool>>(false);
    QThread *windowsThread = QThread::currentThread();
    setSessionSyncHook([disk, syncedOnTheWindowsThread, windowsThread](const QString &) {
        if (QThread::currentThread() == windowsThread)
            *syncedOnTheWindowsThread = true;
        disk->tryAcquire(1, 10000);
    });
    const auto openDisk = qScopeGuard([disk] {
        disk->release(1 << 20);
        waitForSessionWrites();
        setSessionSyncHook({});
    });
    std::unique_ptr<FileSizeLimit> full;
    if (diskFull)
        full = std::make_unique<FileSizeLimit>(16);
    QSignalSpy preflight(m_coordinator, &DeviceRuntimeProfileCoordinator::switchPreflightFailed);
    QSignalSpy progress(m_coordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged);
    m_business->profile = {{QStringLiteral("tone"), 2}};
    const TestSupport::TimerWatch watch;
    QVERIFY(m_coordinator->requestSwitch(target, nullptr));
    QVERIFY(m_coordinator->isBusy());
    QCOMPARE(progress.count(), 1);
    QCOMPARE(DeviceManager::currentDevice(), source);
    const auto *state = m_window->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("deviceState"));
    QVERIFY(state && state->isVisibleTo(m_window.get()));
    QCOMPARE(state->text(), QStringLiteral("Switching"));
    QString error;
    QVERIFY(!m_coordinator->requestSwitch(source, &error));
    QCOMPARE(error, QStringLiteral("A device switch is already in progress."));

    // The timer has run while the disk held the file: the window's thread was free meanwhile.
    QVERIFY(TestSupport::waitForTurn(50));
    QVERIFY2(watch.worstLateMs() < kWindowLatenessBoundMs, qPrintable(QString::number(watch.worstLateMs())));
    disk->release(1 << 20);
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 2, 30000);
    QCOMPARE(progress.last().first().toBool(), false);
    QVERIFY(!*syncedOnTheWindowsThread);
    full.reset();
    QVERIFY(!m_window->pipelineUpdatesSuspended());
    QVERIFY(state->isHidden()); // the instrument in use shows again
    if (diskFull) {
        QCOMPARE(preflight.count(), 1);
        QCOMPARE(preflight.first().at(0).value<IDevice *>(), target);
        QVERIFY(!preflight.first().at(1).toString().isEmpty());
        QCOMPARE(DeviceManager::currentDevice(), source);
        QVERIFY(!target->isOpen());
        QCOMPARE(readJson(sourcePath).value("bussiness").toObject().value("Recorder").toObject().value("tone").toInt(),
                 1);
        return;
    }
    QVERIFY(preflight.isEmpty());
    QCOMPARE(DeviceManager::currentDevice(), target);
    QVERIFY(target->isOpen());
    QCOMPARE(readJson(sourcePath).value("bussiness").toObject().value("Recorder").toObject().value("tone").toInt(), 2);
}

void tst_DeviceRuntimeProfileCoordinator::openFailureRollsBack()
{
    auto *source = new FakeDevice(0x7777000000000007ull);
    auto *broken = new FakeDevice(0x8888000000000008ull);
    m_profiles << DeviceRuntimeProfileCoordinator::profilePath(broken);
    m_business->profile = {{QStringLiteral("tone"), 7}};
    QVERIFY(switchTo(source));
    m_business->profile = {{QStringLiteral("tone"), 8}};

    broken->setFailure(QStringLiteral("open"), QStringLiteral("no answer"));
    DeviceManager::registerDevice(broken);
    QSignalSpy failed(m_coordinator, &DeviceRuntimeProfileCoordinator::switchFailed);
    QSignalSpy progress(m_coordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged);
    QVERIFY(m_coordinator->requestSwitch(broken, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 2, 30000);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).value<IDevice *>(), broken);
    QCOMPARE(DeviceManager::currentDevice(), source);
    QVERIFY(source->isOpen());
    // The source's state was saved when the switch began and is loaded again.
    QCOMPARE(m_business->profile.value(QStringLiteral("tone")).toInt(), 8);
    QVERIFY(!m_window->pipelineUpdatesSuspended());
    waitForSessionWrites();
    QVERIFY(!QFile::exists(DeviceRuntimeProfileCoordinator::profilePath(broken)));
}

void tst_DeviceRuntimeProfileCoordinator::pingOutcome_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("sleepSeconds");
    QTest::addColumn<int>("guardMs");
    QTest::addColumn<bool>("reachable");
    // A short guard only where the ping outlasts it by far: a ping that answers at once
    // may still take hundreds of milliseconds to start on a loaded machine.
    QTest::newRow("answers") << 0 << 0 << 10000 << true;
    QTest::newRow("fails") << 1 << 0 << 10000 << false;
    QTest::newRow("times out") << 0 << 5 << 300 << false;
}

void tst_DeviceRuntimeProfileCoordinator::pingOutcome()
{
    QFETCH(int, exitCode);
    QFETCH(int, sleepSeconds);
    QFETCH(int, guardMs);
    QFETCH(bool, reachable);
    writePing(exitCode, sleepSeconds);
    m_coordinator->setPingGuardInterval(guardMs);

    auto *current = new FakeDevice(0x9999000000000009ull, QStringLiteral("ETH"));
    current->setManagedByScanner(false);
    current->setEthEndpoint(QStringLiteral("127.0.0.2"), 5000);
    QVERIFY(switchTo(current));
    // Open in another session: reached by ping first.
    auto *remote = new FakeDevice(0xaaaa00000000000aull, QStringLiteral("ETH"));
    remote->setManagedByScanner(false);
    remote->setEthEndpoint(QStringLiteral("127.0.0.2"), 5001);
    remote->setOpenState(true);
    m_profiles << DeviceRuntimeProfileCoordinator::profilePath(remote);
    DeviceManager::registerDevice(remote);

    QSignalSpy preflight(m_coordinator, &DeviceRuntimeProfileCoordinator::switchPreflightFailed);
    QSignalSpy progress(m_coordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged);
    QVERIFY(m_coordinator->requestSwitch(remote, nullptr));
    QString error;
    QVERIFY(!m_coordinator->requestSwitch(current, &error));
    QCOMPARE(error, QStringLiteral("A device switch is already in progress."));
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 2, 30000);
    QCOMPARE(progress.at(0).first().toBool(), true);
    QCOMPARE(progress.at(1).first().toBool(), false);

    // A ping the guard ends may be killed before its shell has even started on a loaded
    // machine: its arguments are checked where it got that far.
    QFile args(m_bin.filePath(QStringLiteral("ping.args")));
    if (sleepSeconds == 0 || args.exists()) {
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(args.readAll().trimmed()),
                 Utils::reachabilityCheck(QStringLiteral("127.0.0.2")).arguments.join(QLatin1Char(' ')));
    }
    if (reachable) {
        QVERIFY(preflight.isEmpty());
        QCOMPARE(DeviceManager::currentDevice(), remote);
        return;
    }
    QCOMPARE(preflight.count(), 1);
    QCOMPARE(preflight.first().at(1).toString(), QStringLiteral("The remote ETH IP address 127.0.0.2 is unreachable."));
    // The group of that address goes, except the device in use.
    QTRY_VERIFY(!DeviceManager::allDevices().contains(remote));
    QVERIFY(DeviceManager::allDevices().contains(current));
    QCOMPARE(DeviceManager::currentDevice(), current);
}

void tst_DeviceRuntimeProfileCoordinator::abortDuringPing()
{
    writePing(0, 5);
    auto *remote = new FakeDevice(0xbbbb00000000000bull, QStringLiteral("ETH"));
    remote->setManagedByScanner(false);
    remote->setEthEndpoint(QStringLiteral("127.0.0.3"), 5000);
    remote->setOpenState(true);
    DeviceManager::registerDevice(remote);
    QSignalSpy preflight(m_coordinator, &DeviceRuntimeProfileCoordinator::switchPreflightFailed);
    QSignalSpy progress(m_coordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged);
    QVERIFY(m_coordinator->requestSwitch(remote, nullptr));
    QVERIFY(m_coordinator->abortSwitch(nullptr));
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(1).first().toBool(), false);
    // A new request is taken at once and really pings; the killed ping reports nothing.
    writePing(1, 0);
    QVERIFY(m_coordinator->requestSwitch(remote, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(progress.count(), 4, 30000);
    QCOMPARE(preflight.count(), 1);
    QCOMPARE(preflight.first().at(1).toString(), QStringLiteral("The remote ETH IP address 127.0.0.3 is unreachable."));
}

QTEST_MAIN(tst_DeviceRuntimeProfileCoordinator)

#include "tst_deviceruntimeprofilecoordinator.moc"
