/*
 * Exercises playback payloads from building to release, and the power and length calculations run
 * on their words. A builder hands out writable words and publishes them once. Copies and views of
 * the resulting payload then share one storage block, so releasing through one of them empties the
 * rest, and reads go through a callback that can be refused. Payloads above the ordinary size also
 * compete for a single process-wide extended claim, so a case that takes it has to give it back
 * before the next one runs. The later cases check power metrics and the repetition of short
 * payloads against worked values.
 */
#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/playbackpayload.h>

#include <QAtomicInt>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Core;

namespace {

// Counted in 16-bit words, so this is 131072000 bytes. One word more, 131072002 bytes or 2 *
// LargestOrdinaryWords + 2, is the smallest size that needs the extended claim.
constexpr quint64 LargestOrdinaryWords = 65536000;

// Builds a payload through the normal builder path. Pass at least one word: create refuses a count
// of 0, and the error text is dropped here.
PlaybackPayload published(QVector<short> words)
{
    QString error;
    PlaybackPayloadBuilder builder = PlaybackPayloadBuilder::create(quint64(words.size()), &error);
    std::copy(words.cbegin(), words.cend(), builder.data());
    return builder.publish();
}

// Copies the words out inside the callback, because the pointer is tied to the open view. If the
// view is refused, as after a release, the result is an empty vector, so comparing contents also
// detects missing storage.
QVector<short> wordsOf(const PlaybackPayload &payload)
{
    QVector<short> out;
    payload.withStorageView([&out](const short *words, quint64 count) {
        out = QVector<short>(words, words + count);
        return true;
    });
    return out;
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the slot of the same name. QVERIFY and QCOMPARE return from the current function on
// failure, so cleanup written after them is skipped.
class TstPlaybackPayload : public QObject
{
    Q_OBJECT

private slots:
    void builderPublishesOnce()
    {
        QString error;
        // Both ends of the range are refused with the offending count in the message: 0, and
        // 2147483648, which is 2^31 and one more than a signed 32-bit count can hold.
        QVERIFY(!PlaybackPayloadBuilder::create(0, &error).isValid());
        QCOMPARE(error, QStringLiteral("Playback payload word count is invalid: 0"));
        QVERIFY(!PlaybackPayloadBuilder::create(2147483648ull, &error).isValid());
        QCOMPARE(error, QStringLiteral("Playback payload word count is invalid: 2147483648"));

        PlaybackPayloadBuilder builder = PlaybackPayloadBuilder::create(4, &error);
        QVERIFY(builder.isValid());
        short *data = builder.data();
        QVERIFY(data);
        QCOMPARE(QVector<short>(data, data + 4), QVector<short>(4, 0)); // zero-filled
        data[0] = 7;
        const PlaybackPayload first = builder.publish();
        QCOMPARE(first.wordCount(), quint64(4));
        QVERIFY(first.identity() != 0);
        QCOMPARE(wordsOf(first), QVector<short>({7, 0, 0, 0}));
        // Publishing uses the builder up. A second publish gives an empty payload instead of a
        // second handle to the same words.
        QVERIFY(!builder.isValid());
        QVERIFY(builder.publish().isEmpty());
    }

    // Large words are mapped rather than cleared; either way they start at zero and
    // what the producer writes is what the payload holds, until it is released.
    void builderWordsStartAtZero_data()
    {
        QTest::addColumn<quint64>("count");
        QTest::newRow("small") << quint64(5);
        // 3145729 words, about 6 MB, is meant to be large enough for the mapped path. The odd
        // extra word keeps the size from being a round number of megabytes.
        QTest::newRow("mapped") << quint64(3) * 1024 * 1024 + 1;
    }
    void builderWordsStartAtZero()
    {
        QFETCH(quint64, count);
        QString error;
        PlaybackPayloadBuilder builder = PlaybackPayloadBuilder::create(count, &error);
        short *data = builder.data();
        QVERIFY(data);
        QVERIFY(std::all_of(data, data + count, [](short word) { return word == 0; }));
        // Writing just the first and last word shows that the whole range is writable. The later
        // count of zeros, count - 2, shows that nothing in between was disturbed.
        data[0] = 1;
        data[count - 1] = -2;
        const PlaybackPayload payload = builder.publish();
        const QVector<short> words = wordsOf(payload);
        QCOMPARE(quint64(words.size()), count);
        QCOMPARE(words.first(), short(1));
        QCOMPARE(words.last(), short(-2));
        QCOMPARE(std::count(words.cbegin(), words.cend(), short(0)), qsizetype(count - 2));
        payload.releaseStorage();
        QVERIFY(!payload.hasStorage());
        // The word count describes the payload and outlives its storage, so a non-zero count does
        // not mean that the words can still be read. Use hasStorage or the result of
        // withStorageView for that.
        QCOMPARE(payload.wordCount(), count);
    }

    void builderCopyCannotWritePublishedWords()
    {
        QString error;
        PlaybackPayloadBuilder builder = PlaybackPayloadBuilder::create(2, &error);
        // The copy is taken before publishing and shares the builder's state. Publishing through
        // either one must cut off both, or the copy could still change words that readers take to
        // be fixed.
        PlaybackPayloadBuilder copy = builder;
        builder.data()[0] = 5;
        const PlaybackPayload payload = builder.publish();
        QVERIFY(!copy.data());
        QVERIFY(copy.publish().isEmpty());
        QCOMPARE(wordsOf(payload), QVector<short>({5, 0}));
    }

    void identitiesAreDistinct()
    {
        const PlaybackPayload a = published({1, 2});
        const PlaybackPayload b = published({1, 2});
        // Equality follows identity, not contents: two payloads with the same words differ, and
        // identities grow in order of creation. Empty payloads compare equal to each other.
        QVERIFY(a != b);
        QVERIFY(b.identity() > a.identity());
        QVERIFY(PlaybackPayload() == PlaybackPayload());
    }

    void views()
    {
        const PlaybackPayload payload = published({1, 2, 3, 4, 5, 6});
        // Arguments are offset and count in words. A view keeps the identity of its source but is
        // unequal to it, since it covers a different range.
        const PlaybackPayload middle = payload.view(2, 2);
        QCOMPARE(middle.identity(), payload.identity());
        QCOMPARE(wordsOf(middle), QVector<short>({3, 4}));
        // Offsets in a nested view count from that view: word 1 of {3, 4} is 4, which is word 3 of
        // the payload.
        QCOMPARE(wordsOf(middle.view(1, 1)), QVector<short>({4}));
        QVERIFY(middle != payload);

        // An empty view exactly at the end is still in range and keeps identity and storage.
        // Offset 7 of 6 words, or 2 + 5 = 7, runs past the end and gives a payload with identity
        // 0.
        const PlaybackPayload end = payload.view(6, 0);
        QCOMPARE(end.identity(), payload.identity());
        QVERIFY(end.hasStorage());
        QVERIFY(payload.view(7, 0).identity() == 0);
        QVERIFY(payload.view(2, 5).identity() == 0);
        QVERIFY(PlaybackPayload().view(0, 0).identity() == 0);
    }

    void releaseReachesEveryCopy()
    {
        const PlaybackPayload payload = published({1, 2, 3, 4});
        const PlaybackPayload copy = payload;
        const PlaybackPayload view = payload.view(0, 2);
        // Release acts on the shared block, not on one handle, so the original and the narrower
        // view lose their words too. It can be called on a const payload, and repeating it or
        // calling it on an empty payload does nothing.
        copy.releaseStorage();
        for (const PlaybackPayload *p : {&payload, &copy, &view}) {
            QVERIFY(!p->hasStorage());
            QVERIFY(!p->withStorageView([](const short *, quint64) { return true; }));
        }
        QCOMPARE(payload, copy);
        QCOMPARE(payload.wordCount(), quint64(4));
        payload.releaseStorage(); // harmless twice
        PlaybackPayload().releaseStorage();
    }

    void ownedData()
    {
        QVector<short> words{1, -1, 2, -2};
        QString error;
        const PlaybackPayload payload = PlaybackPayload::fromOwnedData(std::move(words), &error);
        QCOMPARE(wordsOf(payload), QVector<short>({1, -1, 2, -2}));
        QVERIFY(PlaybackPayload::fromOwnedData(QVector<short>(), &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Playback payload word count is invalid: 0"));

        PlaybackPayload assigned;
        // A vector converts implicitly to a payload, which is why the power calculations further
        // down can be given plain vectors.
        assigned = QVector<short>{3, 4};
        QCOMPARE(assigned.wordCount(), quint64(2));
        PlaybackPayload moved = std::move(assigned);
        // A moved-from payload is checked on purpose: it must read as fully empty, with identity
        // 0, so that it cannot be mistaken for the payload that took over its block.
        QVERIFY(assigned.isEmpty() && assigned.identity() == 0 && !assigned.hasStorage());
        QVERIFY(moved.hasStorage());
    }

    void extendedSlot()
    {
        QString error;
        // The temporary builder dies at the end of the statement and takes its block with it.
        // Exactly LargestOrdinaryWords is still ordinary, so it succeeds here and again below
        // while the extended claim is taken.
        QVERIFY(PlaybackPayloadBuilder::create(LargestOrdinaryWords, &error).isValid()); // ordinary, dropped at once
        PlaybackPayload first = PlaybackPayloadBuilder::create(LargestOrdinaryWords + 1, &error).publish();
        QVERIFY(first.hasStorage());
        QVERIFY(PlaybackPayloadBuilder::create(LargestOrdinaryWords, &error).isValid()); // ordinary still fine

        // Just one extended block may be resident at a time. Builders and reservations draw on the
        // same claim, so both are refused while first holds it.
        QVERIFY(!PlaybackPayloadBuilder::create(LargestOrdinaryWords + 1, &error).isValid());
        QCOMPARE(error, QStringLiteral("Another extended Playback payload is still resident"));
        QVERIFY(!PlaybackPayloadReservation::acquire(2 * LargestOrdinaryWords + 2, &error).isValid());

        const PlaybackPayload copy = first;
        // Clearing one handle is not enough: the claim stays with the block while copy refers to
        // it, and is freed by releasing the storage.
        first = PlaybackPayload(); // a copy still holds the block
        QVERIFY(!PlaybackPayloadReservation::acquire(2 * LargestOrdinaryWords + 2, &error).isValid());
        copy.releaseStorage();

        PlaybackPayloadReservation reservation = PlaybackPayloadReservation::acquire(2 * LargestOrdinaryWords + 2, &error);
        QVERIFY(reservation.isValid());
        // A claim moves with its reservation, leaving the source invalid. Assigning an empty
        // reservation over the holder returns the claim, which the next acquire proves by
        // succeeding.
        PlaybackPayloadReservation moved = std::move(reservation);
        QVERIFY(!reservation.isValid());
        QVERIFY(moved.isValid());
        moved = PlaybackPayloadReservation(); // gives the claim up
        QVERIFY(PlaybackPayloadReservation::acquire(2 * LargestOrdinaryWords + 2, &error).isValid());

        QVERIFY(!PlaybackPayloadReservation::acquire(0, &error).isValid());
        QCOMPARE(error, QStringLiteral("Playback payload reservation byte count is invalid"));
    }

    void adoptedReleaseRunsOnce_data()
    {
        QTest::addColumn<int>("path");
        QTest::newRow("dropped") << 0;
        QTest::newRow("released") << 1;
        QTest::newRow("null words") << 2;
        QTest::newRow("bad count") << 3;
        QTest::newRow("invalid reservation") << 4;
        QTest::newRow("over reservation") << 5;
    }

    void adoptedReleaseRunsOnce()
    {
        QFETCH(int, path);
        static const short buffer[4] = {1, 2, 3, 4};
        int releases = 0;
        // Counts runs of the release callback. Adoption takes over the duty to call it even when
        // it fails, so a caller must not free the words itself after an error.
        const auto release = [&releases] { ++releases; };
        QString error;
        {
            PlaybackPayload payload;
            switch (path) {
            case 0:
            case 1:
                payload = PlaybackPayload::adoptExternal(buffer, 4, release, &error);
                QVERIFY(payload.hasStorage());
                QCOMPARE(releases, 0);
                if (path == 1) {
                    // The copy keeps a second handle alive across the release. Neither its
                    // destruction nor that of payload may run the callback again.
                    const PlaybackPayload copy = payload;
                    payload.releaseStorage();
                    QCOMPARE(releases, 1);
                }
                break;
            case 2:
                payload = PlaybackPayload::adoptExternal(nullptr, 4, release, &error);
                break;
            case 3:
                payload = PlaybackPayload::adoptExternal(buffer, 0, release, &error);
                QCOMPARE(error, QStringLiteral("Playback payload word count is invalid: 0"));
                break;
            case 4:
                payload = PlaybackPayload::adoptExternal(buffer, 4, release, PlaybackPayloadReservation(), &error);
                QCOMPARE(error, QStringLiteral("Playback payload reservation is invalid"));
                break;
            case 5:
                // An ordinary reservation cannot cover an extended block; the words are never read.
                payload = PlaybackPayload::adoptExternal(buffer, LargestOrdinaryWords + 1, release,
                                                         PlaybackPayloadReservation::acquire(8, &error), &error);
                QCOMPARE(error, QStringLiteral("External Playback payload exceeded its reservation"));
                break;
            }
            // In the failing cases the callback has already run by the time adoptExternal returns,
            // not later when the empty payload is destroyed.
            if (path >= 2) {
                QVERIFY(payload.isEmpty());
                QCOMPARE(releases, 1);
            }
        }
        // Checked after the scope has destroyed payload. In the dropped case this is where the
        // count goes from 0 to 1; in the others it must still be 1.
        QCOMPARE(releases, 1);
    }

    void adoptWithUnneededExtendedReservation()
    {
        static const short buffer[1000] = {};
        QString error;
        int releases = 0;
        // Reserves for 131072002 bytes although the adopted buffer is 1000 words, or 2000 bytes.
        // Such a payload is ordinary and has no use for the claim, so keeping it would block other
        // extended payloads for nothing.
        PlaybackPayloadReservation reservation = PlaybackPayloadReservation::acquire(2 * LargestOrdinaryWords + 2, &error);
        QVERIFY(reservation.isValid());
        PlaybackPayload payload = PlaybackPayload::adoptExternal(buffer, 1000, [&releases] { ++releases; },
                                                                 std::move(reservation), &error);
        QVERIFY(payload.hasStorage());
        // The claim was given up at once: another extended reservation succeeds.
        QVERIFY(PlaybackPayloadReservation::acquire(2 * LargestOrdinaryWords + 2, &error).isValid());
        QCOMPARE(releases, 0);
        payload = PlaybackPayload();
        QCOMPARE(releases, 1);
    }

    // An extended payload its holders let go of while a download still reads it: a claim
    // made on a worker waits for the reader and then succeeds; one made on the GUI thread,
    // or while a holder keeps the payload, fails at once.
    void claimOnAWorkerWaitsForTheReader()
    {
        QString error;
        const PlaybackPayload first = PlaybackPayloadBuilder::create(LargestOrdinaryWords + 1, &error).publish();
        QVERIFY2(first.hasStorage(), qPrintable(error));
        // Starts at -1 so that a thread that never stored its result can be told from a refused
        // claim, 0, and a granted one, 1.
        QAtomicInt heldClaim(-1);
        QThread *whileHeld = QThread::create([&heldClaim] {
            QString text;
            heldClaim = PlaybackPayloadBuilder::create(LargestOrdinaryWords + 1, &text).isValid();
        });
        whileHeld->start();
        QVERIFY(whileHeld->wait(30000)); // held, not in transit: no wait
        delete whileHeld;
        QCOMPARE(int(heldClaim), 0);

        QSemaphore reading;
        QSemaphore done;
        QThread *download = QThread::create([&] {
            // Keeps a view open for as long as the case needs: reading signals that the callback
            // has been entered, and done lets it return. Without the first signal the release
            // below could come before the view and leave nothing to wait for.
            first.withStorageView([&](const short *, quint64) {
                reading.release();
                done.acquire();
                return true;
            });
        });
        download->start();
        QVERIFY(reading.tryAcquire(1, 30000));
        // Returns while the view is still open, so releasing does not wait for readers. The
        // payload is given up from here on, but its block and claim last until the callback
        // returns.
        first.releaseStorage();
        QVERIFY(!PlaybackPayloadBuilder::create(LargestOrdinaryWords + 1, &error).isValid()); // GUI thread

        QSemaphore claimed;
        QAtomicInt workerClaim(-1);
        QThread *worker = QThread::create([&] {
            QString text;
            workerClaim = PlaybackPayloadBuilder::create(LargestOrdinaryWords + 1, &text).isValid();
            claimed.release();
        });
        worker->start();
        // The 50 ms timeout is expected to expire, showing that the claim is blocked rather than
        // refused. Once done is released the reader leaves, the block goes, and the worker's claim
        // succeeds.
        QVERIFY(!claimed.tryAcquire(1, 50)); // still read: the worker waits
        done.release();
        QVERIFY(claimed.tryAcquire(1, 30000));
        QCOMPARE(int(workerClaim), 1);
        worker->wait();
        delete worker;
        download->wait();
        delete download;
    }

    // The size above which a payload is extended can be lowered, and is restored by 0.
    void ordinarySizeCanBeLowered()
    {
        PlaybackPayloadReservation::setLargestOrdinaryBytes(4096);
        // Both answers are stored before the limit is restored and checked afterwards. A failing
        // check returns at once and would otherwise leave the 4096-byte limit in force for later
        // cases.
        const bool small = PlaybackPayloadReservation::needsExtendedClaim(4098);
        // The limit is inclusive: 4096 bytes is still ordinary, while 4098, one word more, needs
        // the claim.
        const bool edge = PlaybackPayloadReservation::needsExtendedClaim(4096);
        PlaybackPayloadReservation::setLargestOrdinaryBytes(0);
        QVERIFY(small);
        QVERIFY(!edge);
        QVERIFY(!PlaybackPayloadReservation::needsExtendedClaim(2 * LargestOrdinaryWords));
        QVERIFY(PlaybackPayloadReservation::needsExtendedClaim(2 * LargestOrdinaryWords + 2));
    }

    void releaseRacingView()
    {
        for (int round = 0; round < 200; ++round) {
            // The vector outlives the payload in each round, so the words stay readable whatever
            // happens. The freed flag stands in for the actual freeing, which lets a wrong order
            // be reported instead of crashing.
            auto buffer = std::make_shared<QVector<short>>(QVector<short>{1, 2, 3, 4});
            QAtomicInt releases;
            QAtomicInt freed;
            PlaybackPayload payload = PlaybackPayload::adoptExternal(
                buffer->constData(), 4,
                [&releases, &freed] {
                    freed.storeRelease(1);
                    releases.ref();
                },
                nullptr);
            bool sawFreedWords = false;
            QThread *reader = QThread::create([&] {
                payload.withStorageView([&](const short *words, quint64 count) {
                    // Yields inside the view to widen the window in which the release on the main
                    // thread can overlap the read. Two outcomes are fine: the view is refused, or
                    // it opens and the callback waits until it has closed.
                    QThread::yieldCurrentThread();
                    sawFreedWords = freed.loadAcquire() != 0 || words[count - 1] != 4;
                    return true;
                });
            });
            const PlaybackPayload copy = payload;
            reader->start();
            copy.releaseStorage();
            // Joining the reader makes the plain bool sawFreedWords readable here, and means no
            // view is open when the callback count is checked.
            reader->wait();
            delete reader;
            QVERIFY(!sawFreedWords);
            payload = PlaybackPayload();
            QCOMPARE(releases.loadAcquire(), 1);
        }
    }

    void powerMetrics()
    {
        const TxPowerMetrics full = IPlaybackBusiness::calculateInterleavedIqPowerMetrics(
            QVector<short>{32767, 32767, 32767, 32767}, 0);
        QVERIFY(full.valid);
        QCOMPARE(full.meanPowerDbfs, 0.0);
        QCOMPARE(full.peakPowerDbfs, 0.0);
        QCOMPARE(full.peakToAverageDb, 0.0);
        QCOMPARE(full.sampleCount, quint64(2));

        // -32768 counts as 32767 in size. With Q at 0 the power is half of full scale, and 10
        // log10(1/2) is -3.0103 dB.
        const TxPowerMetrics negative = IPlaybackBusiness::calculateInterleavedIqPowerMetrics(QVector<short>{-32768, 0}, 0);
        QVERIFY(negative.valid);
        QVERIFY(qAbs(negative.peakPowerDbfs + 3.0103) < 1e-4);

        // Mean over a longer nominal length: 10 log10(1/2) lower than the peak.
        const TxPowerMetrics padded = IPlaybackBusiness::calculateInterleavedIqPowerMetrics(
            QVector<short>{32767, 32767, 32767, 32767}, 4);
        QVERIFY(qAbs(padded.peakToAverageDb - 3.0103) < 1e-4);

        // Refused inputs: an odd number of words, a nominal length of 1 sample when 2 are present,
        // all-zero words, which have no finite level in dB, and a null pointer.
        QVERIFY(!IPlaybackBusiness::calculateInterleavedIqPowerMetrics(QVector<short>{1, 2, 3}, 0).valid);
        QVERIFY(!IPlaybackBusiness::calculateInterleavedIqPowerMetrics(QVector<short>{1, 2, 3, 4}, 1).valid);
        QVERIFY(!IPlaybackBusiness::calculateInterleavedIqPowerMetrics(QVector<short>{0, 0}, 0).valid);
        QVERIFY(!IPlaybackBusiness::calculateInterleavedIqPowerMetrics(nullptr, 2, 0).valid);

        // Long enough for the block-wise pass and a tail: every extreme counts as full scale.
        const TxPowerMetrics extremes = IPlaybackBusiness::calculateInterleavedIqPowerMetrics(
            QVector<short>(22, -32768), 0);
        QVERIFY(extremes.valid);
        QCOMPARE(extremes.meanPowerDbfs, 0.0);
        QCOMPARE(extremes.sampleCount, quint64(11));

        const PlaybackPayload payload = published({32767, 32767, 32767, 32767});
        QVERIFY(IPlaybackBusiness::calculateInterleavedIqPowerMetrics(payload, 0).valid);
        payload.releaseStorage();
        QVERIFY(!IPlaybackBusiness::calculateInterleavedIqPowerMetrics(payload, 0).valid);
    }

    void powerMetricsMatchReference()
    {
        // 1001 samples, an odd number, leave a remainder for any even block size. The fixed seed
        // repeats the same words on every run, and the -32768 placed at index 7 makes sure the
        // clamped extreme occurs.
        QVector<short> words(2 * 1001);
        quint32 state = 12345;
        for (short &w : words) {
            state = state * 1664525u + 1013904223u;
            w = short(state >> 16);
        }
        words[7] = -32768;
        double sum = 0;
        double peak = 0;
        for (int k = 0; k < words.size() / 2; ++k) {
            // The plain per-sample loop is the reference. It clamps the size to 32767 as the real
            // calculation must, so that -32768 does not exceed full scale.
            const double i = qMin(qAbs(double(words[2 * k])), 32767.0);
            const double q = qMin(qAbs(double(words[2 * k + 1])), 32767.0);
            sum += i * i + q * q;
            peak = qMax(peak, i * i + q * q);
        }
        const double mean = sum / 1001;
        const TxPowerMetrics m = IPlaybackBusiness::calculateInterleavedIqPowerMetrics(words, 0);
        QVERIFY(m.valid);
        QVERIFY(qAbs(m.meanPowerDbfs - 10 * std::log10(mean / 2147352578.0)) < 1e-9);
        QVERIFY(qAbs(m.peakPowerDbfs - 10 * std::log10(peak / 2147352578.0)) < 1e-9);
        QVERIFY(qAbs(m.peakToAverageDb - 10 * std::log10(peak / mean)) < 1e-9);
    }

    void normalizedWordCount_data()
    {
        QTest::addColumn<quint64>("words");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("expected");
        // A payload below the minimum is repeated whole until it passes it. At this rate the
        // minimum is 32768 words: 32768 / 1000 rounds down to 32, and one more copy gives 33 *
        // 1000 = 33000.
        QTest::newRow("short, slow") << quint64(1000) << 5e7 << quint64(33000);
        QTest::newRow("short, fast") << quint64(1000) << 2e8 << quint64(132000);
        // One copy is added even when the length divides the minimum: 32768 / 16384 = 2, plus 1
        // gives 3 * 16384 = 49152. A payload already at 32768 words is left alone, as a later row
        // shows.
        QTest::newRow("divides the minimum") << quint64(16384) << 5e7 << quint64(49152);
        QTest::newRow("long enough") << quint64(40000) << 5e7 << quint64(40000);
        QTest::newRow("exactly the minimum") << quint64(32768) << 5e7 << quint64(32768);
        // A rate that is not a number gets the larger minimum, the same result as the fast row.
        QTest::newRow("nan rate") << quint64(1000) << std::nan("") << quint64(132000);
        QTest::newRow("empty") << quint64(0) << 5e7 << quint64(0);
    }

    void normalizedWordCount()
    {
        QFETCH(quint64, words);
        QFETCH(double, rate);
        QFETCH(quint64, expected);
        QCOMPARE(IPlaybackBusiness::normalizedPlaybackPayloadWordCount(words, rate), expected);
    }

    void normalizeForDownload()
    {
        QVector<short> words(1000);
        for (int i = 0; i < words.size(); ++i)
            words[i] = short(i);
        QVERIFY(IPlaybackBusiness::normalizePlaybackPayloadForDownload(words, 5e7));
        QCOMPARE(words.size(), 33000);
        // Checks the seams: index 999 ends the original words, 1000 starts the first repeat with 0
        // again, and 32999 ends the last whole copy with 999.
        for (int i : {0, 999, 1000, 1999, 32999})
            QCOMPARE(words.at(i), short(i % 1000));

        QVector<short> empty;
        QVERIFY(IPlaybackBusiness::normalizePlaybackPayloadForDownload(empty, 5e7));
        QVERIFY(empty.isEmpty());

        short tail[6] = {1, 2, 0, 0, 0, 0};
        // Arguments are the buffer, the words already filled and the total. The first 2 words are
        // repeated over the remaining 4.
        QVERIFY(IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(tail, 2, 6));
        QCOMPARE(QVector<short>(tail, tail + 6), QVector<short>({1, 2, 1, 2, 1, 2}));
        // The total must be a whole multiple of the filled part: 6 is not a multiple of 4. A
        // filled count of 0, a total below the filled count and a null buffer are refused as well.
        QVERIFY(!IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(tail, 4, 6));
        QVERIFY(!IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(tail, 0, 6));
        QVERIFY(!IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(tail, 4, 2));
        QVERIFY(!IPlaybackBusiness::fillNormalizedPlaybackPayloadTail(nullptr, 2, 6));
    }
};

// Runs the cases on the main thread under a QCoreApplication, without needing a display. That
// thread is the one the claim case treats as the GUI thread.
QTEST_GUILESS_MAIN(TstPlaybackPayload)
#include "tst_playbackpayload.moc"
