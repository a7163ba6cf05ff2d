#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <corvane/device/deviceparamsmanager.h>
#include <corvane/digital/digitalmodulation.h>
#include <corvane/digital/digitalmodulator.h>
#include <corvane/playback/analogplaybackbusiness.h>
#include <corvane/plugin/corvaneplugin.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/txsessionservice.h>
#include <tallisk/tallisk.h>

#include <QtTest>

#include <memory>

using namespace Core;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

namespace {

// One period as the library makes it for the modulator's settings and plan, repeated to
// the download length as the modulator does.
std::vector<uint8_t> expectedDownload(const DigitalModule::DigitalModulator *modulator,
                                      const Analog::GenerationPlan &plan)
{
    const TalliskDigitalParams record =
        DigitalModule::libraryRecord(DigitalModule::makeDigitalModParams(modulator->currentProfile()));
    const qint32 handle = GenSignalObjCreatSelfEncode(1, 2, 3);
    int16_t *samples = nullptr;
    int32_t count = 0;
    std::vector<uint8_t> bytes;
    if (GenerateDigitalModWaveform(handle, &record, plan.sampleRate, plan.symbolCount, &samples, &count) == 0) {
        const quint64 total = IPlaybackBusiness::normalizedPlaybackPayloadWordCount(quint64(count), plan.sampleRate);
        const auto *data = reinterpret_cast<const uint8_t *>(samples);
        for (quint64 done = 0; done < total; done += quint64(count))
            bytes.insert(bytes.end(), data, data + 2 * std::min<quint64>(quint64(count), total - done));
    }
    GenSignalObjRelease(handle);
    return bytes;
}

} // namespace

// The digital output mode on the start-up services drives a VYRN instrument (the emulator).
class tst_DigitalMainRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    // QPSK with RF and modulation on: the modulated period is played from the instrument's memory.
    void qpskPeriodIsDownloaded()
    {
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        auto plugin = std::make_unique<CorvanePlugin>();
        QVERIFY(plugin->initialize(QString(), nullptr));
        auto *digital = qobject_cast<Analog::DigitalModulation *>(plugin->businesses().first());
        QVERIFY(digital);
        TxSessionService *session = TxSessionService::instance();
        session->setSelectedBusiness(digital);
        connect(digital, &IBusiness::providerExecutionContextChanged, session, &TxSessionService::requestRefresh);

        auto *device = new TestDevice;
        QVERIFY(device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500));
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        QVERIFY(switchTo(device));
        DeviceManager::stopStatusUpdates();
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute);
        // The library's signal objects are made from the open instrument's identity.
        QTRY_VERIFY(DeviceUtils::DeviceParamsManager::instance()->deviceParams().isComplete());

        PropertySystem::IProperty *type =
            PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Digital_ModulationType")).data();
        type->setValue(int(DigitalModule::QPSK));
        emit type->editingFinished();
        digital->controlPanel()->show(); // the first showing lets the modulator generate

        const auto playing = [session] {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady;
        };
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), 10000);

        const DigitalModule::DigitalModulator *modulator = digital->modulator();
        QCOMPARE(modulator->modulationType(), int(DigitalModule::QPSK));
        const Analog::DigitalFitResult fit =
            digital->fitToDevice(modulator->currentProfile(), digital->deviceCapabilities().capabilities.playback);
        QVERIFY(fit.valid);
        QCOMPARE(session->appliedRequest().provider.sampleRate, fit.plan.sampleRate);
        QCOMPARE(instrument.emu.core.waveformSlots(), size_t(1));
        const std::vector<uint8_t> expected = expectedDownload(modulator, fit.plan);
        QVERIFY(!expected.empty());
        QVERIFY(instrument.emu.core.waveform(0) == expected);

        digital->controlPanel()->hide();
        plugin->aboutToShutdown();
        plugin.reset();
        services.reset();
    }

    // Each generated kind of the plugin, playing, loses its instrument; the instrument comes
    // back and is connected again: with RF and modulation on the kind plays again, and no
    // failure was reported on the way. A page never shown (the minibar in the window's
    // place) plays as well: the output asking is what starts its waveform.
    void eachKindPlaysAgainAfterAReconnect_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("pageShown");
        for (const bool shown : {true, false}) {
            const char *page = shown ? "" : ", page never shown";
            QTest::addRow("digital%s", page) << 0 << shown;
            QTest::addRow("DSSS%s", page) << 1 << shown;
            QTest::addRow("OFDM%s", page) << 2 << shown;
        }
    }
    void eachKindPlaysAgainAfterAReconnect()
    {
        QFETCH(int, kind);
        QFETCH(bool, pageShown);
        EmulatedInstrument instrument;
        auto services = std::make_unique<CoreTest::CoreServicesFixture>();
        services->services()->start();
        auto plugin = std::make_unique<CorvanePlugin>();
        QVERIFY(plugin->initialize(QString(), nullptr));
        auto *business = qobject_cast<Analog::AnalogPlaybackBusiness *>(plugin->businesses().at(kind));
        QVERIFY(business);
        QSignalSpy failures(business, &IBusiness::errorOccored);
        TxSessionService *session = TxSessionService::instance();
        session->setSelectedBusiness(business);
        connect(business, &IBusiness::providerExecutionContextChanged, session, &TxSessionService::requestRefresh);
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        const auto connectInstrument = [&instrument] {
            auto *device = new TestDevice;
            return device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500) && switchTo(device);
        };
        const auto playing = [session] {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady;
        };
        QVERIFY(connectInstrument());
        if (pageShown)
            business->controlPanel()->show();
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), 20000);
        const std::vector<uint8_t> before = instrument.emu.core.waveform(0);
        QVERIFY(!before.empty());

        instrument.emu.server.stop();
        DeviceManager::startStatusUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDeviceIsOpen(), 10000);
        QTRY_VERIFY(!DeviceUtils::DeviceParamsManager::instance()->deviceParams().isComplete());
        const size_t downloads = Records(instrument.emu.core, kDownloadCommand).size();
        QCOMPARE(instrument.emu.server.start(instrument.emu.port), instrument.emu.port);
        QVERIFY(connectInstrument());
        DeviceManager::stopStatusUpdates();
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && Records(instrument.emu.core, kDownloadCommand).size() > downloads, 20000);
        QVERIFY(instrument.emu.core.waveform(0) == before);
        QCOMPARE(failures.count(), 0);

        business->controlPanel()->hide();
        plugin->aboutToShutdown();
        plugin.reset();
        services.reset();
    }
};

QTEST_MAIN(tst_DigitalMainRoad)
#include "tst_digitalmainroad.moc"
