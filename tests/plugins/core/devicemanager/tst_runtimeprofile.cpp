#include "../fixtures/coreservicesfixture.h"
#include "../fixtures/recordingbusiness.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/runtimeprofile.h>

#include <extensionsystem/pluginmanager.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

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
    void readErrors_data();
    void readErrors();
    void failedWriteKeepsOldFile();
    void startupPath_data();
    void startupPath();

private:
    RuntimeProfileLoadHandlers recordingHandlers();
    QString filePath(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    std::unique_ptr<RecordingBusiness> m_alpha;
    std::unique_ptr<RecordingBusiness> m_beta;
    QStringList m_log;
    QStringList m_unselectable;
};

void tst_RuntimeProfile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    ExtensionSystem::PluginManager::setGlobalSettings(
        new QSettings(filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat));
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    m_alpha = std::make_unique<RecordingBusiness>(QStringLiteral("Alpha"));
    m_beta = std::make_unique<RecordingBusiness>(QStringLiteral("Beta"));
    BusinessManager::registerBusiness(m_alpha.get());
    BusinessManager::registerBusiness(m_beta.get());
    m_log.clear();
    m_unselectable.clear();
}

void tst_RuntimeProfile::cleanup()
{
    BusinessManager::unregisterBusiness(m_alpha.get());
    BusinessManager::unregisterBusiness(m_beta.get());
    m_alpha.reset();
    m_beta.reset();
    m_services.reset();
    ExtensionSystem::PluginManager::setGlobalSettings(nullptr);
    m_dir.reset();
}

RuntimeProfileLoadHandlers tst_RuntimeProfile::recordingHandlers()
{
    RuntimeProfileLoadHandlers handlers;
    handlers.activeBusiness = [] { return BusinessManager::activedBusiness(); };
    handlers.isBusinessSelectable = [this](IBusiness *b) { return !m_unselectable.contains(b->name()); };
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
    RuntimeProfileDeviceContext context{0xAB, 0x1234, QStringLiteral("ETH"), QStringLiteral("10.1.2.3"), 5001};
    const QJsonObject profile = captureRuntimeProfile(m_alpha.get(), nullptr, true, context);
    QCOMPARE(profile.value("formatVersion").toInt(), 4);
    QCOMPARE(profile.value("common").toObject(), CommonDeviceProfile::instance()->saveSettings());
    QCOMPARE(profile.value("bussiness").toObject(),
             QJsonObject({{"Alpha", QJsonObject({{"gain", 3}})}}));
    QCOMPARE(profile.value("activedBussiness").toString(), QStringLiteral("Alpha"));
    QCOMPARE(profile.value("currentWidgetBusiness").toString(), QStringLiteral("Freq Level Sweep"));
    QCOMPARE(profile.value("deviceContext").toObject(),
             QJsonObject({{"uidHigh", "000000AB"}, {"uidLow", "0000000000001234"}, {"transport", "ETH"},
                          {"ip", "10.1.2.3"}, {"port", 5001}}));

    const QJsonObject plain = captureRuntimeProfile(nullptr, m_beta.get(), false, RuntimeProfileDeviceContext());
    QVERIFY(!plain.contains("deviceContext"));
    QCOMPARE(plain.value("activedBussiness").toString(), QString());
    QCOMPARE(plain.value("currentWidgetBusiness").toString(), QStringLiteral("Beta"));
}

void tst_RuntimeProfile::roundTripRestoresBusinessesAndPage()
{
    m_beta->profile = {{QStringLiteral("rate"), 2.5}};
    const QString path = filePath(QStringLiteral("Profile.json"));
    QVERIFY(saveRuntimeProfileFile(path, m_beta.get(), m_alpha.get(), false));
    m_beta->profile.clear();
    m_alpha->setActive(true);

    QVERIFY(loadRuntimeProfileFile(path, recordingHandlers()));
    QCOMPARE(m_beta->profile.value(QStringLiteral("rate")).toDouble(), 2.5);
    QCOMPARE(m_log, QStringList({"deactivate:Alpha", "activate:Beta", "page:Alpha"}));
    QCOMPARE(BusinessManager::activedBusiness(), m_beta.get());
}

void tst_RuntimeProfile::versionOnlyResetsEverything()
{
    const QJsonObject defaults = CommonDeviceProfile::instance()->saveSettings();
    QJsonObject changed = defaults;
    changed.insert(QStringLiteral("Level"), -42.0);
    CommonDeviceProfile::instance()->restoreSettings(changed);
    QVERIFY(CommonDeviceProfile::instance()->saveSettings() != defaults);
    m_alpha->setActive(true);

    QVERIFY(restoreRuntimeProfile(QJsonObject{{"formatVersion", 4}}, recordingHandlers(), false));
    QCOMPARE(CommonDeviceProfile::instance()->saveSettings(), defaults);
    QCOMPARE(m_log, QStringList({"deactivate:Alpha", "default page"}));
    QVERIFY(!BusinessManager::activedBusiness());
    QCOMPARE(m_alpha->setProfileCount, 0);
}

void tst_RuntimeProfile::outsideInputGivesDefaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("members of wrong types")
        << QByteArray(R"({"common": "x", "bussiness": [1, 2], "activedBussiness": 7, "currentWidgetBusiness": {}})");
    QTest::newRow("business profile not an object") << QByteArray(R"({"bussiness": {"Alpha": 5, "Beta": null}})");
    QTest::newRow("unknown names")
        << QByteArray(R"({"bussiness": {"Nope": {}}, "activedBussiness": "Nope", "currentWidgetBusiness": "Nope"})");
    QTest::newRow("common of wrong member types")
        << QByteArray(R"({"common": {"Level": "loud", "RfPort": [1], "LoMode": {"a": 1}, "Center": 1e400}})");
}

void tst_RuntimeProfile::outsideInputGivesDefaults()
{
    QFETCH(QByteArray, json);
    const QJsonObject defaults = CommonDeviceProfile::instance()->saveSettings();
    QVERIFY(restoreRuntimeProfile(QJsonDocument::fromJson(json).object(), recordingHandlers(), false));
    QCOMPARE(m_alpha->setProfileCount, 0);
    QVERIFY(!BusinessManager::activedBusiness());
    QCOMPARE(CommonDeviceProfile::instance()->saveSettings().value("Level"), defaults.value("Level"));
}

void tst_RuntimeProfile::unselectableBusinessNotActivated()
{
    m_unselectable << QStringLiteral("Beta");
    const QJsonObject profile{{"activedBussiness", "Beta"}, {"currentWidgetBusiness", "Beta"}};
    QVERIFY(restoreRuntimeProfile(profile, recordingHandlers(), false));
    QCOMPARE(m_log, QStringList({"default page"}));

    // Without a selectability check everything may be activated; empty handlers are skipped.
    RuntimeProfileLoadHandlers handlers;
    handlers.setBusinessActive = [](IBusiness *b, bool on) { b->setActive(on); };
    QVERIFY(restoreRuntimeProfile(profile, handlers, false));
    QCOMPARE(BusinessManager::activedBusiness(), m_beta.get());
}

void tst_RuntimeProfile::readErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("not json") << QByteArray("{\"a\": ") << true;
    QTest::newRow("array") << QByteArray("[1, 2]") << true;
    QTest::newRow("too large") << QByteArray(kMaxRuntimeProfileFileBytes + 1, ' ') << true;
}

void tst_RuntimeProfile::readErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, create);
    const QString path = filePath(QStringLiteral("bad.json"));
    if (create) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QJsonObject profile{{"kept", 1}};
    QString error;
    QVERIFY(!readRuntimeProfileFile(path, &profile, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(profile, QJsonObject({{"kept", 1}}));
    QVERIFY(!loadRuntimeProfileFile(path, recordingHandlers()));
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
    QVERIFY(!writeRuntimeProfileFile(path, QJsonObject(), &error));
    QCOMPARE(error, QStringLiteral("Runtime profile path or content is empty."));

    // The disk fills half-way through the new content.
    QJsonObject big = old;
    big.insert(QStringLiteral("padding"), QString(4096, QLatin1Char('x')));
    rlimit saved;
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1024;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    const bool written = writeRuntimeProfileFile(path, big, &error);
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
    QTest::newRow("request YES") << QVariantMap{{"APP/StartupRuntimeProfileRestore", "YES"}} << "default" << true;
    QTest::newRow("request 2") << QVariantMap{{"APP/StartupRuntimeProfileRestore", "2"}} << "" << false;
    QTest::newRow("last") << QVariantMap{{"APP/StartSetting", "last"}} << "default" << false;
    QTest::newRow("user") << QVariantMap{{"APP/StartSetting", "User"}, {"APP/Path", "/tmp/mine.json"}} << "user"
                          << false;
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
    QTEST(startupRuntimeProfileRestoreRequested(), "requested");
    const QString path = startupRuntimeProfilePath();
    QCOMPARE(path, expected == "default" ? defaultRuntimeProfilePath()
                   : expected == "user"  ? QStringLiteral("/tmp/mine.json")
                                         : QString());

    requestStartupRuntimeProfileRestore();
    QVERIFY(startupRuntimeProfileRestoreRequested());
    clearStartupRuntimeProfileRestoreRequest();
    QCOMPARE(settings->value("APP/StartupRuntimeProfileRestore").toBool(), false);
}

QTEST_MAIN(tst_RuntimeProfile)

#include "tst_runtimeprofile.moc"
