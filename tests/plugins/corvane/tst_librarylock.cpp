/*
 * Checks that signal objects of the tallisk library are released once and at the right moment,
 * whichever thread drops them. A handle is created under LibraryLock, then either wrapped in a
 * playback payload or released directly. The tests compare releasedSignalObjectCount() with a
 * snapshot taken beforehand, so releases from earlier tests do not matter. A release requested
 * while the lock is held stays pending until the lock is let go. Some tests then ask alive()
 * whether the library has forgotten the handle.
 */
#include <corvane/library/librarylock.h>
#include <corvane/plugin/corvaneplugin.h>

#include <tallisk/tallisk.h>

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using Corvane::LibraryLock;

namespace {

// Plain values with no destructor: nothing here frees the object, so whoever receives a Generated
// must pass its handle on to adoption or to releaseSignalObject(). A null samples pointer means
// that generation failed.
struct Generated
{
    qint32 handle = -1;
    int16_t *samples = nullptr;
    int32_t words = 0;
};

// One OFDM waveform from a fresh signal object, made under the lock.
Generated generate()
{
    Generated g;
    // One lock spans both creation and generation and is let go when the function returns, so
    // callers adopt or release without still holding it.
    LibraryLock lock;
    g.handle = GenSignalObjCreatSelfEncode(1, 2, 3);
    TalliskOfdmParams p{};
    p.fftSize = 64;
    p.symbolCount = 2;
    p.guardBandCarriersLeft = 6;
    p.guardBandCarriersRight = 5;
    p.guardInterval = 25;
    p.modulationType = TALLISK_MOD_QPSK;
    p.nullDC = 1;
    if (GenerateOFDMWaveform(g.handle, &p, 20e6, &g.samples, &g.words) != TALLISK_STATUS_OK)
        g.samples = nullptr;
    return g;
}

// Turns the raw buffer into a payload that owns the handle. From here on dropping the last copy
// releases the object, so callers must not release it themselves.
Core::PlaybackPayload adopt(const Generated &g)
{
    QString error;
    // Two bytes for each 16-bit word; the count is widened to 64 bits first so that the doubling
    // cannot overflow 32 bits.
    Core::PlaybackPayloadReservation reservation = Core::PlaybackPayloadReservation::acquire(2 * quint64(g.words), &error);
    return Corvane::adoptSignalBuffer(g.handle, g.samples, quint64(g.words), std::move(reservation), &error);
}

// Whether the library still knows the handle; only asked once it should be gone, since
// a generation on a live handle would free that handle's buffer.
bool alive(qint32 handle)
{
    LibraryLock lock;
    TalliskOfdmParams p{};
    int16_t *samples = nullptr;
    int32_t words = 0;
    // An invalid record is refused after the handle is found: FAILED only for unknown handles.
    return GenerateOFDMWaveform(handle, &p, 20e6, &samples, &words) != TALLISK_STATUS_FAILED;
}

} // namespace

class tst_LibraryLock : public QObject
{
    Q_OBJECT

private slots:
    void adoptedBufferIsReleasedOnceWhenTheLastCopyGoes()
    {
        const Generated g = generate();
        QVERIFY(g.samples);
        const quint64 before = Corvane::releasedSignalObjectCount();
        auto payload = std::make_unique<Core::PlaybackPayload>(adopt(g));
        QCOMPARE(payload->wordCount(), quint64(g.words));
        Core::PlaybackPayload copy = *payload;
        payload.reset();
        // The second copy still shares the storage, so destroying the first must not release
        // anything.
        QCOMPARE(Corvane::releasedSignalObjectCount(), before);
        copy.releaseStorage();
        QCOMPARE(Corvane::releasedSignalObjectCount(), before + 1);
        QVERIFY(!alive(g.handle));
        // Overwriting a payload whose storage is already released must not count a second release.
        copy = Core::PlaybackPayload();
        QCOMPARE(Corvane::releasedSignalObjectCount(), before + 1);
    }

    // A writer reads an adopted payload under the lock and drops it there: the release
    // waits for the writer to let go instead of deadlocking on the lock it holds.
    void releaseInsideAWriterHoldingTheLock()
    {
        const Generated g = generate();
        QVERIFY(g.samples);
        const quint64 before = Corvane::releasedSignalObjectCount();
        auto payload = std::make_unique<Core::PlaybackPayload>(adopt(g));
        std::atomic<bool> finished{false};
        // A plain bool is enough: the writer thread sets it and the test reads it only after
        // wait() has returned.
        bool keptWhileHeld = false;
        QThread *writer = QThread::create([&] {
            // Destroyed as the lambda ends, after finished is set, so the pending release has run
            // and the count has risen before wait() returns.
            LibraryLock lock;
            payload->withStorageView([](const short *words, quint64 count) { return words && count > 0; });
            payload.reset();
            keptWhileHeld = Corvane::releasedSignalObjectCount() == before;
            finished = true;
        });
        writer->start();
        QVERIFY2(writer->wait(5000), "the writer deadlocked releasing its payload");
        delete writer;
        QVERIFY(finished.load());
        QVERIFY(keptWhileHeld);
        QCOMPARE(Corvane::releasedSignalObjectCount(), before + 1);
        QVERIFY(!alive(g.handle));
    }

    // Another thread's release never waits on the holder; the holder frees it on leaving.
    void releaseFromAnotherThreadWhileHeld()
    {
        const Generated g = generate();
        const quint64 before = Corvane::releasedSignalObjectCount();
        auto lock = std::make_unique<LibraryLock>();
        QThread *releaser = QThread::create([&] { Corvane::releaseSignalObject(g.handle); });
        releaser->start();
        QVERIFY(releaser->wait(5000));
        delete releaser;
        QCOMPARE(Corvane::releasedSignalObjectCount(), before);
        lock.reset();
        QCOMPARE(Corvane::releasedSignalObjectCount(), before + 1);
        QVERIFY(!alive(g.handle));
    }

    void manyThreadsReleaseEveryObjectOnce()
    {
        const quint64 before = Corvane::releasedSignalObjectCount();
        constexpr int kThreads = 4;
        constexpr int kRounds = 200;
        QVector<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads << QThread::create([] {
                for (int i = 0; i < kRounds; ++i) {
                    qint32 handle;
                    {
                        LibraryLock lock;
                        handle = GenSignalObjCreatSelfEncode(1, 2, 3);
                    }
                    // Odd rounds release while this thread holds the lock, even rounds without it,
                    // so both paths run 100 times in each thread.
                    if (i % 2) {
                        LibraryLock lock;
                        Corvane::releaseSignalObject(handle);
                    } else {
                        Corvane::releaseSignalObject(handle);
                    }
                }
            });
            threads.last()->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        // 4 threads of 200 rounds make 800 releases; a lost or a doubled one would shift the
        // total.
        QCOMPARE(Corvane::releasedSignalObjectCount(), before + kThreads * kRounds);
    }

    void payloadOutlivingThePluginIsReleasedOnce()
    {
        const Generated g = generate();
        const quint64 before = Corvane::releasedSignalObjectCount();
        auto plugin = std::make_unique<CorvanePlugin>();
        Core::PlaybackPayload payload = adopt(g);
        plugin.reset();
        QCOMPARE(Corvane::releasedSignalObjectCount(), before);
        payload = Core::PlaybackPayload();
        QCOMPARE(Corvane::releasedSignalObjectCount(), before + 1);
    }

    // An empty reservation makes adoption fail. The call has still taken over the handle and
    // releases it before returning, so a caller must not release it again after an error.
    void failedAdoptionReleasesAtOnce()
    {
        const Generated g = generate();
        const quint64 before = Corvane::releasedSignalObjectCount();
        QString error;
        const Core::PlaybackPayload payload =
            Corvane::adoptSignalBuffer(g.handle, g.samples, quint64(g.words), Core::PlaybackPayloadReservation(), &error);
        QVERIFY(payload.isEmpty());
        QVERIFY(!error.isEmpty());
        QCOMPARE(Corvane::releasedSignalObjectCount(), before + 1);
        QVERIFY(!alive(g.handle));
    }
};

QTEST_MAIN(tst_LibraryLock)
#include "tst_librarylock.moc"
