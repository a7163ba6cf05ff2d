/*
 * Checks two kinds of identifier: Id, which ties a name to a number that is the same throughout
 * the process, and Uuid, which is created or parsed from text. The Id tests go from name to number
 * and back, then repeat this from several threads at once. The Uuid tests go through text and
 * finish with use as container keys. Methods ending in _data fill the table of rows that Qt Test
 * feeds to the method of the same name without the ending.
 */
#include <utils/id.h>
#include <utils/uuid.h>

#include <QSet>
#include <QTest>

#include <thread>
#include <vector>

using Utils::Id;
using Utils::Uuid;

class tst_Id : public QObject
{
    Q_OBJECT
private slots:
    void idEquality_data();
    void idEquality();
    void nullId();
    void idRoundTrips();
    void idsFromManyThreadsAgree();
    void uuidRoundTrip();
    void uuidFromBadText_data();
    void uuidFromBadText();
    void uuidsAreDistinctAndHashable();
};

void tst_Id::idEquality_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << "Kestrava.Device.Common.RfPort.HighPower" << "Kestrava.Device.Common.RfPort.HighPower" << true;
    QTest::newRow("case matters") << "Kestrava.Device.Mode.Mute" << "kestrava.device.mode.mute" << false;
    QTest::newRow("prefix") << "Kestrava.Device.Mode" << "Kestrava.Device.Mode.Mute" << false;
}

void tst_Id::idEquality()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    const Id fromString(a);
    // The UTF-8 buffer is a temporary that lives only to the end of this statement, so the
    // comparisons below hold only if the Id doesn't depend on that pointer.
    const Id fromChars(b.toUtf8().constData());
    QCOMPARE(fromString == fromChars, equal);
    QCOMPARE(fromString != fromChars, !equal);
    QCOMPARE(fromString.uniqueIdentifier() == fromChars.uniqueIdentifier(), equal);
    // Hashes are compared for equal ids only, since different ids may share one.
    if (equal)
        QCOMPARE(qHash(fromString), qHash(fromChars));
}

void tst_Id::nullId()
{
    const Id null;
    QVERIFY(null.isNull());
    QVERIFY(!null.isValid());
    // Empty text, whether given as characters or as a string, makes the null id and not an id with
    // an empty name.
    QCOMPARE(null, Id(""));
    QCOMPARE(null, Id(QString()));
    QVERIFY(null != Id("Kestrava.Device.Mode.Mute"));
    QVERIFY(null.toString().isEmpty());
    QCOMPARE(Id::fromUniqueIdentifier(0), null);
    QCOMPARE(Id::fromUniqueIdentifier(-5), null);
    // 0, a negative number and 1073741824 stand for numbers that belong to no name. Looking them
    // up gives the null id.
    QCOMPARE(Id::fromUniqueIdentifier(1 << 30), null);
}

void tst_Id::idRoundTrips()
{
    const Id id("Kestrava.Device.VYRN.LoMode.LowSpur");
    QCOMPARE(id.toString(), QStringLiteral("Kestrava.Device.VYRN.LoMode.LowSpur"));
    QCOMPARE(id.name(), QByteArray("Kestrava.Device.VYRN.LoMode.LowSpur"));
    QCOMPARE(Id::fromUniqueIdentifier(id.uniqueIdentifier()), id);
    QCOMPARE(Id::fromString(id.toString()), id);
    QCOMPARE(QVariant::fromValue(id).value<Id>(), id);
    const Id other("Kestrava.Device.VYRN.LoMode.Auto");
    // Exactly one of the two comparisons must hold. Which id comes first is left open.
    QVERIFY((id < other) != (other < id));
}

void tst_Id::idsFromManyThreadsAgree()
{
    constexpr int threadCount = 8;
    constexpr int nameCount = 500;
    // Each thread interns the same fresh names, starting at a different offset.
    std::vector<std::vector<int>> numbers(threadCount, std::vector<int>(nameCount));
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &numbers] {
            for (int k = 0; k < nameCount; ++k) {
                // Thread 1 starts at name 61 and thread 7 at 427. The remainder wraps the index,
                // so each thread still visits all 500 names while the threads create different
                // names at the same time.
                const int i = (k + t * 61) % nameCount;
                // The result is stored under the name's index, not the order of the visit, so that
                // the threads can be compared. Each thread writes only to its own inner vector,
                // which is why no lock is needed.
                numbers[size_t(t)][size_t(i)] = Id(QStringLiteral("Kestrava.Test.Concurrent.%1").arg(i)).uniqueIdentifier();
            }
        });
    }
    // The numbers may be read only after the threads that write them have ended.
    for (std::thread &thread : threads)
        thread.join();

    QSet<int> distinct;
    for (int i = 0; i < nameCount; ++i) {
        const int number = numbers[0][size_t(i)];
        QVERIFY(number > 0);
        for (int t = 1; t < threadCount; ++t)
            QCOMPARE(numbers[size_t(t)][size_t(i)], number);
        QCOMPARE(Id::fromUniqueIdentifier(number).toString(), QStringLiteral("Kestrava.Test.Concurrent.%1").arg(i));
        distinct.insert(number);
    }
    // The 8 threads made 4000 ids, but only 500 different numbers may come out, one for each name.
    QCOMPARE(distinct.size(), nameCount);
}

void tst_Id::uuidRoundTrip()
{
    const Uuid uuid = Uuid::createUuid();
    QVERIFY(!uuid.isNull());
    const QString text = uuid.toString();
    QCOMPARE(Uuid(text), uuid);
    // Parsing must accept upper case and surrounding braces, although toString gives no braces.
    QCOMPARE(Uuid(text.toUpper()), uuid);
    QCOMPARE(Uuid(QLatin1Char('{') + text + QLatin1Char('}')), uuid);
    QCOMPARE(qHash(Uuid(text)), qHash(uuid));
    QVERIFY(!text.startsWith(QLatin1Char('{')));
}

void tst_Id::uuidFromBadText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("words") << QStringLiteral("not a uuid");
    QTest::newRow("short") << QStringLiteral("1234-5678");
    // The groups have the right lengths, so only the digits themselves are wrong.
    QTest::newRow("bad hex") << QStringLiteral("zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz");
}

void tst_Id::uuidFromBadText()
{
    QFETCH(QString, text);
    const Uuid parsed(text);
    QVERIFY(parsed.isNull());
    QVERIFY(parsed != Uuid::createUuid());
}

void tst_Id::uuidsAreDistinctAndHashable()
{
    QSet<Uuid> set;
    // The set relies on the hash and equality, the map on the ordering. A fault in any of these
    // would make one of the sizes differ from 1000.
    QMap<Uuid, int> ordered;
    for (int i = 0; i < 1000; ++i) {
        const Uuid uuid = Uuid::createUuid();
        set.insert(uuid);
        ordered.insert(uuid, i);
    }
    QCOMPARE(set.size(), 1000);
    QCOMPARE(ordered.size(), 1000);
}

QTEST_GUILESS_MAIN(tst_Id)
#include "tst_id.moc"
