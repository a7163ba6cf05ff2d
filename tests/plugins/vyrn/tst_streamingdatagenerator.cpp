#include "signalwait.h"
#include "threadstate.h"

#include <vyrn/streaming/streamingdatagenerator.h>

#include <wavfixtures/wavfixtures.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace VYRN;
using namespace VYRN::Streaming;

namespace {

QVector<qint16> ramp(int words, int seed)
{
    QVector<qint16> out(words);
    for (int i = 0; i < words; ++i)
        out[i] = qint16((i * 7 + seed * 131) % 20000 - 10000);
    return out;
}

} // namespace

class tst_StreamingDataGenerator : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        WavFixtures::writeFile(path, bytes);
        return path;
    }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void scaling_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("unity leaves the word") << 1.0 << -12345 << -12345;
        QTest::newRow("half truncates toward zero") << 0.5 << -3 << -1;
        QTest::newRow("half, positive") << 0.5 << 3 << 1;
        QTest::newRow("saturates high") << 2.0 << 20000 << 32767;
        QTest::newRow("saturates low") << 2.0 << -20000 << -32768;
        QTest::newRow("lowest word times one") << 1.0000001 << -32768 << -32768;
        QTest::newRow("autoscale of a (3,4) peak") << 32767.0 / 5 << 4 << 26213;
        // The edges of the clamp: just below, at and just above each limit.
        QTest::newRow("32767.5 cut to 32767") << 32767.5 << 1 << 32767;
        QTest::newRow("32768 saturates") << 32768.0 << 1 << 32767;
        QTest::newRow("32766.99 truncates") << 32766.99 << 1 << 32766;
        QTest::newRow("-32768.5 saturates") << 32768.5 << -1 << -32768;
        QTest::newRow("-32767.99 truncates") << 32767.99 << -1 << -32767;
        QTest::newRow("-32769 saturates") << 32769.0 << -1 << -32768;
        QTest::newRow("lowest word just under one") << 0.99999 << -32768 << -32767;
        QTest::newRow("highest word, negative gain") << -1.0 << 32767 << -32767;
        QTest::newRow("lowest word, negative gain") << -1.0 << -32768 << 32767;
        QTest::newRow("zero gain") << 0.0 << -32768 << 0;
        QTest::newRow("negative zero gain") << -0.0 << 123 << 0;
        QTest::newRow("product of 2^31 - 32768") << 65535.0 << 32767 << 32767;
        QTest::newRow("gain 65536, lowest word") << 65536.0 << -32768 << -32768;
        QTest::newRow("huge gain, highest word") << 1e300 << 32767 << 32767;
        QTest::newRow("huge negative gain") << -1e300 << 1 << -32768;
        QTest::newRow("infinite gain") << qInf() << -5 << -32768;
        QTest::newRow("infinite gain times zero") << qInf() << 0 << 0;
        QTest::newRow("NaN gain") << qQNaN() << 77 << 0;
    }
    void scaling()
    {
        QFETCH(double, gain);
        QFETCH(int, in);
        QFETCH(int, out);
        // Long enough for the blocked part and the tail, and placed one word off.
        QVector<qint16> words(1 + 37, qint16(in));
        words[0] = 9;
        scaleSamples(words.data() + 1, 37 * 2, gain);
        QCOMPARE(int(words[0]), 9);
        for (int i = 1; i < words.size(); ++i)
            QCOMPARE(int(words[i]), out);
    }

    // Every 16-bit word at a set of gains, against the scaling the reader always had:
    // multiplied in double, clamped, then truncated toward zero.
    void scalingMatchesReferenceForEveryWord()
    {
        const auto reference = [](qint16 word, double gain) -> qint16 {
            const double product = double(word) * gain;
            if (product > 32767.0)
                return 32767;
            if (product < -32768.0)
                return -32768;
            return qint16(product);
        };
        // Scales in percent as the reader forms them, some of which single precision gets wrong.
        const double gains[] = {33.3 * 0.01, 99.9 * 0.01, 80.1 * 0.01, 150.3 * 0.01, 0.7 * 0.01,
                                0.5, 0.01, 0.3333333333333333, 0.99, 0.999999, 1.0000001, 1.5, 2.0, 3.7,
                                32767.0 / 5, 32767.0 / 46341, 32767.0 / 32768, 100.0, 12345.678, 65535.999,
                                1e-9, 0.0, -0.5, -1.0, -2.5, -65535.0, 70000.0, 1e12};
        QVector<qint16> all(65536 + 3); // an odd tail after the blocks
        for (double gain : gains) {
            for (int i = 0; i < all.size(); ++i)
                all[i] = qint16(i - 32768);
            scaleSamples(all.data(), qint64(all.size()) * 2, gain);
            for (int i = 0; i < all.size(); ++i) {
                const qint16 word = qint16(i - 32768);
                if (all[i] != reference(word, gain))
                    QFAIL(qPrintable(QStringLiteral("gain %1, word %2: %3, expected %4")
                                             .arg(gain, 0, 'g', 17).arg(word).arg(all[i]).arg(reference(word, gain))));
            }
        }
        // An odd byte count scales the whole words only.
        qint16 two[2] = {1000, 1000};
        scaleSamples(two, 3, 0.5);
        QCOMPARE(two[0], qint16(500));
        QCOMPARE(two[1], qint16(1000));
    }

    // A list that fits a chunk is read once into a cache of whole passes; a 3-byte
    // file contributes nothing and odd bytes are cut.
    void smallListIsCachedInWholePasses()
    {
        const QVector<qint16> words = ramp(3000000, 1);
        const QString big = write("big.wav", WavFixtures::WavBuilder().format(2, 1000000, 16).chunk("data",
                                          WavFixtures::littleEndianWords(words) + QByteArray("\x01\x02", 2), false)
                                          .bytes());
        const QString tiny = write("tiny.wav", WavFixtures::WavBuilder().format(2, 1000000, 16)
                                                   .chunk("data", QByteArray("\x01\x02\x03", 3), false).bytes());
        const QVector<StreamSource> sources = openStreamSources({tiny, big});
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources[0].totalBytes, quint64(6000000));
        const QSharedPointer<QByteArray> cache = buildReplayCache(sources, ChunkBytes, 100);
        QVERIFY(cache);
        QCOMPARE(cache->size(), 12000000);
        const QByteArray pass = WavFixtures::littleEndianWords(words);
        QVERIFY(cache->left(6000000) == pass);
        QVERIFY(cache->mid(6000000) == pass);
        QVERIFY(openStreamSources({tiny}).isEmpty());
    }

    // Larger lists go in chunks that run on from the last file into the first.
    void chunksWrapAcrossFiles()
    {
        const QVector<qint16> a = ramp(2500000, 2); // 5,000,000 bytes
        const QVector<qint16> b = ramp(1500000, 3); // 3,000,004 bytes with the next one
        const QVector<qint16> b2 = b + QVector<qint16>{7, -7};
        const QVector<StreamSource> sources = openStreamSources(
                {write("a.wav", WavFixtures::plainIqWav(1000000, a)), write("b.wav", WavFixtures::plainIqWav(1000000, b2))});
        QCOMPARE(sources.size(), 2);
        QVERIFY(!buildReplayCache(sources, ChunkBytes, 100));
        const QByteArray list = WavFixtures::littleEndianWords(a) + WavFixtures::littleEndianWords(b2);
        const QByteArray twice = list + list;
        StreamCursor cursor;
        QByteArray chunk(int(ChunkBytes), Qt::Uninitialized);
        QVERIFY(readStreamData(sources, &cursor, chunk.data(), ChunkBytes, 100));
        QVERIFY(chunk == twice.left(int(ChunkBytes)));
        QVERIFY(readStreamData(sources, &cursor, chunk.data(), ChunkBytes, 100));
        QVERIFY(chunk == twice.mid(int(ChunkBytes), int(ChunkBytes)));
        // The scale applies to plain files below 100 %.
        StreamCursor fresh;
        QByteArray halved(8, Qt::Uninitialized);
        QVERIFY(readStreamData(sources, &fresh, halved.data(), 8, 50));
        const auto *w = reinterpret_cast<const qint16 *>(halved.constData());
        QCOMPARE(w[0], qint16(a[0] / 2));
        QCOMPARE(w[3], qint16(a[3] / 2));
    }

    // The IQS gain comes from the largest peak the block tables name, and applies to
    // every IQS file of the list.
    void iqsAutoscaleFromTablePeak()
    {
        QVector<qint16> loud(64, 0);
        loud[10] = 3;
        loud[11] = 4;
        QVector<qint16> quiet(64, 1);
        const QString first = write("loud.wav", WavFixtures::iqsWav(1000000, 256, {quiet, loud}));
        const QString second = write("other.wav", WavFixtures::iqsWav(1000000, 256, {quiet}));
        const QVector<StreamSource> sources = openStreamSources({first, second});
        QCOMPARE(sources.size(), 2);
        QCOMPARE(sources[0].kind, StreamSourceKind::IqsWav);
        QCOMPARE(sources[0].gain, 32767.0 / 5);
        QCOMPARE(sources[1].gain, 32767.0 / 5);
        QCOMPARE(sources[0].totalBytes, quint64(256));
    }

    void unreadableIqsFileIsLeftOut_data()
    {
        QTest::addColumn<QByteArray>("file");
        for (const WavFixtures::MalformedFile &bad : WavFixtures::malformedIqsWavs())
            QTest::newRow(qPrintable(bad.fault)) << bad.bytes;
    }

    // A file whose block table went bad after it was listed is not played as a plain
    // file, gaps and all.
    void unreadableIqsFileIsLeftOut()
    {
        QFETCH(QByteArray, file);
        const QString good = write("good.wav", WavFixtures::plainIqWav(1000000, ramp(40, 5)));
        const QVector<StreamSource> sources = openStreamSources({write("badiqs.wav", file), good});
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources[0].path, good);
    }

    void settingsAndEnabling()
    {
        StreamingDataGenerator generator;
        QSignalSpy lists(&generator, &StreamingDataGenerator::fileListChanged);
        TestSupport::SignalCounter released(&generator, &StreamingDataGenerator::filesReleased);
        generator.setFileList({"a.wav"});
        generator.setFileList(QStringList{QStringLiteral("a.wav")});
        QCOMPARE(lists.count(), 1);
        // The reader asleep again: a restart would have woken it, and it tells each one.
        QVERIFY(QTest::qWaitFor([] { return TestSupport::threadsAsleep(QStringLiteral("StreamingDataGenerator")); },
                                TestSupport::kSetupWaitMs));
        QCOMPARE(released.count(), 0); // disabled: nothing restarts
        QVERIFY(!generator.sender()->isAccepting());

        generator.setEnabled(true);
        QTRY_COMPARE(released.count(), 1); // no usable file in the list
        generator.restoreSettings(QJsonObject{{"IQScale", 40}});
        QVERIFY(!generator.isEnabled());
        QCOMPARE(generator.fileList(), QStringList());
        QCOMPARE(generator.iqScale(), 40.0);
        QCOMPARE(generator.sampleRate(), 50e6);
    }

    void senderHandOff()
    {
        DataSender sender;
        QList<DeviceDataRequest> sent;
        sender.setSendCallback([&sent](const DeviceDataRequest &r) { sent.append(r); });
        DeviceDataRequest request{QSharedPointer<QByteArray>::create(16, 'x'), 1e6};
        sender.enqueueRequest(request); // not accepting: dropped
        QCOMPARE(sender.queuedCount(), 0);

        // A consumer on a sender that does not accept waits instead of spinning, and a
        // wake-up releases it without sending.
        std::atomic<int> calls{0};
        std::atomic<long> consumerId{0};
        std::thread consumer([&] {
            consumerId = TestSupport::currentThreadId();
            sender.processRequests();
            ++calls;
        });
        // Asleep, or back: one that spins never sleeps.
        QVERIFY(QTest::qWaitFor([&] { return calls || (consumerId && TestSupport::threadAsleep(consumerId)); },
                                TestSupport::kSetupWaitMs));
        QCOMPARE(calls.load(), 0);
        sender.wakeConsumer();
        consumer.join();
        QVERIFY(sent.isEmpty());

        sender.restartProcessing();
        for (int i = 0; i < DataSender::Capacity; ++i)
            sender.enqueueRequest(request);
        std::atomic<bool> produced{false};
        std::atomic<long> producerId{0};
        std::thread producer([&] {
            producerId = TestSupport::currentThreadId();
            sender.enqueueRequest(request); // blocks: full
            produced = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return produced || (producerId && TestSupport::threadAsleep(producerId)); },
                                TestSupport::kSetupWaitMs));
        QVERIFY(!produced);
        QCOMPARE(sender.queuedCount(), DataSender::Capacity);
        sender.processRequests();
        producer.join();
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent[0].data == request.data); // shared, not copied
        sender.interruptProcessing();
        QCOMPARE(sender.queuedCount(), 0);
    }

    // Chunk arrays are used again for later chunks, but never while a request still
    // holds one: chunks a consumer keeps stay as they were read, and every chunk holds
    // the list from where the previous one ended.
    void chunksKeptByTheConsumerStayIntact()
    {
        // 10,400,000 bytes, read in chunks; no stretch of it repeats, so every chunk differs.
        QVector<qint16> words(5200000);
        for (int i = 0; i < words.size(); ++i)
            words[i] = qint16(quint32(i) * 2654435761u >> 16);
        const QString file = write("reuse.wav", WavFixtures::plainIqWav(1000000, words));
        const QByteArray list = WavFixtures::littleEndianWords(words);
        const QByteArray twice = list + list;
        const auto expected = [&](qint64 chunk) {
            return twice.mid(int(chunk * ChunkBytes % list.size()), int(ChunkBytes));
        };

        StreamingDataGenerator generator;
        QList<DeviceDataRequest> kept; // the consumer's, by chunk number
        QList<qint64> keptNumbers;
        qint64 received = 0;
        bool inOrder = true;
        generator.setSendCallback([&](const DeviceDataRequest &request) {
            inOrder = inOrder && *request.data == expected(received);
            if (received % 4 == 0) {
                kept.append(request);
                keptNumbers.append(received);
            }
            ++received;
        });
        generator.setFileList({file});
        generator.setEnabled(true);
        const int chunks = DataSender::Capacity + 6; // more than the reader keeps at once
        while (received < chunks)
            generator.processRequests();
        generator.stop();
        QVERIFY(inOrder);
        for (int i = 0; i < kept.size(); ++i)
            QVERIFY2(*kept[i].data == expected(keptNumbers[i]), qPrintable(QString::number(keptNumbers[i])));
    }

    // Ending the generator while its reader is blocked on a full queue and a consumer
    // waits for data returns at once for both.
    void stopReleasesProducerAndConsumer()
    {
        const QString file = write("stop.wav", WavFixtures::plainIqWav(1000000, ramp(4000, 5)));
        auto generator = std::make_unique<StreamingDataGenerator>();
        generator->setFileList({file});
        generator->setEnabled(true);
        QTRY_COMPARE(generator->sender()->queuedCount(), DataSender::Capacity);
        // Drain it, then keep a consumer waiting.
        generator->setSendCallback([](const DeviceDataRequest &) {});
        std::atomic<bool> consumerDone{false};
        std::thread consumer([&] {
            while (generator->isEnabled())
                generator->processRequests();
            consumerDone = true;
        });
        QElapsedTimer timer;
        timer.start();
        generator->stop();
        consumer.join();
        // Every wait inside is on a condition, so a stop that missed one would never return;
        // the bound only has to tell a wake-up from that, even on a loaded machine.
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(consumerDone.load());
        generator.reset();
    }
};

QTEST_GUILESS_MAIN(tst_StreamingDataGenerator)
#include "tst_streamingdatagenerator.moc"
