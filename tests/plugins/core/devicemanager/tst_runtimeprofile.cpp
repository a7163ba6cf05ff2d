/*
 * Checks how a runtime profile, one JSON object, is captured from the running program, written to
 * a file, read back and applied. Saving collects the common device settings, the businesses'
 * profiles, the sweep panel and the page on show; restoring puts them back and does its switching
 * through RuntimeProfileLoadHandlers. The handlers used here write to m_log, so a test can compare
 * the order of the switches as well as the result. init() builds settings, services, panel and two
 * businesses afresh, and cleanup() takes them down again.
 */
#include "../fixtures/coreservicesfixture.h"
#include "../fixtures/fakedevice.h"
#include "../fixtures/recordingbusiness.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/runtimeprofile.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/mscantableservice.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>

#include <extensionsystem/pluginmanager.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace Core;
using namespace Core::Internal;
using CoreTest::RecordingBusiness;

class tst_RuntimeProfile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void captureFillsEveryMember();
    void roundTripRestoresBusinessesAndPage();
    void versionOnlyResetsEverything();
    void outsideInputGivesDefaults_data();
    void outsideInputGivesDefaults();
    void unselectableBusinessNotActivated();
    void listSweepWithoutListModeLeavesSweepingOff_data();
    void listSweepWithoutListModeLeavesSweepingOff();
    void legacyAnalogSweepAmongBusinesses();
    void readErrors_data();
    void readErrors();
    void failedWriteKeepsOldFile();
    void startupPath_data();
    void startupPath();

private:
    RuntimeProfileLoadHandlers recordingHandlers();
    QString filePath(const QString &name) const { return m_dir->filePath(name); }
    static double propertyValue(const char *name);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    std::unique_ptr<Sweep::StepSweepPanel> m_panel;
    std::unique_ptr<RecordingBusiness> m_alpha;
    std::unique_ptr<RecordingBusiness> m_beta;
    // Switches and page changes in the order the handlers were called. Tests compare the whole
    // list, so an extra or swapped call fails as well.
    QStringList m_log;
    // Names that the isBusinessSelectable handler turns down; init() empties it, which lets both
    // businesses be activated.
    QStringList m_unselectable;
};

void tst_RuntimeProfile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Installed before the services are built, so that settings read while they start come from
    // this test's empty file. The folder has to exist first, since the file lives in it.
    ExtensionSystem::PluginManager::setGlobalSettings(
        new QSettings(filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat));
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    m_panel = std::make_unique<Sweep::StepSweepPanel>();
    m_alpha = std::make_unique<RecordingBusiness>(QStringLiteral("Alpha"));
    m_beta = std::make_unique<RecordingBusiness>(QStringLiteral("Beta"));
    // The manager is given plain pointers and the unique_ptrs keep the ownership, so cleanup() has
    // to unregister both before it resets them.
    BusinessManager::registerBusiness(m_alpha.get());
    BusinessManager::registerBusiness(m_beta.get());
    m_log.clear();
    m_unselectable.clear();
}

void tst_RuntimeProfile::cleanup()
{
    // Unregistered while still alive; resetting first would leave the manager with pointers to
    // deleted objects.
    BusinessManager::unregisterBusiness(m_alpha.get());
    BusinessManager::unregisterBusiness(m_beta.get());
    m_alpha.reset();
    m_beta.reset();
    m_panel.reset();
    m_services.reset();
    // Taken out before the folder goes, since a QSettings object can still write to its file while
    // it is being destroyed.
    ExtensionSystem::PluginManager::setGlobalSettings(nullptr);
    m_dir.reset();
}

// The handlers capture this and look at m_unselectable when they are called, so a test may fill
// that list at any time before the restore. They must not outlive the test object.
RuntimeProfileLoadHandlers tst_RuntimeProfile::recordingHandlers()
{
    RuntimeProfileLoadHandlers handlers;
    handlers.activeBusiness = [] { return BusinessManager::activedBusiness(); };
    handlers.isBusinessSelectable = [this](IBusiness *b) { return !m_unselectable.contains(b->name()); };
    // Logs the switch and then really makes it, so BusinessManager::activedBusiness() follows and
    // can be checked beside the log.
    handlers.setBusinessActive = [this](IBusiness *b, bool on) {
        m_log << QStringLiteral("%1:%2").arg(on ? "activate" : "deactivate", b->name());
        b->setActive(on);
    };
    handlers.showBusinessPage = [this](IBusiness *b) { m_log << QStringLiteral("page:") + b->name(); };
    handlers.showSweepPage = [this] { m_log << QStringLiteral("sweep page"); };
    handlers.showDefaultPage = [this] { m_log << QStringLiteral("default page"); };
    return handlers;
}

void tst_RuntimeProfile::captureFillsEveryMember()
{
    m_alpha->profile = {{QStringLiteral("gain"), 3}};
    // Gives the panel known values, which the checks below name: a StartFreq of 1e9, SweepType 0
    // and a list that starts at 1.
    m_panel->resetToDefault();
    RuntimeProfileDeviceContext context{0xAB, 0x1234, QStringLiteral("ETH"), QStringLiteral("10.1.2.3"), 5001};
    // Alpha is the active business. No page business is passed and the flag is true, so the
    // current page is recorded as the sweep page, "Freq Level Sweep".
    const QJsonObject profile = captureRuntimeProfile(m_panel.get(), m_alpha.get(), nullptr, true, context);
    QCOMPARE(profile.value("formatVersion").toInt(), 4);
    QCOMPARE(profile.value("common").toObject(), CommonDeviceProfile::instance()->saveSettings());
    // A business's name is the key and its profile the value. Beta is registered too, yet gets no
    // entry here.
    QCOMPARE(profile.value("bussiness").toObject(),
             QJsonObject({{"Alpha", QJsonObject({{"gain", 3}})}}));
    QCOMPARE(profile.value("activedBussiness").toString(), QStringLiteral("Alpha"));
    QCOMPARE(profile.value("currentWidgetBusiness").toString(), QStringLiteral("Freq Level Sweep"));
    const QJsonObject sweep = profile.value("sweep").toObject();
    QCOMPARE(sweep.value("analog").toObject().value("StartFreq").toDouble(), 1e9);
    QCOMPARE(sweep.value("analog").toObject().value("SweepType").toInt(), 0);
    QCOMPARE(sweep.value("list").toObject().value("RangeFrom").toInt(), 1);
    QVERIFY(sweep.value("list").toObject().value("FreqList").isArray());
    // Compared as a QJsonValue because toBool() would give false for a missing member too; an
    // undefined value does not equal false.
    QCOMPARE(sweep.value("enabled"), QJsonValue(false));
    // The two halves of the UID become hexadecimal text of fixed width: 0xAB fills eight digits as
    // 000000AB, and 0x1234 fills sixteen.
    QCOMPARE(profile.value("deviceContext").toObject(),
             QJsonObject({{"uidHigh", "000000AB"}, {"uidLow", "0000000000001234"}, {"transport", "ETH"},
                          {"ip", "10.1.2.3"}, {"port", 5001}}));

    // The counterpart with nothing to record: a null panel leaves out "sweep", a default context
    // leaves out "deviceContext", and a null active business is saved as an empty name. The page
    // name now comes from the business passed as third argument.
    const QJsonObject plain = captureRuntimeProfile(nullptr, nullptr, m_beta.get(), false, RuntimeProfileDeviceContext());
    QVERIFY(!plain.contains("deviceContext"));
    QVERIFY(!plain.contains("sweep"));
    QCOMPARE(plain.value("activedBussiness").toString(), QString());
    QCOMPARE(plain.value("currentWidgetBusiness").toString(), QStringLiteral("Beta"));
}

void tst_RuntimeProfile::roundTripRestoresBusinessesAndPage()
{
    // Beta will be the active business while Alpha's page is on show, so a mix-up of the two names
    // in the file would be noticed.
    m_beta->profile = {{QStringLiteral("rate"), 2.5}};
    m_panel->restoreAnalogProfile({{"StartFreq", 1.5e9}, {"SweepType", 1}});
    m_panel->setBtnEnabledChecked(true);
    MScanDraftSnapshot draft;
    draft.frequencies = {1e9, 2e9};
    draft.levels = {-10, -11};
    draft.dwellTimes = {0.01, 0.02};
    draft.rangeStop = 1;
    QVERIFY(MScanTableService::instance()->replaceDraft(draft));
    const QString path = filePath(QStringLiteral("Profile.json"));
    QVERIFY(saveRuntimeProfileFile(path, m_panel.get(), m_beta.get(), m_alpha.get(), false));
    // Moves Beta's profile, the panel and the sweep switch away from what was saved; the checks
    // after loading can then pass only through the file.
    m_beta->profile.clear();
    m_panel->resetToDefault();
    m_panel->setBtnEnabledChecked(false);
    // Makes a switch necessary: the load has to turn Alpha off before it turns Beta on.
    m_alpha->setActive(true);

    QVERIFY(loadRuntimeProfileFile(path, m_panel.get(), recordingHandlers()));
    QCOMPARE(m_beta->profile.value(QStringLiteral("rate")).toDouble(), 2.5);
    // The page is shown last, when the businesses have already been switched.
    QCOMPARE(m_log, QStringList({"deactivate:Alpha", "activate:Beta", "page:Alpha"}));
    QCOMPARE(BusinessManager::activedBusiness(), m_beta.get());
    QCOMPARE(propertyValue("StepSweep_StartFreq"), 1.5e9);
    QCOMPARE(propertyValue("StepSweep_SweepType"), 1.0);
    QVERIFY(m_panel->isBtnEnabledChecked());
    QVERIFY(MScanTableService::instance()->draft().sameContent(draft));
}

// Asks the property system and not the panel, which proves that the restored value was published.
// The property must exist, as the pointer is used at once. Everything comes back as a double, so
// SweepType 1 is compared with 1.0.
double tst_RuntimeProfile::propertyValue(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toDouble();
}

void tst_RuntimeProfile::versionOnlyResetsEverything()
{
    const QJsonObject defaults = CommonDeviceProfile::instance()->saveSettings();
    QJsonObject changed = defaults;
    changed.insert(QStringLiteral("Level"), -42.0);
    CommonDeviceProfile::instance()->restoreSettings(changed);
    // Guards the comparison after the restore, which would prove nothing if the changed level had
    // not been taken.
    QVERIFY(CommonDeviceProfile::instance()->saveSettings() != defaults);
    m_alpha->setActive(true);
    m_panel->restoreAnalogProfile({{"StopFreq", 5e9}});
    m_panel->setBtnEnabledChecked(true);
    QVERIFY(MScanTableService::instance()->replaceFrequencies({1e9}));

    // The profile holds its version and nothing else. A missing member means "back to the default"
    // and not "leave as it is".
    QVERIFY(restoreRuntimeProfile(QJsonObject{{"formatVersion", 4}}, m_panel.get(), recordingHandlers(), false));
    QCOMPARE(CommonDeviceProfile::instance()->saveSettings(), defaults);
    QCOMPARE(m_log, QStringList({"deactivate:Alpha", "default page"}));
    QVERIFY(!BusinessManager::activedBusiness());
    // Alpha was switched off, but without an entry of its own it is not handed a profile, not even
    // an empty one.
    QCOMPARE(m_alpha->setProfileCount, 0);
    QCOMPARE(propertyValue("StepSweep_StopFreq"), 2e9);
    QVERIFY(!m_panel->isBtnEnabledChecked()); // the reset switched the sweep off; no "sweep" keeps it off
    QVERIFY(MScanTableService::instance()->draft().frequencies.isEmpty());
}

void tst_RuntimeProfile::outsideInputGivesDefaults_data()
{
    // Each row is an outside file with members of a wrong type or with names that nobody
    // registered; the test expects the same defaults from all of them.
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("members of wrong types")
        << QByteArray(R"({"common": "x", "bussiness": [1, 2], "activedBussiness": 7, "currentWidgetBusiness": {}})");
    QTest::newRow("business profile not an object") << QByteArray(R"({"bussiness": {"Alpha": 5, "Beta": null}})");
    QTest::newRow("unknown names")
        << QByteArray(R"({"bussiness": {"Nope": {}}, "activedBussiness": "Nope", "currentWidgetBusiness": "Nope"})");
    // SweepType 9 has to end as 0. RangeFrom is the smallest 32-bit int, from which not even one
    // could be subtracted without overflow.
    QTest::newRow("sweep of wrong types")
        << QByteArray(R"({"sweep": {"analog": {"StartFreq": "x", "SweepType": 9}, "list": {"FreqList": "abc",
                                   "PowerList": [1, "a"], "RangeFrom": -2147483648}, "enabled": "yes"}})");
    // Spoils both places an analog sweep can come from: the "sweep" member and an entry named
    // after the sweep page among the businesses.
    QTest::newRow("sweep not an object") << QByteArray(R"({"sweep": [1], "bussiness": {"Freq Level Sweep": 3}})");
    // 1e400 lies beyond the largest double, which is about 1.8e308.
    QTest::newRow("common of wrong member types")
        << QByteArray(R"({"common": {"Level": "loud", "RfPort": [1], "LoMode": {"a": 1}, "Center": 1e400}})");
}

void tst_RuntimeProfile::outsideInputGivesDefaults()
{
    QFETCH(QByteArray, json);
    const QJsonObject defaults = CommonDeviceProfile::instance()->saveSettings();
    // Returns true all the same: a member of the wrong type counts as absent and does not make the
    // restore fail.
    QVERIFY(restoreRuntimeProfile(QJsonDocument::fromJson(json).object(), m_panel.get(), recordingHandlers(), false));
    // An entry such as "Alpha": 5 must not reach the business, neither as it is nor turned into an
    // empty object.
    QCOMPARE(m_alpha->setProfileCount, 0);
    QVERIFY(!BusinessManager::activedBusiness());
    QCOMPARE(CommonDeviceProfile::instance()->saveSettings().value("Level"), defaults.value("Level"));
    QCOMPARE(m_panel->analogProfileMap().value("StartFreq").toDouble(), 1e9);
    QCOMPARE(m_panel->analogProfileMap().value("SweepType").toInt(), 0);
    QVERIFY(!m_panel->isBtnEnabledChecked());
    QVERIFY(MScanTableService::instance()->draft().frequencies.isEmpty());
}

void tst_RuntimeProfile::listSweepWithoutListModeLeavesSweepingOff_data()
{
    QTest::addColumn<bool>("deviceOffersLists");
    QTest::newRow("device without list sweeps") << false;
    QTest::newRow("device with list sweeps") << true;
}

void tst_RuntimeProfile::listSweepWithoutListModeLeavesSweepingOff()
{
    QFETCH(bool, deviceOffersLists);
    auto *device = new CoreTest::FakeDevice(0x42);
    // Starts from the fake's own capabilities and changes what the test needs, so that list mode
    // is the one difference between the two rows.
    DeviceCapabilities caps = device->capabilities();
    caps.valid = true;
    caps.carrier.available = true;
    caps.carrier.supportsListMode = deviceOffersLists;
    device->setCapabilities(caps);
    QVERIFY(CoreTest::makeCurrentDevice(device));
    // The sweep switch depends on what the current device offers, so the restore has to wait until
    // the manager reports the device as open.
    QTRY_VERIFY(DeviceManager::currentDeviceCapabilities().open);

    const QJsonObject profile = QJsonDocument::fromJson(R"({"sweep": {"analog": {"SweepType": 2, "StartFreq": 3e9},
                                                             "enabled": true}})").object();
    QVERIFY(restoreRuntimeProfile(profile, m_panel.get(), recordingHandlers(), false));
    // The settings come back in both rows; what depends on the device is the switch. The file says
    // "enabled": true, yet without list mode the button stays off.
    QCOMPARE(propertyValue("StepSweep_SweepType"), 2.0);
    QCOMPARE(propertyValue("StepSweep_StartFreq"), 3e9);
    QCOMPARE(m_panel->isBtnEnabledChecked(), deviceOffersLists);
}

// The analog sweep is also accepted as an entry of "bussiness" under the sweep page's name.
// StopLevel then goes to the panel, while Alpha's entry beside it still reaches Alpha.
void tst_RuntimeProfile::legacyAnalogSweepAmongBusinesses()
{
    const QJsonObject profile = QJsonDocument::fromJson(R"({"bussiness": {"Freq Level Sweep": {"StopLevel": -5},
                                                                          "Alpha": {"x": 1}}})").object();
    QVERIFY(restoreRuntimeProfile(profile, m_panel.get(), recordingHandlers(), false));
    QCOMPARE(propertyValue("StepSweep_StopLevel"), -5.0);
    QCOMPARE(m_alpha->profile.value("x").toInt(), 1);
}

void tst_RuntimeProfile::unselectableBusinessNotActivated()
{
    m_unselectable << QStringLiteral("Beta");
    const QJsonObject profile{{"activedBussiness", "Beta"}, {"currentWidgetBusiness", "Beta"}};
    QVERIFY(restoreRuntimeProfile(profile, m_panel.get(), recordingHandlers(), false));
    // Beta is named as active and as current page, but is neither activated nor shown; the default
    // page takes its place. Nothing was active before, so no "deactivate" is logged.
    QCOMPARE(m_log, QStringList({"default page"}));

    // Without a selectability check everything may be activated; empty handlers are skipped.
    RuntimeProfileLoadHandlers handlers;
    handlers.setBusinessActive = [](IBusiness *b, bool on) { b->setActive(on); };
    // The panel may be null as well; the businesses are restored without it.
    QVERIFY(restoreRuntimeProfile(profile, nullptr, handlers, false));
    QCOMPARE(BusinessManager::activedBusiness(), m_beta.get());
}

void tst_RuntimeProfile::readErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    // Separate from the content, because an empty byte array could also stand for an existing file
    // of no length.
    QTest::addColumn<bool>("create");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("not json") << QByteArray("{\"a\": ") << true;
    QTest::newRow("array") << QByteArray("[1, 2]") << true;
    // One byte over, the smallest size that breaks the limit.
    QTest::newRow("too large") << QByteArray(kMaxRuntimeProfileFileBytes + 1, ' ') << true;
}

void tst_RuntimeProfile::readErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, create);
    const QString path = filePath(QStringLiteral("bad.json"));
    // The file is closed at the end of this block, so its content is on disk before it is read.
    if (create) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A marker: a read that fails must leave the caller's object as it was.
    QJsonObject profile{{"kept", 1}};
    QString error;
    QVERIFY(!readRuntimeProfileFile(path, &profile, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(profile, QJsonObject({{"kept", 1}}));
    QVERIFY(!loadRuntimeProfileFile(path, m_panel.get(), recordingHandlers()));
    // The load gives up before it calls any handler, so a bad file does not leave the program half
    // switched.
    QVERIFY(m_log.isEmpty());

    QVERIFY(!readRuntimeProfileFile(QString(), &profile, &error));
    QCOMPARE(error, QStringLiteral("Runtime profile path is empty."));
}

void tst_RuntimeProfile::failedWriteKeepsOldFile()
{
    const QString path = filePath(QStringLiteral("Profile.json"));
    const QJsonObject old{{"formatVersion", 4}};
    QVERIFY(writeRuntimeProfileFile(path, old));
    QString error;
    // An empty object is refused as content; the file written above has to survive this call too.
    QVERIFY(!writeRuntimeProfileFile(path, QJsonObject(), &error));
    QCOMPARE(error, QStringLiteral("Runtime profile path or content is empty."));

    // The disk fills half-way through the new content.
    QJsonObject big = old;
    // 4096 characters against the limit of 1024 bytes set below: the write is bound to stop part
    // of the way.
    big.insert(QStringLiteral("padding"), QString(4096, QLatin1Char('x')));
    rlimit saved;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // SIGXFSZ ends a process by default when it writes past the limit. With the signal ignored,
    // the write reports an error instead, and that error is what the test is after.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    limited.rlim_cur = 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const bool written = writeRuntimeProfileFile(path, big, &error);
    // Limit and handler are put back before the first check. QVERIFY returns on failure, and the
    // limit would then hold for the whole process, including what it writes about its results.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
    QJsonObject read;
    QVERIFY(readRuntimeProfileFile(path, &read));
    QCOMPARE(read, old);
    // No temporary file left behind.
    QCOMPARE(QDir(m_dir->path()).entryList({"Profile.json*"}, QDir::Files | QDir::Hidden),
             QStringList({"Profile.json"}));
}

void tst_RuntimeProfile::startupPath_data()
{
    QTest::addColumn<QVariantMap>("keys");
    QTest::addColumn<QString>("expected"); // "default", "user" or ""
    QTest::addColumn<bool>("requested");

    QTest::newRow("nothing") << QVariantMap() << "" << false;
    // An explicit request leads to the default profile even though no start setting is present.
    QTest::newRow("request YES") << QVariantMap{{"APP/StartupRuntimeProfileRestore", "YES"}} << "default" << true;
    // Of the request values tried here, "2" does not count as yes.
    QTest::newRow("request 2") << QVariantMap{{"APP/StartupRuntimeProfileRestore", "2"}} << "" << false;
    QTest::newRow("last") << QVariantMap{{"APP/StartSetting", "last"}} << "default" << false;
    QTest::newRow("user") << QVariantMap{{"APP/StartSetting", "User"}, {"APP/Path", "/tmp/mine.json"}} << "user"
                          << false;
    // With the reboot key set, the default profile goes before the user's own file, although the
    // other two keys are those of the row above.
    QTest::newRow("user after reboot")
        << QVariantMap{{"APP/StartSetting", "User"}, {"APP/Path", "/tmp/mine.json"}, {"APP/Reboot", "true"}}
        << "default" << false;
}

void tst_RuntimeProfile::startupPath()
{
    QFETCH(QVariantMap, keys);
    QFETCH(QString, expected);
    QSettings *settings = ExtensionSystem::PluginManager::globalSettings();
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
        settings->setValue(it.key(), it.value());
    // QTEST compares with the "requested" column of the current row.
    QTEST(startupRuntimeProfileRestoreRequested(), "requested");
    const QString path = startupRuntimeProfilePath();
    QCOMPARE(path, expected == "default" ? defaultRuntimeProfilePath()
                   : expected == "user"  ? QStringLiteral("/tmp/mine.json")
                                         : QString());

    // Runs after the row's own checks because it overwrites the request key. The last comparison
    // holds whether clearing stores a false value or removes the key.
    requestStartupRuntimeProfileRestore();
    QVERIFY(startupRuntimeProfileRestoreRequested());
    clearStartupRuntimeProfileRestoreRequest();
    QCOMPARE(settings->value("APP/StartupRuntimeProfileRestore").toBool(), false);
}

QTEST_MAIN(tst_RuntimeProfile)

#include "tst_runtimeprofile.moc"
