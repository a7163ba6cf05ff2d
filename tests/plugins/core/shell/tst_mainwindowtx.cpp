// The main window's commands, output-mode buttons and its coordination of the TX session.
#include "coreservicesfixture.h"
#include "deviceioturn.h"
#include "fakedevice.h"
#include "fakeentryhost.h"
#include "messagecapture.h"
#include "recordingbusiness.h"

#include <core/actionmanager/actioncontainer.h>
#include <core/actionmanager/actionmanager.h>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/devicemanager/devicemanager.h>
#include <core/businesses/deviceoperator.h>
#include <core/panels/commonpanel.h>
#include <core/panels/devicesettingpanel.h>
#include <core/shell/mainwindow.h>
#include <core/shell/titlebar.h>
#include <core/sweep/stepsweeppanel.h>
#include <core/txpipeline/mscantableservice.h>
#include <core/txpipeline/txsessionservice.h>

#include <business/iproperty.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <business/propertymanager.h>
#include <extensionsystem/pluginmanager.h>

#include <QAction>
#include <QFrame>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Core;
using Core::Internal::MainWindow;
using Core::Internal::MScanTableService;
using Core::Internal::TxSessionService;
using CoreTest::FakeDevice;
using CoreTest::userSets;

namespace {

// Reads a property's current value through the shared PropertyManager. The result of getProperty
// is dereferenced straight away, so the name must belong to a property that the manager knows.
QVariant valueOf(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name))->value();
}

// An output mode with the baseband, carrier support and trigger controls a test gives it.
class ModeBusiness : public CoreTest::RecordingBusiness
{
public:
    // The optional log goes on to RecordingBusiness. A test that passes one can read back what was
    // asked of the mode, as presetWithoutDevice does with "reset:Mode".
    ModeBusiness(const QString &name, BasebandProviderKind kind, bool sweeps = true, QStringList *log = nullptr)
        : RecordingBusiness(name, log), kind(kind), sweeps(sweeps)
    {
    }
    BasebandProviderKind providerKind() const override { return kind; }
    BasebandProviderCapabilities providerCapabilities() const override
    {
        // The first capability is true for every kind, even None, so the kind itself is what tells
        // a mode without baseband from the others. The last one holds for Streaming alone, and the
        // middle one is the flag the test passed in.
        return {true, sweeps, kind == BasebandProviderKind::Streaming};
    }
    bool singleTriggerEnabled() const override { return singleTrigger; }

    BasebandProviderKind kind;
    bool sweeps;
    // Public and writable, so a test can change it before it makes the mode active;
    // activeModeDecidesTriggerControls sets it to false.
    bool singleTrigger = true;
};

// The business list as the window sees it: selection with the list widget's signals.
class FakeBusinessList : public CoreTest::FakeEntryHost
{
    Q_OBJECT

public:
    // A selection made through the host interface counts as the program's own. It emits only
    // currentSelectedBusinessChanged, never one of the two by-user signals.
    void setBusinessSelected(IBusiness *business, bool on) override { select(business, on, false); }

    // Nothing is emitted when the business is already selected, or when the one to unselect is not
    // the selected one. Going straight from one business to another emits a single change with the
    // new business and no null in between, so a test that wants an unselection has to ask for it.
    void select(IBusiness *business, bool on, bool byUser)
    {
        if (on && business != selected) {
            // The new selection is stored before the signals go out, so a slot that asks the list
            // already sees it. For a user's choice the by-user signal comes first and the general
            // change second.
            selected = business;
            if (byUser)
                emit businessEnabledByUser(business);
            emit currentSelectedBusinessChanged(business);
        } else if (!on && business && business == selected) {
            selected = nullptr;
            if (byUser)
                emit businessDisabledByUser(business);
            emit currentSelectedBusinessChanged(nullptr);
        }
    }

signals:
    // Spelled without the namespace, as a widget inside it may do.
    void businessEnabledByUser(IBusiness *business);
    void businessDisabledByUser(IBusiness *business);
    void currentSelectedBusinessChanged(IBusiness *business);
};

} // namespace

// Every test runs between init and cleanup on a services fixture of its own. The windows, lists
// and modes are locals of the test functions, so they are gone before cleanup takes the services
// down. Tests about the instrument call openDevice before they build the window; the others run
// without a device or register their own.
class tst_MainWindowTx : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandsAndOutputModeWidget();
    void quickSwitchPair_data();
    void quickSwitchPair();
    void singleAndContinue();
    void nestedSuspensionRefreshesOnce();
    void selectionDecidesModAndSweep_data();
    void selectionDecidesModAndSweep();
    void autoMod_data();
    void autoMod();
    void pendingModStateWaitsForItsBusiness();
    void listSweepWithEmptyDraftIsRefused();
    void sweepReadBackReachesTheSweepPage();
    void presetWithoutDevice();
    void presetGoesUnderARequest();
    void presetRefusedWithoutARequest();
    void actsReachTheInstrumentOnlyUnderARequest_data();
    void actsReachTheInstrumentOnlyUnderARequest();
    void aPutBackAfterRefOutKeepsWhatTheInstrumentTook();
    void aRefusedRefOutReadsWhatTheInstrumentHolds();
    void titleShowsTheAppliedPipeline();
    void titleNamesNoPipelineOnceTheLinkIsLost();
    void activeModeDecidesTriggerControls();
    void stripFollowsTheDevice();

private:
    // A fake device current and open, the window on the start-up services.
    void openDevice();

    // Lives as long as the test object, not for one test only. A settings file written here is
    // still there for the next test or data row unless somebody removes it.
    QTemporaryDir m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    // The fake device of the running test, for its call records, gates and failures. This class
    // never deletes it; cleanup only clears the pointer once the services are gone.
    FakeDevice *m_device = nullptr;
};

// The settings are put in place before the fixture is built, so whatever the services read while
// starting comes from the temporary directory and not from the user's own settings.
void tst_MainWindowTx::init()
{
    ExtensionSystem::PluginManager::setSettings(
        new QSettings(m_dir.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
}

// Takes things down in the reverse order of init: the services go while the settings still exist,
// and the settings are withdrawn last.
void tst_MainWindowTx::cleanup()
{
    m_services.reset();
    m_device = nullptr;
    ExtensionSystem::PluginManager::setGlobalSettings(nullptr);
    ExtensionSystem::PluginManager::setSettings(nullptr);
}

// The capabilities must be set before the device becomes current, because the session gets no
// request for a device without them, as presetRefusedWithoutARequest shows. The status poll is
// stopped so that only the test changes the device's state. The last wait lets the session apply
// its first request, so the tests start from a settled state.
void tst_MainWindowTx::openDevice()
{
    m_services->services()->start();
    m_device = new FakeDevice(7);
    m_device->setPlayableCapabilities();
    QVERIFY(CoreTest::makeCurrentDevice(m_device));
    DeviceManager::stopStatusUpdates();
    QTRY_VERIFY(TxSessionService::instance()->hasAppliedRequest());
}

void tst_MainWindowTx::commandsAndOutputModeWidget()
{
    MainWindow window;
    QWidget *strip = window.titleBar()->outputModeWidget();
    QVERIFY(strip);
    QCOMPARE(strip->objectName(), QStringLiteral("outputModeWidget"));
    // The names are collected by layout position, so the comparison below fixes the order of the
    // buttons as well as their presence.
    QStringList names;
    for (int i = 0; i < strip->layout()->count(); ++i)
        names << strip->layout()->itemAt(i)->widget()->objectName();
    QCOMPARE(names, QStringList({"btnEthQuickA", "btnEthQuickB", "toolIconSeparator", "btnPreset", "btnSingle",
                                 "btnContinue", "toolIconSeparator", "btnScreenshot", "btnShowPanel"}));
    for (const char *hidden : {"btnEthQuickA", "btnEthQuickB"})
        QVERIFY(strip->findChild<QPushButton *>(hidden)->isHidden());
    // Both separators carry the same object name and are told apart by position: item 2 closes the
    // quick-switch pair and hides with it, item 6 stands before btnScreenshot and stays.
    QVERIFY(strip->layout()->itemAt(2)->widget()->isHidden());
    QVERIFY(!strip->layout()->itemAt(6)->widget()->isHidden());
    auto *single = strip->findChild<QPushButton *>("btnSingle");
    auto *continuous = strip->findChild<QPushButton *>("btnContinue");
    QVERIFY(single->isCheckable() && !single->isChecked());
    QVERIFY(continuous->isCheckable() && continuous->isChecked());

    // Collects the texts a user would see in a menu, in their order. Separators and invisible
    // actions are left out, so a hidden entry counts as absent.
    auto entries = [](const char *menu) {
        QStringList texts;
        for (QAction *action : ActionManager::actionContainer(Utils::Id(menu))->menu()->actions()) {
            if (!action->isSeparator() && action->isVisible())
                texts << action->text();
        }
        return texts;
    };
    QCOMPARE(entries("Kestrava.Menu.File"), QStringList({"Open", "Save", "Power On State", "Exit"}));
    QCOMPARE(entries("Kestrava.Menu.System"), QStringList({"Language", "Theme", "Preference", "About"}));

    // The actions and their buttons toggle together, one of the two at a time.
    QAction *singleAction = ActionManager::command(Utils::Id("Kestrava.Action.Single"))->actionForContext(
        Utils::Id(kGlobalContext));
    QAction *continueAction = ActionManager::command(Utils::Id("Kestrava.Action.Continue"))->actionForContext(
        Utils::Id(kGlobalContext));
    QVERIFY(continueAction->isChecked());
    // Only the action is set here. That btnSingle becomes checked, and the Continue action and its
    // button unchecked, shows that the change travels from the action to the buttons and that the
    // two exclude each other.
    singleAction->setChecked(true);
    QVERIFY(single->isChecked());
    QVERIFY(!continueAction->isChecked() && !continuous->isChecked());

    QVERIFY(window.initialize(QString(), nullptr)); // the global context in force
    window.show();
    ActionManager::command(Utils::Id("Kestrava.Action.Exit"))->action()->trigger();
    QVERIFY(window.exitQuestion()); // the close handling asks first
}

void tst_MainWindowTx::quickSwitchPair_data()
{
    QTest::addColumn<QString>("addressB");
    QTest::addColumn<int>("portB");
    QTest::addColumn<bool>("openB");
    QTest::addColumn<bool>("shown");
    QTest::newRow("5000 and 5001 at one address") << "127.0.0.1" << 5001 << true << true;
    QTest::newRow("5000 and 5002") << "127.0.0.1" << 5002 << true << false;
    QTest::newRow("two addresses") << "127.0.0.2" << 5001 << true << false;
    QTest::newRow("B closed") << "127.0.0.1" << 5001 << false << false;
}

void tst_MainWindowTx::quickSwitchPair()
{
    QFETCH(QString, addressB);
    QFETCH(int, portB);
    QFETCH(bool, openB);
    QFETCH(bool, shown);

    // USB devices and Ethernet ones at other ports stand in between.
    DeviceManager::registerDevice(new FakeDevice(1));
    // B is registered before A, although it has the higher port. The buttons must therefore take
    // their places by port, 5000 on A and 5001 on B, and not by the order of registration.
    auto *b = new FakeDevice(3, QStringLiteral("ETH"));
    b->setEthEndpoint(addressB, quint16(portB));
    b->setOpenState(openB);
    DeviceManager::registerDevice(b);
    auto *a = new FakeDevice(2, QStringLiteral("ETH"));
    a->setEthEndpoint(QStringLiteral("127.0.0.1"), 5000);

    MainWindow window;
    auto *buttonA = window.findChild<QPushButton *>("btnEthQuickA");
    auto *buttonB = window.findChild<QPushButton *>("btnEthQuickB");
    QVERIFY(CoreTest::makeCurrentDevice(a)); // opens A and refreshes the pair
    DeviceManager::stopStatusUpdates();
    // The buttons and the separator behind them show or hide as one. The separator is the first of
    // the two that share its name; the other one belongs to the screenshot group.
    QTRY_COMPARE(buttonA->isVisibleTo(&window), shown);
    QCOMPARE(buttonB->isVisibleTo(&window), shown);
    QCOMPARE(window.findChildren<QFrame *>("toolIconSeparator").first()->isVisibleTo(&window), shown);
    // Each button keeps the uuid of its device in a dynamic property. When the pair is hidden the
    // property must read as an empty string, so no button still points at a device.
    QCOMPARE(buttonA->property("ethQuickDeviceId").toString(), shown ? a->uuid().toString() : QString());
    QCOMPARE(buttonB->property("ethQuickDeviceId").toString(), shown ? b->uuid().toString() : QString());
    // With the pair shown, A alone is checked, because it is the current device.
    QCOMPARE(buttonA->isChecked(), shown);
    QVERIFY(!buttonB->isChecked());
    QCOMPARE(buttonA->isEnabled(), shown);
}

void tst_MainWindowTx::singleAndContinue()
{
    openDevice();
    MainWindow window;
    window.sweepPanel()->setBtnEnabledChecked(true); // a frequency sweep
    QCOMPARE(int(TxSessionService::instance()->carrierPlan()), int(CarrierPlanKind::FScan));
    userSets("RF", 1);
    QTRY_COMPARE(int(TxSessionService::instance()->appliedPipeline()), int(TxPipelineKind::SweepCw));
    // The sweep has already been configured at least once by now, so the later counts are taken
    // relative to this number.
    const int before = m_device->callCount(QStringLiteral("configureFrequencySweep"));

    auto *single = window.findChild<QPushButton *>("btnSingle");
    auto *continuous = window.findChild<QPushButton *>("btnContinue");
    // editingFinished also fires when the same value is written again. The spy can therefore tell
    // a repeated single sweep, which must write, from a repeated Continue, which must not.
    QSignalSpy edits(PropertySystem::PropertyManager::instance()->getProperty("TriggerCount").data(),
                     &PropertySystem::IProperty::editingFinished);
    // The instrument slow to end the sweep's configuration.
    CoreTest::OperationGate gate;
    // The gate keeps the first configuration under way, so the second click is sure to arrive
    // while the device is busy. Without it the first could be over already, and the overlap would
    // not be tested.
    m_device->setGate(QStringLiteral("configureFrequencySweep"), gate);
    QTest::mouseClick(single, Qt::LeftButton);
    QCOMPARE(valueOf("TriggerCount").toInt(), 1);
    QVERIFY(single->isChecked() && !continuous->isChecked());
    QTRY_COMPARE(m_device->callCount(QStringLiteral("configureFrequencySweep")), before + 1);
    // Once more while that one is under way: the single sweep runs again after it, although
    // nothing changed.
    QTest::mouseClick(single, Qt::LeftButton);
    bool turned = false;
    // A zero timer fires only when the event loop runs, after the click has returned. Waiting for
    // it before the gate opens makes sure the second request was raised while the first was still
    // held.
    QTimer::singleShot(0, this, [&turned] { turned = true; });
    QTRY_VERIFY(turned); // the click's refresh ran
    gate.release(1 << 10);
    QTRY_COMPARE(m_device->callCount(QStringLiteral("configureFrequencySweep")), before + 2);
    // Two clicks on Single give two edits, although TriggerCount was already 1 at the second. The
    // first click on Continue below makes it three, and the second one adds none.
    QCOMPARE(edits.count(), 2);

    QTest::mouseClick(continuous, Qt::LeftButton);
    QCOMPARE(valueOf("TriggerCount").toInt(), -1);
    QVERIFY(continuous->isChecked() && !single->isChecked());
    QTest::mouseClick(continuous, Qt::LeftButton); // already -1: nothing written
    QCOMPARE(edits.count(), 3);
    QVERIFY(continuous->isChecked());
}

// Suspensions are counted: after two begins the first end still leaves one in force, so the edits
// must stay with the window. Only the second end lets them through, and then as one update instead
// of one for each edit.
void tst_MainWindowTx::nestedSuspensionRefreshesOnce()
{
    openDevice();
    FakeBusinessList list;
    MainWindow window;
    // Over the window's own business list.
    BusinessManager::attachBusinessEntryHost(&list);
    QSignalSpy availability(&window, &MainWindow::sweepAvailabilityChanged);
    QVERIFY(CoreTest::waitForDeviceIoTurn()); // what the new window set going has gone
    // The records start from empty after the wait above, so the exact counts of 0 and 1 below
    // speak only of what this test does.
    m_device->clearCalls();

    window.beginPipelineUpdateSuspension();
    window.beginPipelineUpdateSuspension();
    userSets("Center", 3e9);
    userSets("RF", 1);
    window.endPipelineUpdateSuspension(true);
    // Where a configuration would have reached the device.
    QVERIFY(CoreTest::waitForDeviceIoTurn());
    QCOMPARE(m_device->callCount(QStringLiteral("configuration")), 0);
    QCOMPARE(availability.count(), 0);

    window.endPipelineUpdateSuspension(true);
    // Compared without waiting: the availability update comes from within the call that ends the
    // last suspension. The configuration goes to the device later and has to be waited for.
    QCOMPARE(availability.count(), 1);
    QTRY_COMPARE(int(TxSessionService::instance()->appliedPipeline()), int(TxPipelineKind::FixedCw));
    QVERIFY(CoreTest::waitForDeviceIoTurn());
    // A single configuration carries both edits: the carrier is on, and its centre is the 3e9
    // typed during the suspension.
    QCOMPARE(m_device->callCount(QStringLiteral("configuration")), 1);
    QCOMPARE(m_device->lastProfile().center, 3e9);
}

void tst_MainWindowTx::selectionDecidesModAndSweep_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("sweeps");
    QTest::addColumn<bool>("modStays");
    QTest::addColumn<bool>("sweepStays");
    QTest::newRow("no baseband") << int(BasebandProviderKind::None) << true << false << true;
    QTest::newRow("playback that sweeps") << int(BasebandProviderKind::Playback) << true << true << true;
    QTest::newRow("playback that cannot sweep") << int(BasebandProviderKind::Playback) << false << true << false;
    // This mode reports no sweep capability, and yet the sweep stays on. Together with the row
    // above it shows that only a playback mode that cannot sweep switches the sweep off.
    QTest::newRow("streaming") << int(BasebandProviderKind::Streaming) << false << true << true;
}

void tst_MainWindowTx::selectionDecidesModAndSweep()
{
    QFETCH(int, kind);
    QFETCH(bool, sweeps);
    QFETCH(bool, modStays);
    QFETCH(bool, sweepStays);

    // The list and the mode are declared before the window, so they outlive it: locals are
    // destroyed in reverse order, and the window goes first.
    FakeBusinessList list;
    ModeBusiness mode(QStringLiteral("Mode"), BasebandProviderKind(kind), sweeps);
    MainWindow window;
    // Over the window's own business list.
    BusinessManager::attachBusinessEntryHost(&list);
    window.sweepPanel()->setBtnEnabledChecked(true);
    QCOMPARE(int(TxSessionService::instance()->carrierPlan()), int(CarrierPlanKind::FScan));
    // MOD and the sweep are both on before the selection, so whatever is off afterwards was
    // switched off by the selection itself.
    userSets("Mod", 1);

    // The sweep is switched off while the window holds the session back.
    QList<bool> suspendedWhenSwitched;
    connect(window.sweepPanel(), &Core::Panel::enabledChanged, this,
            [&] { suspendedWhenSwitched << window.pipelineUpdatesSuspended(); });
    list.select(&mode, true, false);

    QCOMPARE(valueOf("Mod").toBool(), modStays);
    QCOMPARE(window.sweepPanel()->isBtnEnabledChecked(), sweepStays);
    QCOMPARE(window.sweepAvailableForCurrentSelection(), sweepStays);
    // The list holds one entry for each enabledChanged of the sweep page. It must be empty when
    // the sweep stays; otherwise it holds exactly one true, meaning one switch and that one inside
    // a suspension.
    QCOMPARE(suspendedWhenSwitched, sweepStays ? QList<bool>() : QList<bool>({true}));
    QCOMPARE(int(TxSessionService::instance()->carrierPlan()), int(sweepStays ? CarrierPlanKind::FScan : CarrierPlanKind::Fixed));
    QVERIFY(!window.pipelineUpdatesSuspended());
    // The selection itself reaches the session.
    QCOMPARE(TxSessionService::instance()->selectedBusiness(), &mode);
    // The strip's MOD and Sweep buttons follow what the mode allows.
    QCOMPARE(window.commonPanel()->findChild<QAbstractButton *>("btnMod")->isEnabled(), modStays);
    QCOMPARE(window.commonPanel()->findChild<QAbstractButton *>("sweep")->isEnabled(), sweepStays);
    BusinessManager::detachBusinessEntryHost(&list);
}

void tst_MainWindowTx::autoMod_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("follows");
    // An invalid QVariant stands for a setting that is not in the file at all, so this row tests
    // the built-in default and not a stored true.
    QTest::newRow("default") << QVariant() << int(BasebandProviderKind::Playback) << true;
    QTest::newRow("switched off") << QVariant("false") << int(BasebandProviderKind::Playback) << false;
    QTest::newRow("no baseband") << QVariant() << int(BasebandProviderKind::None) << false;
}

void tst_MainWindowTx::autoMod()
{
    QFETCH(QVariant, setting);
    QFETCH(int, kind);
    QFETCH(bool, follows);
    // The temporary directory is shared by all rows. Without the removal, the "false" stored by
    // "switched off" would still be there for "no baseband", which is meant to run on the default.
    QFile::remove(m_dir.filePath(QStringLiteral("global.ini")));
    auto *global = new QSettings(m_dir.filePath(QStringLiteral("global.ini")), QSettings::IniFormat);
    if (setting.isValid())
        global->setValue("APP/AutoModOnWhenBusinessEnabled", setting);
    ExtensionSystem::PluginManager::setGlobalSettings(global);

    FakeBusinessList list;
    ModeBusiness mode(QStringLiteral("Mode"), BasebandProviderKind(kind));
    ModeBusiness other(QStringLiteral("Other"), BasebandProviderKind::Playback);
    MainWindow window;
    // Over the window's own business list.
    BusinessManager::attachBusinessEntryHost(&list);
    // This selection is not the user's, so MOD stays off even in the row where a user's selection
    // switches it on.
    list.select(&other, true, false); // MOD usable, off
    QVERIFY(!valueOf("Mod").toBool());

    list.select(&mode, true, true);
    QCOMPARE(valueOf("Mod").toBool(), follows);
    // Without a selected mode there is no MOD, whatever the setting.
    userSets("Mod", 1);
    // MOD was just switched on by hand, so its going off here comes from the unselection alone.
    // That must hold in each row, also where the setting is false.
    list.select(&mode, false, true);
    QVERIFY(!valueOf("Mod").toBool());
    BusinessManager::detachBusinessEntryHost(&list);
}

void tst_MainWindowTx::pendingModStateWaitsForItsBusiness()
{
    FakeBusinessList list;
    ModeBusiness am(QStringLiteral("AM"), BasebandProviderKind::Playback);
    ModeBusiness fm(QStringLiteral("FM"), BasebandProviderKind::Playback);
    MainWindow window;
    // Over the window's own business list.
    BusinessManager::attachBusinessEntryHost(&list);
    list.select(&fm, true, false);
    QSignalSpy edits(PropertySystem::PropertyManager::instance()->getProperty("Mod").data(),
                     &PropertySystem::IProperty::editingFinished);

    // The restored MOD state belongs to the mode named "AM" while "FM" is the one selected, so it
    // has to wait. Neither the end of a suspension nor a new selection of "FM" may use it up.
    window.setPendingRestoredModState(true, true, QStringLiteral("AM"));
    window.endPipelineUpdateSuspension(true); // nothing to end: no availability update
    // The fake list ignores the selection of a business that is already selected. "FM" is
    // therefore unselected first, so that selecting it again emits a change.
    list.select(&fm, false, false);
    list.select(&fm, true, false);
    QVERIFY(!valueOf("Mod").toBool());

    list.select(&am, true, false);
    QVERIFY(valueOf("Mod").toBool());
    // The spy has watched since the first selection of "FM". One edit in all means that the "FM"
    // selections wrote nothing and the restored state was written once.
    QCOMPARE(edits.count(), 1);
    // Applied once: a later selection leaves MOD as the user sets it.
    userSets("Mod", 0);
    list.select(&fm, true, false);
    list.select(&am, true, false);
    QVERIFY(!valueOf("Mod").toBool());
    BusinessManager::detachBusinessEntryHost(&list);
}

// Sweep type 2 is the list sweep, and its table is still empty here. Enabling it must log the
// refusal, switch the button back off and leave the carrier plan at Fixed, all within the one
// call, as nothing here waits.
void tst_MainWindowTx::listSweepWithEmptyDraftIsRefused()
{
    MainWindow window;
    userSets("StepSweep_SweepType", 2);
    CoreTest::WarningCapture log;
    window.sweepPanel()->setBtnEnabledChecked(true);
    QVERIFY(log.contains(QStringLiteral("Reject MScan enable:")));
    QVERIFY(!window.sweepPanel()->isBtnEnabledChecked());
    QCOMPARE(int(TxSessionService::instance()->carrierPlan()), int(CarrierPlanKind::Fixed));
}

// What the device reports after configuring a list sweep replaces the typed points.
void tst_MainWindowTx::sweepReadBackReachesTheSweepPage()
{
    openDevice();
    MainWindow window;
    MScanDraftSnapshot draft;
    draft.frequencies = {1e9, 2e9, 3e9};
    draft.levels = {-10, -11, -12};
    draft.dwellTimes = {0.01, 0.01, 0.01};
    // The range ends at index 2, the last of the three points.
    draft.rangeStop = 2;
    QVERIFY(MScanTableService::instance()->replaceDraft(draft));
    // The device reports the typed points except for the last level, -12.5 instead of -12. Only
    // the read-back can bring that value into the draft, so finding it there proves the way back.
    m_device->setListSweepReadback({{1e9, -10, 0.01}, {2e9, -11, 0.01}, {3e9, -12.5, 0.01}});
    userSets("StepSweep_SweepType", 2);
    window.sweepPanel()->setBtnEnabledChecked(true);
    userSets("RF", 1);
    QTRY_COMPARE(int(TxSessionService::instance()->appliedPipeline()), int(TxPipelineKind::SweepCw));
    QTRY_COMPARE(MScanTableService::instance()->draft().levels, QVector<double>({-10, -11, -12.5}));
    QVERIFY(window.sweepPanel()->isBtnEnabledChecked());
}

void tst_MainWindowTx::presetWithoutDevice()
{
    QStringList log;
    FakeBusinessList list;
    ModeBusiness mode(QStringLiteral("Mode"), BasebandProviderKind::Playback, true, &log);
    // The mode is registered with the manager and also selected in the list, because the preset is
    // checked on both sides: the reset shows in the log, the unselection in the list.
    BusinessManager::registerBusiness(&mode);
    MainWindow window;
    // Over the window's own business list.
    BusinessManager::attachBusinessEntryHost(&list);
    list.select(&mode, true, false);
    userSets("Center", 4e9);
    userSets("StepSweep_StartFreq", 1.5e9);
    window.sweepPanel()->setBtnEnabledChecked(true);
    QSignalSpy availability(&window, &MainWindow::sweepAvailabilityChanged);
    QList<bool> suspendedDuringReset;
    // Notes at each change of Center whether the window was holding updates back. The check below
    // also asks for at least one entry, since a list without changes would contain no false
    // either.
    connect(PropertySystem::PropertyManager::instance()->getProperty("Center").data(),
            &PropertySystem::IProperty::valueChanged, this,
            [&] { suspendedDuringReset << window.pipelineUpdatesSuspended(); });

    QTest::mouseClick(window.findChild<QPushButton *>("btnPreset"), Qt::LeftButton);

    QCOMPARE(list.selected, nullptr);
    QVERIFY(log.contains(QStringLiteral("reset:Mode")));
    QCOMPARE(valueOf("Center").toDouble(), 1e9);
    QCOMPARE(valueOf("StepSweep_StartFreq").toDouble(), 1e9);
    QVERIFY(!suspendedDuringReset.isEmpty() && !suspendedDuringReset.contains(false));
    QVERIFY(!window.pipelineUpdatesSuspended());
    // The unselection updates availability inside the suspension; the preset once more at the end.
    QVERIFY(availability.count() >= 1);
    QCOMPARE(TxSessionService::instance()->selectedBusiness(), nullptr);
    BusinessManager::unregisterBusiness(&mode);
    BusinessManager::detachBusinessEntryHost(&list);
}

void tst_MainWindowTx::presetGoesUnderARequest()
{
    openDevice();
    MainWindow window;
    userSets("RF", 1);
    QTRY_COMPARE(int(TxSessionService::instance()->appliedPipeline()), int(TxPipelineKind::FixedCw));
    QTRY_COMPARE(int(TxSessionService::instance()->applyState()), int(ApplyTracker::State::Idle));
    // Read only once the session is idle, so no request still on its way can change the number
    // afterwards and pass for the preset's.
    const quint64 before = m_device->outputAccount().carrierRequest;
    QVERIFY(before != 0);
    // The configuration after the preset waits, so the account shows what the preset left.
    CoreTest::OperationGate gate;
    m_device->setGate(QStringLiteral("configuration"), gate);
    const int configurations = m_device->callCount(QStringLiteral("configuration"));

    QTest::mouseClick(window.findChild<QPushButton *>("btnPreset"), Qt::LeftButton);

    QTRY_VERIFY(m_device->outputAccount().carrierRequest != before);
    QCOMPARE(m_device->callCount(QStringLiteral("preset")), 1);
    // What the preset changed is a request's of the session, newer than the last one.
    const quint64 presetRequest = m_device->outputAccount().carrierRequest;
    QVERIFY2(presetRequest > before, qPrintable(QString::number(presetRequest)));
    // That request's own configuration follows it.
    QTRY_VERIFY(m_device->callCount(QStringLiteral("configuration")) > configurations);
    const QStringList names = m_device->callNames();
    // Compares the last record of each kind, so a configuration from before the preset cannot
    // satisfy the order.
    QVERIFY(names.lastIndexOf(QStringLiteral("preset")) < names.lastIndexOf(QStringLiteral("configuration")));
    gate.release(1 << 10);
    QTRY_COMPARE(int(TxSessionService::instance()->applyState()), int(ApplyTracker::State::Idle));
    QCOMPARE(valueOf("RF").toBool(), false);
}

void tst_MainWindowTx::presetRefusedWithoutARequest()
{
    m_services->services()->start();
    // Open, but with capabilities it cannot name: no request can be had for it.
    m_device = new FakeDevice(7);
    QVERIFY(CoreTest::makeCurrentDevice(m_device));
    DeviceManager::stopStatusUpdates();
    QStringList told;
    // The answerer closes the dialog in place of a user and keeps its text. It holds the local
    // list by reference, so it is taken away again at the end of the test.
    Controls::MessageDialog::setAnswerer([&](const Controls::MessageDialog &dialog) {
        told << dialog.text();
        return QMessageBox::Close;
    });
    MainWindow window;
    userSets("Center", 4e9);

    QTest::mouseClick(window.findChild<QPushButton *>("btnPreset"), Qt::LeftButton);

    QTRY_COMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith(QStringLiteral("Preset:")), qPrintable(told.first()));
    // The window's own values go back to their defaults even though the instrument gets no preset:
    // Center falls from 4e9 to 1e9.
    QCOMPARE(valueOf("Center").toDouble(), 1e9);
    // Whatever was queued for the device before has run by now.
    QVERIFY(CoreTest::waitForDeviceIoTurn());
    QCOMPARE(m_device->callCount(QStringLiteral("preset")), 0);
    Controls::MessageDialog::setAnswerer({});
}

void tst_MainWindowTx::actsReachTheInstrumentOnlyUnderARequest_data()
{
    QTest::addColumn<QString>("act");
    QTest::addColumn<bool>("reaches");
    QTest::newRow("Preset") << "Preset" << true;
    QTest::newRow("RefOut toggle") << "RefOut" << true;
    QTest::newRow("configuration under request 0") << "configuration 0" << false;
}

// Runs one act per row and then searches the device's records. Preset and RefOut must leave at
// least one record, each naming a request other than 0; a configuration handed over under request
// 0 must leave none.
void tst_MainWindowTx::actsReachTheInstrumentOnlyUnderARequest()
{
    QFETCH(QString, act);
    QFETCH(bool, reaches);
    openDevice();
    MainWindow window;
    auto *panel = window.findChild<DeviceSettingPanel *>();
    QVERIFY(panel);
    auto *clockOut = panel->findChild<LabelButton *>(QStringLiteral("systemClockOutBtn"));
    QTRY_VERIFY(clockOut->isEnabled()); // the instrument's clock is in
    QTRY_COMPARE(int(TxSessionService::instance()->applyState()), int(ApplyTracker::State::Idle));
    QVERIFY(CoreTest::waitForDeviceIoTurn());
    m_device->clearCalls();

    CoreTest::RecordingBusiness door(QStringLiteral("Door"));
    if (act == QLatin1String("Preset")) {
        QTest::mouseClick(window.findChild<QPushButton *>("btnPreset"), Qt::LeftButton);
    } else if (act == QLatin1String("RefOut")) {
        panel->triggerSystemClockOut(true);
    } else {
        // This act goes past the window: an active business hands a profile straight to its device
        // operator under request 0.
        door.setActive(true);
        IDevice::Profile profile;
        profile.center = 3e9;
        door.deviceOperatorForTest().requestConfiguration(profile, 0, {});
    }
    // The act's requests ended, and whatever it queued for the device has run.
    QTRY_VERIFY(!TxSessionService::instance()->answerOutstanding());
    QVERIFY(CoreTest::waitForDeviceIoTurn());

    // Every record that sets the output or the clock names the request it went under.
    QStringList reached, outside;
    for (const FakeDevice::Call &call : m_device->calls()) {
        if (!QStringList{"preset", "configuration", "configureSystemClockOut"}.contains(call.name))
            continue;
        reached << call.name;
        if (call.request == 0)
            outside << call.name;
    }
    QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("under no request: ") + outside.join(", ")));
    // Passes when records and expectation agree. With reaches false and no record the comparison
    // is true != false; with reaches true and one record it is false != true.
    QVERIFY2(reached.isEmpty() != reaches, qPrintable(reached.join(", ")));
}

void tst_MainWindowTx::aPutBackAfterRefOutKeepsWhatTheInstrumentTook()
{
    openDevice();
    MainWindow window;
    auto *panel = window.findChild<DeviceSettingPanel *>();
    QVERIFY(panel);
    panel->setSystemClockOutReadbackInterval(10);
    auto *clockOut = panel->findChild<LabelButton *>(QStringLiteral("systemClockOutBtn"));
    QTRY_VERIFY(clockOut->isEnabled());
    panel->triggerSystemClockOut(true);
    // The act is over when the read-back is no longer pending and the button is usable again. Only
    // then does a checked button show the instrument's answer and not just the click.
    QTRY_VERIFY(!panel->systemClockOutReadbackPending());
    QTRY_VERIFY(clockOut->isEnabled());
    QVERIFY(clockOut->isChecked());

    // A later request refused for good: the window goes back to what the instrument took.
    QStringList told;
    Controls::MessageDialog::setAnswerer([&](const Controls::MessageDialog &dialog) {
        told << dialog.text();
        return QMessageBox::Close;
    });
    // With no delay the retry follows at once, and the session soon reaches its final Refused
    // state. The delay is set back to 2000 below because it is static and would carry over into
    // later tests.
    TxSessionService::setRefusedApplyRetryDelayMs(0);
    m_device->setFailure(QStringLiteral("configuration"), QStringLiteral("refused"), FakeDevice::RefusedStatus);
    userSets("Level", -5);
    QTRY_COMPARE(int(TxSessionService::instance()->applyState()), int(ApplyTracker::State::Refused));
    TxSessionService::setRefusedApplyRetryDelayMs(2000);
    // Level returns from the refused -5 to -20, the value in force before. The clock output must
    // not be carried back with it, since the instrument had accepted that change.
    QTRY_COMPARE(valueOf("Level").toDouble(), -20.0);
    QCOMPARE(valueOf("SystemClockOut").toInt(), 1);
    QVERIFY(clockOut->isChecked());

    // No later request sends the clock output the instrument left.
    m_device->clearFailure(QStringLiteral("configuration"));
    m_device->clearCalls();
    // A new level makes the session send another configuration. Its profile must still have the
    // clock output on; otherwise this unrelated edit would switch it off at the instrument.
    userSets("Level", -6);
    QTRY_COMPARE(m_device->lastProfile().level, -6.0);
    QVERIFY(m_device->callCount(QStringLiteral("configuration")) > 0);
    QVERIFY(m_device->lastProfile().systemClockOut);
    Controls::MessageDialog::setAnswerer({});
}

// RefOut switched on and refused by an answering instrument: the toggle reads what the
// instrument holds (off) while the refusal's retry still waits its half second, however
// long the read-back of the instrument's clock takes.
void tst_MainWindowTx::aRefusedRefOutReadsWhatTheInstrumentHolds()
{
    openDevice();
    MainWindow window;
    auto *panel = window.findChild<DeviceSettingPanel *>();
    QVERIFY(panel);
    // The interval is ten times the retry delay of 500 set below, so a toggle that waited for the
    // timed read-back would still read ON when the retry goes.
    panel->setSystemClockOutReadbackInterval(5000);
    auto *clockOut = panel->findChild<LabelButton *>(QStringLiteral("systemClockOutBtn"));
    QTRY_VERIFY(clockOut->isEnabled());
    QVERIFY(!clockOut->isChecked());
    Controls::MessageDialog::setAnswerer([](const Controls::MessageDialog &) { return QMessageBox::Close; });
    // A guard and not plain lines at the end, because a failing check returns from the function
    // early. The delay and the answerer are static and must be restored on that way out too.
    const auto shipped = qScopeGuard([] {
        TxSessionService::setRefusedApplyRetryDelayMs(2000);
        Controls::MessageDialog::setAnswerer({});
    });
    TxSessionService::setRefusedApplyRetryDelayMs(500);
    // The clock record goes alone while the output plays on; its retry as a whole configuration.
    m_device->setFailure(QStringLiteral("configureSystemClockOut"), QStringLiteral("refused"),
                         FakeDevice::RefusedStatus);
    m_device->setFailure(QStringLiteral("configuration"), QStringLiteral("refused"), FakeDevice::RefusedStatus);
    panel->triggerSystemClockOut(true);
    QVERIFY(clockOut->isChecked()); // the act, until the instrument answers

    TxSessionService *session = TxSessionService::instance();
    QTRY_COMPARE(int(session->applyState()), int(ApplyTracker::State::Retried));
    bool readOff = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Leaving the Retried state ends the wait as well, with readOff still false. The wait
            // then succeeds, and the check after it reports that the toggle came too late.
            if (session->applyState() != ApplyTracker::State::Retried)
                return true;
            readOff = !clockOut->isChecked() && clockOut->labelText() == QLatin1String("OFF");
            return readOff;
        },
        10000));
    QVERIFY2(readOff, "the toggle read ON until the retry went");
    QCOMPARE(valueOf("SystemClockOut").toInt(), 0);
    m_device->clearFailure(QStringLiteral("configuration"));
    m_device->clearFailure(QStringLiteral("configureSystemClockOut"));
}

void tst_MainWindowTx::titleShowsTheAppliedPipeline()
{
    openDevice();
    MainWindow window;
    userSets("RF", 1);
    QTRY_COMPARE(window.windowTitle(), QStringLiteral("FixedCw"));
    window.showSweepPage();
    // The title is emptied so that the text found below must have been written again when the
    // muted pipeline was applied, and is not left over from the page change.
    window.setWindowTitle(QString());
    userSets("RF", 0);
    QTRY_COMPARE(int(TxSessionService::instance()->appliedPipeline()), int(TxPipelineKind::Mute));
    QCOMPARE(window.windowTitle(), QStringLiteral("Frequency Level Sweep"));
}

void tst_MainWindowTx::titleNamesNoPipelineOnceTheLinkIsLost()
{
    openDevice();
    MainWindow window;
    userSets("RF", 1);
    QTRY_COMPARE(window.windowTitle(), QStringLiteral("FixedCw"));
    // Closing the fake device changes only the device itself. The poll, stopped in openDevice, has
    // to run again for the manager to notice.
    m_device->setOpenState(false); // the poll finds the link gone
    DeviceManager::startStatusUpdates();
    // A lost device may be dropped as the current one or stay current and closed; either will do.
    // The wait is 10 seconds, twice the usual five, to leave the poll time to come round.
    QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice() || !DeviceManager::currentDeviceIsOpen(), 10000);
    QTRY_COMPARE(window.windowTitle(), QString());
}

void tst_MainWindowTx::activeModeDecidesTriggerControls()
{
    ModeBusiness mode(QStringLiteral("Mode"), BasebandProviderKind::Playback);
    mode.singleTrigger = false;
    BusinessManager::registerBusiness(&mode);
    MainWindow window;
    // Gives four states in a fixed order: the Single and Continue actions, then their two buttons.
    // An action and its button must agree, so each comparison expects four equal values.
    auto controlsEnabled = [&window] {
        QList<bool> states;
        for (const char *id : {"Kestrava.Action.Single", "Kestrava.Action.Continue"})
            states << ActionManager::command(Utils::Id(id))->actionForContext(Utils::Id(kGlobalContext))->isEnabled();
        for (const char *name : {"btnSingle", "btnContinue"})
            states << window.findChild<QPushButton *>(name)->isEnabled();
        return states;
    };

    mode.setActive(true);
    QCOMPARE(window.windowTitle(), mode.fullName());
    QCOMPARE(controlsEnabled(), QList<bool>({false, false, false, false}));
    mode.setActive(false); // none active: usable again, no title
    QCOMPARE(window.windowTitle(), QString());
    QCOMPARE(controlsEnabled(), QList<bool>({true, true, true, true}));
    BusinessManager::unregisterBusiness(&mode);
}

void tst_MainWindowTx::stripFollowsTheDevice()
{
    MainWindow window;
    Internal::CommonPanel *strip = window.commonPanel();
    auto *rms = strip->findChild<LabelButton *>("rmsPower");
    auto *sweep = strip->findChild<QAbstractButton *>("sweep");

    window.sweepPanel()->setBtnEnabledChecked(true);
    QVERIFY(sweep->isChecked() && strip->sweepHighlighted());
    window.sweepPanel()->setBtnEnabledChecked(false);
    QVERIFY(!sweep->isChecked());

    // openDevice is not used here, because the unlevel state has to be set before the device
    // becomes current.
    m_services->services()->start();
    m_device = new FakeDevice(7);
    m_device->setPlayableCapabilities();
    m_device->setUnlevel(true);
    QVERIFY(CoreTest::makeCurrentDevice(m_device));
    DeviceManager::stopStatusUpdates();
    QTRY_VERIFY(strip->levelUnlevelActive());

    // Each applied configuration reads the level loop again; the RMS is the CW level.
    m_device->setUnlevel(false);
    userSets("Level", -7);
    userSets("RF", 1);
    QTRY_VERIFY(!strip->levelUnlevelActive());
    QTRY_VERIFY2(rms->labelText().startsWith("-7") && rms->labelText().endsWith("dBm"), qPrintable(rms->labelText()));

    m_device->setUnlevel(true);
    m_device->setOpenState(false);
    // Emitted by hand in place of the stopped poll. The strip must react within the signal: the
    // warning goes although the device still reports unlevel, and the RMS reads "--".
    emit DeviceManager::instance()->currentDeviceOpenStateChanged(false);
    QVERIFY(!strip->levelUnlevelActive());
    QCOMPARE(rms->labelText(), QStringLiteral("--"));
}

// Provides main for the test program. The moc file has to be included below, since the classes
// with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(tst_MainWindowTx)
#include "tst_mainwindowtx.moc"
