/*
 * Exercises a StepSweepPanel through its properties, child widgets and public calls, and checks
 * what comes out: the carrier plan, the write-back of a device's preview, the draft behind the
 * list table, and the signals and messages it gives. The panel shares its state with singletons:
 * sweep values live in the PropertyManager, the list in MScanTableService, the plan in
 * TxSessionService. init and cleanup therefore renew the service fixture around each test. Order
 * matters throughout: signal spies and log captures are made after the set-up they must not count,
 * and the sweep type is set to list before the table is looked up.
 */
#include "coreservicesfixture.h"
#include "fakedevice.h"
#include "messagecapture.h"

#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/shell/mainwindow.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/mscantableservice.h>
#include <core/txpipeline/txsessionservice.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/thememanager.h>
#include <controls/messagedialog.h>
#include <controls/touchnumkeyboard.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>

using namespace Core;
using Core::Internal::MScanTableService;
using Core::Internal::TxSessionService;
using Sweep::StepSweepPanel;

namespace {

// Writes the property's value directly, for set-up; where the panel has to react as to a user's
// edit, the tests call CoreTest::userSets instead. The result of getProperty is used unchecked, so
// the name must already be registered.
void set(const char *name, const QVariant &value)
{
    PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->setValue(value);
}

// Reads a property as a double whatever its type, which is why the integer sweep type is compared
// with 0.0, 1.0 or 2.0 below.
double value(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value().toDouble();
}

// Builds rows that differ from each other, so a value landing in the wrong row shows: row 2 is
// 1.002 GHz at -12 dBm. The dwell is 10 ms in each row. The dwell mode and the selected range keep
// the struct's defaults, and callers that need others set them.
MScanDraftSnapshot draftOf(int rows)
{
    MScanDraftSnapshot draft;
    for (int i = 0; i < rows; ++i) {
        draft.frequencies << 1e9 + i * 1e6;
        draft.levels << -10.0 - i;
        draft.dwellTimes << 0.01;
    }
    return draft;
}

// Every signal of the panel, counted.
struct PanelSignals
{
    // Counting begins here, so an object of this type is made after the set-up whose signals must
    // not count.
    explicit PanelSignals(StepSweepPanel *panel)
        : args(panel, &Panel::argsChanged)
        , enabled(panel, &Panel::enabledChanged)
        , state(panel, &StepSweepPanel::stateChanged)
    {
    }
    int total() const { return args.count() + enabled.count() + state.count(); }
    QSignalSpy args;
    QSignalSpy enabled;
    QSignalSpy state;
};

// A list page of three points 1, 1.001 and 1.002 GHz at -10 dBm, 10 ms each.
QTableWidget *threePointTable(StepSweepPanel *panel)
{
    // Frequencies and levels are replaced below; what stays from draftOf is the 10 ms dwell
    // column, which has to be as long as the other two.
    MScanDraftSnapshot draft = draftOf(3);
    draft.frequencies = {1e9, 1.001e9, 1.002e9};
    draft.levels = {-10, -10, -10};
    draft.dwellMode = MScanDwellMode::PerPoint;
    // The range is zero-based and includes its end, so 0 to 2 selects all three rows.
    draft.rangeStop = 2;
    // Null stands for a missing panel as well as a refused draft. WindowWithList passes on the
    // result of findChild, which can be null, so tests check the table before using it.
    if (!panel || !MScanTableService::instance()->replaceDraft(draft))
        return nullptr;
    // The list page is made when it is first chosen, so the type must change before the table can
    // be found.
    CoreTest::userSets("StepSweep_SweepType", 2);
    return panel->findChild<QTableWidget *>("tableList");
}

// The window, its step-sweep page showing the three-point list, and every box it tells.
struct WindowWithList
{
    WindowWithList()
    {
        // Installed before the window is made, so a box raised while it is being built is recorded
        // and answered too. The lambda holds this object's address, so it must not outlive the
        // object.
        Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &box) {
            boxes << box.text();
            return QMessageBox::Close;
        });
        window = std::make_unique<Core::Internal::MainWindow>();
        panel = window->findChild<StepSweepPanel *>();
        table = threePointTable(panel);
    }
    // The body runs before the members are destroyed, so a box raised while the window goes down
    // can no longer reach this object.
    ~WindowWithList() { Controls::MessageDialog::setAnswerer({}); }
    QStringList boxes;
    // Declared after boxes, and so destroyed before it.
    std::unique_ptr<Core::Internal::MainWindow> window;
    // Found inside the window, which owns both the panel and its table; neither pointer may be
    // used after the window is gone.
    StepSweepPanel *panel = nullptr;
    QTableWidget *table = nullptr;
};

} // namespace

// The carrier plan the step-sweep page hands to the TX session.
class TstStepSweepPanel : public QObject
{
    Q_OBJECT

private:
    // Replaced for each test and each data row, since Qt Test calls init and cleanup around every
    // one of them.
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;

    // Makes a fake device the current one and returns it with an empty call record, or null when
    // it could not be made current. Tests that depend on the device check the result first.
    CoreTest::FakeDevice *openDevice(bool listSweeps = true, int maxListPoints = 0)
    {
        auto *device = new CoreTest::FakeDevice(7);
        device->setPlayableCapabilities();
        // This is a copy, so the changed limits must be set back on the device, and that happens
        // before it becomes current: whoever reads the capabilities on the switch already sees the
        // final ones.
        DeviceCapabilities caps = device->capabilities();
        caps.carrier.supportsListMode = listSweeps;
        caps.carrier.maxListPoints = maxListPoints;
        device->setCapabilities(caps);
        if (!CoreTest::makeCurrentDevice(device))
            return nullptr;
        DeviceManager::stopStatusUpdates();
        // Lets work queued by the opening run now. Left for later, it could add a preview to the
        // call record after the record was cleared, and tests that expect exactly one call would
        // fail.
        QCoreApplication::processEvents();
        device->clearCalls(); // the preview on opening
        return device;
    }

private slots:
    void init() { m_services = std::make_unique<CoreTest::CoreServicesFixture>(); }
    void cleanup()
    {
        // Runs after a failed test as well, so neither an answerer nor the services reach the next
        // one.
        Controls::MessageDialog::setAnswerer({});
        m_services.reset();
    }

    // The two analog types only; the list sweep needs a submitted table and has its own test.
    void analogPlans_data()
    {
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<int>("kind");
        QTest::newRow("frequency") << 0 << int(CarrierPlanKind::FScan);
        QTest::newRow("level") << 1 << int(CarrierPlanKind::LScan);
    }

    void analogPlans()
    {
        QFETCH(int, sweepType);
        StepSweepPanel panel;
        // A null context is refused with false, not dereferenced.
        QVERIFY(!panel.fillCarrierPlanContext(nullptr));
        set("StepSweep_SweepType", sweepType);
        set("StepSweep_StartFreq", 1e9);
        set("StepSweep_StopFreq", 2e9);
        set("StepSweep_FreqStep", 1e7);
        set("StepSweep_StartLevel", -20.0);
        set("StepSweep_StopLevel", -19.0);
        set("StepSweep_LevelStep", 0.5);
        set("StepSweep_DwellTimeAnalog", 0.002);
        TxCarrierPlanContext carrier;
        // The context starts with a left-over point and revision. An analog plan has to clear
        // both, or a context used earlier for a list sweep would carry the old list along.
        carrier.points.append({1, 2, 3});
        carrier.submissionRevision = 9;
        QVERIFY(panel.fillCarrierPlanContext(&carrier));
        // QTEST compares with the data column of that name, so the string must match the one in
        // analogPlans_data.
        QTEST(int(carrier.kind), "kind");
        // Both trios, whatever the kind.
        QCOMPARE(carrier.startFrequency, 1e9);
        QCOMPARE(carrier.stopFrequency, 2e9);
        QCOMPARE(carrier.frequencyStep, 1e7);
        QCOMPARE(carrier.startLevel, -20.0);
        QCOMPARE(carrier.stopLevel, -19.0);
        QCOMPARE(carrier.levelStep, 0.5);
        QCOMPARE(carrier.dwellTime, 0.002);
        QVERIFY(carrier.points.isEmpty());
        QCOMPARE(carrier.submissionRevision, 0ull);
    }

    void listPlanComesFromTheSubmittedTable()
    {
        StepSweepPanel panel;
        set("StepSweep_SweepType", 2);
        QCOMPARE(int(panel.carrierPlanKind()), int(CarrierPlanKind::MScan));
        TxCarrierPlanContext carrier;
        QVERIFY(!panel.fillCarrierPlanContext(&carrier)); // nothing submitted
        // The kind is filled in even though the call returned false, so after a failure it still
        // tells which plan was incomplete.
        QCOMPARE(int(carrier.kind), int(CarrierPlanKind::MScan));

        openDevice();
        MScanDraftSnapshot draft;
        draft.frequencies = {1e9, 2e9};
        draft.levels = {-10, -11};
        draft.dwellTimes = {0.01, 0.01};
        // Zero-based and inclusive: with two rows, 1 selects both.
        draft.rangeStop = 1;
        MScanTableService *mscan = MScanTableService::instance();
        QVERIFY(mscan->replaceDraft(draft));
        // Replacing the draft alone submits nothing. This step makes the snapshot that submitted()
        // returns, and the panel's plan takes its points from there, not from the draft.
        QVERIFY(mscan->prepareSubmittedSnapshot());
        QVERIFY(panel.fillCarrierPlanContext(&carrier));
        QCOMPARE(carrier.points, mscan->submitted().points);
    }

    void sweepTypeChoosesThePage_data()
    {
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<bool>("pagesShown");
        QTest::addColumn<int>("page");
        QTest::newRow("frequency") << 0 << true << 0;
        QTest::newRow("level") << 1 << true << 1;
        // For a list the stack is hidden as a whole and its index is expected at 0. The list page
        // lies outside the stack, since a widget is visible only when its ancestors are.
        QTest::newRow("list") << 2 << false << 0;
    }

    void sweepTypeChoosesThePage()
    {
        QFETCH(int, sweepType);
        StepSweepPanel panel;
        // Without this isVisible would be false for every child, whatever the sweep type.
        panel.show();
        CoreTest::userSets("StepSweep_SweepType", sweepType);
        auto *pages = panel.findChild<QStackedWidget *>("stackedWidget");
        QTEST(pages->isVisible(), "pagesShown");
        QTEST(pages->currentIndex(), "page");
        const QWidget *listPage = panel.findChild<QWidget *>("pageListScan"); // made when first chosen
        // A page that was not yet made gives a null pointer, which counts as not visible.
        QCOMPARE(listPage && listPage->isVisible(), sweepType == 2);
        auto *mode = panel.findChild<EnumTextButton *>("btnMode");
        QCOMPARE(mode->labelText() == QStringLiteral("List Mode"), sweepType == 2);
    }

    // The dwell time has a button on both pages; the keypad opens over the one pressed.
    void keypadOpensOverThePressedButton()
    {
        StepSweepPanel panel;
        panel.show();
        // Type 1 brings up the level page, the one that holds the button pressed next.
        CoreTest::userSets("StepSweep_SweepType", 1);
        auto *dwell = panel.findChild<LabelButton *>("btnDwellTime_Analog_Level");
        dwell->click();
        Controls::TouchNumKeyboard *keypad = nullptr;
        // The keypad is a window of its own, so it is looked for among the top-level widgets, and
        // only a visible one counts.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<Controls::TouchNumKeyboard *>(widget); candidate && candidate->isVisible())
                keypad = candidate;
        }
        QVERIFY(keypad);
        QCOMPARE(keypad->windowTitle(), QStringLiteral("Dwell Time"));
        QVERIFY(dwell->isChecked());
        // Both buttons edit the same dwell time, yet only the pressed one may be checked. Looking
        // a button up by its property alone would pick the wrong one here.
        QVERIFY(!panel.findChild<LabelButton *>("btnDwellTime_Analog")->isChecked());
        keypad->reject();
        // Cancelling must also release the button, or it would look as if its keypad were still
        // open.
        QVERIFY(!dwell->isChecked());
    }

    // The device changes the step it was asked for: the page takes the device's step
    // back without asking for the plan again; the user's edit asks once.
    void normalisedPreviewIsWrittenBack()
    {
        StepSweepPanel panel;
        CoreTest::FakeDevice *device = openDevice();
        QVERIFY(device);
        // The callback edits the plan in place, as a device that rounds would: a step of 1e7
        // becomes 2e7, any other step is left alone, and the level becomes -25.
        device->setPreview([](TxCarrierPlanContext &carrier, TxCommonSettings &settings) {
            if (carrier.frequencyStep == 1e7)
                carrier.frequencyStep = 2e7;
            settings.level = -25;
        });
        // Switched on before the spies exist, so turning it on is not counted.
        panel.setBtnEnabledChecked(true);
        PanelSignals spies(&panel);
        CoreTest::WarningCapture log;
        CoreTest::userSets("StepSweep_FreqStep", 1e7);
        QVERIFY(log.contains(QStringLiteral("[TxSweepPreview] Preview normalized for FScan")));
        QCOMPARE(value("StepSweep_FreqStep"), 2e7);
        QCOMPARE(Internal::CommonDeviceProfile::level(), -25.0);
        // The one signal belongs to the user's edit. If writing 2e7 back gave a second, each
        // normalised preview would ask for another one.
        QCOMPARE(spies.args.count(), 1);
        QCOMPARE(device->callCount("previewCarrierPlan"), 1);

        // Now the device takes the plan as it is.
        log.clear();
        // 2e7 is not the step the callback changes, and the level is already -25 from the first
        // round, so nothing comes back different and the preview counts as accepted.
        CoreTest::userSets("StepSweep_FreqStep", 2e7);
        QVERIFY(log.contains(QStringLiteral("[TxSweepPreview] Preview accepted for FScan")));
        QCOMPARE(value("StepSweep_FreqStep"), 2e7);
    }

    // An edit made while a write-back runs starts no second preview.
    void previewInsideTheWritebackIsRefused()
    {
        StepSweepPanel panel;
        CoreTest::FakeDevice *device = openDevice();
        QVERIFY(device);
        // Answers 3e7 whatever was asked, so the write-back has a step to change and the nested
        // edit below is set off.
        device->setPreview([](TxCarrierPlanContext &carrier, TxCommonSettings &) { carrier.frequencyStep = 3e7; });
        auto *step = PropertySystem::PropertyManager::instance()->getProperty("StepSweep_FreqStep").data();
        // The context object of the connection. It is destroyed before the panel, which ends the
        // connection while the test's objects are still there.
        QObject nested;
        // The write-back changes the step, and this answers the change at once with
        // editingFinished, the signal of a completed edit, while the write-back is still running.
        connect(step, &PropertySystem::IProperty::valueChanged, &nested, [step] { emit step->editingFinished(); });
        CoreTest::WarningCapture log;
        CoreTest::userSets("StepSweep_StartFreq", 1.2e9);
        QCOMPARE(device->callCount("previewCarrierPlan"), 1);
        QCOMPARE(value("StepSweep_FreqStep"), 3e7);
        // The nested request is dropped silently. A warning here would blame the user for
        // something the panel did itself.
        QVERIFY(!log.contains(QStringLiteral("Skip preview")));
    }

    void previewFailures_data()
    {
        QTest::addColumn<int>("setup"); // 0 no device, 1 device refuses, 2 list without submission
        QTest::addColumn<QString>("warning");
        QTest::newRow("no device") << 0 << QStringLiteral("[TxSweepPreview] Skip preview: no open device");
        QTest::newRow("refused") << 1 << QStringLiteral("[TxSweepPreview] Preview failed for FScan: out of range");
        QTest::newRow("no submitted list")
            << 2 << QStringLiteral("[TxSweepPreview] Skip preview: incomplete carrier context for MScan");
    }

    void previewFailures()
    {
        QFETCH(int, setup);
        StepSweepPanel panel;
        // Set-up 0 opens no device. Set-ups 1 and 2 both get a device that refuses, so the list
        // case also shows that an incomplete plan is stopped before the device is asked: its
        // warning is not "out of range".
        if (setup > 0) {
            CoreTest::FakeDevice *device = openDevice();
            QVERIFY(device);
            device->setFailure(QStringLiteral("previewCarrierPlan"), QStringLiteral("out of range"));
        }
        if (setup == 2)
            set("StepSweep_SweepType", 2);
        // Capturing starts after the set-up, so the expected warning can only come from the edit
        // that follows.
        CoreTest::WarningCapture log;
        CoreTest::userSets("StepSweep_StopFreq", 3e9);
        QFETCH(QString, warning);
        QVERIFY2(log.contains(warning), qPrintable(log.lines().join('\n')));
        // A failed preview writes nothing back, and the user's value stays as typed.
        QCOMPARE(value("StepSweep_StopFreq"), 3e9);
    }

    // Ranges are zero-based and inclusive. The last column is how many points find a place: five
    // points for rows 7 to 8 give 2, because points beyond the selection are dropped.
    void listWritebackFillsTheSelection_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("dwellMode");
        QTest::addColumn<int>("rangeStart");
        QTest::addColumn<int>("rangeStop");
        QTest::addColumn<int>("written");
        QTest::newRow("three into 2..8, global dwell") << 3 << 0 << 2 << 8 << 3;
        QTest::newRow("three into 2..8, dwell per point") << 3 << 1 << 2 << 8 << 3;
        QTest::newRow("more points than the selection") << 5 << 0 << 7 << 8 << 2;
        QTest::newRow("more points than rows") << 5 << 1 << 8 << 9 << 2;
        QTest::newRow("no points") << 0 << 0 << 2 << 8 << 0;
    }

    // Points fill the selection from its first row, and the selection then shrinks to the rows
    // written. Three points into rows 2 to 8 go to rows 2, 3 and 4, and the range becomes 2 to 4.
    void listWritebackFillsTheSelection()
    {
        QFETCH(int, points);
        QFETCH(int, dwellMode);
        QFETCH(int, rangeStart);
        QFETCH(int, rangeStop);
        QFETCH(int, written);
        StepSweepPanel panel;
        MScanDraftSnapshot draft = draftOf(10);
        draft.dwellMode = MScanDwellMode(dwellMode);
        draft.rangeStart = rangeStart;
        draft.rangeStop = rangeStop;
        MScanTableService *mscan = MScanTableService::instance();
        QVERIFY(mscan->replaceDraft(draft));
        TxCarrierPlanContext carrier;
        carrier.kind = CarrierPlanKind::MScan;
        for (int i = 0; i < points; ++i)
            carrier.points.append({3e9 + i, -1.0 - i, 0.5 + i});
        // Read after replaceDraft, which may itself raise the revision; only a change made by the
        // write-back may show below.
        const quint64 revision = mscan->draft().revision;
        PanelSignals spies(&panel);
        panel.applyCarrierPlanWriteback(carrier);

        const MScanDraftSnapshot after = mscan->draft();
        QCOMPARE(value("StepSweep_SweepType"), 2.0);
        // A write-back must not look like an edit, or it would ask for the plan it has just
        // received.
        QCOMPARE(spies.args.count(), 0);
        // An empty plan still switches the type to list, but the draft stays untouched, down to
        // its revision and its selection.
        if (written == 0) {
            QCOMPARE(after.revision, revision);
            QCOMPARE(after.frequencies, draft.frequencies);
            QCOMPARE(after.rangeStop, rangeStop);
            return;
        }
        for (int row = 0; row < 10; ++row) {
            // Index of the point that belongs in this row. With a range from 2 and three points,
            // row 4 gives 2 and is inside, row 5 gives 3 and is not, row 1 gives -1 and is not.
            const int i = row - rangeStart;
            const bool inside = i >= 0 && i < written;
            QCOMPARE(after.frequencies[row], inside ? 3e9 + i : draft.frequencies[row]);
            QCOMPARE(after.levels[row], inside ? -1.0 - i : draft.levels[row]);
            // The dwell column is written only in per-point mode. With a global dwell it keeps its
            // 0.01, even in rows whose frequency and level were replaced.
            QCOMPARE(after.dwellTimes[row], inside && dwellMode == 1 ? 0.5 + i : 0.01);
        }
        // In global mode the single dwell comes from the first point, 0.5; in per-point mode it
        // keeps its old value.
        QCOMPARE(after.globalDwell, dwellMode == 0 ? 0.5 : draft.globalDwell);
        QCOMPARE(after.rangeStart, rangeStart);
        // The new end: 2 + 3 - 1 = 4 for three points from row 2, and 7 + 2 - 1 = 8 when the
        // selection is filled.
        QCOMPARE(after.rangeStop, rangeStart + written - 1);
    }

    void analogWritebackTakesItsTrio()
    {
        StepSweepPanel panel;
        // Puts the start frequency at its default of 1e9, the value that must survive the
        // write-back below.
        panel.resetToDefault();
        TxCarrierPlanContext carrier;
        carrier.kind = CarrierPlanKind::LScan;
        carrier.startFrequency = 5e9; // not a level sweep's
        carrier.startLevel = -30;
        carrier.stopLevel = -10;
        carrier.levelStep = 2;
        carrier.dwellTime = 0.005;
        PanelSignals spies(&panel);
        panel.applyCarrierPlanWriteback(carrier);
        QCOMPARE(value("StepSweep_SweepType"), 1.0);
        QCOMPARE(value("StepSweep_StartFreq"), 1e9);
        QCOMPARE(value("StepSweep_StartLevel"), -30.0);
        QCOMPARE(value("StepSweep_LevelStep"), 2.0);
        QCOMPARE(value("StepSweep_DwellTimeAnalog"), 0.005);
        QCOMPARE(spies.args.count(), 0);
        // The page tells of the new values through stateChanged alone, since argsChanged would ask
        // for the plan again.
        QVERIFY(spies.state.count() > 0);
    }

    // The stored limits count rows from 1, the expected ones from 0. Each is lowered by one and
    // then held inside the list, and the end is not allowed before the start: with five points, 9
    // and 2 become 8 and 1, then 4 and 4.
    void listRangeRestore_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::newRow("beyond both ends") << 5 << 0 << 99 << 0 << 4;
        QTest::newRow("start past the end") << 5 << 9 << 2 << 4 << 4;
        QTest::newRow("inside") << 5 << 2 << 3 << 1 << 2;
        // An empty list has no valid row, so both ends rest at 0.
        QTest::newRow("no points") << 0 << 3 << 7 << 0 << 0;
    }

    void listRangeRestore()
    {
        QFETCH(int, points);
        QFETCH(int, from);
        QFETCH(int, to);
        StepSweepPanel panel;
        QVariantList frequencies, levels, dwells;
        for (int i = 0; i < points; ++i) {
            frequencies << 1e9 + i;
            levels << -5.0;
            dwells << 0.002;
        }
        panel.restoreListModeProfile({{"FreqList", frequencies}, {"PowerList", levels}, {"TimeList", dwells},
                                      {"RangeFrom", from}, {"RangeTo", to}, {"DwellTimeMode", 1}});
        const MScanDraftSnapshot draft = MScanTableService::instance()->draft();
        QCOMPARE(draft.frequencies.size(), points);
        QTEST(draft.rangeStart, "start");
        QTEST(draft.rangeStop, "stop");
        QCOMPARE(int(draft.dwellMode), 1);
        QCOMPARE(draft.globalDwell, 0.001); // the default, not in the map

        // And out again, rows counted from 1.
        const QVariantMap map = panel.listModeProfileMap();
        // The exported start is the corrected one, not the one passed in: 9 with five points was
        // held at row 4 and goes out as 5.
        QCOMPARE(map.value("RangeFrom").toInt(), draft.rangeStart + 1);
        QCOMPARE(map.value("FreqList").toList(), frequencies);
    }

    void analogRestoreStartsFromTheDefaults()
    {
        StepSweepPanel panel;
        set("StepSweep_StopFreq", 5e9);
        set("StepSweep_SweepType", 1);
        // Only one key is given. The stop frequency and sweep type changed above must return to
        // their defaults instead of keeping what the panel held.
        panel.restoreAnalogProfile({{"StartFreq", 1.5e9}});
        QCOMPARE(value("StepSweep_StartFreq"), 1.5e9);
        QCOMPARE(value("StepSweep_StopFreq"), 2e9);
        QCOMPARE(value("StepSweep_SweepType"), 0.0);
        // The expected map is the defaults with that one key replaced, built by a lambda called on
        // the spot, so a value left over under any other key fails the comparison.
        QCOMPARE(panel.analogProfileMap(), [] {
            QVariantMap expected = StepSweepPanel::defaultAnalogProfileMap();
            expected.insert("StartFreq", 1.5e9);
            return expected;
        }());
    }

    void authoring()
    {
        StepSweepPanel panel;
        panel.resetToDefault();
        // On before the spies, so applying the same profile with the same state has nothing to
        // report.
        panel.setBtnEnabledChecked(true);
        PanelSignals spies(&panel);
        panel.applyAuthoringState(*panel.getProfile(), true);
        QCOMPARE(spies.total(), 0);

        StepSweepAnalogProfile changed = *panel.getProfile();
        changed.StopFreq = 3e9;
        panel.applyAuthoringState(changed, true);
        QCOMPARE(value("StepSweep_StopFreq"), 3e9);
        // A changed value reports the arguments only; the sweep was on and stays on.
        QCOMPARE(spies.args.count(), 1);
        QCOMPARE(spies.enabled.count(), 0);

        panel.applyAuthoringState(changed, false);
        QVERIFY(!panel.isBtnEnabledChecked());
        // Switching off with the same profile reports the state only. The count is still the 1
        // from the step before.
        QCOMPARE(spies.args.count(), 1);
        QCOMPARE(spies.enabled.count(), 1);
    }

    void listSweepOnDeviceWithoutLists()
    {
        StepSweepPanel panel;
        set("StepSweep_SweepType", 2);
        panel.setBtnEnabledChecked(true);
        // A capability change to a device without list sweeps falls back to frequency.
        QVERIFY(openDevice(false));
        // Retried while events run, because the switch-off may come after openDevice has returned.
        QTRY_VERIFY(!panel.isBtnEnabledChecked());
        QCOMPARE(value("StepSweep_SweepType"), 0.0);
        QVERIFY(!panel.supportsListMode());

        // Authoring a list sweep there leaves the sweep off.
        StepSweepAnalogProfile list = *panel.getProfile();
        // Only the copy is changed, so the panel hears of the list type through
        // applyAuthoringState, together with the request to switch on.
        list.SweepType = 2;
        panel.applyAuthoringState(list, true);
        QVERIFY(!panel.isBtnEnabledChecked());
    }

    void reflectedPlans()
    {
        StepSweepPanel panel;
        set("StepSweep_SweepType", 1);
        panel.setBtnEnabledChecked(true);
        // A fixed carrier is no sweep, so it only switches the sweep off. The chosen type stays,
        // ready for the next time it is switched on.
        panel.reflectCarrierPlan(CarrierPlanKind::Fixed);
        QVERIFY(!panel.isBtnEnabledChecked());
        QCOMPARE(value("StepSweep_SweepType"), 1.0);
        // A sweep plan does both: it switches the sweep on and selects the matching type.
        panel.reflectCarrierPlan(CarrierPlanKind::MScan);
        QVERIFY(panel.isBtnEnabledChecked());
        QCOMPARE(value("StepSweep_SweepType"), 2.0);
    }

    // The list is authored in the page's table: every edit lands in the table service's
    // draft, and a running list sweep asks for the plan again.
    void tableAuthoring()
    {
        StepSweepPanel panel;
        panel.resetToDefault();
        MScanTableService *mscan = MScanTableService::instance();
        CoreTest::userSets("StepSweep_SweepType", 2); // the page is made when first chosen
        auto *table = panel.findChild<QTableWidget *>("tableList");
        auto *add = panel.findChild<QPushButton *>("btnAddPoint");
        auto *remove = panel.findChild<QPushButton *>("btnRemovePoint");
        QVERIFY(table && add && remove);
        // An empty list has no row to remove.
        QVERIFY(!remove->isEnabled());
        for (int i = 0; i < 3; ++i)
            add->click();
        QCOMPARE(table->rowCount(), 3);
        MScanDraftSnapshot draft = mscan->draft();
        // A new row continues from the one before it, 1 MHz higher.
        QCOMPARE(draft.frequencies, QVector<double>({1e9, 1.001e9, 1.002e9}));
        // The selection grows with the list: three rows added, and its end is row 2.
        QCOMPARE(draft.rangeStop, 2);

        panel.setBtnEnabledChecked(true);
        PanelSignals spies(&panel);
        // Columns are frequency, level and dwell, in that order. Setting an item's text sends the
        // table's change signal, as typing does.
        table->item(1, 0)->setText("2.5e9");
        table->item(2, 1)->setText("-7.5");
        table->item(0, 2)->setText("0.02");
        draft = mscan->draft();
        QCOMPARE(draft.frequencies[1], 2.5e9);
        QCOMPARE(draft.levels[2], -7.5);
        // Editing one dwell cell moves the whole list to a dwell per point. The two rows not
        // edited take 0.001, the default global dwell, so the run time of the others does not
        // change.
        QCOMPARE(int(draft.dwellMode), int(MScanDwellMode::PerPoint));
        QCOMPARE(draft.dwellTimes, QVector<double>({0.02, 0.001, 0.001}));
        QCOMPARE(spies.args.count(), 3);

        // Refused values go back to what the draft holds, and nothing is asked.
        CoreTest::WarningCapture log;
        table->item(1, 0)->setText("abc");
        table->item(1, 0)->setText("-1");
        // The refused text gives way to the draft's value, written in plain digits and not as the
        // "2.5e9" that was typed.
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("2500000000"));
        // The same number in another notation is no edit, so neither the revision nor the signal
        // count moves.
        table->item(1, 0)->setText("2.5e9"); // unchanged
        QCOMPARE(mscan->draft().revision, draft.revision);
        QCOMPARE(spies.args.count(), 3);
        QVERIFY(log.contains(QStringLiteral("MScan frequencies must be positive")));

        // Remove works on the current row, so it is chosen first. Taking out row 0 moves the
        // others up, and the selection 0 to 2 shrinks to 0 to 1.
        table->setCurrentCell(0, 0);
        remove->click();
        draft = mscan->draft();
        QCOMPARE(draft.frequencies, QVector<double>({2.5e9, 1.002e9}));
        QCOMPARE(draft.rangeStart, 0);
        QCOMPARE(draft.rangeStop, 1);
        QCOMPARE(table->rowCount(), 2);
    }

    // A cell the table refuses goes back and is told under the table at its row; one the
    // table keeps but the instrument cannot run is marked at its cell with why. Either way
    // the words name the row, and an edit that is taken clears them.
    void badListCellsAreTold_data()
    {
        // The last column is text the notice has to contain: the refused input itself, or the
        // limit that was passed. Values the table refuses leave the draft alone; those above the
        // instrument's range are stored and marked.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept"); // the draft takes the value
        QTest::addColumn<QString>("why");
        QTest::newRow("not a number") << 0 << "abc" << false << "\"abc\"";
        QTest::newRow("negative frequency") << 0 << "-1" << false << "0 Hz";
        QTest::newRow("zero dwell") << 2 << "0" << false << "0 s";
        QTest::newRow("frequency above the instrument") << 0 << "9e12" << true << "6000000000 Hz";
        QTest::newRow("level above the instrument") << 1 << "99" << true << "20 dBm";
    }

    void badListCellsAreTold()
    {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        QFETCH(QString, why);
        // The upper limits in the expected words are an instrument's, so a device is open before
        // the panel is made.
        QVERIFY(openDevice());
        StepSweepPanel panel;
        QTableWidget *table = threePointTable(&panel);
        QVERIFY(table);
        auto *notice = panel.findChild<QLabel *>("listNotice");
        // isHidden is asked instead of isVisible because the panel is never shown, and isVisible
        // would be false either way.
        QVERIFY(notice && notice->isHidden());
        const MScanDraftSnapshot before = MScanTableService::instance()->draft();
        QSignalSpy told(&panel, &StepSweepPanel::listProblemTold);

        table->item(1, column)->setText(typed);
        // The revision moves exactly when the draft took the value.
        QCOMPARE(MScanTableService::instance()->draft().revision != before.revision, kept);
        QVERIFY(!notice->isHidden());
        // Table row 1 is "Row 2" to the user: the words count from 1, the code from 0.
        QVERIFY2(notice->text().startsWith("Row 2:") && notice->text().contains(why), qPrintable(notice->text()));
        if (kept) {
            // A kept value is explained at its own cell too, with the same words, so the reason
            // can still be found there.
            QCOMPARE(table->item(1, column)->toolTip(), notice->text());
            QCOMPARE(table->item(1, column)->foreground().color(),
                     Controls::ThemeManager::instance()->errorColor());
        } else {
            // The cell no longer shows what was typed, so the current row is moved there to show
            // which one the notice means.
            QVERIFY(table->item(1, column)->text() != typed);
            QCOMPARE(table->currentRow(), 1);
        }
        QCOMPARE(told.count(), 0); // told in place, no box for a keystroke

        // A value that is valid for the column under test: 2 GHz, -5 dBm or 2 s.
        table->item(1, column)->setText(column == 0 ? "2e9" : column == 1 ? "-5" : "2");
        QVERIFY(notice->isHidden());
        QVERIFY(table->item(1, column)->toolTip().isEmpty());
        // The colour role is emptied, not set to a normal colour, so the cell goes on following
        // the theme.
        QVERIFY(!table->item(1, column)->data(Qt::ForegroundRole).isValid()); // the theme's colour again
    }

    // On with a list the instrument cannot run: one box naming the first bad row, the row
    // shown, the sweep left off.
    void listSweepOnWithABadRowIsTold()
    {
        QVERIFY(openDevice());
        WindowWithList shown;
        QStringList &boxes = shown.boxes;
        StepSweepPanel *panel = shown.panel;
        QTableWidget *table = shown.table;
        QVERIFY(table);
        // The later row is spoilt first, so naming row 2 shows that the list is checked from the
        // top and not in the order of the edits.
        table->item(2, 1)->setText("99");
        table->item(1, 0)->setText("9e12");
        // Moves the current row away from the bad one, so finding it at row 1 afterwards is the
        // work of the refused switch-on.
        table->setCurrentCell(0, 0);
        QCoreApplication::processEvents();
        // Drops boxes raised while setting up, after pending events have run; from here the count
        // belongs to the switch-on.
        boxes.clear();

        panel->setBtnEnabledChecked(true);
        // The box comes through the event loop, so it is waited for.
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("Row 2: the frequency 9e+12 Hz"), qPrintable(boxes[0]));
        QVERIFY(!panel->isBtnEnabledChecked());
        QCOMPARE(table->currentRow(), 1);
        // The refusal comes before anything is handed on: the session has no list plan and the
        // table service no valid submission.
        QVERIFY(TxSessionService::instance()->carrierPlan() != CarrierPlanKind::MScan);
        QVERIFY(!MScanTableService::instance()->submitted().valid);
        // Gives a second box, if one were queued, the chance to appear before the count is checked
        // again.
        QCoreApplication::processEvents();
        QCOMPARE(boxes.size(), 1);

        // Rows left out of a stored list are told in a box too.
        panel->restoreListModeProfile({{"FreqList", QVariantList{1e9, "abc"}}, {"PowerList", QVariantList{-10, -10}},
                                       {"TimeList", QVariantList{0.01, 0.01}}, {"DwellTimeMode", 1}});
        QTRY_COMPARE(boxes.size(), 2);
        // The text "abc" is in the second stored row, and rows are counted from 1 in the words.
        QVERIFY2(boxes[1].contains("numbers: 2."), qPrintable(boxes[1]));
    }

    // With no instrument, the user's On is told why the list cannot start; a stored set-up
    // restored meanwhile is not.
    void listSweepOnWithoutAnInstrument()
    {
        WindowWithList shown;
        QStringList &boxes = shown.boxes;
        StepSweepPanel *panel = shown.panel;
        QVERIFY(shown.table);
        QCoreApplication::processEvents();
        boxes.clear();
        // Runs the switch-on the way a restored set-up does. It is refused just the same, but no
        // box may come of it.
        shown.window->runWithoutPipelineUpdates([panel] { panel->setBtnEnabledChecked(true); });
        QVERIFY(!panel->isBtnEnabledChecked());
        // Looks for the dialog itself, because an empty boxes list could also mean that a box is
        // still waiting to be shown.
        QVERIFY(shown.window->findChildren<Controls::MessageDialog *>().isEmpty()); // a box is made when told
        // The same call outside that guard stands for the user's own switch-on, and this one is
        // explained.
        panel->setBtnEnabledChecked(true);
        QVERIFY(!panel->isBtnEnabledChecked());
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("No instrument is connected"), qPrintable(boxes[0]));
    }

    // A stored list with rows that are no usable numbers keeps the others, its selection
    // following them, and says which rows were left out.
    void storedListKeepsItsValidRows_data()
    {
        QTest::addColumn<QVariantList>("frequencies");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QVector<double>>("kept");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::addColumn<QString>("leftOut"); // empty: nothing told
        // The 9e12 stays: a stored row is dropped only when it is no usable number, not for lying
        // beyond an instrument's range.
        QTest::newRow("last row no number") << QVariantList{1e9, 9e12, "abc"} << 1 << 3
                                            << QVector<double>{1e9, 9e12} << 0 << 1 << "numbers: 3.";
        // Rows 2 and 4 go. Of the selected rows 2 to 5, the ones holding 2e9 and 4e9 remain, and
        // they now sit at 1 and 2.
        QTest::newRow("rows inside the selection")
            << QVariantList{1e9, "x", 2e9, -3e9, 4e9} << 2 << 5 << QVector<double>{1e9, 2e9, 4e9} << 1 << 2
            << "numbers: 2, 4.";
        QTest::newRow("all usable") << QVariantList{1e9, 2e9} << 1 << 2 << QVector<double>{1e9, 2e9} << 0 << 1
                                    << QString();
    }

    void storedListKeepsItsValidRows()
    {
        QFETCH(QVariantList, frequencies);
        QFETCH(QString, leftOut);
        StepSweepPanel panel;
        QSignalSpy told(&panel, &StepSweepPanel::listProblemTold);
        QVariantList levels, dwells;
        for (int i = 0; i < frequencies.size(); ++i) {
            levels << -10.0;
            dwells << 0.01;
        }
        QFETCH(int, from);
        QFETCH(int, to);
        panel.restoreListModeProfile({{"FreqList", frequencies}, {"PowerList", levels}, {"TimeList", dwells},
                                      {"RangeFrom", from}, {"RangeTo", to}, {"DwellTimeMode", 1}});
        const MScanDraftSnapshot draft = MScanTableService::instance()->draft();
        QTEST(draft.frequencies, "kept");
        // A dropped row leaves all three columns, or the levels and dwells after it would belong
        // to the wrong frequencies.
        QCOMPARE(draft.levels.size(), draft.frequencies.size());
        QCOMPARE(draft.dwellTimes.size(), draft.frequencies.size());
        QTEST(draft.rangeStart, "start");
        QTEST(draft.rangeStop, "stop");
        // One message covers the whole restore, however many rows were left out.
        QCOMPARE(told.count(), leftOut.isEmpty() ? 0 : 1);
        if (!leftOut.isEmpty())
            QVERIFY2(told[0][0].toString().contains(leftOut), qPrintable(told[0][0].toString()));
    }

    void tableKeepsToTheDeviceLimit()
    {
        StepSweepPanel panel;
        // The device's limit of two points is in place before the first row is added.
        QVERIFY(openDevice(true, 2));
        CoreTest::userSets("StepSweep_SweepType", 2);
        auto *add = panel.findChild<QPushButton *>("btnAddPoint");
        // More clicks than the limit allows. Once the button is disabled, click() does nothing, so
        // the draft stops at two rows.
        for (int i = 0; i < 5; ++i)
            add->click();
        QCOMPARE(MScanTableService::instance()->draft().frequencies.size(), 2);
        QVERIFY(!add->isEnabled());
    }

    void mainWindowProvidesThePlanToTheSession()
    {
        openDevice();
        TxSessionService *session = TxSessionService::instance();
        // The session has no panel of its own; the window brings one and supplies its values as
        // the carrier context. It is held by pointer so the test can end it early.
        auto window = std::make_unique<Core::Internal::MainWindow>();
        set("StepSweep_StartFreq", 1.5e9);
        set("StepSweep_StopFreq", 2.5e9);
        set("StepSweep_FreqStep", 1e8);
        session->setCarrierPlan(CarrierPlanKind::FScan);
        set("RF", 1);
        session->requestRefresh();
        // The refresh is carried out through the event loop, so the applied request is read only
        // after the pipeline has changed.
        QTRY_VERIFY(session->appliedPipeline() == TxPipelineKind::SweepCw);
        QCOMPARE(session->appliedRequest().carrier.startFrequency, 1.5e9);
        QCOMPARE(session->appliedRequest().carrier.frequencyStep, 1e8);

        // Gone with the window.
        window.reset();
        // Made after the window is gone, so only the next refresh is captured. The session is
        // still set to a frequency sweep, but nobody fills in its context any more, and it must
        // report this instead of using the old panel.
        CoreTest::WarningCapture log;
        session->requestRefresh();
        QTRY_VERIFY(log.contains(QStringLiteral("[TxPipelineBridge] Carrier context is incomplete for FScan")));
    }
};

// Supplies main with the application object that widgets need. The moc include has to follow the
// class, because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TstStepSweepPanel)
#include "tst_stepsweeppanel.moc"
