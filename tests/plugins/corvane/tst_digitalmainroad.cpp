#include "coreservicesfixture.h"
#include "helddownload.h"
#include "vyrnrig.h"

#include <corvane/device/deviceparamsmanager.h>
#include <corvane/digital/digitalmodulation.h>
#include <corvane/digital/digitalmodulator.h>
#include <corvane/dsss/dsssmodulation.h>
#include <corvane/dsss/dsssmodulator.h>
#include <corvane/ofdm/ofdmmodulation.h>
#include <corvane/ofdm/ofdmmodulator.h>
#include <corvane/playback/analogplaybackbusiness.h>
#include <corvane/plugin/corvaneplugin.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/playbackpayload.h>
#include <core/txpipeline/txsessionservice.h>
#include <controls/labelbutton.h>
#include <controls/touchnumkeyboard.h>
#include <business/propertybindinghelper.h>
#include <deviceapi/bytes.h>
#include <tallisk/tallisk.h>

#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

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

// The digital mode (or another kind of the plugin: 1 DSSS, 2 OFDM) selected on the
// start-up services, the emulated instrument open.
struct DigitalRoad
{
    // False when the instrument did not open muted.
    bool open(int kind = 0)
    {
        services->services()->start();
        if (!plugin->initialize(QString(), nullptr))
            return false;
        business = qobject_cast<Analog::AnalogPlaybackBusiness *>(plugin->businesses().at(kind));
        digital = qobject_cast<Analog::DigitalModulation *>(business);
        if (!business || (kind == 0 && !digital))
            return false;
        session = TxSessionService::instance();
        session->setSelectedBusiness(business);
        QObject::connect(business, &IBusiness::providerExecutionContextChanged, session,
                         &TxSessionService::followChange);
        auto *device = new TestDevice;
        if (!device->configureManualEthTarget("127.0.0.1", instrument.emu.port, 500))
            return false;
        DeviceManager::setStartupAutoSelectSuppressed(true, false);
        if (!switchTo(device))
            return false;
        DeviceManager::stopStatusUpdates();
        // The library's signal objects are made from the open instrument's identity.
        return QTest::qWaitFor([this] {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute
                   && DeviceUtils::DeviceParamsManager::instance()->deviceParams().isComplete();
        });
    }
    ~DigitalRoad()
    {
        if (business)
            business->controlPanel()->hide();
        plugin->aboutToShutdown();
        plugin.reset();
        services.reset();
    }

    EmulatedInstrument instrument;
    std::unique_ptr<CoreTest::CoreServicesFixture> services = std::make_unique<CoreTest::CoreServicesFixture>();
    std::unique_ptr<CorvanePlugin> plugin = std::make_unique<CorvanePlugin>();
    Analog::AnalogPlaybackBusiness *business = nullptr;
    Analog::DigitalModulation *digital = nullptr;
    TxSessionService *session = nullptr;
};

} // namespace

// The digital output mode on the start-up services drives a VYRN instrument (the emulator).
class tst_DigitalMainRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG"))
            QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
    }

    // QPSK with RF and modulation on: the modulated period is played from the instrument's memory.
    void qpskPeriodIsDownloaded()
    {
        DigitalRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        Analog::DigitalModulation *digital = road.digital;
        TxSessionService *session = road.session;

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
    }

    // An edit made while an extended waveform downloads, the transfer held up in its
    // middle by the instrument: the new waveform is made once the transfer has read the
    // old one and is what plays afterwards, at the new rate, with no message; the page
    // stays on and playing.
    void editDuringLargeDownloadIsPlayedAfterIt_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVariantMap>("large"); // settings of an extended waveform
        QTest::addColumn<QString>("edited");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("rate"); // the play list's rate afterwards
        // 2^19 symbols at 4 samples each: 8 MB.
        QTest::newRow("Digital") << 0 << QVariantMap{{"Digital_PN", 19}} << "Digital_SymbolRate" << 2e6 << 8e6;
        // 1024 symbols of 2048 samples and their guard: above 8 MB.
        QTest::newRow("OFDM") << 2 << QVariantMap{{"Ofdm_FFTSize", 2048}, {"Ofdm_SymbolCount", 1024}}
                              << "Ofdm_SampleRate" << 10e6 << 10e6;
        // 2047 chips of 4 samples a symbol, some hundreds of symbols: above 2 MB.
        QTest::newRow("DSSS") << 1 << QVariantMap{{"Dsss_Code", 11}, {"Dsss_SymbolRate", 1000}} << "Dsss_SymbolRate"
                              << 500.0 << 500.0 * 2047 * 4;
    }
    void editDuringLargeDownloadIsPlayedAfterIt()
    {
        QFETCH(int, kind);
        QFETCH(QVariantMap, large);
        QFETCH(QString, edited);
        QFETCH(double, value);
        QFETCH(double, rate);
        DigitalRoad road;
        QVERIFY(road.open(kind));
        Analog::AnalogPlaybackBusiness *business = road.business;
        TxSessionService *session = road.session;
        QSignalSpy messages(business, &IBusiness::errorOccored);
        const auto playing = [session](double rate) {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady
                   && std::abs(session->appliedRequest().provider.sampleRate - rate) <= 1e-9 * rate;
        };
        // The kind's own modulator: its published payload and its last error.
        const auto payload = [&road, kind]() -> PlaybackPayload {
            if (kind == 1)
                return static_cast<Analog::DsssModulation *>(road.business)->modulator()->currentPayload();
            if (kind == 2)
                return static_cast<Analog::OfdmModulation *>(road.business)->modulator()->currentPayload();
            return road.digital->modulator()->currentPayload();
        };
        const auto lastError = [&road, kind]() -> QString {
            if (kind == 1)
                return static_cast<Analog::DsssModulation *>(road.business)->modulator()->lastError();
            if (kind == 2)
                return static_cast<Analog::OfdmModulation *>(road.business)->modulator()->lastError();
            return road.digital->modulator()->lastError();
        };
        VyrnTest::HeldDownload download(road.instrument);
        for (auto it = large.cbegin(); it != large.cend(); ++it)
            userSets(qPrintable(it.key()), it.value());
        business->controlPanel()->show();
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(business->isWaveformReady() || !lastError().isEmpty(), 60000);
        QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
        const quint64 bytes = payload().byteCount();
        QVERIFY2(PlaybackPayloadReservation::needsExtendedClaim(bytes), qPrintable(QString::number(bytes)));
        QVERIFY(download.inItsMiddle());

        userSets(qPrintable(edited), value);
        QTRY_VERIFY_WITH_TIMEOUT(playing(rate) || !messages.isEmpty() || !lastError().isEmpty(), 120000);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.isEmpty() ? QString() : messages.first().first().toString()));
        QVERIFY2(lastError().isEmpty(), qPrintable(lastError()));
        QCOMPARE(download.playedRate(), rate);
        QCOMPARE(download.storedBytes(), payload().byteCount());
        QVERIFY(PlaybackPayloadReservation::needsExtendedClaim(payload().byteCount()));
        QCOMPARE(session->appliedRequest().provider.payload.identity(), payload().identity());
        QVERIFY(business->isWaveformReady());
        QVERIFY(messages.isEmpty());
    }

    // The OFDM sample rate and the DSSS symbol rate (4 x 31 chips a symbol) entered on
    // their keypads: an entry at an end of the instrument's rates is played at the rate
    // the tile shows, the play list's rate; one beyond, or in the gap above 200 MHz where
    // the instrument would play another rate, is refused and nothing is sent.
    void rateIsPlayedAsTheTileShows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<double>("perRate"); // play-list rate per unit of the field; 0: refused
        QTest::addColumn<int>("oversample"); // DSSS samples a chip; 0: left as it is
        const auto ofdm = [](const char *typed, const char *unit, double perRate) {
            QTest::addRow("OFDM %s %s", typed, unit) << 2 << "Ofdm_SampleRate" << typed << unit << perRate << 0;
        };
        ofdm("195.3125", "unit_kHz", 1);
        ofdm("195.3124", "unit_kHz", 0);
        ofdm("200", "unit_MHz", 1);
        ofdm("200.000001", "unit_MHz", 0);
        ofdm("250", "unit_MHz", 0);
        ofdm("399", "unit_MHz", 0);
        ofdm("400", "unit_MHz", 1);
        ofdm("400.000001", "unit_MHz", 0);
        const auto dsss = [](const char *typed, const char *unit, double perRate, int oversample = 0) {
            QTest::addRow("DSSS %s %s", typed, unit)
                    << 1 << "Dsss_SymbolRate" << typed << unit << perRate << oversample;
        };
        dsss("1.612903", "unit_MHz", 124);
        dsss("1.612904", "unit_MHz", 0);
        dsss("2", "unit_MHz", 0);
        // 400 MHz / 124 and / 186, as the keypad shows them; / 186 x 186 misses 400 MHz by
        // a rounding error.
        dsss("3.225806", "unit_MHz", 124);
        dsss("3.225805", "unit_MHz", 0);
        dsss("3.225807", "unit_MHz", 0);
        dsss("2.150538", "unit_MHz", 186, 6);
    }
    void rateIsPlayedAsTheTileShows()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(double, perRate);
        QFETCH(int, oversample);
        DigitalRoad road;
        QVERIFY(road.open(kind));
        EmulatedInstrument &instrument = road.instrument;
        TxSessionService *session = road.session;
        road.business->controlPanel()->show();
        const auto playing = [session](double rate) {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady
                   && (rate == 0 || std::abs(session->appliedRequest().provider.sampleRate - rate) <= 1e-9 * rate);
        };
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(0), 20000);
        if (oversample != 0) {
            userSets("Dsss_Oversample", oversample);
            QTRY_VERIFY_WITH_TIMEOUT(playing(oversample * 31 * 1e6), 20000);
        }
        instrument.emu.core.clearLog();
        PropertySystem::IProperty *rate = PropertySystem::PropertyManager::instance()->getProperty(name).data();
        QVERIFY(rate);
        const double before = rate->value().toDouble();

        QPointer<Controls::TouchNumKeyboard> keypad = PropertyBindingHelper::prepareNumericKeyBoard(rate, nullptr);
        QTest::keyClicks(keypad, typed);
        keypad->findChild<QPushButton *>(unitKey)->click();
        if (perRate == 0) {
            QVERIFY(keypad && keypad->isInvalid());
            delete keypad.data();
            QCOMPARE(rate->value().toDouble(), before);
            QVERIFY(Records(instrument.emu.core, kPlaylistCommand).empty());
            return;
        }
        QTRY_VERIFY(!keypad); // taken: it closes
        const double shown = rate->value().toDouble() * perRate;
        // Shown as typed (a rate of the play list such as 400 MHz / 124 is taken as itself).
        const double scale = unitKey == "unit_kHz" ? 1e3 : 1e6;
        QVERIFY2(std::abs(rate->value().toDouble() - QLocale::c().toDouble(typed) * scale) <= 0.5e-6 * scale,
                 qPrintable(QString::number(rate->value().toDouble(), 'g', 17)));
        QTRY_VERIFY_WITH_TIMEOUT(playing(shown) && !Records(instrument.emu.core, kPlaylistCommand).empty(), 20000);
        const double played = dorvik::LoadLe<double>(Records(instrument.emu.core, kPlaylistCommand).back().data() + 24);
        QVERIFY2(std::abs(played - shown) <= 1e-9 * shown, qPrintable(QString::number(played, 'g', 17)));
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
        connect(business, &IBusiness::providerExecutionContextChanged, session, &TxSessionService::followChange);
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

    // The symbol rate's keypad states the rates that the oversampling (4) and the
    // instrument's sample rates (195.3125 kHz to 200 MHz, and 400 MHz) allow: an entry
    // in them is played at 4 x the rate as typed, the play list's rate the tile's; one
    // beyond either end, by as little as one shown step, or in the gap, where the
    // instrument would play another rate, is refused with the statement and the
    // instrument gets nothing.
    void symbolRateKeypadHoldsTheInstrumentRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<double>("played"); // the sample rate; 0: refused
        QTest::newRow("2.5 MHz") << "2.5" << "unit_MHz" << 10e6;
        QTest::newRow("100 MHz, the maximum") << "100" << "unit_MHz" << 400e6;
        QTest::newRow("50 MHz, the top of the range") << "50" << "unit_MHz" << 200e6;
        QTest::newRow("50.000001 MHz") << "50.000001" << "unit_MHz" << 0.0;
        QTest::newRow("62.5 MHz, 250 MHz a sample") << "62.5" << "unit_MHz" << 0.0;
        QTest::newRow("99.75 MHz, 399 MHz a sample") << "99.75" << "unit_MHz" << 0.0;
        QTest::newRow("99.999999 MHz") << "99.999999" << "unit_MHz" << 0.0;
        QTest::newRow("48.828125 kHz, the minimum") << "48.828125" << "unit_kHz" << 195312.5;
        QTest::newRow("100.000001 MHz") << "100.000001" << "unit_MHz" << 0.0;
        QTest::newRow("48.828124 kHz") << "48.828124" << "unit_kHz" << 0.0;
        QTest::newRow("10 GHz") << "10" << "unit_GHz" << 0.0;
        QTest::newRow("0 Hz") << "0" << "unit_Hz" << 0.0;
    }
    void symbolRateKeypadHoldsTheInstrumentRange()
    {
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(double, played);
        DigitalRoad road;
        QVERIFY(road.open());
        EmulatedInstrument &instrument = road.instrument;
        Analog::DigitalModulation *digital = road.digital;
        TxSessionService *session = road.session;
        Core::Panel *page = digital->controlPanel();
        page->show();
        const auto playing = [session](double rate) {
            return session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::FixedPlayback
                   && session->appliedRequest().provider.payloadReady
                   && session->appliedRequest().provider.sampleRate == rate;
        };
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(4e6), 10000);
        instrument.emu.core.clearLog();
        PropertySystem::IProperty *rate =
                PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Digital_SymbolRate")).data();
        QSignalSpy edits(rate, &PropertySystem::IProperty::editingFinished);

        auto *tile = page->findChild<LabelButton *>(QStringLiteral("symbolRate"));
        QVERIFY(tile);
        tile->click();
        QPointer<Controls::TouchNumKeyboard> keypad;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<Controls::TouchNumKeyboard *>(widget); candidate && candidate->isVisible())
                keypad = candidate;
        }
        QVERIFY(keypad);
        auto *rangeLabel = keypad->findChild<QLabel *>(QStringLiteral("rangeLabel"));
        const QString range = QStringLiteral("Plays 48.828125 kHz to 50 MHz, 100 MHz");
        QCOMPARE(rangeLabel->text(), range);
        QTest::keyClicks(keypad, typed);
        keypad->findChild<QPushButton *>(unitKey)->click();
        if (played == 0) {
            QVERIFY(keypad && keypad->isVisible() && keypad->isInvalid());
            QCOMPARE(rangeLabel->text(), range);
            keypad->reject();
            QCOMPARE(edits.count(), 0);
            QCOMPARE(rate->value().toDouble(), 1e6);
            QCOMPARE(digital->modulator()->symbolRate(), 1e6);
            QVERIFY(Records(instrument.emu.core, kPlaylistCommand).empty());
        } else {
            QCOMPARE(edits.count(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(playing(played), 10000);
            QTRY_VERIFY(!Records(instrument.emu.core, kPlaylistCommand).empty());
            QCOMPARE(dorvik::LoadLe<double>(Records(instrument.emu.core, kPlaylistCommand).back().data() + 24), played);
            QCOMPARE(rate->value().toDouble(), played / 4);
        }
    }
};

QTEST_MAIN(tst_DigitalMainRoad)
#include "tst_digitalmainroad.moc"
