/*
 * Checks that a property over the sweep type enum refuses numbers outside it, and that the range
 * check passes finite bounds whose minimum does not exceed the maximum. The range check is table
 * driven: the _data slot fills the rows, and the slot of the same name runs once for each of them.
 */
#include <core/sweep/sweeptype.h>

#include <business/enumproperty.h>

#include <QSignalSpy>
#include <QTest>

#include <limits>

class tst_SweepType : public QObject
{
    Q_OBJECT
private slots:
    void propertyTakesOnlySweepTypes();
    void finiteOrderedRange_data();
    void finiteOrderedRange();
};

void tst_SweepType::propertyTakesOnlySweepTypes()
{
    PropertySystem::EnumProperty<Sweep::SweepType> property("StepSweep_SweepType", Sweep::Freq, nullptr);
    QSignalSpy changed(&property, &PropertySystem::IProperty::valueChanged);
    property.setValue(Sweep::List);
    QCOMPARE(changed.count(), 1);

    // Has to be registered before the call that logs it. Qt Test fails the test if the message
    // never comes, so the refusal must be both reported and without effect on the stored List.
    QTest::ignoreMessage(QtWarningMsg, "EnumProperty::setValue: 7 is not a valid value for enum SweepType");
    property.setValue(7);
    QCOMPARE(property.value(), QVariant(int(Sweep::List)));

    property.setValue(Sweep::Power);
    QCOMPARE(property.toMap(), (QMap<QString, QVariant>{{"value", 1}, {"key", "Power"}}));
}

void tst_SweepType::finiteOrderedRange_data()
{
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<bool>("ok");
    QTest::newRow("ordered") << 9e3 << 6e9 << true;
    QTest::newRow("equal") << -20.0 << -20.0 << true;
    QTest::newRow("reversed") << 6e9 << 9e3 << false;
    QTest::newRow("NaN minimum") << qQNaN() << 1.0 << false;
    QTest::newRow("NaN maximum") << 1.0 << qQNaN() << false;
    QTest::newRow("infinite") << -inf << inf << false;
}

void tst_SweepType::finiteOrderedRange()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(bool, ok);
    QCOMPARE(Core::isFiniteOrderedRange(minimum, maximum), ok);
}

QTEST_GUILESS_MAIN(tst_SweepType)
#include "tst_sweeptype.moc"
