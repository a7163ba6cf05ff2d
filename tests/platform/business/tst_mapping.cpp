/*
 * Tests the path between a plain gadget struct, a wrapper that reads and writes it as a
 * name-to-QVariant map, and a mapping that links properties to the wrapper by key. The first three
 * tests drive the wrapper alone: partial writes, a null target and concurrent access. The last two
 * put a mapping on top, where values move only on an explicit readFromWrapper or writeToWrapper
 * call. Each test builds its own Panel, so no state passes between them.
 */
#include <business/externalpropertymapping.h>
#include <business/ithreadsafeexternalwrapper.h>
#include <business/numericproperty.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using namespace PropertySystem;

// Target gadget for the wrapper. The member names double as map keys, and the mix of double, int,
// unsigned and bool exercises conversion from QVariant.
struct Panel
{
    Q_GADGET
    Q_PROPERTY(double Center MEMBER Center)
    Q_PROPERTY(double Level MEMBER Level)
    Q_PROPERTY(int TriggerCount MEMBER TriggerCount)
    Q_PROPERTY(unsigned int RfPort MEMBER RfPort)
    Q_PROPERTY(bool TriggerOutState MEMBER TriggerOutState)
public:
    double Center = 1e9;
    double Level = -20;
    int TriggerCount = -1;
    unsigned int RfPort = 0;
    bool TriggerOutState = false;
};

class tst_Mapping : public QObject
{
    Q_OBJECT
private slots:
    void writeWithMissingEntry();
    void nullTarget();
    void wrapperKeepsTargetWhole();
    void mappingMovesValuesBothWays();
    void keysWithoutGadgetPropertyLeave();
};

void tst_Mapping::writeWithMissingEntry()
{
    Panel panel;
    IThreadSafeExternalWrapper<Panel> wrapper(&panel);
    // Both messages must be registered before the write and match its output exactly, spelling and
    // spacing included; QTest fails the test if an expected message never arrives.
    QTest::ignoreMessage(QtWarningMsg, "Wapper cannnot Update  Panel Define a derived Wrapper with your own mapping ");
    QTest::ignoreMessage(QtWarningMsg, "Data Panel  property :  \"Level\"  is not in mapping, update fail");
    // Level is left out on purpose. The other four entries must still land, with doubles converted
    // to the member types, so 1.0 becomes 1 for TriggerCount and true for TriggerOutState.
    wrapper.writeValues({{"Center", 2e9}, {"TriggerCount", 1.0}, {"RfPort", 7.0}, {"TriggerOutState", 1.0}});
    QCOMPARE(panel.Center, 2e9);
    QCOMPARE(panel.Level, -20.0);
    QCOMPARE(panel.TriggerCount, 1);
    QCOMPARE(panel.RfPort, 7u);
    QCOMPARE(panel.TriggerOutState, true);

    const QMap<QString, QVariant> read = wrapper.readValues();
    // QMap sorts its keys, so the expected list is alphabetical rather than in declaration order.
    QCOMPARE(read.keys(), (QStringList{"Center", "Level", "RfPort", "TriggerCount", "TriggerOutState"}));
    QCOMPARE(read.value("RfPort"), QVariant(7u));
}

void tst_Mapping::nullTarget()
{
    IThreadSafeExternalWrapper<Panel> wrapper(nullptr);
    QVERIFY(wrapper.readValues().isEmpty());
    wrapper.writeValues({{"Center", 1.0}}); // no warning, no crash
}

void tst_Mapping::wrapperKeepsTargetWhole()
{
    // Writers always store Center == Level; a reader must never see them differ.
    Panel panel;
    panel.Center = panel.Level = 0;
    IThreadSafeExternalWrapper<Panel> wrapper(&panel);
    std::atomic<bool> torn {false};
    std::thread writer([&] {
        // Every write supplies all five keys, since a missing one triggers the warnings seen in
        // writeWithMissingEntry.
        for (int i = 0; i < 2000; ++i)
            wrapper.writeValues({{"Center", double(i)}, {"Level", double(i)}, {"TriggerCount", 0},
                                 {"RfPort", 0}, {"TriggerOutState", false}});
    });
    for (int i = 0; i < 2000; ++i) {
        const auto values = wrapper.readValues();
        if (values.value("Center") != values.value("Level"))
            torn = true;
    }
    // The thread uses panel and wrapper by reference, so it must finish before they leave scope.
    writer.join();
    QVERIFY(!torn);
}

void tst_Mapping::mappingMovesValuesBothWays()
{
    Panel panel;
    ExternalPropertyMapping mapping("CommonProfileGroup", nullptr);
    mapping.setWrapper(new IThreadSafeExternalWrapper<Panel>(&panel));
    NumericProperty<double> center("Center", 1e9, nullptr);
    NumericProperty<double> level("Level", -20, nullptr);
    NumericProperty<int> count("TriggerCount", -1, nullptr);
    NumericProperty<unsigned> port("RfPort", 0, nullptr);
    NumericProperty<int> outState("TriggerOutState", 0, nullptr);
    // The casts give the braced list one element type, which the differing NumericProperty
    // instantiations would not allow by themselves.
    for (IProperty *p : {static_cast<IProperty *>(&center), static_cast<IProperty *>(&level),
                         static_cast<IProperty *>(&count), static_cast<IProperty *>(&port),
                         static_cast<IProperty *>(&outState)})
        mapping.addProperty(p->name(), p);
    QCOMPARE(center.externalMapping(), &mapping);

    center.metadata()->setMinValue(9000);
    panel.Center = 100; // the owner changes the gadget itself
    panel.RfPort = 3;
    QSignalSpy centerChanged(&center, &IProperty::valueChanged);
    QSignalSpy levelChanged(&level, &IProperty::valueChanged);
    mapping.readFromWrapper();
    // Center goes from 1e9 to 9000 in a single change: the panel's 100 is raised to the minimum
    // set above.
    QCOMPARE(centerChanged.count(), 1);
    QCOMPARE(center.value(), QVariant(9000.0)); // the property's own limits apply
    QCOMPARE(port.value(), QVariant(3.0));
    // Level is -20 on both sides, so reading it back must not signal a change.
    QCOMPARE(levelChanged.count(), 0);

    level.setValue(-5.5);
    outState.setValue(1);
    mapping.writeToWrapper();
    // The write replaces the panel's 100 with the limited value, so both sides now agree.
    QCOMPARE(panel.Center, 9000.0);
    QCOMPARE(panel.Level, -5.5);
    QCOMPARE(panel.TriggerOutState, true);
    QCOMPARE(panel.RfPort, 3u);

    // Removal must clear both directions of the link: the property's pointer to the mapping and
    // the mapping's entry for the key.
    mapping.removeProperty(&outState);
    QVERIFY(!outState.externalMapping());
    QVERIFY(!mapping.property("TriggerOutState"));
}

void tst_Mapping::keysWithoutGadgetPropertyLeave()
{
    Panel panel;
    ExternalPropertyMapping mapping("g", nullptr);
    NumericProperty<int> stray("SystemClockOut", 0, nullptr);
    NumericProperty<double> center("Center", 5.0, nullptr);
    mapping.addProperty("SystemClockOut", &stray);
    mapping.addProperty("Center", &center);
    // The wrapper is set after the properties here, so attaching it must drop keys already added
    // that Panel lacks, while Center stays.
    mapping.setWrapper(new IThreadSafeExternalWrapper<Panel>(&panel));
    QVERIFY(!mapping.property("SystemClockOut"));
    QVERIFY(!stray.externalMapping());
    QCOMPARE(mapping.property("Center").data(), &center);
}

QTEST_GUILESS_MAIN(tst_Mapping)
#include "tst_mapping.moc"
