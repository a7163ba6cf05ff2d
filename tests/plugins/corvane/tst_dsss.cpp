/*
 * Checks the spread spectrum generator on two levels. The lower tests drive a modulator directly:
 * a plan starts generation on its worker thread, and the resulting words are despread, measured or
 * refused. The upper tests go through the business object, where edits arrive as properties,
 * remote actions or device capabilities and the symbol rate is fitted so that oversample x symbol
 * rate x chips stays within the device's range. The fixture has to be started first, because the
 * properties these tests look up must exist.
 */
#include "signalwait.h"

#include <corvane/dsss/dsssmodulation.h>
#include <corvane/dsss/dsssmodulator.h>
#include <corvane/dsss/dssspanel.h>
#include <corvane/library/librarylock.h>
#include <corvane/plugin/corvaneproperties.h>

#include "kindtesting.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/switchbutton.h>
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/txapplytypes.h>
#include <utils/wavheader.h>

#include <bitsource.h>
#include <constellation.h>
#include <tallisk/tallisk.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Analog::DsssModulation;
using DsssModule::DsssModulator;
using DsssModule::DsssParams;
using namespace CorvaneTest;

namespace {

// Builds the plan from the modulator's current settings, so it must be called after the last
// setter. The rate is oversample x symbol rate x chips per symbol; the defaults give 4 x 1e6 x 31
// = 124e6. A rateFactor other than 1 makes a plan whose rate doesn't match the settings.
Analog::GenerationPlan planFor(const DsssModulator &m, qint32 symbols, double rateFactor = 1.0)
{
    DsssParams p;
    DsssModule::normalizedParams(DsssModule::toParams(m.currentProfile()), &p);
    const double fs = double(p.oversample) * p.symbolRate * double(DsssModulator::chipsPerSymbol(p.code));
    return Analog::buildGenerationPlan(fs * rateFactor, DsssModule::estimatedSampleCount(p, symbols), 131072000,
                                       symbols);
}

// Generates on the worker thread and waits for the outcome.
bool generated(DsssModulator &m, const Analog::GenerationPlan &plan)
{
    // The error counter is attached before the plan is set, as the plan is what starts the
    // generation. Waiting for either outcome lets a failure end the wait at once instead of using
    // up the whole time.
    m.init();
    TestSupport::SignalCounter failed(&m, &DsssModulator::errorOccurred);
    m.setGenerationPlan(plan);
    return QTest::qWaitFor([&] { return m.status() == 1 || !failed.isEmpty(); }, kWait) && m.status() == 1;
}

// Copies the words out, so the result stays usable after a test releases the payload's storage. If
// the payload doesn't run the callback, the result is empty.
QVector<short> wordsOf(const Core::PlaybackPayload &payload)
{
    QVector<short> words;
    payload.withStorageView([&words](const short *data, quint64 count) {
        words = QVector<short>(data, data + count);
        return true;
    });
    return words;
}

} // namespace

class tst_Dsss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Started once for the whole class. The property check stops the run early if the settings
        // were not registered, which the business tests depend on.
        m_fixture.start();
        QVERIFY(m_fixture.properties().contains("Dsss_Oversample"));
    }

    void cleanupTestCase()
    {
        m_fixture.stop();
    }

    // Each symbol is 2^code - 1 chips of the code's m-sequence: correlating every
    // symbol period with that sequence gives the full chip count, with the sign of the
    // data symbol the seed's sequence maps to.
    void despreadingRecoversTheSymbols_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("seed");
        QTest::newRow("code 5, seed 23") << 5 << 23;
        QTest::newRow("code 7, seed 700") << 7 << 700;
    }
    // Rebuilds the chip sequence and the data symbols with the library's own generators and
    // compares them with the waveform. The rectangular filter keeps neighbouring chips apart, so
    // one sample per chip is enough and no matched filter is needed.
    void despreadingRecoversTheSymbols()
    {
        QFETCH(int, code);
        QFETCH(int, seed);
        DsssModulator m(makeSignalObject);
        m.setFilterType(DsssModule::Rectangular);
        m.setCode(code);
        m.setSequenceSeed(seed);
        m.setSymbolRate(100e3);
        const int symbols = 400;
        QVERIFY(generated(m, planFor(m, symbols)));
        const QVector<short> words = wordsOf(m.currentPayload());

        const int chips = (1 << code) - 1;
        const int oversample = m.oversample();
        std::vector<int> spreading;
        // The register starts with all bits set: 31 for code 5, 127 for code 7. A 1 bit becomes
        // -1, so multiplying by this sequence undoes the spreading.
        Tallisk::MaximalLengthSequence codeBits(code, uint32_t(chips));
        for (int j = 0; j < chips; ++j)
            spreading.push_back(codeBits.nextBit() ? -1 : 1);
        Tallisk::MaximalLengthSequence dataBits(15, uint32_t(seed));
        const std::vector<Tallisk::Complex> expected = Tallisk::mapSymbols(TALLISK_MOD_BPSK, dataBits, symbols);

        // For code 5 this is 2 x 400 x 31 x 4 = 99200 words. It guards the indexing below, which
        // reads up to the last chip.
        QVERIFY(words.size() >= 2 * symbols * chips * oversample);
        int peak = 0;
        for (int i = 0; i < 2 * oversample; i += 2)
            peak = std::max(peak, std::abs(int(words[i])));
        // Without a real level the correlation bound below would be negative or tiny, and a silent
        // waveform would pass.
        QVERIFY(peak > 10000);
        for (int k = 0; k < symbols; ++k) {
            qint64 correlation = 0;
            for (int j = 0; j < chips; ++j)
                correlation += qint64(words[2 * (qint64(k) * chips + j) * oversample]) * spreading[size_t(j)];
            // Rectangular chips: every chip centre holds the full level.
            QVERIFY2(std::llabs(correlation) >= qint64(chips) * (peak - 2), qPrintable(QString::number(k)));
            // The size of the correlation shows that the chips match; its sign carries the data
            // bit.
            QCOMPARE(correlation > 0, expected[size_t(k)].real() > 0);
        }
    }

    // One raw period is S x (2^code - 1) x oversample samples; a short one is repeated
    // whole up to the download length.
    void lengthContract_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("oversample");
        QTest::addColumn<double>("symbolRate");
        QTest::addColumn<int>("symbols");
        QTest::addColumn<bool>("adopted");
        // Raw lengths in words: 1024 x 31 x 4 x 2 = 253952, then 100800, 36000 and 1920. Only the
        // last is below the download length.
        QTest::newRow("defaults, 1024 symbols") << 5 << 4 << 1e6 << 1024 << true;
        QTest::newRow("code 6, oversample 8") << 6 << 8 << 100e3 << 100 << true;
        QTest::newRow("code 4, 300 symbols") << 4 << 4 << 1e6 << 300 << true;
        QTest::newRow("short, repeated") << 4 << 4 << 1e6 << 16 << false;
    }
    // Compares the payload with the raw length worked out from the settings, and uses the
    // library's release count to tell an adopted buffer from a copied one.
    void lengthContract()
    {
        QFETCH(int, code);
        QFETCH(int, oversample);
        QFETCH(double, symbolRate);
        QFETCH(int, symbols);
        QFETCH(bool, adopted);
        DsssModulator m(makeSignalObject);
        m.setCode(code);
        m.setOversample(oversample);
        m.setSymbolRate(symbolRate);
        const Analog::GenerationPlan plan = planFor(m, symbols);
        const quint64 raw = 2 * quint64(symbols) * quint64((1 << code) - 1) * quint64(oversample);
        QCOMPARE(plan.wordCount, raw);
        // Read before the generation, so the differences below count only what this waveform
        // releases.
        const quint64 released = Corvane::releasedSignalObjectCount();
        QVERIFY(generated(m, plan));

        const Core::PlaybackPayload payload = m.currentPayload();
        QCOMPARE(payload.wordCount(), Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(raw, plan.sampleRate));
        QCOMPARE(payload.wordCount() == raw, adopted);
        QCOMPARE(m.sampleLength(), int(payload.wordCount()));
        QCOMPARE(m.sampleRate(), plan.sampleRate);
        QVERIFY(m.powerMetrics().valid);
        const QVector<short> words = wordsOf(payload);
        for (quint64 i = raw; i < quint64(words.size()); ++i)
            QCOMPARE(words[int(i)], words[int(i % raw)]);
        // An adopted buffer keeps its signal object until the payload's storage goes.
        QCOMPARE(Corvane::releasedSignalObjectCount() - released, adopted ? 0u : 1u);
        payload.releaseStorage();
        // One release in both cases: the adopted buffer gives its signal object up here, and a
        // repeated one had done so already and must not do it twice.
        QCOMPARE(Corvane::releasedSignalObjectCount() - released, 1u);
    }

    void refusedGenerations_data()
    {
        QTest::addColumn<double>("rateFactor");
        QTest::addColumn<int>("wordShortfall");
        QTest::addColumn<bool>("withFactory");
        QTest::addColumn<QString>("error");
        // The settings need 124e6, and the factor turns the plan's rate into 125e6. The second row
        // keeps the rate and takes one word off the plan.
        QTest::newRow("rate 125e6 for 124e6") << 125.0 / 124.0 << 0 << true << "DSSS generation plan is invalid";
        QTest::newRow("one word short") << 1.0 << 1 << true << "DSSS generation plan is invalid";
        QTest::newRow("no signal object") << 1.0 << 0 << false << "Call GenerateDssWaveform failed";
    }
    // Breaks one part of an otherwise valid plan, or leaves out the factory, and expects an error,
    // status 0 and no payload.
    void refusedGenerations()
    {
        QFETCH(double, rateFactor);
        QFETCH(int, wordShortfall);
        QFETCH(bool, withFactory);
        QFETCH(QString, error);
        DsssModulator m(withFactory ? DsssModulator::SignalObjectFactory(makeSignalObject)
                                    : DsssModulator::SignalObjectFactory());
        Analog::GenerationPlan plan = planFor(m, 1024, rateFactor);
        QCOMPARE(plan.wordCount, 253952u);
        plan.wordCount -= quint64(wordShortfall);
        m.init();
        TestSupport::SignalCounter failed(&m, &DsssModulator::errorOccurred);
        m.setGenerationPlan(plan);
        QVERIFY(TestSupport::waitForSignals(failed, 1, kWait));
        QCOMPARE(m.lastError(), error);
        QCOMPARE(m.status(), 0);
        QVERIFY(m.currentPayload().isEmpty());
        // The direct call has to refuse the same plan as the worker does.
        QVERIFY(!m.generateNow().error.isEmpty());
    }

    // Out-of-range values are moved to the nearest accepted ones, and the signals must tell
    // listeners about it without repeating themselves for values that didn't change.
    void settersKeepTheSettingsNormalised()
    {
        DsssModulator m(makeSignalObject);
        QSignalSpy oversample(&m, &DsssModulator::oversampleChanged);
        m.setOversample(7);
        QCOMPARE(m.oversample(), 6);
        oversample.clear();
        m.setOversample(3);
        QCOMPARE(m.oversample(), 4);
        // The spy was cleared in between, so both signals belong to the one call that asked for 3
        // and ended at 4.
        QCOMPARE(oversample.count(), 2);

        m.setCode(20);
        QCOMPARE(m.code(), 16);
        m.setSequenceSeed(5000.7);
        QCOMPARE(m.sequenceSeed(), 1000.0);

        m.setFilterAlpha(0.35);
        QSignalSpy alpha(&m, &DsssModulator::filterAlphaChanged);
        m.setFilterAlpha(0.350000000000035);
        // A difference of 3.5e-14 is rounding noise and counts as no change, while 1e-4 is a real
        // edit.
        QCOMPARE(alpha.count(), 0);
        m.setFilterAlpha(0.3501);
        QCOMPARE(m.filterAlpha(), 0.3501);

        QSignalSpy any(&m, &DsssModulator::symbolRateChanged);
        QVERIFY(m.resetSymbolRate());
        // Resetting a value that is already the default succeeds and stays silent.
        QCOMPARE(any.count(), 0);

        // Alpha means nothing to a rectangular pulse: each re-normalisation says so once.
        QSignalSpy editable(&m, &DsssModulator::filterAlphaEditableChanged);
        m.setFilterType(DsssModule::Rectangular);
        QCOMPARE(editable.count(), 1);
        QVERIFY(!m.filterAlphaEditable());
        // Attached after the filter change, so only the error raised by the next setter is
        // counted.
        QSignalSpy errors(&m, &DsssModulator::errorOccurred);
        m.setFilterLength(4);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(m.lastError(), QStringLiteral("filterAlpha is not editable for the current filterType."));

        m.resetSettings();
        QCOMPARE(m.code(), 5);
        QCOMPARE(m.filterType(), DsssModule::RootRaisedCosine);
        QCOMPARE(m.sampleRate(), 124e6);
    }

    void profileJsonRoundTripsByKeyNames()
    {
        DsssModulator m(makeSignalObject);
        m.setCode(9);
        const QJsonObject saved = m.saveProfileJson();
        // QJsonObject returns its keys sorted, so the list here is alphabetical whatever order
        // they were written in.
        QCOMPARE(QStringList(saved.keys()),
                 QStringList({"Code", "FilterAlpha", "FilterLength", "FilterType", "ModulationType", "Oversample",
                              "SequenceSeed", "SymbolRate"}));
        QCOMPARE(saved.value("ModulationType").toString(), QStringLiteral("BPSK"));
        QCOMPARE(saved.value("FilterType").toString(), QStringLiteral("RootRaisedCosine"));
        QCOMPARE(saved.value("Code").toDouble(), 9.0);

        QJsonObject json = saved;
        json["ModulationType"] = "QAM64";
        json["Code"] = 30;
        m.loadProfileJson(json);
        QCOMPARE(int(m.modulationType()), 11);
        QCOMPARE(m.code(), 16);

        json["ModulationType"] = "64QAM";
        // The text must be one of the enumerator names. An unknown one is logged and the value
        // from the previous load, 11, stays; a number out of range, such as code 30, is clamped
        // instead.
        QTest::ignoreMessage(QtWarningMsg, "invalid modulationType 64QAM");
        m.loadProfileJson(json);
        QCOMPARE(int(m.modulationType()), 11);
    }

    // With no device: the default range and capacity.
    void businessPlansTheDefaults()
    {
        DsssModulation business(makeSignalObject);
        DsssModulator *m = business.modulator();
        QCOMPARE(business.name(), QStringLiteral("DSSS"));
        QCOMPARE(business.remoteEditorKind(), QStringLiteral("dsss"));
        // Only oversample 4 is offered: at 1e6 symbols/s and 31 chips it needs 124e6, while 6
        // would need 186e6, above the 125e6 limit.
        QCOMPARE(business.remoteEditorState(),
                 QJsonObject({{"filterAlphaEditable", true}, {"oversampleOptions", QJsonArray({4})}}));

        Core::TxProviderExecutionContext context;
        // Filled with old text on purpose, to show that a successful call clears it.
        QString error = "stale";
        // The output may ask before the page is shown: that starts the waveform, with no error.
        QVERIFY(business.buildPlaybackExecutionContext(&context, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!business.buildPlaybackExecutionContext(nullptr, &error));
        QCOMPARE(error, QStringLiteral("Null playback execution context"));

        // Showing the page is followed by a waveform made from the defaults, 253952 words for 1024
        // symbols.
        business.controlPanel()->show();
        QTRY_COMPARE_WITH_TIMEOUT(m->status(), 1, kWait);
        QCOMPARE(m->symbolRate(), 1e6);
        QCOMPARE(m->sampleRate(), 124e6);
        QCOMPARE(m->currentPayload().wordCount(), 253952u);
        QVERIFY(business.buildPlaybackExecutionContext(&context, &error));
        QVERIFY(context.payloadReady);
        QCOMPARE(context.payload, m->currentPayload());
        QCOMPARE(context.sampleRate, 124e6);
        QVERIFY(context.powerMetrics.valid);
        business.controlPanel()->hide();
    }

    void businessFitsTheRateToTheDomain_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<double>("symbolRate");
        QTest::addColumn<double>("fittedRate");
        // 4 samples x 63 chips x 1e6 is 252e6, so the symbol rate drops to 125e6 / 252, about 496
        // kHz. In the second row 4 x 15 x 1 is only 60 Hz, so it rises to 195312.5 / 60, about
        // 3255 Hz.
        QTest::newRow("252e6 above the range") << 6 << 1e6 << 125e6 / 4 / 63;
        QTest::newRow("60 Hz below the range") << 4 << 1.0 << 195312.5 / 60;
    }
    // The edits go through the properties, as a user's would. Code and oversample stay as asked
    // and the symbol rate gives way, and the property has to show the fitted rate too.
    void businessFitsTheRateToTheDomain()
    {
        QFETCH(int, code);
        QFETCH(double, symbolRate);
        QFETCH(double, fittedRate);
        DsssModulation business(makeSignalObject);
        CoreTest::userSets("Dsss_SymbolRate", symbolRate);
        CoreTest::userSets("Dsss_Code", code);
        QCOMPARE(business.modulator()->code(), code);
        QCOMPARE(business.modulator()->oversample(), 4);
        QVERIFY(qAbs(business.modulator()->symbolRate() - fittedRate) <= 1e-9 * fittedRate);
        QCOMPARE(prop("Dsss_SymbolRate")->value().toDouble(), business.modulator()->symbolRate());
    }

    // On an instrument of 1000 MiB the longest code with the longest filter would pass the
    // library's filter work: the plan holds what one call takes, and not a symbol more.
    void planStaysWithinTheLibrarysLimits()
    {
        DsssModulation business(makeSignalObject);
        business.setDeviceCapabilities(deviceWith({{195312.5, 125e6}}, 1048576000));
        CoreTest::userSets("Dsss_Code", 16);
        CoreTest::userSets("Dsss_FilterLength", 100);
        QCOMPARE(business.modulator()->filterLength(), 100);
        const Analog::GenerationPlan plan = business.modulator()->generationPlan();
        // 65535 chips of 4 samples through 101 filter taps: 162 symbols within 2^32.
        QCOMPARE(plan.symbolCount, 162);

        DsssParams p;
        DsssModule::normalizedParams(DsssModule::toParams(business.modulator()->currentProfile()), &p);
        const TalliskDsssParams record = DsssModule::libraryRecord(p);
        // This signal object belongs to the test, not to a modulator, so it is released by hand
        // below.
        const qint32 handle = makeSignalObject();
        int16_t *samples = nullptr;
        int32_t count = 0;
        // One symbol more than planned must be refused by the library itself, which shows that the
        // plan stops at the real limit and not somewhere below it.
        QCOMPARE(GenerateDssWaveform(handle, &record, plan.sampleRate, plan.symbolCount + 1, &samples, &count),
                 qint32(TALLISK_STATUS_INVALID_ARGUMENT));
        GenSignalObjRelease(handle);
    }

    void remoteSetFieldReplansLikeAPanelEdit()
    {
        DsssModulation business(makeSignalObject);
        QString error;
        // A code at which the symbol rate would be moved is refused, as its keypad refuses it.
        QVERIFY(!business.applyRemoteEditorAction("set-field", {{"key", "Code"}, {"value", 7}}, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(business.modulator()->code(), 5);
        QCOMPARE(business.modulator()->symbolRate(), 1e6);
        QVERIFY(business.applyRemoteEditorAction("set-field", {{"key", "Code"}, {"value", 4}}, &error));
        QCOMPARE(business.modulator()->code(), 4);
        QCOMPARE(prop("Dsss_Code")->value().toInt(), 4);
        QCOMPARE(business.modulator()->symbolRate(), 1e6);
        QVERIFY(!business.applyRemoteEditorAction("set-field", {{"key", "FilterType"}, {"value", "Sinc"}}, &error));
        QCOMPARE(business.modulator()->filterType(), DsssModule::RootRaisedCosine);
    }

    // The property, the remote state and the reset must agree on whether alpha can be edited.
    void filterAlphaIsReadOnlyForPulsesWithoutIt()
    {
        DsssModulation business(makeSignalObject);
        QVERIFY(!prop("Dsss_FilterAlpha")->isReadOnly());
        CoreTest::userSets("Dsss_FilterType", int(DsssModule::HalfSine));
        QVERIFY(prop("Dsss_FilterAlpha")->isReadOnly());
        QCOMPARE(business.remoteEditorState().value("filterAlphaEditable").toBool(), false);
        business.reset();
        QVERIFY(!prop("Dsss_FilterAlpha")->isReadOnly());
    }

    // A device that cannot play the current rate resets the settings and switches the
    // page off; the waveform outside the device's range is refused for playback.
    void capabilityPushResetsUnplayableSettings()
    {
        DsssModulation business(makeSignalObject);
        business.controlPanel()->setBtnEnabledChecked(true);
        // Together these need 8 x 100e3 x 31 = 24.8e6, which the default range allows but the 20e6
        // device below doesn't.
        CoreTest::userSets("Dsss_Oversample", 8);
        CoreTest::userSets("Dsss_SymbolRate", 100e3);
        QCOMPARE(business.modulator()->oversample(), 8);
        QCOMPARE(business.allowedOversampleValues().size(), 15);

        business.setDeviceCapabilities(deviceWith({{1e6, 20e6}}));
        QCOMPARE(business.modulator()->oversample(), 4);
        QVERIFY(!business.controlPanel()->isBtnEnabledChecked());
        // The default 124e6 is above this device's range as well, so the reset is followed by a
        // fit to 20e6. At that symbol rate oversample 6 would need 30e6, which leaves 4 as the
        // only option.
        QCOMPARE(business.modulator()->sampleRate(), 20e6);
        QCOMPARE(business.allowedOversampleValues(), QList<int>({4}));
        QVariantList options = prop("Dsss_Oversample")->property("enumDisplayOptions").toList();
        QVERIFY(options.at(0).toMap().value("enabled").toBool());
        QVERIFY(!options.at(1).toMap().value("enabled").toBool());

        business.controlPanel()->show();
        QTRY_COMPARE_WITH_TIMEOUT(business.modulator()->status(), 1, kWait);
        // The device shrinks below the waveform: the context says so and carries nothing.
        business.setDeviceCapabilities(deviceWith({{1e6, 20e6}}, 1024));
        Core::TxProviderExecutionContext context;
        QString error;
        // The waveform itself is still ready. The call below also returns true, so a caller has to
        // look at payloadReady and the error text to see the refusal.
        QCOMPARE(business.modulator()->status(), 1);
        QVERIFY(business.buildPlaybackExecutionContext(&context, &error));
        QCOMPARE(error, QStringLiteral("DSSS waveform exceeds current device capabilities"));
        QCOMPARE(context.statusText, error);
        QVERIFY(!context.payloadReady);
        business.controlPanel()->hide();
    }

    // Saves once from the words in memory and once after they were released, and expects files of
    // the same size.
    void saveIqDataWritesTheProfileChunk()
    {
        QTemporaryDir dir;
        DsssModulation business(makeSignalObject);
        DsssModulator *m = business.modulator();
        business.controlPanel()->show();
        QTRY_COMPARE_WITH_TIMEOUT(m->status(), 1, kWait);
        const Core::PlaybackPayload payload = m->currentPayload();

        const QString path = dir.filePath("dsss");
        QVERIFY(business.saveData(path));
        QFile file(path + ".wav");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Utils::WavHeader header(&file);
        QVERIFY(header.isIq16());
        QCOMPARE(header.sampleRate(), 124000000u);
        QCOMPARE(quint64(header.dataSize()), payload.byteCount());
        QByteArray prof;
        QString error;
        QVERIFY(Utils::WavHeader::readChunk(&file, header.chunk(Utils::WavChunkId::Profile), &prof, &error));
        QCOMPARE(QJsonDocument::fromJson(prof).object(), m->saveProfileJson());
        // The chunk read moved the position. The first 64 bytes, 16 I/Q samples, are compared;
        // QByteArray copies them before the temporary vector goes away.
        file.seek(header.dataOffset());
        QCOMPARE(file.read(64), QByteArray(reinterpret_cast<const char *>(wordsOf(payload).constData()), 64));
        file.close();

        // After a download released the words, saving generates them again and lets go.
        payload.releaseStorage();
        QVERIFY(business.saveData(dir.filePath("again.WAV")));
        QVERIFY(QFile::exists(dir.filePath("again.WAV")));
        QVERIFY(!QFile::exists(dir.filePath("again.WAV.wav")));
        QCOMPARE(QFileInfo(dir.filePath("again.WAV")).size(), file.size());
        // The words made for this save must not stay in memory, since the release before it was
        // deliberate.
        QVERIFY(!m->currentPayload().hasStorage());

        // A folder that doesn't exist makes the save fail; it isn't created.
        QVERIFY(!business.saveData(dir.filePath("missing/folder/x.wav")));
        business.controlPanel()->hide();
    }

    // Uses the panel without a business behind it: the status is pushed in by hand, and a request
    // to save is only seen as a signal.
    void panelSaveAsksForAPathAndFollowsTheStatus()
    {
        Analog::DsssPanel panel;
        auto *record = panel.findChild<QPushButton *>("btnRecord");
        QVERIFY(record);
        QVERIFY(!record->isEnabled());
        panel.onDataStatusChanged(2);
        QVERIFY(record->isEnabled());
        panel.onDataStatusChanged(0);
        QVERIFY(!record->isEnabled());
        // Leaves the button enabled for the clicks below, because a click on a disabled button
        // does nothing.
        panel.onDataStatusChanged(1);

        QSignalSpy saves(&panel, &Core::Panel::requestSaveData);
        QString answer;
        bool checkedWhileAsked = false;
        Controls::FileDialogRequest asked;
        // Replaces the file dialog. It notes the button's state while the question is open and
        // returns whatever `answer` holds then, at first an empty path, which counts as a
        // cancelled dialog.
        Controls::setFileDialogAnswerer([&](const Controls::FileDialogRequest &request) {
            asked = request;
            checkedWhileAsked = record->isChecked();
            return answer;
        });
        record->click();
        QVERIFY(checkedWhileAsked);
        QVERIFY(!record->isChecked());
        QCOMPARE(saves.count(), 0);
        QVERIFY(asked.suggestedName.startsWith("DSSS_"));
        QCOMPARE(asked.filter, QStringLiteral("WAV file(*.wav)"));
        answer = "/tmp/x.wav";
        record->click();
        // Taken out again because the answerer refers to local variables of this test.
        Controls::setFileDialogAnswerer({});
        QCOMPARE(saves.count(), 1);
        QCOMPARE(saves.first().first().toString(), answer);

        QSignalSpy enabled(&panel, &Core::Panel::enabledChanged);
        panel.findChild<SwitchButton *>("enabled")->click();
        QCOMPARE(enabled.count(), 1);
        QCOMPARE(enabled.first().first().toBool(), panel.isBtnEnabledChecked());
    }

private:
    // Shared by the tests of this class, started in initTestCase and stopped in cleanupTestCase.
    KindFixture m_fixture;
};

// The panels and buttons are widgets, so this test needs the full application object that
// QTEST_MAIN creates.
QTEST_MAIN(tst_Dsss)
#include "tst_dsss.moc"
