/*
 * Checks which sample rates a domain of closed ranges and discrete values accepts, how it snaps a
 * rate to the nearest allowed one below or above, and what its bounds and equality mean. The data
 * functions fill tables of domains, rates and expected answers, and Qt Test runs the slot of the
 * same name once per row. The domain() helper assigns the fields directly, so ranges reach the
 * type exactly as written, swapped or non-finite ends included. Empty optionals stand for no rate
 * on that side.
 */
#include <core/txpipeline/sampleratedomain.h>

#include <QTest>

#include <cmath>
#include <limits>

using namespace Core;

using OptionalRate = std::optional<double>;
// QTest::addColumn and QFETCH carry values through the meta-type system, so a column type unknown
// to Qt has to be declared here. OptionalRate is an alias because the macro cannot take a type
// whose name holds a comma and reads best with one plain name.
Q_DECLARE_METATYPE(Core::SampleRateDomain)
Q_DECLARE_METATYPE(OptionalRate)

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
// Not constexpr, since std::nan is an ordinary library function.
const double NaN = std::nan("");

SampleRateDomain domain(QVector<ClosedSampleRateRange> ranges, QVector<double> discrete = {})
{
    SampleRateDomain d;
    d.ranges = std::move(ranges);
    d.discreteRates = std::move(discrete);
    return d;
}

// One continuous range, used where only the two ends and their tolerance matter.
const SampleRateDomain Device = domain({{195312.5, 62.5e6}});
// A range ending at 1e8 and a lone rate at 4e8 leave a gap between them, so 2e8 is not contained
// but has a neighbour on both sides.
const SampleRateDomain Mixed = domain({{1e6, 1e8}}, {4e8});

} // namespace

class TstSampleRateDomain : public QObject
{
    Q_OBJECT

private slots:
    void contains_data()
    {
        QTest::addColumn<SampleRateDomain>("domain");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("expected");

        QTest::newRow("empty") << SampleRateDomain() << 1e6 << false;
        QTest::newRow("upper bound") << Device << 62.5e6 << true;
        // The excess here is 6.25e-6 and must pass; in the next row it is 6.25e-4 and must fail.
        // The relative tolerance therefore lies between 1e-13 and 1e-11.
        QTest::newRow("above upper within tolerance") << Device << 62.5e6 * (1 + 1e-13) << true;
        QTest::newRow("above upper beyond tolerance") << Device << 62.5e6 * (1 + 1e-11) << false;
        QTest::newRow("lower bound") << Device << 195312.5 << true;
        QTest::newRow("below lower") << Device << 195312.0 << false;
        QTest::newRow("swapped ends") << domain({{2e8, 1e6}}) << 5e7 << true;
        QTest::newRow("swapped ends, outside") << domain({{2e8, 1e6}}) << 3e8 << false;
        QTest::newRow("discrete") << Mixed << 4e8 << true;
        QTest::newRow("between range and discrete") << Mixed << 2e8 << false;
        // A purely relative tolerance has no width around 0, so 5e-13 passes only if an absolute
        // one applies there.
        QTest::newRow("near zero uses absolute tolerance") << domain({}, {0.0}) << 5e-13 << true;
        QTest::newRow("nan") << domain({{0, Inf}}) << NaN << false;
        // The rate equals the range's end, yet a rate that is not finite must be refused.
        QTest::newRow("infinity") << domain({{0, Inf}}) << Inf << false;
        QTest::newRow("negative infinity") << domain({{-Inf, 0}}) << -Inf << false;
    }

    void contains()
    {
        QFETCH(SampleRateDomain, domain);
        QFETCH(double, rate);
        QFETCH(bool, expected);
        QCOMPARE(domain.contains(rate), expected);
    }

    void snapping_data()
    {
        QTest::addColumn<SampleRateDomain>("domain");
        QTest::addColumn<double>("rate");
        QTest::addColumn<OptionalRate>("below");
        QTest::addColumn<OptionalRate>("above");

        QTest::newRow("empty") << SampleRateDomain() << 1e6 << OptionalRate() << OptionalRate();
        QTest::newRow("above range") << Device << 1e8 << OptionalRate(62.5e6) << OptionalRate();
        QTest::newRow("below range") << Device << 1e5 << OptionalRate() << OptionalRate(195312.5);
        QTest::newRow("inside range") << Device << 1e6 << OptionalRate(1e6) << OptionalRate(1e6);
        QTest::newRow("discrete above range") << Mixed << 5e8 << OptionalRate(4e8) << OptionalRate();
        QTest::newRow("gap") << Mixed << 2e8 << OptionalRate(1e8) << OptionalRate(4e8);
        QTest::newRow("swapped ends") << domain({{2e8, 1e6}}) << 3e8 << OptionalRate(2e8) << OptionalRate();
        // The two directions differ inside the tolerance: below gives the range's end, slightly
        // higher than the rate, while above gives the rate back unchanged. Optionals are compared
        // with plain ==, so the two values are told apart.
        QTest::newRow("just below lower within tolerance")
            << Device << 195312.5 * (1 - 1e-13) << OptionalRate(195312.5) << OptionalRate(195312.5 * (1 - 1e-13));
        QTest::newRow("nan") << Mixed << NaN << OptionalRate() << OptionalRate();
        QTest::newRow("infinity") << domain({{0, Inf}}) << Inf << OptionalRate() << OptionalRate();
    }

    void snapping()
    {
        QFETCH(SampleRateDomain, domain);
        QFETCH(double, rate);
        QFETCH(OptionalRate, below);
        QFETCH(OptionalRate, above);
        QCOMPARE(domain.highestAtOrBelow(rate), below);
        QCOMPARE(domain.lowestAtOrAbove(rate), above);
    }

    void bounds()
    {
        QCOMPARE(SampleRateDomain().minimum(), 0.0);
        QCOMPARE(SampleRateDomain().maximum(), 0.0);
        QVERIFY(SampleRateDomain().isEmpty());
        QCOMPARE(Mixed.minimum(), 1e6);
        QCOMPARE(Mixed.maximum(), 4e8);
        QCOMPARE(domain({{2e8, 1e6}}).minimum(), 1e6);
        // NaN entries are skipped wherever they stand in the list, leaving 3e6 as the maximum.
        QCOMPARE(domain({}, {NaN, 3e6, NaN}).maximum(), 3e6);
        QCOMPARE(domain({{0, Inf}}).maximum(), 0.0); // not finite
    }

    void equality()
    {
        const SampleRateDomain ab = domain({{1, 2}, {3, 4}});
        QVERIFY(ab == domain({{1, 2}, {3, 4}}));
        QVERIFY(ab != domain({{3, 4}, {1, 2}}));
        QVERIFY(domain({{1, 2}}) != domain({{2, 1}})); // stored order, not normalised
        QVERIFY(domain({}, {1e6}) != domain({}, {1e6 * (1 + 1e-13)})); // no tolerance
        // NaN is unequal to itself, so even domains built alike differ.
        QVERIFY(domain({}, {NaN}) != domain({}, {NaN}));

        SampleRateDomain moved = ab;
        SampleRateDomain target = std::move(moved);
        // The source must be empty after the move, which a defaulted move would not promise for
        // every member type.
        QVERIFY(moved.isEmpty());
        QCOMPARE(target, ab);
    }
};

QTEST_GUILESS_MAIN(TstSampleRateDomain)
#include "tst_sampleratedomain.moc"
