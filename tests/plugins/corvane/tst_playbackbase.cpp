/*
 * Qt Test cases that drive a playback business through its public calls and check what reaches its
 * panel, its log and its execution context. Kind stands in for a concrete business: each test sets
 * its vectors and rate, reports a waveform status, then reads the recorded statuses, the request
 * counter or the built context. Log lines are captured in a global list that is emptied before
 * each test, so counts cover one test or data row. Further cases check the free functions for
 * rates, capabilities and plans by value, and the last one races two threads against a generation
 * worker.
 */
#include <corvane/playback/analogplaybackbusiness.h>
#include <corvane/playback/generationplan.h>
#include <corvane/playback/generationworker.h>

#include <core/businesses/panel.h>
#include <core/txpipeline/txapplytypes.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

using Analog::AnalogPlaybackBusiness;

namespace {

QStringList g_debug;
// The suite's environment silences debug output; these tests read the [Trim] log.
const bool g_rulesCleared = qunsetenv("QT_LOGGING_RULES");

void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg || type == QtWarningMsg)
        g_debug << text;
}

// Records each status in order of arrival, so a test can check the whole sequence and not just the
// final state.
class StatusPanel : public Core::Panel
{
public:
    void onDataStatusChanged(int status) override { statuses << status; }
    QList<int> statuses;
};

class Kind : public AnalogPlaybackBusiness
{
public:
    explicit Kind(bool panelAtOnce = true)
    {
        // Starts disabled so that an enabled panel later proves the business enabled it.
        panel.setEnabled(false);
        // Called from this constructor body, when panel exists and virtual calls already reach
        // Kind's createControlPanel().
        if (panelAtOnce)
            controlPanel();
    }
    QString name() const override { return QStringLiteral("Kind"); }
    Core::Panel *createControlPanel() override
    {
        connectPanel(&panel);
        return &panel;
    }
    // Counts the request and produces nothing, so a test decides itself when a waveform arrives.
    void requestGenerateData() override { ++generateRequests; }

    QVector<float> waveformIqFloat() const override { return floats; }
    QVector<short> waveformIqWords() const override { return words; }
    double waveformSampleRate() const override { return rate; }

    StatusPanel panel;
    QVector<float> floats;
    QVector<short> words;
    double rate = 1e6;
    int generateRequests = 0;
};

// Counts matching lines, not occurrences: a line holding the fragment twice adds one.
int countOf(const QString &fragment)
{
    int n = 0;
    for (const QString &line : qAsConst(g_debug))
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

// A worker's result that carries the number of its request as its rate.
struct TaggedResult
{
    Core::PlaybackPayload payload;
    double sampleRate = 0;
    QString error;
};

Core::PlaybackCapabilities ranges(std::initializer_list<Core::ClosedSampleRateRange> list)
{
    Core::PlaybackCapabilities caps;
    caps.sampleRates.ranges = list;
    // Must not be zero, because effectivePlaybackCapabilities() answers a zero limit with the
    // fallback.
    caps.maxPayloadBytes = 1;
    return caps;
}

} // namespace

class tst_PlaybackBase : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        g_debug.clear();
        // Rules from the environment override these, which is why the variable has to be gone
        // before the application starts.
        QLoggingCategory::setFilterRules("*.debug=true");
        qInstallMessageHandler(captureDebug);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void panelFollowsTheWaveformStatus()
    {
        Kind kind;
        QVERIFY(kind.panel.isEnabled());
        QCOMPARE(kind.panel.statuses, QList<int>({0}));
        // Created after construction, so the count of 1 belongs to the status change below alone.
        QSignalSpy changed(&kind, &Core::IBusiness::providerExecutionContextChanged);
        kind.applyWaveformStatus(true, {});
        QCOMPARE(kind.panel.statuses.last(), 1);
        QCOMPARE(changed.count(), 1);

        // Shown without a waveform: asks for one.
        kind.applyWaveformStatus(false, {});
        kind.panel.show();
        // The signal is emitted by hand after show(); together they must lead to exactly one
        // request.
        emit kind.panel.widgetShowed();
        QCOMPARE(kind.generateRequests, 1);
    }

    // A panel made after the waveform came shows it ready.
    void panelMadeLaterShowsTheStatus()
    {
        Kind kind(false);
        kind.applyWaveformStatus(true, {});
        QCOMPARE(kind.existingControlPanel(), nullptr);
        QVERIFY(kind.panel.statuses.isEmpty());
        QCOMPARE(kind.controlPanel(), &kind.panel);
        QVERIFY(kind.panel.isEnabled());
        // The late panel goes straight to 1, without a 0 first.
        QCOMPARE(kind.panel.statuses, QList<int>({1}));
    }

    void parameterChangeInsideTheSetupKeepsTheRequest()
    {
        Kind kind;
        // The setup callback emits the same signal that cancels a request when it comes from
        // outside, as the second half of this test shows.
        kind.beginTrimRequest({2e6, 1 << 20, "Symbol Rate", "2 MHz"}, [&kind] { emit kind.basicParamsChanged(); });
        QVERIFY(kind.hasPendingTrimRequest());
        QCOMPARE(countOf("[Trim] Request started, id: 1"), 1);
        QCOMPARE(countOf("canceled"), 0);

        emit kind.basicParamsChanged();
        QVERIFY(!kind.hasPendingTrimRequest());
        QCOMPARE(countOf("[Trim] Pending request canceled, id: 1"), 1);
        // A canceled request must stay dead even when a ready waveform follows.
        kind.applyWaveformStatus(true, QVector<short>(8));
        QCOMPARE(countOf("proceeding with trim"), 0);
    }

    void newerRequestReplacesTheWaitingOne()
    {
        Kind kind;
        kind.beginTrimRequest({1e6, 1000, "Symbol Rate", "1 MHz"}, {});
        kind.beginTrimRequest({3e6, 2000, "Symbol Rate", "3 MHz"}, {});
        // Not ready: the request waits and the panel stays usable.
        kind.applyWaveformStatus(false, {});
        QVERIFY(kind.hasPendingTrimRequest());
        QVERIFY(kind.panel.isEnabled());
        QCOMPARE(kind.panel.statuses.last(), 0);

        kind.applyWaveformStatus(true, QVector<short>(6));
        // The first ready status uses up the request, so this repeat must not trim again.
        kind.applyWaveformStatus(true, QVector<short>(6));
        // 6 is the length of the vector passed with the status; 3e+06 is the second request's
        // rate, not the 1e6 that Kind reports.
        QCOMPARE(countOf("[Trim] Data ready, proceeding with trim. DataSize: 6 SampleRate: 3e+06"), 1);
        QVERIFY(!kind.hasPendingTrimRequest());
    }

    void defaultContextTrimsToAnEvenCount_data()
    {
        QTest::addColumn<bool>("asFloats");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("kept");
        QTest::newRow("words, 7") << false << 7 << 6;
        QTest::newRow("floats, 7") << true << 7 << 6;
        QTest::newRow("words, 1") << false << 1 << 0;
        QTest::newRow("floats, 1") << true << 1 << 0;
        // One word over the cap. 65536000 words of two bytes are the 131072000 bytes of the
        // fallback capabilities.
        QTest::newRow("words above the cap") << false << 65536001 << 65536000;
    }

    void defaultContextTrimsToAnEvenCount()
    {
        QFETCH(bool, asFloats);
        QFETCH(int, count);
        QFETCH(int, kept);
        Kind kind;
        if (asFloats)
            kind.floats = QVector<float>(count, 100.7f);
        else
            kind.words = QVector<short>(count, 100);
        kind.applyWaveformStatus(true, {});
        Core::TxProviderExecutionContext context;
        QString error;
        // The call returns true even for the rows that keep nothing; there the failure shows in
        // the error text and in payloadReady.
        QVERIFY(kind.buildPlaybackExecutionContext(&context, &error));
        QVERIFY(context.coreExecutable);
        if (kept == 0) {
            QCOMPARE(error, QStringLiteral("Waveform payload size is invalid after trimming"));
            QCOMPARE(context.statusText, error);
            QVERIFY(!context.payloadReady);
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(context.payloadReady);
        QCOMPARE(context.sampleRate, 1e6);
        QVERIFY(context.powerMetrics.valid);
        // Repeated whole up to the download length.
        QCOMPARE(context.payload.wordCount() % quint64(kept), 0ull);
        context.payload.withStorageView([](const short *w, quint64) { return w[0] == 100; });
        // The log line is expected for floats that lost a value; the word rows are shortened
        // without it.
        QCOMPARE(countOf("trimmed from"), asFloats && count != kept ? 1 : 0);
    }

    void defaultContextErrors()
    {
        Kind kind;
        // Filled beforehand to prove that a call without an error clears the text.
        QString error = "stale";
        Core::TxProviderExecutionContext context;
        QVERIFY(kind.buildPlaybackExecutionContext(&context, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!context.payloadReady);
        QVERIFY(!kind.buildPlaybackExecutionContext(nullptr, &error));
        QCOMPARE(error, QStringLiteral("Null playback execution context"));

        kind.applyWaveformStatus(true, {});
        QVERIFY(kind.buildPlaybackExecutionContext(&context, &error));
        QCOMPARE(error, QStringLiteral("Waveform payload is empty"));
        // The vectors are still empty, yet the rate error is the one reported, so the rate is
        // checked before the payload.
        kind.rate = 0;
        QVERIFY(kind.buildPlaybackExecutionContext(&context, &error));
        QCOMPARE(error, QStringLiteral("Sample rate is invalid"));
        QCOMPARE(context.statusText, error);
    }

    void nearestSupportedRate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("nearest");
        QTest::newRow("inside") << 1.5e6 << 1.5e6;
        // 3e6 lies 1e6 above the first range and 2e6 below the second, so the end at 2e6 wins.
        QTest::newRow("between") << 3e6 << 2e6;
        QTest::newRow("below all") << 5e5 << 1e6;
        QTest::newRow("above all") << 7e6 << 6e6;
        QTest::newRow("range end") << 5e6 << 5e6;
    }

    void nearestSupportedRate()
    {
        QFETCH(double, rate);
        // Ends in either order.
        const Core::PlaybackCapabilities caps = ranges({{1e6, 2e6}, {6e6, 5e6}});
        QTEST(Analog::nearestSupportedRate(caps, rate), "nearest");
        QCOMPARE(Analog::highestSampleRate(caps), 6e6);
        QCOMPARE(Analog::lowestSampleRate(caps), 1e6);
        Core::PlaybackCapabilities discreteOnly;
        discreteOnly.sampleRates.discreteRates = {rate};
        // Discrete rates are not consulted: even an exact match there gives 0 when no range
        // exists.
        QCOMPARE(Analog::nearestSupportedRate(discreteOnly, rate), 0.0);
    }

    void effectiveCapabilities()
    {
        const Core::PlaybackCapabilities fallback = Analog::effectivePlaybackCapabilities({});
        QCOMPARE(fallback.maxPayloadBytes, 131072000ull);
        QCOMPARE(Analog::lowestSampleRate(fallback), 195312.5);
        QCOMPARE(Analog::highestSampleRate(fallback), 125e6);
        Core::PlaybackCapabilities device = ranges({{1e6, 2e6}});
        QCOMPARE(Analog::effectivePlaybackCapabilities(device), device);
        device.maxPayloadBytes = 0;
        // A zero payload limit discards the device's rate ranges as well, not just the limit.
        QCOMPARE(Analog::effectivePlaybackCapabilities(device), fallback);
    }

    void generationPlan()
    {
        // 1000 bytes are 500 words, repeated 66 times to 33000. Those need 66000 bytes, more than
        // the 65536 allowed here.
        const Analog::GenerationPlan small = Analog::buildGenerationPlan(1e6, 1000, 65536, 12);
        QVERIFY(!small.valid);
        const Analog::GenerationPlan plan = Analog::buildGenerationPlan(1e6, 1000, 131072000, 12);
        QVERIFY(plan.valid);
        QCOMPARE(plan.wordCount, 500ull);
        QCOMPARE(plan.normalizedWordCount, 33000ull);
        QCOMPARE(plan.symbolCount, 12);
        // An odd byte count rounds up: 1001 bytes take 501 words.
        QCOMPARE(Analog::buildGenerationPlan(1e6, 1001, 131072000, 1).wordCount, 501ull);
        QVERIFY(!Analog::buildGenerationPlan(0, 1000, 131072000, 1).valid);
        QVERIFY(!Analog::buildGenerationPlan(1e6, 0, 131072000, 1).valid);
        // The limit is at its maximum too, so it cannot reject the size by itself; the size
        // arithmetic has to withstand the largest value.
        QVERIFY(!Analog::buildGenerationPlan(1e6, ~0ull, ~0ull, 1).valid);
    }

    // Requests from two threads race the worker's results: a waveform is published as
    // ready only while its request is the latest one, never once a newer one came in.
    void readyWaveformIsTheLatestRequests()
    {
        Analog::GenerationWorker<int, TaggedResult> worker;
        int requested = 0; // under the worker's mutex
        int published = 0; // under the worker's mutex
        int stale = 0;     // under the worker's mutex
        Analog::GenerationWorker<int, TaggedResult>::Hooks hooks;
        hooks.generate = [](const int &tag, const Analog::GenerationPlan &) {
            TaggedResult result;
            Core::PlaybackPayloadBuilder builder = Core::PlaybackPayloadBuilder::create(4, nullptr);
            result.payload = builder.publish();
            result.sampleRate = tag;
            return result;
        };
        // Compares the arriving tag with the latest request at the moment of publishing; a
        // mismatch means an outdated result got through.
        hooks.storeRate = [&](double tag) {
            published = int(tag);
            stale += published != requested ? 1 : 0;
            return true;
        };
        hooks.published = [](bool) {};
        hooks.failed = [] {};
        worker.start(QStringLiteral("RaceWorker"), hooks);

        std::atomic<int> next{0};
        // The number is drawn inside the callback, so numbering follows the order in which
        // requests are accepted. Drawn outside, a thread holding 5999 could get in after 6000, and
        // the last request would not carry the highest number.
        const auto drive = [&] {
            for (int i = 0; i < 3000; ++i)
                worker.request([&] { return requested = ++next; }, [] {});
        };
        std::thread first(drive);
        std::thread second(drive);
        first.join();
        second.join();

        QTRY_COMPARE(worker.status(), 1);
        // The counters are plain ints shared with the worker's hooks, so reading them needs the
        // same mutex.
        std::lock_guard<std::mutex> locker(worker.mutex());
        QCOMPARE(stale, 0);
        // Two threads with 3000 requests each end at 6000. Results in between may be skipped, but
        // the last request's must be published.
        QCOMPARE(published, 6000);
    }
};

// The include after this is needed because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_PlaybackBase)
#include "tst_playbackbase.moc"
