// The helper's AM editor against the running application: an edit of the rate in
// the editor travels as a MOD request over Core's local socket, changes the AM
// business's rate, and the regenerated waveform reaches the emulated instrument.

#include "amwaveform.h"
#include "coreservicesfixture.h"
#include "minibarhelperfixture.h"
#include "snapshotfeed.h"
#include "vyrnrig.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/modulation/am/ammodulator.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/labelbutton.h>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/minibar/minibarhelpercontroller.h>
#include <core/shell/mainwindow.h>
#include <core/txpipeline/txsessionservice.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/guicontext.h>
#include <utils/unitformat.h>

#include <minibarclient.h>
#include <remotemodeditorhost.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Core;
using Core::Internal::MainWindow;
using Core::Internal::MinibarHelperController;
using Core::Internal::TxSessionService;
using CoreTest::userSets;
using namespace MinibarHelperProtocol;

namespace {

// Picks the entry whose name equals the given one. If no business matches, businessEntry returns
// an empty object and the host is fed empty strings and objects, so editor() is checked right
// after the first feed.
void feed(RemoteModEditorHost &host, const QJsonObject &snapshot, const QString &name)
{
    EditorTest::feed(host, snapshot, EditorTest::businessEntry(snapshot, [&name](const QJsonObject &entry) {
                         return entry.value(Key::Name).toString() == name;
                     }));
}

} // namespace

class tst_RemoteEditorEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }
    void amRateEditReachesTheInstrument();

private:
    // Holds the user.ini made for this run, so the test keeps its settings apart from the user's
    // own.
    QTemporaryDir m_dir;
    // A member rather than a local, so it outlives the window whose controller it is attached to.
    CoreTest::FakeHelperProgram m_fakeHelper;
};

void tst_RemoteEditorEndToEnd::amRateEditReachesTheInstrument()
{
    ExtensionSystem::PluginManager::setSettings(
        new QSettings(m_dir.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
    EmulatedInstrument instrument;
    auto services = std::make_unique<CoreTest::CoreServicesFixture>();
    services->services()->start();
    Vyrn::Properties::registerAm();
    auto am = std::make_unique<VYRN::AmModulation>();
    BusinessManager::registerBusiness(am.get());
    TxSessionService *session = TxSessionService::instance();
    session->setSelectedBusiness(am.get());
    // Wired by hand here: this connection takes a change of the business's output to the session,
    // which then has a new waveform to play.
    connect(am.get(), &IBusiness::providerExecutionContextChanged, session, &TxSessionService::followChange);
    {
        MainWindow window;
        window.show();

        auto *device = new TestDevice;
        QVERIFY(device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500));
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        QVERIFY(switchTo(device));
        DeviceManager::stopStatusUpdates();
        // True once a request has been applied through fixed playback with its payload ready. It
        // can still hold for the previous request just after an edit, so a wait for new output
        // needs a further condition.
        const auto playing = [session] {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady;
        };
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), 10000);
        const VYRN::AmModulator *modulator = am->modulator();
        // The expected samples are computed from the modulator and kept, both to check the first
        // upload and to prove later that the instrument's content changed.
        const std::vector<uint8_t> first = amWaveform(modulator);
        QVERIFY(instrument.emu.core.waveform(0) == first);

        // The helper, played in-process: its client and the editor host of the MOD popup.
        MinibarHelperController *controller = window.minibarController();
        // Attached before the mini bar is requested, so that takeLaunch() can return the server
        // name and token of that launch.
        m_fakeHelper.attach(controller);
        window.requestShowRemoteMiniBar();
        const HelperLaunchOptions options = m_fakeHelper.takeLaunch();
        QVERIFY(options.isValid());
        MinibarClient client;
        // The spy exists before the connection is opened, so a snapshot sent right after the
        // handshake is recorded.
        QSignalSpy snapshots(&client, &MinibarClient::snapshotReceived);
        QVERIFY(client.connectToServer(options.serverName, CoreTest::FakeHelperProgram::WaitMs));
        QVERIFY(client.sendAuth(options.token) && client.sendReady());
        QTRY_COMPARE(controller->state(), MinibarHelperController::Visible);
        QTRY_VERIFY(!snapshots.isEmpty());

        RemoteModEditorHost host;
        connect(&host, &RemoteModEditorHost::changeRequested, &client, &MinibarClient::requestMod);
        // Closes the loop: an edit leaves through requestMod, and the snapshot that follows comes
        // back into the same host.
        connect(&client, &MinibarClient::snapshotReceived, &host,
                [&host](const QJsonObject &snapshot) { feed(host, snapshot, QStringLiteral("AM")); });
        // The first snapshot arrived before the connection above was made, so it is fed by hand;
        // otherwise the host would have no editor yet.
        feed(host, snapshots.last().at(0).toJsonObject(), QStringLiteral("AM"));
        QVERIFY(host.editor());
        QCOMPARE(host.editorKind(), QStringLiteral("am"));
        auto *rate = host.findChild<LabelButton *>(QStringLiteral("btnRate"));
        const double before = PropertySystem::PropertyManager::instance()->getProperty("Am_Rate")->value().toDouble();
        QCOMPARE(rate->labelText(), Utils::normalizeFrequency(before));

        RemoteNumericFieldSpec spec;
        QVERIFY(host.numericFieldSpec(QStringLiteral("Rate"), &spec));
        host.commitNumericValue(QStringLiteral("Rate"), 5000);
        // The commit returns before Core has handled the request, as it crosses a socket, hence
        // the wait on the property.
        QTRY_COMPARE(PropertySystem::PropertyManager::instance()->getProperty("Am_Rate")->value().toDouble(), 5000.0);
        // The waveform must repeat 5000 times a second, so the sample rate is 5000 times its
        // sample count; 1000 samples would need 5 MHz. This condition tells the new request from
        // the old one, for which playing() may still be true.
        QTRY_VERIFY_WITH_TIMEOUT(playing()
                                     && session->appliedRequest().provider.sampleRate
                                            == 5000.0 * modulator->generationPlan().layout.sampleCount,
                                 10000);
        // Both checks are needed: the first shows that the old samples were replaced, the second
        // that the new ones match the modulator's present settings.
        QVERIFY(instrument.emu.core.waveform(0) != first);
        QVERIFY(instrument.emu.core.waveform(0) == amWaveform(modulator));
        // The next snapshot shows Core's value in the editor.
        QTRY_COMPARE(rate->labelText(), Utils::normalizeFrequency(5000));

        // Done while the window, and with it the controller, still exists.
        controller->shutdown();
        QCOMPARE(m_fakeHelper.failures(), QStringList());
    }
    Utils::GUIContext::instance()->setPopupPromptsSuppressed(false);
    // Unregistered before it is destroyed, so the manager is not left with a pointer to a dead
    // business. The services go after it.
    BusinessManager::unregisterBusiness(am.get());
    am.reset();
    services.reset();
    // The property manager is a global instance that outlasts this function, so the AM properties
    // are removed by hand.
    for (const char *name : {"Am_Rate", "Am_Depth", "Am_Shape"})
        delete PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    // Detached while the temporary directory of user.ini still exists, since m_dir goes later with
    // the test object.
    ExtensionSystem::PluginManager::setSettings(nullptr);
}

QTEST_MAIN(tst_RemoteEditorEndToEnd)
#include "tst_remoteeditorendtoend.moc"
