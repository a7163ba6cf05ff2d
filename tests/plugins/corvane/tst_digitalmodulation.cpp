/*
 * Exercises the digital modulation business of the plugin, its modulator, its page and its
 * waveform viewer without an instrument. The core services are made once for the run, while a test
 * builds its own business around a factory of library signal objects. Tests change the shared
 * Digital_* properties as a user would, wait in the event loop for the modulator to generate, and
 * then compare payloads, WAV files, messages and remote editor state with worked figures or with a
 * direct call of the library. Device memory and sample rates come from hand-made capability
 * snapshots. Message dialogs are answered by a global hook and debug output is collected in a log,
 * so both can be asserted.
 */
#include "coreservicesfixture.h"
#include "fftwfaults.h"
#include "signalwait.h"

#include <corvane/device/deviceparamsmanager.h>
#include <corvane/digital/digitalmodulation.h>
#include <corvane/digital/digitalmodulator.h>
#include <corvane/digital/digitalpanel.h>
#include <corvane/library/librarylock.h>
#include <corvane/playback/iqwavwriter.h>
#include <corvane/plugin/corvaneplugin.h>
#include <corvane/viewer/digitalspectrumdialog.h>
#include <corvane/viewer/standardconstellationwidget.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/messagedialog.h>
#include <controls/qcustomplot.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <core/txpipeline/txapplytypes.h>
#include <tallisk/tallisk.h>
#include <utils/sidelibrary.h>
#include <utils/wavfile.h>
#include <utils/wavheader.h>

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <memory>

using Analog::DigitalModulation;
using DigitalModule::DigitalModulator;
using DigitalModule::DigitalProfile;

namespace {

// Lines gathered by captureLog and searched by logged(). init() empties it before a test, and
// lengthEditsBeyondTheMemoryAreTrimmed empties it again midway to tell a second request from the
// first.
QStringList g_log;
// The suite's environment silences debug output; these tests read the [Trim] log.
const bool g_rulesCleared = qunsetenv("QT_LOGGING_RULES");

// Takes the place of the message handler from the end of initTestCase on. Text that arrives here
// is stored and not printed, and info or critical messages are dropped altogether.
void captureLog(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg || type == QtWarningMsg)
        g_log << text;
}

// Looks for a case-sensitive part of a line, so a test can leave out what varies, such as the
// number after "id:". qAsConst keeps the loop from detaching the shared list.
bool logged(const QString &fragment)
{
    for (const QString &line : qAsConst(g_log))
        if (line.contains(fragment))
            return true;
    return false;
}

// The factory given to the businesses and modulators under test, and the source of handles for
// direct library calls. A test that calls it directly must hand the result back with
// GenSignalObjRelease.
qint32 makeSignalObject()
{
    return GenSignalObjCreatSelfEncode(1, 2, 3);
}

// Works once initTestCase has run the plugin, which registers the properties. The pointer does not
// own the property, so it must not be deleted.
PropertySystem::IProperty *named(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// What the user does on the page: a new value, then the end of the edit.
void edit(const char *name, const QVariant &value)
{
    // The value is set first and the end of the edit announced second, so that whoever handles
    // editingFinished reads the new value. The property may hold something else than was passed: a
    // PN of 30 is stored as 24.
    PropertySystem::IProperty *property = named(name);
    property->setValue(value);
    emit property->editingFinished();
}

// One closed range of sample rates and no single rates beside it. The default ends are the source
// of the 195312.5 and 1.25e8 in the expected fits; bytes is the memory that decides whether a
// waveform has to be trimmed.
Core::PlaybackCapabilities capabilities(quint64 bytes, double low = 195312.5, double high = 125e6)
{
    Core::PlaybackCapabilities caps;
    caps.sampleRates.ranges = {Core::ClosedSampleRateRange{low, high}};
    caps.maxPayloadBytes = bytes;
    return caps;
}

// Both flags are set, the one for an open device and the one for valid capabilities, so that the
// business gets a complete description of a device rather than a half-filled one.
Core::CurrentDeviceCapabilitySnapshot openDevice(const Core::PlaybackCapabilities &playback)
{
    Core::CurrentDeviceCapabilitySnapshot snapshot;
    snapshot.open = true;
    snapshot.capabilities.valid = true;
    snapshot.capabilities.playback = playback;
    return snapshot;
}

// pn is an exponent: 15 stands for 2^15 = 32768 symbols. Fields not named here, the filter's among
// them, keep the defaults of DigitalProfile; libraryLimitsAreKnownUpFront_data sets the filter on
// top.
DigitalProfile profile(DigitalModule::ModulationType type, double symbolRate, double oversample, double pn,
                       double deviation = 0)
{
    DigitalProfile p;
    p.ModulationType = type;
    p.SymbolRate = symbolRate;
    p.Oversample = oversample;
    p.PN = pn;
    p.FSKDeviation = deviation;
    return p;
}

// Every message dialog answered at once with Ok; their texts kept.
struct Answerer
{
    // The hook is global and captures this object, so there can be one Answerer at a time and it
    // must stay where it was built for as long as dialogs may appear.
    Answerer()
    {
        Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
            texts << dialog.text();
            return QMessageBox::Ok;
        });
    }
    // Removes the hook, as a later dialog would otherwise write into the texts of a destroyed
    // object.
    ~Answerer() { Controls::MessageDialog::setAnswerer({}); }
    // In order of appearance, so the size counts the dialogs shown so far. Dialogs may come from
    // the event loop, which is why tests wait for the size with QTRY_COMPARE.
    QStringList texts;
};

QVector<short> wavSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const Utils::WavHeader header(&file);
    file.seek(header.dataOffset());
    const QByteArray data = file.read(header.dataSize());
    QVector<short> words(data.size() / 2);
    std::memcpy(words.data(), data.constData(), size_t(words.size()) * 2);
    return words;
}

// The whole waveform as the library makes it for these settings and rate.
QVector<short> libraryWaveform(const DigitalProfile &p, double sampleRate)
{
    // Takes the same path from profile to library record as the first file's expectedDownload, but
    // asks for all 2^pn symbols, with no trimming. A refused call leaves the result empty.
    const DigitalModule::DigitalModParams params = DigitalModule::makeDigitalModParams(p);
    const TalliskDigitalParams record = DigitalModule::libraryRecord(params);
    const qint32 handle = makeSignalObject();
    int16_t *samples = nullptr;
    int32_t count = 0;
    QVector<short> words;
    // count is in 16-bit words, not in I/Q pairs. They are copied before the handle is released,
    // so the result does not depend on how long the library keeps its buffer.
    if (GenerateDigitalModWaveform(handle, &record, sampleRate, 1 << params.pn, &samples, &count) == 0)
        words = QVector<short>(samples, samples + count);
    GenSignalObjRelease(handle);
    return words;
}

// A RIFF walker as standard WAV readers have it: every chunk starts on an even offset,
// an odd chunk is followed by its pad byte. Chunk ids with their payloads; empty when
// the file is not such a RIFF/WAVE file.
QList<QPair<QByteArray, QByteArray>> standardRiffChunks(const QByteArray &file)
{
    // The walk is strict on purpose: any mismatch gives an empty list, so that a caller's check of
    // the chunk count fails for a malformed file.
    QList<QPair<QByteArray, QByteArray>> chunks;
    // The size field at offset 4 counts what follows it, thus the file size less 8: a file of 60
    // bytes must state 52.
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE"
        || qFromLittleEndian<quint32>(file.constData() + 4) != quint32(file.size() - 8))
        return {};
    qint64 pos = 12;
    while (pos + 8 <= file.size()) {
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + pos + 4);
        // The sum is made in 64 bits, so a chunk size close to 2^32 is recognised as running past
        // the end instead of wrapping round to a small offset.
        if (pos + 8 + qint64(size) > file.size())
            return {};
        chunks.append({file.mid(int(pos), 4), file.mid(int(pos) + 8, int(size))});
        // A chunk of 5 bytes moves the position by 8 + 5 + 1 = 14, one of 6 bytes by 14 as well.
        pos += 8 + qint64(size) + (size & 1);
    }
    // The position must land exactly on the end. If the last chunk is odd and its pad byte is
    // missing, the position is one beyond it; one to seven stray bytes leave it short. Both are
    // rejected.
    return pos == file.size() ? chunks : QList<QPair<QByteArray, QByteArray>>();
}

// What the page says when "Save IQ Data" wrote nothing, as for every kind.
QString notSaved(const QString &path, const QString &reason)
{
    // Both texts go in with one call of arg, which replaces them in a single pass, so a percent
    // sign in the path cannot be taken for the second placeholder.
    return QStringLiteral("The IQ data could not be saved to %1.\n%2").arg(QDir::toNativeSeparators(path), reason);
}

// "Save IQ Data" as the page asks for it, with the business's answer.
bool save(DigitalModulation *business, const QString &path)
{
    // Starts as false so that a call that cannot be made counts as a refused save. The direct
    // connection runs the method before invokeMethod returns, so the answer is there to be read.
    // True means written, or that an export is under way.
    bool ok = false;
    QMetaObject::invokeMethod(business, "saveData", Qt::DirectConnection, Q_RETURN_ARG(bool, ok),
                              Q_ARG(QString, path));
    return ok;
}

} // namespace

// The slots share one set of core services and one set of registered properties, but not the
// business. namesAndDefaults comes first and reads the properties before another test has edited
// them.
class tst_DigitalModulation : public QObject
{
    Q_OBJECT

private:
    // Declared before m_business, so it is destroyed after it: a business still alive at the end
    // of the run keeps the services beneath it.
    std::unique_ptr<CoreTest::CoreServicesFixture> m_core;
    // Held by the class and not by the test, so that cleanup() destroys it even when a failed
    // check returns from the test early.
    std::unique_ptr<DigitalModulation> m_business;

    // The pointer is borrowed and holds until cleanup(). Figures such as the 4e6 in
    // executionContextCarriesThePayload count on a new business starting from the default
    // settings, although earlier tests have edited the shared properties.
    DigitalModulation *make()
    {
        m_business = std::make_unique<DigitalModulation>(makeSignalObject);
        return m_business.get();
    }

    // Generates the current settings as the page's first showing does.
    bool ready(DigitalModulation *business)
    {
        // Edits belong before this call, so that they are part of the waveform waited for. The
        // wait keeps the event loop running, which delivers the result; a generation that fails
        // never reaches status 1 and shows as false after 10 seconds.
        business->modulator()->init();
        return QTest::qWaitFor([business] { return business->modulator()->status() == 1; }, 10000);
    }

private slots:
    void initTestCase()
    {
        // The services must exist before the plugin is initialised. The plugin itself lasts only
        // for this function, while the properties it registered stay for the tests.
        m_core = std::make_unique<CoreTest::CoreServicesFixture>();
        // The plugin registers the Digital_* properties; its own business goes with it.
        CorvanePlugin plugin;
        QVERIFY(plugin.initialize(QString(), nullptr));
        plugin.aboutToShutdown();
        // Installed last, so what the start-up prints is not collected.
        qInstallMessageHandler(captureLog);
    }

    // Runs before a data row too, so a row cannot find a line logged by the one before it.
    void init() { g_log.clear(); }
    void cleanup() { m_business.reset(); }

    void namesAndDefaults()
    {
        DigitalModulation *business = make();
        QCOMPARE(business->name(), QStringLiteral("Digital\nMod "));
        QCOMPARE(business->remoteEditorKind(), QStringLiteral("digital"));
        // 64QAM, 1e6 symbols/s, oversample 4, PN 15 without a device.
        QCOMPARE(named("Digital_SymbolRate")->value().toDouble(), 1e6);
        QCOMPARE(named("Digital_ModulationType")->value().toInt(), 11);
        QVERIFY(named("Digital_FSKDeviation")->isReadOnly());
        const QJsonObject state = business->remoteEditorState();
        QCOMPARE(state.value("fullWaveformEstimatedBytes").toDouble(), 524288.0);
        QCOMPARE(state.value("trimmedDownloadRequired").toBool(), false);
        QCOMPARE(state.value("defaultTrimDownload").toBool(), true);
        QCOMPARE(state.value("filterTypeOptions").toArray().first().toString(), QStringLiteral("Rectangular"));
        QCOMPARE(state.value("modulationTypeOptions").toArray().at(1).toString(), QStringLiteral("QPSK"));
        QCOMPARE(state.value("oversampleOptions").toArray().size(), 16);
    }

    // The modulation leaves as its name and not as its number, and comes back after a reset to the
    // defaults. A profile with an unknown modulation name or an unknown key is refused and leaves
    // the current settings as they were.
    void profileGoesOutAndComesBack()
    {
        DigitalModulation *business = make();
        edit("Digital_ModulationType", int(DigitalModule::QPSK));
        edit("Digital_SequenceSeed", 99.0);
        const QMap<QString, QVariant> saved = business->getProfile();
        QCOMPARE(saved.value("ModulationType").toString(), QStringLiteral("QPSK"));
        business->reset();
        QCOMPARE(business->modulator()->modulationType(), int(DigitalModule::QAM64));
        QString error;
        QVERIFY2(business->applyProfile(saved, &error), qPrintable(error));
        QCOMPARE(business->modulator()->modulationType(), int(DigitalModule::QPSK));
        QCOMPARE(named("Digital_SequenceSeed")->value().toDouble(), 99.0);
        QVERIFY(!business->applyProfile({{"ModulationType", "QAM17"}}, &error));
        QVERIFY(!business->applyProfile({{"Shape", 1}}, &error));
        QCOMPARE(business->modulator()->modulationType(), int(DigitalModule::QPSK));
    }

    void fitToDevice_data()
    {
        QTest::addColumn<DigitalProfile>("profile");
        QTest::addColumn<quint64>("capacity");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("symbolRate");
        QTest::addColumn<double>("deviation");
        QTest::addColumn<quint64>("fullBytes");
        QTest::addColumn<int>("symbols");
        const quint64 defaults = 131072000;
        // Rows without FSK keep the oversampling and let the symbol rate give way; the FSK rows
        // show the other rule. The capacity of 131072000 bytes is more than these waveforms need,
        // so no symbol is cut before the last row.
        QTest::newRow("defaults") << profile(DigitalModule::QAM64, 1e6, 4, 15) << defaults << 4e6 << 1e6 << 0.0
                                  << quint64(524288) << 32768;
        // 5e7 x 4 = 2e8 is beyond the top of 1.25e8, so the rate becomes 1.25e8 and the symbol
        // rate 1.25e8 / 4 = 3.125e7.
        QTest::newRow("above the range snaps to its end")
            << profile(DigitalModule::QPSK, 5e7, 4, 15) << defaults << 1.25e8 << 3.125e7 << 0.0 << quint64(524288)
            << 32768;
        // 1000 x 4 = 4000 is below the lowest rate, so the symbol rate rises to 195312.5 / 4 =
        // 48828.125.
        QTest::newRow("below the range rises to its start")
            << profile(DigitalModule::BPSK, 1000, 4, 15) << defaults << 195312.5 << 48828.125 << 0.0
            << quint64(524288) << 32768;
        // FSK keeps its symbol rate and deviation here and takes more samples instead: 195312.5 /
        // 1000 = 195.3125 a symbol. For 32768 symbols that is 6400000 samples, or 25600000 bytes.
        QTest::newRow("FSK at the lowest rate, fractional samples per symbol")
            << profile(DigitalModule::FSK2, 1000, 4, 15, 1000) << defaults << 195312.5 << 1000.0 << 1000.0
            << quint64(25600000) << 32768;
        // Symbol rate and deviation shrink by the same factor, 1.5625e7 / 2e7 = 0.78125, which
        // keeps their ratio. At 1.25e8 that leaves 8 samples, or 32 bytes, a symbol.
        QTest::newRow("FSK scaled below the highest rate")
            << profile(DigitalModule::FSK2, 2e7, 4, 15, 2e7) << defaults << 1.25e8 << 1.5625e7 << 1.5625e7
            << quint64(32768) * 32 << 32768;
        // The whole waveform is 2^24 x 32 x 4 = 2147483648 bytes. A symbol takes 128 bytes, so the
        // memory holds 1048576000 / 128 = 8192000 of them. The estimate still states the untrimmed
        // size.
        QTest::newRow("trimmed to the device memory")
            << profile(DigitalModule::QAM64, 1e6, 32, 24) << quint64(1048576000) << 32e6 << 1e6 << 0.0
            << quint64(2147483648) << 8192000;
    }

    void fitToDevice()
    {
        QFETCH(DigitalProfile, profile);
        QFETCH(quint64, capacity);
        QFETCH(double, rate);
        QFETCH(double, symbolRate);
        QFETCH(double, deviation);
        QFETCH(quint64, fullBytes);
        QFETCH(int, symbols);
        // The capabilities are passed in, so the fit is computed for a device that the business
        // itself was never told about.
        const Analog::DigitalFitResult fit = make()->fitToDevice(profile, capabilities(capacity));
        QVERIFY(fit.valid);
        QCOMPARE(fit.plan.sampleRate, rate);
        QCOMPARE(fit.profile.SymbolRate, symbolRate);
        QCOMPARE(fit.profile.FSKDeviation, deviation);
        QCOMPARE(fit.estimatedFullBytes, fullBytes);
        QCOMPARE(fit.plan.symbolCount, symbols);
    }

    // At 5e6 symbols a second an oversampling of 24 needs 120 MHz, and 26 would need 130 MHz,
    // above what is assumed without a device. The property keeps the values out of reach in its
    // list and marks them disabled: index 11 is 24, index 12 is 26.
    void oversampleOptionsFollowTheDevice()
    {
        DigitalModulation *business = make();
        edit("Digital_SymbolRate", 5e6);
        QCOMPARE(business->supportedOversampleValues(), QList<int>({2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}));
        const QVariantList options = named("Digital_Oversample")->property("enumDisplayOptions").toList();
        QVERIFY(options.at(11).toMap().value("enabled").toBool());
        QVERIFY(!options.at(12).toMap().value("enabled").toBool());
    }

    // Follows one business through the three ways a length edit can go: applied at once with
    // default trim on, held back for an answer with it off, and applied without a dialog from the
    // minibar. The steps build on each other, since the dialog counts run on.
    void lengthEditsBeyondTheMemoryAreTrimmed()
    {
        DigitalModulation *business = make();
        DigitalModulator *m = business->modulator();
        edit("Digital_Oversample", 32);
        QCOMPARE(m->oversample(), 32);

        // Default trim on: no question, the value goes in at once.
        edit("Digital_PN", 30);
        QCOMPARE(named("Digital_PN")->value().toInt(), 24); // normalised before the check
        QVERIFY(logged("[Trim] Request started, id:"));
        QCOMPARE(m->pn(), 24);
        QCOMPARE(business->remoteEditorState().value("trimmedDownloadRequired").toBool(), true);

        // Off: the user is told first (also on switching it off), the value waits for the answer.
        Answerer answers;
        // Switching the trim off asks at once, because PN 24 at an oversampling of 32 is 2^24 x 32
        // x 4 bytes = 2 GiB and already needs trimming.
        business->digitalPanel()->setDefaultTrimDownload(false);
        QVERIFY(!business->defaultTrimDownload());
        QTRY_COMPARE(answers.texts.size(), 1);
        QVERIFY(answers.texts.first().startsWith("Expected full waveform size: "));
        g_log.clear();
        edit("Digital_PN", 23);
        // Must come before anything that runs the event loop: the old value still stands because
        // the question has not been answered yet. The next line lets the dialog appear and be
        // answered.
        QCOMPARE(m->pn(), 24);
        QTRY_COMPARE(m->pn(), 23);
        QCOMPARE(answers.texts.size(), 2);
        QVERIFY(logged("[Trim] Request started, id:"));

        // From the minibar no dialog is shown.
        business->digitalPanel()->setProperty("kestravaRemoteMiniBarInteraction", true);
        QString error;
        QVERIFY(business->applyRemoteEditorAction("set-field", {{"key", "PN"}, {"value", 22}}, &error));
        QCOMPARE(m->pn(), 22);
        QCOMPARE(answers.texts.size(), 2);
    }

    // An empty error marks a row that must succeed. Values are checked by type: a number given as
    // text is refused with the same message as a read-only field, and the trim flag must be a real
    // boolean.
    void remoteFieldEdits_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        const QString unavailable = "The Digital Modulation field '%1' is unavailable or read-only.";
        QTest::newRow("read-only alpha") << "set-field" << QJsonObject{{"key", "FilterAlpha"}, {"value", 0.5}}
                                         << unavailable.arg("FilterAlpha");
        QTest::newRow("number as text") << "set-field" << QJsonObject{{"key", "SymbolRate"}, {"value", "2e6"}}
                                        << unavailable.arg("SymbolRate");
        QTest::newRow("no such modulation") << "set-field"
                                            << QJsonObject{{"key", "ModulationType"}, {"value", "QAM17"}}
                                            << unavailable.arg("ModulationType");
        QTest::newRow("trim flag as text") << "set-default-trim" << QJsonObject{{"value", "true"}}
                                           << "Default Trim Download requires a boolean value.";
        QTest::newRow("other action") << "select-file" << QJsonObject{}
                                      << "Unsupported remote editor action: select-file";
        QTest::newRow("modulation by key") << "set-field"
                                           << QJsonObject{{"key", "ModulationType"}, {"value", "QAM16"}} << "";
        QTest::newRow("trim flag") << "set-default-trim" << QJsonObject{{"value", false}} << "";
    }

    void remoteFieldEdits()
    {
        QFETCH(QString, action);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        Answerer answers;
        DigitalModulation *business = make();
        // The first row depends on this: with the Rectangular filter the alpha field is read-only,
        // and the edit is refused for that reason.
        named("Digital_FilterType")->setValue(int(DigitalModule::Rectangular));
        emit named("Digital_FilterType")->editingFinished();
        // Filled beforehand so that a success must clear the text: the rows that succeed expect it
        // to be empty, not untouched.
        QString text = "unchanged";
        QCOMPARE(business->applyRemoteEditorAction(action, arguments, &text), error.isEmpty());
        QCOMPARE(text, error);
        if (arguments.value("value") == "QAM16")
            QCOMPARE(business->modulator()->modulationType(), 10);
        if (action == "set-default-trim" && error.isEmpty())
            QVERIFY(!business->defaultTrimDownload());
    }

    // With default trim off and a waveform larger than the memory, switching on has to pass the
    // warning first. Switching off passes straight through.
    void enabledRequestsWaitForTheWarning()
    {
        Answerer answers;
        DigitalModulation *business = make();
        // 1 MiB of memory against 2^18 symbols x 4 samples x 4 bytes = 4 MiB makes the trimming
        // certain.
        business->setDeviceCapabilities(openDevice(capabilities(1 << 20)));
        edit("Digital_PN", 18); // 4 MiB of waveform, 1 MiB of memory
        business->digitalPanel()->setDefaultTrimDownload(false);
        QTRY_COMPARE(answers.texts.size(), 1);
        QVERIFY(ready(business));
        QVERIFY(!business->holdsFullWaveform());

        Analog::DigitalPanel *panel = business->digitalPanel();
        QSignalSpy enabled(panel, &Core::Panel::enabledChanged);
        panel->enabledSwitch()->trigger(true);
        // Checked before the event loop runs, when the dialog has not been answered. The page
        // announces the change once the answer is in, which the next line waits for.
        QCOMPARE(enabled.count(), 0);
        QTRY_COMPARE(enabled.count(), 1);
        QCOMPARE(answers.texts.size(), 2);
        panel->enabledSwitch()->trigger(false);
        // No waiting here: the second announcement must have come during the call, and the dialog
        // count would not have moved.
        QCOMPARE(enabled.count(), 2);
        QCOMPARE(enabled.last().first().toBool(), false);
    }

    // The first request succeeds without a payload and sets the generation going; the second, made
    // once the modulator reports status 1, carries it. An output must therefore look at
    // payloadReady and not at the returned value alone.
    void executionContextCarriesThePayload()
    {
        DigitalModulation *business = make();
        Core::TxProviderExecutionContext context;
        QString error = "unchanged";
        // The output may ask before the page is shown: that starts the waveform, with no error.
        QVERIFY(business->buildPlaybackExecutionContext(&context, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(QTest::qWaitFor([business] { return business->modulator()->status() == 1; }, 10000));
        QVERIFY(business->buildPlaybackExecutionContext(&context, &error));
        QVERIFY(context.payloadReady);
        QCOMPARE(context.sampleRate, 4e6);
        QCOMPARE(context.payload, business->modulator()->currentPayload());
    }

    // The expected time is 32 s for 2 GiB, or 64 MiB a second; in proportion, 512 KiB would take
    // some 8 ms, yet 1000 ms is returned as the least. Progress is read from elapsed against
    // expected time: a quarter gives 53, half 78, the full time 95. It then creeps to 99 and stays
    // there, so time alone does not show an export as complete.
    void progressCurve()
    {
        QCOMPARE(DigitalModulation::expectedExportMs(2147483648LL), qint64(32000));
        QCOMPARE(DigitalModulation::expectedExportMs(524288), qint64(1000));
        QCOMPARE(DigitalModulation::exportProgress(32000, 8000), 53);
        QCOMPARE(DigitalModulation::exportProgress(32000, 16000), 78);
        QCOMPARE(DigitalModulation::exportProgress(32000, 32000), 95);
        QCOMPARE(DigitalModulation::exportProgress(32000, 48000), 98);
        QCOMPARE(DigitalModulation::exportProgress(32000, 1000000000), 99);
    }

    // A payload that is not trimmed is written during the call, with no export job left running.
    // The name is given without an ending and the file gets ".wav".
    void wholeWaveformInMemoryIsWrittenAtOnce()
    {
        QTemporaryDir dir;
        DigitalModulation *business = make();
        QVERIFY(ready(business));
        QVERIFY(business->holdsFullWaveform());
        QVERIFY(save(business, dir.filePath("capture")));
        QVERIFY(!business->isExportRunning());
        QVector<short> expected;
        // The view lends its words to the callback, so they are copied there and compared after it
        // has returned.
        business->modulator()->currentPayload().withStorageView([&](const short *words, quint64 count) {
            expected = QVector<short>(words, words + count);
            return true;
        });
        QCOMPARE(wavSamples(dir.filePath("capture.wav")), expected);
    }

    // A profile of odd length is followed by the pad byte: the file reads back through our
    // reader and through a standard RIFF walk alike.
    void savedFileWithAnOddProfileIsStandardRiff()
    {
        QTemporaryDir dir;
        DigitalModulation *business = make();
        const auto profileText = [business] {
            return QJsonDocument(business->modulator()->saveProfileJson()).toJson(QJsonDocument::Compact);
        };
        // The seed 123 is one character longer than 23 in the compact text, which turns an even
        // length into an odd one. The edit comes before ready() so that the saved waveform and its
        // profile agree.
        if (profileText().size() % 2 == 0)
            edit("Digital_SequenceSeed", 123.0); // one digit more than the default 23
        const QByteArray json = profileText();
        QCOMPARE(json.size() % 2, 1);
        QVERIFY(ready(business));
        QVERIFY(save(business, dir.filePath("odd")));
        QVector<short> expected;
        business->modulator()->currentPayload().withStorageView([&](const short *words, quint64 count) {
            expected = QVector<short>(words, words + count);
            return true;
        });

        QCOMPARE(wavSamples(dir.filePath("odd.wav")), expected);
        Utils::PlaybackWavInfo info;
        QString error;
        QVERIFY2(Utils::probePlaybackWav(dir.filePath("odd.wav"), &info, &error), qPrintable(error));
        // The probe counts I/Q pairs and the vector counts words, hence the half.
        QCOMPARE(info.sampleCount, quint64(expected.size() / 2));

        QFile file(dir.filePath("odd.wav"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QPair<QByteArray, QByteArray>> chunks = standardRiffChunks(file.readAll());
        // The order matters for this test: with the odd profile chunk ahead of the samples, a
        // missing pad byte would put the data chunk on an odd offset and the walk would go astray.
        QCOMPARE(chunks.size(), 3);
        QCOMPARE(chunks.at(0).first, QByteArray("fmt "));
        QCOMPARE(chunks.at(1).first, QByteArray("prof"));
        QCOMPARE(chunks.at(1).second, json);
        QCOMPARE(chunks.at(2).first, QByteArray("data"));
        QCOMPARE(chunks.at(2).second,
                 QByteArray(reinterpret_cast<const char *>(expected.constData()), expected.size() * 2));
    }

    // A file that cannot be written is named in the message, as the other kinds name it.
    void unwritableFileIsNamed()
    {
        // The folder does not exist, so opening fails. The call answers false at once while the
        // message comes through the event loop; it names the path with the ending added.
        Answerer answers;
        QTemporaryDir dir;
        DigitalModulation *business = make();
        QVERIFY(ready(business));
        QVERIFY(business->holdsFullWaveform());
        QVERIFY(!save(business, dir.filePath("missing/folder/capture")));
        QTRY_COMPARE(answers.texts, QStringList{notSaved(dir.filePath("missing/folder/capture.wav"), "Failed to Open File.")});
    }

    // The download holds a part of the sequence, so the export has to generate the whole again, in
    // the background. The result is compared with the library's own full waveform and not with the
    // payload, which is shorter.
    void trimmedWaveformIsExportedWhole()
    {
        Answerer answers;
        QTemporaryDir dir;
        DigitalModulation *business = make();
        business->setDeviceCapabilities(openDevice(capabilities(1 << 20)));
        edit("Digital_PN", 18);
        QVERIFY(ready(business));
        QVERIFY(!business->holdsFullWaveform());

        QVERIFY(save(business, dir.filePath("full.wav")));
        QVERIFY(business->isExportRunning());
        QVERIFY(business->exportProgressDialog());
        // Answers true like the first request although it starts nothing, which the missing
        // other.wav proves at the end.
        QVERIFY(save(business, dir.filePath("other.wav"))); // only raises the dialog
        QTRY_VERIFY_WITH_TIMEOUT(!business->isExportRunning(), 20000);
        QVERIFY(answers.texts.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("other.wav")));
        const QVector<short> words = wavSamples(dir.filePath("full.wav"));
        QCOMPARE(words.size(), (1 << 18) * 4 * 2);
        QCOMPARE(words, libraryWaveform(business->modulator()->currentProfile(), 4e6));
    }

    void tooLargeExportIsRefusedBeforeAnything()
    {
        Answerer answers;
        QTemporaryDir dir;
        DigitalModulation *business = make();
        business->setDeviceCapabilities(openDevice(capabilities(1 << 20)));
        edit("Digital_ModulationType", int(DigitalModule::FSK2));
        edit("Digital_SymbolRate", 1000.0);
        // At 1000 symbols a second the lowest rate of 195312.5 gives 195.3125 samples of 4 bytes a
        // symbol.
        edit("Digital_PN", 24); // 2^24 symbols of 781.25 bytes: some 13 GB
        // 2^32 - 1 is the largest size that the 32-bit fields of a WAV file can state.
        QVERIFY(business->fullWaveformEstimatedBytes() > 4294967295LL);
        QVERIFY(ready(business));

        // Read after ready(), so that signal objects used by the generation are not counted
        // against the save.
        const quint64 released = Corvane::releasedSignalObjectCount();
        QVERIFY(!save(business, dir.filePath("huge.wav")));
        QVERIFY(!business->isExportRunning());
        QVERIFY(!business->exportProgressDialog());
        QTRY_COMPARE(answers.texts,
                     QStringList{notSaved(dir.filePath("huge.wav"), "Waveform is too large to save as a WAV file.")});
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
        // Nothing was reserved nor asked of the library.
        QVERIFY(Core::PlaybackPayloadReservation::acquire(200000000, nullptr).isValid());
        QCOMPARE(Corvane::releasedSignalObjectCount(), released);
    }

    // The fit knows the library's limits: at a limit the whole sequence is planned; just
    // past it the download holds what one call takes, and a full export is refused before
    // any work with a text that names the settings to lower.
    void libraryLimitsAreKnownUpFront_data()
    {
        QTest::addColumn<DigitalProfile>("profile");
        QTest::addColumn<quint64>("capacity");
        QTest::addColumn<int>("symbols"); // planned for the download
        QTest::addColumn<QStringList>("lower"); // the export's advice; none: the export can run
        const auto shaped = [](DigitalProfile p, DigitalModule::FilterType_H type, double length) {
            p.FilterType = type;
            p.FilterLength = length;
            return p;
        };
        // The capacities in the rows leave room for more symbols than the library takes, so that
        // its limits and not the device memory decide the plan.
        const quint64 gib = quint64(1) << 30;
        // 2^24 symbols of 4 samples: 2^26 samples x (length + 1) against 2^32.
        QTest::newRow("filter work at the limit")
            << shaped(profile(DigitalModule::QAM64, 1e6, 4, 24), DigitalModule::RootRaisedCosine, 62) << gib
            << (1 << 24) << QStringList();
        // 2^32 / 65 leaves 66076419 samples, and at 4 a symbol 16519104 whole symbols. Lowering
        // any one of the three settings is enough: length 62, half the symbols, or half the
        // samples.
        QTest::newRow("filter work just past")
            << shaped(profile(DigitalModule::QAM64, 1e6, 4, 24), DigitalModule::RootRaisedCosine, 64) << gib
            << 16519104 << QStringList{"Filter Length to 62", "PN to 23", "Oversample to 2"};
        // The same sum with 101 in place of 65: 2^32 / 101 / 4 = 10631107 symbols, rounded down.
        QTest::newRow("filter length 100")
            << shaped(profile(DigitalModule::QAM64, 1e6, 4, 24), DigitalModule::RootRaisedCosine, 100) << gib
            << 10631107 << QStringList{"Filter Length to 62", "PN to 23", "Oversample to 2"};
        // 2^24 symbols against 2^28 samples.
        QTest::newRow("samples at the limit")
            << shaped(profile(DigitalModule::QAM64, 1e6, 16, 24), DigitalModule::Rectangular, 16) << 4 * gib
            << (1 << 24) << QStringList();
        // 2^28 / 18 = 14913080 symbols, rounded down. Filter work plays no part with the
        // Rectangular filter, as 2^28 x 17 in the row above would already exceed 2^32.
        QTest::newRow("samples just past")
            << shaped(profile(DigitalModule::QAM64, 1e6, 18, 24), DigitalModule::Rectangular, 16) << 4 * gib
            << 14913080 << QStringList{"PN to 23", "Oversample to 16"};
        // 195.3125 samples per symbol at the lowest rate.
        QTest::newRow("2FSK at 1 kHz within") << profile(DigitalModule::FSK2, 1000, 4, 20, 1000) << 2 * gib
                                              << (1 << 20) << QStringList();
        // The plan agrees with 2^32 / 17 samples at 195.3125 a symbol. PN 20 needs 204800000
        // samples and fits; PN 21 would need 409600000 and does not, so the advice skips it.
        QTest::newRow("2FSK at 1 kHz past") << profile(DigitalModule::FSK2, 1000, 4, 22, 1000) << 2 * gib
                                            << 1293543 << QStringList{"PN to 20"};
    }

    void libraryLimitsAreKnownUpFront()
    {
        QFETCH(DigitalProfile, profile);
        QFETCH(quint64, capacity);
        QFETCH(int, symbols);
        QFETCH(QStringList, lower);
        Answerer answers;
        // Counts the signal objects asked for. It is atomic as generation and export may call the
        // factory from another thread. The test leaves out ready(), since a generation would raise
        // the count and spoil the final check for zero.
        std::atomic<int> calls{0};
        const DigitalModulation::SignalObjectFactory counting = [&calls] {
            ++calls;
            return makeSignalObject();
        };
        m_business = std::make_unique<DigitalModulation>(counting);
        DigitalModulation *business = m_business.get();
        business->setDeviceCapabilities(openDevice(capabilities(capacity)));
        business->setProfile(profile.toJson().toVariantMap());

        const Analog::DigitalFitResult fit =
            business->fitToDevice(business->modulator()->currentProfile(), capabilities(capacity));
        QVERIFY(fit.valid);
        QCOMPARE(fit.plan.symbolCount, symbols);
        // The setting keeps the user's PN; the trimming lives in the plan alone.
        QCOMPARE(business->modulator()->pn(), int(profile.PN));
        QCOMPARE(fit.fullWaveformFitsLibrary(), lower.isEmpty());
        QCOMPARE(business->remoteEditorState().value("trimmedDownloadRequired").toBool(), !lower.isEmpty());
        const QString text = DigitalModulation::libraryLimitText(fit.profile, fit.plan.sampleRate);
        QCOMPARE(text.isEmpty(), lower.isEmpty());
        for (const QString &setting : lower)
            QVERIFY2(text.contains(setting), qPrintable(text));
        if (lower.isEmpty())
            return;

        // The plan is the library's own boundary: one symbol more and it refuses the call.
        QVERIFY(fit.trimmedByLibrary());
        // Built from the fitted profile, the one the plan was computed for, as the limit depends
        // on its oversampling and filter length.
        const TalliskDigitalParams record =
            DigitalModule::libraryRecord(DigitalModule::makeDigitalModParams(fit.profile));
        const qint32 handle = makeSignalObject();
        int16_t *samples = nullptr;
        int32_t count = 0;
        QCOMPARE(GenerateDigitalModWaveform(handle, &record, fit.plan.sampleRate, symbols + 1, &samples, &count),
                 qint32(TALLISK_STATUS_INVALID_ARGUMENT));
        GenSignalObjRelease(handle);

        // Save IQ Data says so before any work: no progress dialog, no job, no library call.
        QTemporaryDir dir;
        QVERIFY(!save(business, dir.filePath("full.wav")));
        QVERIFY(!business->isExportRunning());
        QVERIFY(!business->exportProgressDialog());
        QTRY_COMPARE(answers.texts, QStringList{notSaved(dir.filePath("full.wav"), text)});
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
        // The job refuses as well, should it be started with such a request.
        Analog::DigitalFullExportRequest request;
        request.profile = fit.profile;
        request.profileJson = fit.profile.toJson();
        request.filePath = dir.filePath("job.wav");
        request.sampleRate = fit.plan.sampleRate;
        request.estimatedBytes = qint64(fit.estimatedFullBytes);
        // Called directly, past the check that save() makes, with the request filled from the fit.
        // It must return the very text the page shows.
        QCOMPARE(DigitalModulation::runFullExport(request, counting).error, text);
        QCOMPARE(calls.load(), 0);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // A plan past the library's limits reaching the modulator fails before any memory is
    // claimed or the library is called; a failed generation reaches the user.
    void failedGenerationsReachTheUser()
    {
        std::atomic<int> calls{0};
        {
            // A modulator on its own, without a business that would compute a fitting plan and
            // replace the one set here.
            DigitalModulator m([&calls] {
                ++calls;
                return makeSignalObject();
            });
            m.setFilterLength(100);
            TestSupport::SignalCounter errors(&m, &DigitalModulator::errorOccurred);
            // One symbol more than the 10631107 that libraryLimitsAreKnownUpFront_data expects for
            // a filter length of 100 at 4 samples. At 16 bytes a symbol it is about 170 MB, well
            // inside the 1 GiB given, so memory is not what stops it.
            m.setGenerationPlan(Analog::buildGenerationPlan(4e6, quint64(10631108) * 16, quint64(1) << 30, 10631108));
            m.init();
            QVERIFY(TestSupport::waitForSignals(errors, 1, 10000));
            QCOMPARE(m.lastError(), QStringLiteral("Digital waveform exceeds the algorithm library's limits"));
            QCOMPARE(calls.load(), 0);
        }

        // The library refuses although the instrument's identity is known.
        DeviceUtils::DeviceParamsManager::instance()->onDeviceConnected({1, 2, 3});
        // The factory hands out a handle that is not valid, so the library call itself fails, and
        // the business must pass the modulator's error on.
        m_business = std::make_unique<DigitalModulation>([] { return qint32(-1); });
        QSignalSpy told(m_business.get(), &Core::IBusiness::errorOccored);
        m_business->modulator()->init();
        QTRY_COMPARE(told.count(), 1);
        QCOMPARE(told.first().first().toString(), QStringLiteral("Call GenerateDigitalModWaveform failed"));
        // The manager is shared with the tests that follow, so the identity given above is
        // withdrawn.
        DeviceUtils::DeviceParamsManager::instance()->onCurrentDeviceChanging();
    }

    // A generation whose transform cannot have its memory fails as the page's error, and
    // the program goes on: the next generation makes the waveform.
    void failedTransformIsThePagesError()
    {
        DigitalModulation *business = make();
        QSignalSpy told(business, &Core::IBusiness::errorOccored);
        {
            // The fault lasts as long as this scope. The wait for the error stays inside it so
            // that the generation meets the fault; the retry below runs after it has ended.
            FftwFaults::Fault fault(FftwFaults::noMemory);
            business->modulator()->init();
            QTRY_COMPARE_WITH_TIMEOUT(told.count(), 1, 10000);
        }
        QCOMPARE(told.first().first().toString(), QStringLiteral("Not enough memory"));
        QCOMPARE(business->modulator()->status(), 0);
        // No setting has changed since the failure, so the waveform is asked for explicitly.
        business->modulator()->requestGenerateData();
        QTRY_COMPARE_WITH_TIMEOUT(business->modulator()->status(), 1, 10000);
        QCOMPARE(told.count(), 1);
    }

    // With its library missing, the viewer is refused: the user is told once why, and
    // Show WaveForm opens nothing and is turned off.
    void viewerWithoutItsLibraryIsRefused()
    {
        Answerer answers;
        QTemporaryDir nowhere;
        // An empty folder makes the loading of the viewer's library fail whatever is installed.
        Utils::setSideLibraryFolder(nowhere.path());
        DigitalModulation *business = make();
        Analog::DigitalPanel *panel = business->digitalPanel();
        panel->showWaveFormButton()->click();
        QTRY_COMPARE(answers.texts.size(), 1);
        QVERIFY2(answers.texts.first().startsWith(QStringLiteral(
                         "The digital waveform view is not available: the program's library libCorvaneViewer.so "
                         "could not be loaded.\n")),
                 qPrintable(answers.texts.first()));
        QVERIFY(!panel->waveformViewer());
        QVERIFY(!panel->showWaveFormButton()->isEnabled());
        // Asked again, it is refused without a second message: a message would be answered
        // before a call queued after the request.
        QVERIFY(!Analog::DigitalSpectrumView::create(panel));
        // Set by a call queued now, so everything queued earlier has been handled once it is true,
        // and the count after it proves that no second message came.
        bool turned = false;
        QMetaObject::invokeMethod(this, [&turned] { turned = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(turned);
        QCOMPARE(answers.texts.size(), 1);
        // The folder setting outlives this test, and viewerShowsTheBusinessWaveform needs the
        // library to be found again.
        Utils::setSideLibraryFolder({});
    }

    void canceledExportLeavesNoFile()
    {
        Answerer answers;
        QTemporaryDir dir;
        DigitalModulation *business = make();
        business->setDeviceCapabilities(openDevice(capabilities(1 << 20)));
        edit("Digital_PN", 20);
        // Has to finish before the lock below is taken, as the generation uses the library too.
        QVERIFY(ready(business));
        {
            // The job waits for the library while the user gives up.
            Corvane::LibraryLock lock;
            QVERIFY(save(business, dir.filePath("canceled.wav")));
            QProgressDialog *dialog = business->exportProgressDialog();
            QVERIFY(dialog);
            QPushButton *cancel = dialog->findChild<QPushButton *>();
            QVERIFY(cancel);
            // Clicked while the lock is held, so the job learns of the cancelling before it can
            // get at the library. The lock goes at the end of the scope, and the job can then come
            // to its end.
            cancel->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!business->isExportRunning(), 20000);
        QVERIFY(TestSupport::waitForTurn()); // where an error box would have been answered
        QVERIFY(answers.texts.isEmpty()); // the user asked for it: no error
        // Hidden files are listed as well, so a partly written file under a dotted name would not
        // go unnoticed.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // A usable pair count keeps that many leading pairs: 3 pairs are 6 of the 10 words. A count of
    // 0, or 7 pairs that would need 14 words, keeps all 10 words as 5 pairs. A rate of 0 keeps
    // nothing.
    void panelKeepsWhatTheViewerShows_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("pairs");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("storedWords");
        QTest::addColumn<int>("storedPairs");
        QTest::newRow("leading pairs") << 10 << 3 << 1e6 << 6 << 3;
        QTest::newRow("no pair count") << 10 << 0 << 1e6 << 10 << 5;
        QTest::newRow("more pairs than words") << 10 << 7 << 1e6 << 10 << 5;
        QTest::newRow("no rate") << 10 << 3 << 0.0 << 0 << 0;
    }

    void panelKeepsWhatTheViewerShows()
    {
        QFETCH(int, words);
        QFETCH(int, pairs);
        QFETCH(double, rate);
        QFETCH(int, storedWords);
        QFETCH(int, storedPairs);
        Analog::DigitalPanel panel;
        // Valid data goes in first, so the row without a rate shows that old samples are cleared
        // and not merely that new ones are ignored.
        panel.setIqData(QVector<short>(4, 1), 2, 1e6);
        panel.setIqData(QVector<short>(words, 7), pairs, rate);
        QCOMPARE(panel.iqPreview().size(), storedWords);
        QCOMPARE(panel.previewPairs(), storedPairs);

        DigitalModule::DigitalSpectrumResult spectrum;
        spectrum.frequencies = QVector<double>(1024, 0);
        spectrum.levels = QVector<double>(1024, -10);
        panel.setSpectrumData(spectrum);
        // 1024 frequencies against 1023 levels: such a spectrum is ignored and the one before it
        // stays, unlike the samples above, which are cleared.
        DigitalModule::DigitalSpectrumResult uneven = spectrum;
        uneven.levels.removeLast();
        uneven.rbw = 5;
        panel.setSpectrumData(uneven);
        QCOMPARE(panel.spectrumData().levels.size(), 1024);
    }

    // The panel has no business behind it here, so a click ends as a request. enabledChanged comes
    // when setEnabledSwitch gives the answer, which is what lets a business put its warning in
    // between.
    void panelSwitchOnlyRequests()
    {
        Analog::DigitalPanel panel;
        QSignalSpy requested(&panel, &Analog::DigitalPanel::enabledChangeRequested);
        QSignalSpy enabled(&panel, &Core::Panel::enabledChanged);
        panel.enabledSwitch()->trigger(true);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(enabled.count(), 0);
        panel.setEnabledSwitch(true); // already on: still answered
        QCOMPARE(enabled.count(), 1);

        // The constellation follows the modulation type while the viewer is closed.
        named("Digital_ModulationType")->setValue(int(DigitalModule::QAM16));
        QCOMPARE(panel.constellationModulationType(), 10);

        Controls::ThemeManager *theme = Controls::ThemeManager::instance();
        // The theme belongs to the whole program, so it is put back at the end. The check box must
        // carry the new style as soon as setTheme returns.
        const int before = theme->currentTheme();
        theme->setTheme(1);
        QVERIFY(panel.defaultTrimCheckBox()->styleSheet().contains(":/Controls/Image/checkbox_checked_light"));
        QVERIFY(panel.defaultTrimCheckBox()->styleSheet().contains(theme->textColor().name()));
        theme->setTheme(0);
        QVERIFY(!panel.defaultTrimCheckBox()->styleSheet().contains("_light"));
        theme->setTheme(before);
    }

    // Show WaveForm fills the viewer with what the business last gave the page, and the
    // open viewer takes every new waveform at once.
    void viewerShowsTheBusinessWaveform()
    {
        DigitalModulation *business = make();
        edit("Digital_ModulationType", int(DigitalModule::QPSK));
        Analog::DigitalPanel *panel = business->digitalPanel();
        QVERIFY(ready(business));
        // The spectrum may reach the page after the modulator has reported status 1, so it is
        // waited for separately.
        QTRY_VERIFY(!panel->spectrumData().isEmpty());
        QVERIFY(!panel->waveformViewer());

        QMetaObject::invokeMethod(panel, "onShowWaveFormClicked");
        auto *viewer = qobject_cast<Analog::DigitalSpectrumDialog *>(panel->waveformViewer());
        QVERIFY(viewer && viewer->isVisible());
        // The panel owns one constellation widget, which moves into the viewer when that opens;
        // there is no second one to keep in step.
        QCOMPARE(panel->constellationWidget()->parentWidget(), viewer->constellationHost());
        QCOMPARE(panel->constellationWidget()->modulationType(), int(DigitalModule::QPSK));
        // A copy, kept so that the edit below can be seen to narrow the frequency axis.
        const DigitalModule::DigitalSpectrumResult first = business->modulator()->spectrumResult();
        QCOMPARE(viewer->spectrumPlot()->graph(0)->dataCount(), first.frequencies.size());
        QCOMPARE(viewer->spectrumPlot()->xAxis->range().upper, first.frequencies.last());
        QCOMPARE(viewer->times().size(), panel->previewPairs());
        // The viewer scales words to full scale: 32767 becomes 1.0.
        QCOMPARE(viewer->iValues().first(), panel->iqPreview().first() / 32767.0);

        // At the default oversampling of 4 the sample rate falls from 4e6 to 8e5, which pulls in
        // the upper end of the spectrum. The time axis starts at zero, so its last point is (pairs
        // - 1) / rate.
        edit("Digital_SymbolRate", 2e5);
        QTRY_VERIFY_WITH_TIMEOUT(viewer->spectrumPlot()->xAxis->range().upper < first.frequencies.last(), 10000);
        QCOMPARE(viewer->times().last(), (panel->previewPairs() - 1) / business->modulator()->sampleRate());

        // Closing hides the viewer without destroying it. Showing it again reuses the same object,
        // and the constellation must not be added to its layout a second time.
        viewer->close();
        QMetaObject::invokeMethod(panel, "onShowWaveFormClicked");
        QCOMPARE(panel->waveformViewer(), static_cast<Analog::DigitalSpectrumView *>(viewer));
        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->constellationHost()->layout()->count(), 1);
    }
};

// Supplies a QApplication, which the panels and dialogs need. The moc file is included because the
// class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(tst_DigitalModulation)
#include "tst_digitalmodulation.moc"
