/*
 * Checks the IBusiness base class and what hangs on it: activation, capability pushes, remote
 * field edits, the lazily made panel, lookup by uuid, playback defaults and the device operator.
 * RecordingBusiness exposes the calls made to it, and FakeDevice records which operator calls
 * arrive and on which thread. Operator calls get through only when the business is active, a
 * request has been handed to it and the caller is off the GUI thread; the tests lift these
 * conditions one after another. The last tests use CoreServicesFixture to follow profiles and
 * errors into the common device profile and the message dialog.
 */
#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "recordingbusiness.h"

#include <core/businesses/panel.h>

#include <controls/messagedialog.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/txapplytypes.h>

#include <utils/guicontext.h>
#include <utils/instancestateregistry.h>

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

using namespace Core;
using CoreTest::FakeDevice;
using CoreTest::RecordingBusiness;

namespace {

// Overrides nothing but the name, so playbackBase() sees the defaults of IPlaybackBusiness itself.
class Playback : public IPlaybackBusiness
{
public:
    QString name() const override { return QStringLiteral("Tone"); }
};

// Counts how often its panel is made.
class PanelMaker : public RecordingBusiness
{
public:
    using RecordingBusiness::RecordingBusiness;
    int made = 0;

protected:
    Panel *createControlPanel() override
    {
        ++made;
        // Made without a parent. Unless somebody gives it one, the business deletes it with
        // itself.
        return new Panel;
    }
};

} // namespace

class TstIBusiness : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The answerer, the main window and the key registry are shared by the whole process. One
        // test installs a lambda that refers to its own local variables and a main window on its
        // stack, so both have to be dropped once it is over.
        Controls::MessageDialog::setAnswerer({});
        Utils::GUIContext::instance()->setMainWindow(nullptr);
        for (quint64 key : Utils::InstanceStateRegistry::currentSessionOwnedUsbKeys())
            Utils::InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(key);
    }

    void setActiveSignalsBeforeStartingAndOnlyOnChange()
    {
        QStringList log;
        RecordingBusiness business(QStringLiteral("A"), &log);
        connect(&business, &IBusiness::activedStateChanged, this,
                [&](bool on) { log << QStringLiteral("signal:%1").arg(on); });
        business.setActive(true);
        business.setActive(true);
        QVERIFY(business.isActive());
        business.terminate();
        business.terminate();
        // Four entries for four calls: the repeated setActive(true) and the repeated terminate()
        // do nothing. Each change is signalled before the work starts or stops, and terminate()
        // acts like switching off.
        QCOMPARE(log, (QStringList{"signal:1", "start:A", "signal:0", "stop:A"}));
    }

    void firstCapabilityPushAlwaysApplies()
    {
        RecordingBusiness business(QStringLiteral("A"));
        // This snapshot equals the one a new business already holds, and still it has to be
        // applied, since nothing was pushed before. The identical second push is dropped.
        business.setDeviceCapabilities(CurrentDeviceCapabilitySnapshot());
        QCOMPARE(business.capabilityCount, 1);
        business.setDeviceCapabilities(CurrentDeviceCapabilitySnapshot());
        QCOMPARE(business.capabilityCount, 1);
        CurrentDeviceCapabilitySnapshot opened;
        opened.open = true;
        opened.capabilityRevision = 3;
        // The contents differ now, so the push goes through and the count reaches 2.
        business.setDeviceCapabilities(opened);
        QCOMPARE(business.capabilityCount, 2);
        QCOMPARE(business.deviceCapabilities().capabilityRevision, quint64(3));
    }

    void remoteEditorKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("short") << "CW" << "cw";
        // Outer blanks go, each inner run of blanks becomes one dash and the letters turn lower
        // case: "digital-modulation".
        QTest::newRow("blanks") << "  Digital   Modulation " << "digital-modulation";
        QTest::newRow("tab and newline") << "Multi\tTone\nScan" << "multi-tone-scan";
    }

    void remoteEditorKind()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QCOMPARE(RecordingBusiness(name).remoteEditorKind(), kind);
    }

    void remoteFieldEdit_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("error");
        // Shared by three rows: an empty key, a key that is a number instead of text, and a
        // payload without a value all get the same answer.
        const QString missing = QStringLiteral("The remote field edit is missing its key or value.");
        QTest::newRow("other action") << "select-file" << QJsonObject{{"key", "Rate"}, {"value", 5}}
                                      << "Unsupported remote editor action: select-file";
        QTest::newRow("empty key") << "set-field" << QJsonObject{{"key", ""}, {"value", 5}} << missing;
        QTest::newRow("key not text") << "set-field" << QJsonObject{{"key", 1}, {"value", 5}} << missing;
        QTest::newRow("no value") << "set-field" << QJsonObject{{"key", "Rate"}} << missing;
        // A field has to exist in the profile already. The test's profile has Rate and Shape, so
        // Depth is refused by name.
        QTest::newRow("unknown key") << "set-field" << QJsonObject{{"key", "Depth"}, {"value", 5}}
                                     << "Unknown remote profile field: Depth";
        QTest::newRow("applied") << "set-field" << QJsonObject{{"key", "Rate"}, {"value", 5}} << QString();
    }

    void remoteFieldEdit()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, error);
        RecordingBusiness business(QStringLiteral("Am"));
        business.profile = {{"Rate", 1.0}, {"Shape", "Sine"}};
        // Starts with old text so that the success row can show it being cleared: an empty
        // expected error means the edit is accepted and the text comes back empty.
        QString text = QStringLiteral("stale");
        QCOMPARE(business.applyRemoteEditorAction(action, payload, &text), error.isEmpty());
        QCOMPARE(text, error);
        if (error.isEmpty()) {
            // The edit is merged into the whole profile and set once: Rate turns from 1 to 5, and
            // Shape has to survive.
            QCOMPARE(business.setProfileCount, 1);
            QCOMPARE(business.profile.value("Rate").toDouble(), 5.0);
            QCOMPARE(business.profile.value("Shape").toString(), QStringLiteral("Sine"));
        } else {
            QCOMPARE(business.setProfileCount, 0);
        }
        QVERIFY(!business.applyRemoteEditorAction(QStringLiteral("x"), {}, nullptr)); // no error out
    }

    void baseDefaults()
    {
        RecordingBusiness business(QStringLiteral("Plain"));
        QVERIFY(business.providerDebugName().isEmpty());
        QCOMPARE(business.fullName(), QStringLiteral("Plain"));
        QCOMPARE(int(business.activationPrerequisite()), 1);
        QVERIFY(!business.providerSupportsFixedCarrier() && !business.providerSupportsSweepCarrier());
        QVERIFY(!business.providerCapabilities().requiresContinuousCarrier);
        // The base class refuses to build a context but gives no reason: the old text is cleared
        // and nothing is put in its place.
        QString error = QStringLiteral("stale");
        TxProviderExecutionContext context;
        QVERIFY(!business.buildPlaybackExecutionContext(&context, &error));
        QVERIFY(error.isEmpty());
    }

    // The panel is made by the first ask, once; one no page took goes with the business.
    void panelIsMadeOnFirstAsk()
    {
        // Without an override of createControlPanel() there is no panel to give.
        QCOMPARE(RecordingBusiness(QStringLiteral("Bare")).controlPanel(), nullptr);

        // QSignalSpy can record the signal's Panel pointer, and value<Panel *>() can read it back,
        // only if the type is known to the meta-object system.
        qRegisterMetaType<Panel *>();
        auto business = std::make_unique<PanelMaker>(QStringLiteral("Made"));
        QSignalSpy created(business.get(), &IBusiness::controlPanelCreated);
        // Asking for the existing panel must not make one; the counter stays at 0 until
        // controlPanel() is called.
        QCOMPARE(business->existingControlPanel(), nullptr);
        QCOMPARE(business->made, 0);
        QPointer<Panel> panel = business->controlPanel();
        QVERIFY(panel);
        QCOMPARE(business->controlPanel(), panel.data());
        QCOMPARE(business->existingControlPanel(), panel.data());
        QCOMPARE(business->made, 1);
        QCOMPARE(created.count(), 1);
        QCOMPARE(created.at(0).at(0).value<Panel *>(), panel.data());
        // The panel still has no parent, so it goes with its business and the QPointer turns null.
        business.reset();
        QVERIFY(!panel);

        // A page that took the panel keeps it.
        QWidget page;
        PanelMaker adopted(QStringLiteral("Adopted"));
        adopted.controlPanel()->setParent(&page);
        panel = adopted.controlPanel();
        {
            // The block ends this business while its panel sits on the page. The panel now belongs
            // to the page and has to outlive its maker.
            PanelMaker gone(QStringLiteral("Gone"));
            gone.controlPanel()->setParent(&page);
            panel = gone.controlPanel();
        }
        QVERIFY(panel);
    }

    void uuidRegistry()
    {
        // On the heap, so that it can be deleted midway: its uuid must stop being found once the
        // business is gone, and a null uuid never finds one.
        auto *a = new RecordingBusiness(QStringLiteral("A"));
        RecordingBusiness b(QStringLiteral("B"));
        const Utils::Uuid id = a->uuid();
        QVERIFY(!id.isNull() && id != b.uuid());
        QCOMPARE(IBusiness::find(id), a);
        QCOMPARE(IBusiness::find(b.uuid()), &b);
        delete a;
        QVERIFY(!IBusiness::find(id));
        QVERIFY(!IBusiness::find(Utils::Uuid()));
    }

    void playbackBase()
    {
        Playback business;
        QCOMPARE(int(business.providerKind()), int(BasebandProviderKind::Playback));
        QVERIFY(business.providerSupportsFixedCarrier() && business.providerSupportsSweepCarrier());
        QVERIFY(!business.providerCapabilities().requiresContinuousCarrier);
        QCOMPARE(business.providerDebugName(), QStringLiteral("Tone"));

        const QMetaObject *meta = business.metaObject();
        // Slots are looked up by their signature as text, so renaming one would still compile and
        // show up only here. The strings must match the normalized form that moc stores.
        for (const char *slot : {"requestGenerateData()", "onModulatorStatusChanged()", "saveData(QString)"})
            QVERIFY2(meta->indexOfSlot(slot) >= 0, slot);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.wav"));
        // Starts as true so that the false below can only come from the slot. The base class saves
        // nothing and must not leave a file behind either.
        bool saved = true;
        QVERIFY(QMetaObject::invokeMethod(&business, "saveData", Q_RETURN_ARG(bool, saved), Q_ARG(QString, path)));
        QVERIFY(!saved);
        QVERIFY(!QFile::exists(path));
        QVERIFY(QMetaObject::invokeMethod(&business, "requestGenerateData"));
    }

    void operatorRefusesUnlessActive()
    {
        DeviceManager manager;
        auto *device = new FakeDevice(7);
        QVERIFY(CoreTest::makeCurrentDevice(device));
        RecordingBusiness business(QStringLiteral("Streaming"));
        DeviceOperator &op = business.deviceOperatorForTest();

        IDevice::Profile readBack;
        QString error = QStringLiteral("untouched");
        // An inactive business is refused without a word: the error text keeps what it held
        // before, and the device sees no call.
        QVERIFY(!op.configuration(IDevice::Profile(), &readBack, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        short samples[4] = {};
        QVERIFY(!op.downloadDataRealTime(samples, 2, 1e6, &error));
        QVERIFY(!op.startPlaybackListSweep(0, 1, {}, 1, &error));
        QVERIFY(op.isOpen()); // reported whatever the business's state
        QCOMPARE(device->callCount(QStringLiteral("configuration")), 0);
        QCOMPARE(device->callCount(QStringLiteral("startPlaybackListSweep")), 0);

        business.setActive(true);
        // The GUI thread never waits for the instrument: refused there, nothing called.
        business.handBridgedApplyRequest(5, TxApplyRequest());
        // Active and with a request handed, the call is still refused, because it comes from the
        // GUI thread.
        QVERIFY(!op.configuration(IDevice::Profile(), &readBack, nullptr));
        QCOMPARE(device->callCount(QStringLiteral("configuration")), 0);

        // From a business's worker: carried out in the device I/O queue, the worker waiting.
        IDevice::Profile request;
        request.center = 2.5e9;
        // The device answers with a level of its own, so the profile read back can be told from
        // the one sent: the center stays 2.5e9 as asked, the level becomes -7.
        device->setWriteback([](IDevice::Profile &profile) { profile.level = -7; });
        bool taken = false, refused = true, swept = false;
        QString refusal;
        // Under no request handed nothing reaches the instrument either.
        business.handBridgedApplyRequest(0, TxApplyRequest());
        // The calls are chained with ||, so the next is tried only after a refusal; taken stays
        // false only if all five are refused. join() in the same statement keeps the captured
        // locals valid while the thread runs.
        std::thread([&] {
            taken = op.configuration(request, &readBack, &error) || op.startPlaybackListSweep(0, 1, {}, 1, &error)
                    || op.startStreamingFrequencySweep(1e6, 1e9, 2e9, 1e6, -10, 0.01, 1, &error)
                    || op.startStreamingLevelSweep(1e6, -20, -10, 1, 1e9, 0.01, 1, &error)
                    || op.startStreamingListSweep(1e6, {}, 1, &error);
        }).join();
        QVERIFY(!taken);
        QCOMPARE(error, QStringLiteral("untouched"));
        // Nor from the GUI thread's door: refused at once, nothing queued, nothing told.
        QVERIFY(!op.requestConfiguration(request, 0, [&](ApplyStatus, const IDevice::Profile &, const QString &) {
            taken = true;
        }));
        for (const char *call : {"configuration", "startPlaybackListSweep", "startStreamingFrequencySweep",
                                 "startStreamingLevelSweep", "startStreamingListSweep"})
            QCOMPARE(device->callCount(QLatin1String(call)), 0);

        business.handBridgedApplyRequest(5, TxApplyRequest());
        // The order matters: the first configuration succeeds, then the failure is set up so that
        // the second is refused with the device's own text. The failure covers configuration
        // alone, so the list sweep after it still goes through.
        std::thread worker([&] {
            taken = op.configuration(request, &readBack, &error);
            device->setFailure(QStringLiteral("configuration"), QStringLiteral("Level out of range"));
            // The profile to read back into is optional; null is accepted.
            refused = !op.configuration(request, nullptr, &refusal);
            swept = op.startPlaybackListSweep(0, 1, {}, 1, &error);
        });
        // The GUI thread is blocked here while the worker waits for the device thread. If the
        // operator needed the GUI event loop to finish, this would hang.
        worker.join();
        QVERIFY(taken);
        QCOMPARE(readBack.center, 2.5e9);
        QCOMPARE(readBack.level, -7.0);
        // Carried out as the configuration of the request handed.
        QCOMPARE(device->outputAccount().carrierRequest, 5ull);
        QCOMPARE(device->lastCall(QStringLiteral("configuration")).thread->objectName(),
                 QStringLiteral("DeviceStatusUpdateThread"));
        QVERIFY(refused);
        QCOMPARE(refusal, QStringLiteral("Level out of range"));
        QVERIFY(swept);
        QCOMPARE(device->callCount(QStringLiteral("startPlaybackListSweep")), 1);
        QCOMPARE(device->lastCall(QStringLiteral("startPlaybackListSweep")).thread->objectName(),
                 QStringLiteral("DeviceStatusUpdateThread"));
    }

    void operatorWithoutDevice()
    {
        std::unique_ptr<DeviceManager> manager;
        // The first round runs with no DeviceManager at all, the second with one that has no
        // device. Callers must get the same refusals and the same text in both cases.
        for (bool withManager : {false, true}) {
            if (withManager)
                manager = std::make_unique<DeviceManager>();
            RecordingBusiness business(QStringLiteral("CW"));
            business.setActive(true);
            // The business is active and has a request, so the missing device is the only reason
            // left for a refusal.
            business.handBridgedApplyRequest(1, TxApplyRequest());
            DeviceOperator &op = business.deviceOperatorForTest();
            QString error;
            QVERIFY(!op.configuration(IDevice::Profile(), nullptr, &error));
            QCOMPARE(error, QStringLiteral("No Devices Found"));
            QVERIFY(!op.configuration(IDevice::Profile(), nullptr, nullptr));
            QVERIFY(!op.startStreamingFrequencySweep(1e6, 1e9, 2e9, 1e6, -10, 0.01, 1, &error));
            QVERIFY(!op.startStreamingLevelSweep(1e6, -20, -10, 1, 1e9, 0.01, 1, &error));
            QVERIFY(!op.startStreamingListSweep(1e6, {}, 1, &error));
            QVERIFY(!op.isOpen());
        }
    }

    void currentProfileFromTheCommonSettings()
    {
        // Built before the services exist, so there is no common profile to read from and the call
        // must say so by returning false.
        RecordingBusiness alone(QStringLiteral("A"));
        IDevice::Profile profile;
        QVERIFY(!alone.getCurrentProfile(&profile)); // no common profile

        CoreTest::CoreServicesFixture services;
        IDevice::Profile applied;
        applied.center = 2.4e9;
        applied.level = -12;
        applied.rfPort = FeatureIds::RfPortStandard;
        applied.triggerCount = 3;
        Internal::CommonDeviceProfile::setProfile(applied);

        RecordingBusiness business(QStringLiteral("B"));
        QVERIFY(!business.getCurrentProfile(nullptr));
        // The profile is filled with two kinds of values: mode, sample rate, trigger action and
        // the resident flag are the caller's and must be kept, while center is set to 1 only to
        // show that the common settings overwrite it.
        profile.mode = FeatureIds::ModePlayFromRam;
        profile.sampleRate = 7e6;
        profile.triggerAction = FeatureIds::TriggerInActionSweep;
        profile.keepResidentWaveform = true;
        profile.center = 1;
        // The common values are laid over the caller's profile: center goes from 1 to 2.4e9, and
        // level, trigger count and port become those set above.
        QVERIFY(business.getCurrentProfile(&profile));
        QCOMPARE(profile.center, 2.4e9);
        QCOMPARE(profile.level, -12.0);
        QCOMPARE(profile.triggerCount, 3);
        QCOMPARE(profile.rfPort, FeatureIds::RfPortStandard);
        QCOMPARE(profile.refClockSource, Internal::CommonDeviceProfile::refClockSource());
        QCOMPARE(profile.refClockFrequency, Internal::CommonDeviceProfile::refClockFrequency());
        // What the caller set and the common settings do not hold.
        QCOMPARE(profile.mode, FeatureIds::ModePlayFromRam);
        QCOMPARE(profile.sampleRate, 7e6);
        QCOMPARE(profile.triggerAction, FeatureIds::TriggerInActionSweep);
        QVERIFY(profile.keepResidentWaveform);
    }

    void configurationEndReachesTheCommonProfile_data()
    {
        QTest::addColumn<QString>("error");
        QTest::newRow("applied") << QString();
        QTest::newRow("failed") << "Level out of range";
    }

    void configurationEndReachesTheCommonProfile()
    {
        QFETCH(QString, error);
        CoreTest::CoreServicesFixture services;
        auto *common = Internal::CommonDeviceProfile::instance();
        QSignalSpy done(common, &Internal::CommonDeviceProfile::deviceConfigurationDone);
        RecordingBusiness business(QStringLiteral("A"));
        const double before = Internal::CommonDeviceProfile::level();
        IDevice::Profile readBack;
        // Moved 3 below the present level, so that taking it over and leaving it alone give
        // different results.
        readBack.level = before - 3;
        emit business.deviceConfigurationEnd(readBack, error);
        // The common profile reports the end in either case and passes the error text on, but
        // takes over the level read back only when that text is empty.
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toString(), error);
        QCOMPARE(Internal::CommonDeviceProfile::level(), error.isEmpty() ? before - 3 : before);
    }

    void errorsAreShownOnTheMainWindow()
    {
        CoreTest::CoreServicesFixture services;
        QStringList shown;
        QWidget *parent = nullptr;
        // Stands in for the user's click. It notes what the dialog shows and which widget it
        // belongs to, then answers Close, so nobody has to press a button.
        Controls::MessageDialog::setAnswerer([&](const Controls::MessageDialog &dialog) {
            shown << QStringLiteral("%1|%2|%3").arg(dialog.text()).arg(dialog.messageType()).arg(int(dialog.buttons()));
            parent = dialog.parentWidget();
            return QMessageBox::Close;
        });
        RecordingBusiness business(QStringLiteral("A"));
        // Without a main window this error is not shown, and it is not kept for later either: its
        // text never appears in the list checked below.
        emit business.errorOccored(QStringLiteral("No main window yet"));
        QWidget window;
        Utils::GUIContext::instance()->setMainWindow(&window);
        // An empty text opens no dialog.
        emit business.errorOccored(QString());
        emit business.errorOccored(QStringLiteral("Download failed"));
        // Of three errors only the last may show up, so the list has to hold exactly one entry.
        // The dialog need not appear during the emit, hence the polling.
        QTRY_COMPARE(shown, QStringList{QStringLiteral("Download failed|5|%1").arg(int(QMessageBox::Close))});
        QCOMPARE(parent, &window);
        // The answered dialog may be deleted a little later by the event loop, so this check polls
        // as well.
        QTRY_VERIFY(window.findChildren<Controls::MessageDialog *>().isEmpty()); // gone once answered
    }
};

QTEST_MAIN(TstIBusiness)
#include "tst_ibusiness.moc"
