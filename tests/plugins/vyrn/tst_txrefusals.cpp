#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <vyrn/modulation/am/ammodulation.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/txsessionservice.h>

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Core;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

namespace {

// The AM output mode on the start-up services with its page switched on, and the
// emulated instrument current, open and muted: over Ethernet, or over USB.
struct AmOutput
{
    explicit AmOutput(bool overUsb = false)
    {
        if (overUsb)
            usb = std::make_unique<UsbInstrument>();
        services->services()->start();
        Vyrn::Properties::registerAm();
        am = std::make_unique<VYRN::AmModulation>();
        BusinessManager::registerBusiness(am.get());
        session = TxSessionService::instance();
        session->setSelectedBusiness(am.get());
        QObject::connect(am.get(), &IBusiness::providerExecutionContextChanged, session,
                         &TxSessionService::requestRefresh);
        am->controlPanel()->setBtnEnabledChecked(true);
    }
    ~AmOutput()
    {
        BusinessManager::unregisterBusiness(am.get());
        am.reset();
        services.reset();
        for (const char *name : {"Am_Rate", "Am_Depth", "Am_Shape"})
            delete PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
    }

    bool open()
    {
        return (usb ? openUsb() : openEmulated(instrument))
               && QTest::qWaitFor(
                [this] { return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute; },
                30000);
    }
    // Fixed playback of the finished waveform is applied.
    bool playing() const
    {
        return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
               && session->appliedRequest().provider.payloadReady;
    }
    bool pageOn() const { return am->controlPanel()->isBtnEnabledChecked(); }
    emulator::InstrumentCore &core() { return usb ? usb->core : instrument.emu.core; }
    // The level of the latest fixed carrier the instrument received.
    double lastLevel()
    {
        const auto carrier = Records(core(), kFixedCarrierCommand);
        return carrier.empty() ? 0.0 : dorvik::LoadLe<double>(carrier.back().data() + 24);
    }

    EmulatedInstrument instrument; // its limits file and clock serve the USB instrument too
    std::unique_ptr<UsbInstrument> usb;
    std::unique_ptr<CoreTest::CoreServicesFixture> services = std::make_unique<CoreTest::CoreServicesFixture>();
    std::unique_ptr<VYRN::AmModulation> am;
    TxSessionService *session = nullptr;

private:
    bool openUsb()
    {
        const device_info listed = usb->listed();
        if (listed.uid != kUid)
            return false;
        auto *device = new TestDevice; // the manager owns it once registered
        device->setUsbIdentity(listed, 0);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        if (!switchTo(device))
            return false;
        DeviceManager::stopStatusUpdates();
        return true;
    }
};

} // namespace

// A step of the playback the instrument refuses while it answers is tried again within
// seconds; refused again, the page goes Off with one message that names the refusal.
// The window never shows On with nothing started.
class tst_TxRefusals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        // The retry on the next event-loop turn: what a row sees does not hang on a timer.
        TxSessionService::setRefusedApplyRetryDelayMs(0);
    }

    void refusedStep_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("times");
        QTest::newRow("playlist refused once") << kPlaylistCommand << 1;
        QTest::newRow("download refused once") << kDownloadCommand << 1;
        QTest::newRow("playlist refused") << kPlaylistCommand << -1;
        QTest::newRow("download refused") << kDownloadCommand << -1;
        QTest::newRow("output refused") << kOutputCommand << -1;
    }

    void refusedStep()
    {
        QFETCH(int, record);
        QFETCH(int, times);
        AmOutput output;
        QVERIFY(output.open());
        QSignalSpy messages(output.am.get(), &IBusiness::errorOccored);

        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, times, 67};
        refusal.record = record;
        const size_t before = Records(output.instrument.emu.core, quint8(record)).size();
        const auto tries = [&] { return Records(output.instrument.emu.core, quint8(record)).size() - before; };
        output.instrument.emu.core.injectFault(refusal);
        userSets("RF", 1);
        userSets("Mod", 1);

        if (times > 0) {
            // Tried again: the waveform plays, and nothing is said.
            QTRY_VERIFY_WITH_TIMEOUT(output.playing(), 30000);
            QCOMPARE(output.instrument.emu.core.waveformSlots(), size_t(1));
            QVERIFY(output.pageOn());
            QCOMPARE(messages.count(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!output.pageOn(), 30000);
        QCOMPARE(tries(), size_t(2)); // tried once more, then told
        QCOMPARE(messages.count(), 1);
        const QString message = messages.first().first().toString();
        QVERIFY2(message.contains(QStringLiteral("FixedPlayback apply failed: ")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("cable")), qPrintable(message));
        QVERIFY(!output.playing());
        output.instrument.emu.core.clearFaults();
    }

    // The RF output the instrument refuses to switch, every time: one message says what
    // the output is; refused on, RF reads Off and a later edit never turns the output on.
    // Over USB the refusal is the same, not a lost instrument.
    void refusedOutputSwitch_data()
    {
        QTest::addColumn<bool>("switchingOn");
        QTest::addColumn<bool>("overUsb");
        QTest::newRow("RF on refused") << true << false;
        QTest::newRow("RF off refused") << false << false;
        QTest::newRow("RF on refused over USB") << true << true;
    }
    void refusedOutputSwitch()
    {
        QFETCH(bool, switchingOn);
        QFETCH(bool, overUsb);
        AmOutput output(overUsb);
        QVERIFY(output.open());
        emulator::InstrumentCore &core = output.core();
        if (!switchingOn) {
            userSets("RF", 1);
            QTRY_VERIFY_WITH_TIMEOUT(output.session->appliedPipeline() == TxPipelineKind::FixedCw, 30000);
        }
        QSignalSpy onMessages(BusinessManager::continuesWaveBusiness(), &IBusiness::errorOccored);
        QSignalSpy offMessages(BusinessManager::muteBusiness(), &IBusiness::errorOccored);
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kOutputCommand;
        core.injectFault(refusal);
        userSets("RF", switchingOn ? 1 : 0);

        QSignalSpy &told = switchingOn ? onMessages : offMessages;
        QTRY_COMPARE_WITH_TIMEOUT(told.count(), 1, 30000);
        const QString message = told.first().first().toString();
        QVERIFY2(message.startsWith(switchingOn ? QStringLiteral("RF could not be switched on; the output is off: ")
                                                : QStringLiteral("RF could not be switched off; the output is still on: ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("apply failed: ")), qPrintable(message));
        if (!switchingOn)
            return;
        QTRY_VERIFY(!PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
        // The instrument takes commands again; the user edits the level, not RF.
        core.clearFaults();
        const size_t before = Records(core, kOutputCommand).size();
        userSets("Level", -12.5);
        QTRY_COMPARE_WITH_TIMEOUT(output.lastLevel(), -12.5, 30000);
        const auto records = Records(core, kOutputCommand);
        for (size_t i = before; i < records.size(); ++i)
            QCOMPARE(int(records[i][42]), 0);
        QCOMPARE(onMessages.count() + offMessages.count(), 1);
    }

    // The carrier (frequency or level) refused while the instrument answers, on CW and on
    // the AM page: tried once more; refused again, the window comes back to what the
    // instrument kept, with one message naming the value refused, and the output stays as
    // it was. Nothing sends the refused carrier again; the next edit goes out with the kept one.
    void refusedCarrier_data()
    {
        QTest::addColumn<bool>("modulated");
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("times");
        QTest::addColumn<QString>("message");
        const QString frequency = QStringLiteral("The instrument refused the frequency 3.2 GHz; it keeps 1 GHz: ");
        const QString level = QStringLiteral("The instrument refused the level -7.5 dBm; it keeps -20 dBm: ");
        for (const bool am : {false, true}) {
            const char *page = am ? "AM" : "CW";
            QTest::addRow("%s frequency refused once", page) << am << "Center" << 3.2e9 << 1 << QString();
            QTest::addRow("%s frequency refused", page) << am << "Center" << 3.2e9 << -1 << frequency;
            QTest::addRow("%s level refused once", page) << am << "Level" << -7.5 << 1 << QString();
            QTest::addRow("%s level refused", page) << am << "Level" << -7.5 << -1 << level;
        }
    }
    void refusedCarrier()
    {
        QFETCH(bool, modulated);
        QFETCH(QString, field);
        QFETCH(double, value);
        QFETCH(int, times);
        QFETCH(QString, message);
        AmOutput output;
        QVERIFY(output.open());
        emulator::InstrumentCore &core = output.instrument.emu.core;
        const TxPipelineKind pipeline = modulated ? TxPipelineKind::FixedPlayback : TxPipelineKind::FixedCw;
        userSets("RF", 1);
        if (modulated)
            userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(output.session->appliedPipeline() == pipeline && (!modulated || output.playing()),
                                 30000);
        const QPair<double, double> held = output.instrument.lastCarrier();
        QCOMPARE(held, qMakePair(1e9, -20.0));

        QSignalSpy cwMessages(BusinessManager::continuesWaveBusiness(), &IBusiness::errorOccored);
        QSignalSpy muteMessages(BusinessManager::muteBusiness(), &IBusiness::errorOccored);
        QSignalSpy pageMessages(output.am.get(), &IBusiness::errorOccored);
        const auto messages = [&] {
            QStringList texts;
            for (const QSignalSpy *spy : {&cwMessages, &muteMessages, &pageMessages})
                for (const QList<QVariant> &arguments : *spy)
                    texts << arguments.first().toString();
            return texts;
        };
        const size_t before = Records(core, kFixedCarrierCommand).size();
        const auto tries = [&] { return Records(core, kFixedCarrierCommand).size() - before; };
        Fault refusal{Fault::FailStatus, emulator::kOpWriteCommand, 0, times, 67};
        refusal.record = kFixedCarrierCommand;
        core.injectFault(refusal);
        userSets(qPrintable(field), value);

        QPair<double, double> kept = held;
        (field == QLatin1String("Center") ? kept.first : kept.second) = value;
        if (times > 0) {
            // Taken at the second try: the window keeps the edit, and nothing is said.
            QTRY_VERIFY_WITH_TIMEOUT(output.session->hasAppliedRequest()
                                         && output.session->appliedRequest().common.center == kept.first
                                         && output.session->appliedRequest().common.level == kept.second,
                                     30000);
        } else {
            kept = held;
            QTRY_COMPARE_WITH_TIMEOUT(messages().size(), 1, 30000);
            QVERIFY2(messages().first().startsWith(message), qPrintable(messages().first()));
            QVERIFY2(messages().first().contains(QStringLiteral("apply failed: ")), qPrintable(messages().first()));
        }
        QCOMPARE(tries(), size_t(2));
        const auto valueOf = [](const char *name) {
            return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toDouble();
        };
        QCOMPARE(qMakePair(valueOf("Center"), valueOf("Level")), kept);
        QVERIFY(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toBool());
        QCOMPARE(output.pageOn(), true);
        QCOMPARE(toString(output.session->appliedPipeline()), toString(pipeline));

        // The instrument takes commands again; the next edit, of the other field, goes out
        // with the carrier the window shows, and says nothing.
        core.clearFaults();
        if (field == QLatin1String("Center")) {
            kept.second = -12.5;
            userSets("Level", kept.second);
        } else {
            kept.first = 2.5e9;
            userSets("Center", kept.first);
        }
        QTRY_COMPARE_WITH_TIMEOUT(output.instrument.lastCarrier(), kept, 30000);
        QCOMPARE(tries(), size_t(3));
        QCOMPARE(messages().size(), times > 0 ? 0 : 1);
    }
};

QTEST_MAIN(tst_TxRefusals)
#include "tst_txrefusals.moc"
