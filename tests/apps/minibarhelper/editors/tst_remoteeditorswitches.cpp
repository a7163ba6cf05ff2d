// Every on/off control of every editor Core offers the helper, toggled as the user
// toggles it: the request travels over Core's local socket, Core takes it, and the
// next snapshot carries the new value, so the control stays where the user put it.

#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "minibarhelperfixture.h"
#include "snapshotfeed.h"

#include <brisal/brisalplugin.h>
#include <corvane/plugin/corvaneplugin.h>
#include <vyrn/plugin/vyrnplugin.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/switchbutton.h>
#include <core/devicemanager/devicemanager.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/shell/mainwindow.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/guicontext.h>

#include <minibarclient.h>
#include <remotemodeditorhost.h>

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Core::Internal::MainWindow;
using Core::Internal::MinibarHelperController;
using namespace MinibarHelperProtocol;

namespace {

QString kindOf(const QJsonObject &entry)
{
    return resolveEditorKind(entry.value(Key::EditorKind).toString(), entry.value(Key::Name).toString());
}

// The business entry of a snapshot by its editor kind; empty when it lists none.
QJsonObject entryOf(const QJsonObject &snapshot, const QString &kind)
{
    return EditorTest::businessEntry(snapshot, [&kind](const QJsonObject &entry) { return kindOf(entry) == kind; });
}

void feed(RemoteModEditorHost &host, const QJsonObject &snapshot, const QString &kind)
{
    EditorTest::feed(host, snapshot, entryOf(snapshot, kind));
}

// The on/off controls the user can reach in an editor, by object name; the enable
// switch is the business's activation, not a setting.
QStringList onOffControls(const QWidget *editor)
{
    QStringList names;
    for (const QAbstractButton *button : editor->findChildren<QAbstractButton *>()) {
        const bool onOff = qobject_cast<const SwitchButton *>(button) || qobject_cast<const QCheckBox *>(button);
        if (onOff && button->objectName() != QLatin1String("enabled") && button->isVisibleTo(editor)
            && button->isEnabled())
            names << button->objectName();
    }
    names.sort();
    return names;
}

bool isOn(const QAbstractButton *control)
{
    if (const auto *switchButton = qobject_cast<const SwitchButton *>(control))
        return switchButton->status();
    return control->isChecked();
}

void toggle(QAbstractButton *control)
{
    if (auto *switchButton = qobject_cast<SwitchButton *>(control))
        switchButton->trigger(!switchButton->status());
    else
        control->click();
}

// What an editor freshly built from the snapshot shows for the control.
bool shownBy(const QJsonObject &snapshot, const QString &kind, const QString &control)
{
    RemoteModEditorHost host;
    feed(host, snapshot, kind);
    const auto *button = host.findChild<QAbstractButton *>(control);
    return button && isOn(button);
}

// The on/off controls of every kind, each as "kind/object name".
const QStringList &expectedControls()
{
    static const QStringList controls = {
        QStringLiteral("brisal/btnAutoScale"),
        QStringLiteral("digital/defaultTrimDownload"),
        QStringLiteral("ofdm/btnNullDC"),
        QStringLiteral("ofdm/btnWindowed"),
    };
    return controls;
}

} // namespace

class tst_RemoteEditorSwitches : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyControlIsCovered();
    void toggleReachesCore_data();
    void toggleReachesCore();

private:
    QJsonObject latestSnapshot() const { return m_snapshots->last().at(0).toJsonObject(); }

    QTemporaryDir m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    std::unique_ptr<Vyrn::Plugin> m_vyrn;
    std::unique_ptr<CorvanePlugin> m_corvane;
    std::unique_ptr<BrisalPlugin> m_brisal;
    std::unique_ptr<MainWindow> m_window;
    CoreTest::FakeHelperProgram m_fakeHelper;
    std::unique_ptr<MinibarClient> m_client;
    std::unique_ptr<QSignalSpy> m_snapshots;
};

void tst_RemoteEditorSwitches::initTestCase()
{
    QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
    ExtensionSystem::PluginManager::setSettings(
        new QSettings(m_dir.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
    Core::DeviceManager::setStartupAutoSelectSuppressed(true, false);
    qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    m_services->services()->start();
    // The businesses of the running application, as its plugins register them.
    m_vyrn = std::make_unique<Vyrn::Plugin>();
    m_corvane = std::make_unique<CorvanePlugin>();
    m_brisal = std::make_unique<BrisalPlugin>();
    QVERIFY(m_vyrn->initialize(QString(), nullptr));
    QVERIFY(m_corvane->initialize(QString(), nullptr));
    QVERIFY(m_brisal->initialize(QString(), nullptr));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // Core takes setting changes only while an instrument is open; this one is not the
    // USB scanner's to drop.
    auto *device = new CoreTest::FakeDevice(7);
    device->setPlayableCapabilities();
    device->setManagedByScanner(false);
    QVERIFY(CoreTest::makeCurrentDevice(device));
    Core::DeviceManager::stopStatusUpdates();

    MinibarHelperController *controller = m_window->minibarController();
    m_fakeHelper.attach(controller);
    m_window->requestShowRemoteMiniBar();
    const HelperLaunchOptions options = m_fakeHelper.takeLaunch();
    QVERIFY(options.isValid());
    m_client = std::make_unique<MinibarClient>();
    m_snapshots = std::make_unique<QSignalSpy>(m_client.get(), &MinibarClient::snapshotReceived);
    QVERIFY(m_client->connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs));
    QVERIFY(m_client->sendAuth(options.token) && m_client->sendReady());
    QTRY_COMPARE(controller->state(), MinibarHelperController::Visible);
    QTRY_VERIFY(!m_snapshots->isEmpty());
}

void tst_RemoteEditorSwitches::cleanupTestCase()
{
    if (m_window)
        m_window->minibarController()->shutdown();
    m_snapshots.reset();
    m_client.reset();
    // As the host ends the application: the plugins go, with their businesses and pages,
    // before Core's window.
    for (ExtensionSystem::IPlugin *plugin :
         std::initializer_list<ExtensionSystem::IPlugin *>{m_brisal.get(), m_corvane.get(), m_vyrn.get()}) {
        if (plugin)
            plugin->aboutToShutdown();
    }
    m_brisal.reset();
    m_corvane.reset();
    m_vyrn.reset();
    m_window.reset();
    m_services.reset();
    Utils::GUIContext::instance()->setPopupPromptsSuppressed(false);
    ExtensionSystem::PluginManager::setSettings(nullptr);
    QCOMPARE(m_fakeHelper.failures(), QStringList());
}

// The table below holds every on/off control of every editor Core offers.
void tst_RemoteEditorSwitches::everyControlIsCovered()
{
    const QJsonArray businesses = latestSnapshot().value(Key::Mod).toObject().value(Key::Businesses).toArray();
    QStringList kinds;
    QStringList found;
    for (const QJsonValue &value : businesses) {
        const QString kind = kindOf(value.toObject());
        kinds << kind;
        RemoteModEditorHost host;
        feed(host, latestSnapshot(), kind);
        QVERIFY2(host.editor(), qPrintable(kind));
        for (const QString &name : onOffControls(host.editor()))
            found << kind + QLatin1Char('/') + name;
    }
    for (const char *kind : {"am", "fm", "pm", "pulse", "digital-ramp", "awgn", "multitone", "digital", "dsss",
                             "ofdm", "brisal"})
        QVERIFY2(kinds.contains(QLatin1String(kind)), kind);
    found.sort();
    QCOMPARE(found, expectedControls());
}

void tst_RemoteEditorSwitches::toggleReachesCore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("control");
    for (const QString &entry : expectedControls()) {
        const QStringList parts = entry.split(QLatin1Char('/'));
        QTest::newRow(qPrintable(entry)) << parts.at(0) << parts.at(1);
    }
}

void tst_RemoteEditorSwitches::toggleReachesCore()
{
    QFETCH(QString, kind);
    QFETCH(QString, control);

    RemoteModEditorHost host;
    connect(&host, &RemoteModEditorHost::changeRequested, m_client.get(), &MinibarClient::requestMod);
    connect(m_client.get(), &MinibarClient::snapshotReceived, &host,
            [&host, kind](const QJsonObject &snapshot) { feed(host, snapshot, kind); });
    feed(host, latestSnapshot(), kind);
    auto *button = host.findChild<QAbstractButton *>(control);
    QVERIFY(button);
    const QJsonObject before = entryOf(latestSnapshot(), kind);

    // Both ways: each change is taken by Core, whose next snapshot holds it, and the
    // control keeps it rather than snapping back.
    for (int round = 0; round < 2; ++round) {
        const bool wanted = !isOn(button);
        QSignalSpy finished(m_client.get(), &MinibarClient::requestFinished);
        QSignalSpy errors(m_client.get(), &MinibarClient::requestError);
        toggle(button);
        QTRY_VERIFY(!finished.isEmpty() || !errors.isEmpty());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.isEmpty() ? QString() : errors.first().at(2).toString()));
        QTRY_COMPARE(shownBy(latestSnapshot(), kind, control), wanted);
        QCOMPARE(isOn(button), wanted);
    }
    QCOMPARE(entryOf(latestSnapshot(), kind).value(Key::Profile), before.value(Key::Profile));
}

QTEST_MAIN(tst_RemoteEditorSwitches)
#include "tst_remoteeditorswitches.moc"
