// The general-settings page: its bindings, the system clock output with its read-back,
// low power and the debug-mode fan controls, against a scripted device.
#include "coreservicesfixture.h"
#include "fakedevice.h"

#include <core/devicemanager/devicemanager.h>
#include <core/panels/devicesettingpanel.h>
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/txsessionservice.h>

#include <business/iproperty.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace Core;
using namespace Core::Internal;
using CoreTest::FakeDevice;

namespace {

// Runs the settings page against a scripted device behind the real session service and compares
// what the page shows, what the properties hold and what the device was asked. A click or a
// property write becomes a request that is carried out on another thread, so device calls and
// later reports are awaited with the QTRY macros, while the page's own immediate reactions are
// checked directly. Tests that need a device open it before building the page, and the page is a
// local that goes away before cleanup drops the services. Call counts are compared with a baseline
// taken just before the step, because opening the device already makes calls.
PropertySystem::IProperty *prop(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

// The page is made inside each test and not in init, since some tests have to delete a property or
// open a device first.
class tst_DeviceSettingPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bindingsAreAllOrNothing();
    void choicesReadAsNamesWithoutAnInstrument();
    void triggerOutputToggleWritesTheProperty();
    void secondClockOutClickIsBlockedDuringTheReadback();
    void deviceClosingEndsTheReadback();
    void failedClockOutFallsBackToTheDevice();
    void theReadBackWaitsForTheRequestCarryingTheToggle();
    void lowPower();
    void fanThresholdIsRewrittenFromTheDevice();
    void fanControlsOnlyInDebugMode();

private:
    // The page with a device open behind it (or none); debug mode from a settings file.
    std::unique_ptr<DeviceSettingPanel> makePanel(bool debug);
    void openDevice();
    // Returns null when no child has that name and type. The callers use the result unchecked, so
    // a renamed widget shows up as a crash here.
    LabelButton *button(DeviceSettingPanel *panel, const char *name)
    {
        return panel->findChild<LabelButton *>(QLatin1String(name));
    }

    // Lives as long as the test object, so all pages share one settings file in it. The directory
    // is removed with the object.
    QTemporaryDir m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    // Points at the device of the current test. This class does not delete it, and the pointer is
    // null when a test opened none.
    FakeDevice *m_device = nullptr;
};

void tst_DeviceSettingPanel::init()
{
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
}

void tst_DeviceSettingPanel::cleanup()
{
    // The delay is a static setting that outlives the services. Resetting it here also covers a
    // test that stopped at a failed check.
    TxSessionService::setRefusedApplyRetryDelayMs(2000); // as shipped
    m_services.reset();
    m_device = nullptr;
}

// The clock and fan state are scripted before the device becomes current, so the first queries
// already find them: internal reference at 1e7, fan fixed, threshold 52.5.
void tst_DeviceSettingPanel::openDevice()
{
    m_services->services()->start();
    m_device = new FakeDevice(9);
    m_device->setPlayableCapabilities();
    IDevice::ReferenceClockState clock;
    clock.source = FeatureIds::ReferenceClockSourceInternal;
    clock.frequency = 1e7;
    m_device->setReferenceClock(clock);
    m_device->setFan(FanFixed1, 52.5f);
    QVERIFY(CoreTest::makeCurrentDevice(m_device));
    // Several tests count device calls, so regular status polling must not add to them.
    DeviceManager::stopStatusUpdates();
    // The session takes requests: the output off from start-up was taken.
    QTRY_VERIFY(TxSessionService::instance()->hasAppliedRequest());
}

// Writes the debug flag into the same file each time, so the latest call decides and no flag is
// carried over from an earlier page.
std::unique_ptr<DeviceSettingPanel> tst_DeviceSettingPanel::makePanel(bool debug)
{
    const QString file = m_dir.filePath(QStringLiteral("Settings.ini"));
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Debug/DebugMode"), debug);
    // Forces the value onto disk before the page opens the file by its path.
    settings.sync();
    // The page gets no parent, so the returned pointer is its only owner.
    return std::make_unique<DeviceSettingPanel>(nullptr, file);
}

void tst_DeviceSettingPanel::bindingsAreAllOrNothing()
{
    {
        // The first page gets a scope of its own, so it is gone before one of the properties it is
        // bound to is deleted.
        const auto panel = makePanel(false);
        auto *port = panel->findChild<EnumTextButton *>("rfPortBtn");
        QCOMPARE(port->enums().size(), 2); // the property's options
        QVERIFY(!panel->findChild<LabelButton *>("refClockFreqBtn")->labelText().isEmpty());
        QCOMPARE(button(panel.get(), "triggerOutStateBtn")->labelText(), QStringLiteral("OFF"));
    }
    // One missing property is enough to leave out the bindings of all the controls, also those
    // that have nothing to do with it. The next page therefore shows no port options and no clock
    // frequency.
    delete prop("LoMode");
    const auto panel = makePanel(false);
    QVERIFY(panel->findChild<EnumTextButton *>("rfPortBtn")->enums().isEmpty());
    QVERIFY(panel->findChild<LabelButton *>("refClockFreqBtn")->labelText().isEmpty());
    // The button keeps its initial state because nothing connects it to the property.
    prop("TriggerOutState")->setValue(1);
    QVERIFY(!button(panel.get(), "triggerOutStateBtn")->isChecked());
}

// The choices the instrument lists read as names, never as their numbers: before any
// instrument was linked, and once the one linked went.
void tst_DeviceSettingPanel::choicesReadAsNamesWithoutAnInstrument()
{
    const auto panel = makePanel(false);
    const std::pair<const char *, QString> named[] = {{"refClockSourceBtn", QStringLiteral("Internal CLK")},
                                                      {"triggerSourceBtn", QStringLiteral("Bus")},
                                                      {"loModeBtn", QStringLiteral("Auto")}};
    // Gives a plain bool instead of checking inside, so the same test can be made once or polled
    // until it holds.
    const auto readsNames = [&] {
        for (const auto &[name, text] : named) {
            if (button(panel.get(), name)->labelText() != text)
                return false;
        }
        return true;
    };
    QVERIFY(readsNames());

    m_services->services()->start();
    m_device = new FakeDevice(9);
    m_device->setPlayableCapabilities();
    // Only one source is listed, and its text differs from the page's own word for it, so the
    // check below can tell whose name is shown.
    m_device->setTriggerSourceSpecs({CoreTest::FakeFeatureSpec(FeatureIds::TriggerSourceBus)});
    QVERIFY(CoreTest::makeCurrentDevice(m_device));
    // The instrument's own words (a fake's: the id's name).
    QTRY_COMPARE(button(panel.get(), "triggerSourceBtn")->labelText(), FeatureIds::TriggerSourceBus.toString());
    // The link is taken down here and m_device is not used again. Closing takes time, hence the
    // two waits that follow.
    DeviceManager::setCurrentDevice(nullptr);
    QTRY_VERIFY(!DeviceManager::currentDeviceIsOpen());
    QTRY_VERIFY(readsNames());
    // Nothing to choose from while none is linked.
    QVERIFY(!button(panel.get(), "loModeBtn")->isEnabled());
}

void tst_DeviceSettingPanel::triggerOutputToggleWritesTheProperty()
{
    const auto panel = makePanel(false);
    LabelButton *state = button(panel.get(), "triggerOutStateBtn");
    QSignalSpy edited(prop("TriggerOutState"), &PropertySystem::IProperty::editingFinished);
    state->click();
    QCOMPARE(prop("TriggerOutState")->value().toInt(), 1);
    // One click must give one edit, and the count must still be 1 after the outside change further
    // down.
    QCOMPARE(edited.count(), 1);
    QCOMPARE(state->labelText(), QStringLiteral("ON"));

    prop("TriggerOutState")->setValue(0); // from elsewhere: shown, not written back
    QVERIFY(!state->isChecked());
    QCOMPARE(edited.count(), 1);
}

void tst_DeviceSettingPanel::secondClockOutClickIsBlockedDuringTheReadback()
{
    openDevice();
    const auto panel = makePanel(false);
    // Long enough that the second click surely falls inside it on a loaded machine.
    panel->setSystemClockOutReadbackInterval(1000);
    // The clicks below are aimed at coordinates in the window, so the page needs a real size and
    // has to be on screen.
    panel->resize(900, 600);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    LabelButton *clockOut = button(panel.get(), "systemClockOutBtn");
    QTRY_VERIFY(clockOut->isEnabled() && !clockOut->isChecked());
    const QPoint centre = clockOut->mapTo(panel.get(), clockOut->rect().center());
    // Baselines taken after opening, so that the calls made at start-up do not count.
    const int queries = m_device->callCount("queryReferenceClock");
    const int configurations = m_device->callCount("configuration");

    // The click goes to the window and not to the button. Qt then looks for the widget under the
    // point, and only that search respects the attribute that makes the button transparent to the
    // mouse.
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, centre);
    // The wait has to begin within the click itself, or a fast second click could slip in before
    // the block.
    QVERIFY(panel->systemClockOutReadbackPending());
    QCOMPARE(prop("SystemClockOut")->value().toInt(), 1);
    QVERIFY(clockOut->isChecked());
    QVERIFY(clockOut->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Sent under the next request, its record alone.
    QTRY_VERIFY(m_device->heldReferenceClock().systemClockOut);

    // If this click reached the button, the property would drop to 0 and the button would go off.
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, centre);
    QCOMPARE(prop("SystemClockOut")->value().toInt(), 1);
    QVERIFY(clockOut->isChecked());

    // After the read-back the instrument's report decides, and clicks reach the button again.
    QTRY_VERIFY(!panel->systemClockOutReadbackPending());
    QTRY_VERIFY(m_device->callCount("queryReferenceClock") > queries); // asked on the I/O thread
    QTRY_VERIFY(clockOut->isEnabled()); // the report is back on the GUI thread
    QVERIFY(clockOut->isChecked());
    QVERIFY(!clockOut->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The third click gets through again and switches the output off. With the blocked one left
    // out, that makes two clock output calls in all.
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, centre);
    QTRY_VERIFY(!m_device->heldReferenceClock().systemClockOut);
    QTRY_VERIFY(!clockOut->isChecked());
    // The output was left as it played: nothing but the clock output was configured.
    QCOMPARE(m_device->callCount("configureSystemClockOut"), 2);
    // A full configuration would have interrupted the output that is playing. The clock record
    // travels alone, so this count has not moved.
    QCOMPARE(m_device->callCount("configuration"), configurations);
}

void tst_DeviceSettingPanel::deviceClosingEndsTheReadback()
{
    openDevice();
    const auto panel = makePanel(false);
    LabelButton *clockOut = button(panel.get(), "systemClockOutBtn");
    QTRY_VERIFY(clockOut->isEnabled()); // the instrument's state is in
    panel->triggerSystemClockOut(true);
    QTRY_VERIFY(panel->systemClockOutReadbackPending());

    // The fake's state changes first and the signal follows, so a handler that asks the device
    // already finds it closed.
    m_device->setOpenState(false);
    emit DeviceManager::instance()->currentDeviceOpenStateChanged(false);
    // Checked without waiting: the pending read-back must end within the signal, since there is no
    // device left to answer it.
    QVERIFY(!panel->systemClockOutReadbackPending());
    QVERIFY(!clockOut->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(!clockOut->isEnabled());
    // Without the device the page mirrors the stored setting.
    QCOMPARE(clockOut->isChecked(), prop("SystemClockOut")->value().toBool());
}

void tst_DeviceSettingPanel::failedClockOutFallsBackToTheDevice()
{
    openDevice();
    const auto panel = makePanel(false);
    LabelButton *clockOut = button(panel.get(), "systemClockOutBtn");
    QTRY_VERIFY(clockOut->isEnabled()); // the instrument's state is in
    // A retry without delay keeps the test short. The cleanup puts the usual delay back.
    TxSessionService::setRefusedApplyRetryDelayMs(0);
    // Both calls are made to fail, so the request is refused whichever of the two carries it.
    for (const char *call : {"configuration", "configureSystemClockOut"})
        m_device->setFailure(QLatin1String(call), QStringLiteral("refused"), FakeDevice::RefusedStatus);
    // Adds up both routes for the same reason: the test counts attempts and does not care which
    // call made them.
    const auto tries = [this] {
        return m_device->callCount("configuration") + m_device->callCount("configureSystemClockOut");
    };
    const int before = tries();
    clockOut->click();
    QVERIFY(panel->systemClockOutReadbackPending());
    QTRY_COMPARE(tries(), before + 2); // refused, and its retry
    // Told, the wish put back to what the instrument holds; then its report decides.
    QTRY_VERIFY(!panel->systemClockOutReadbackPending());
    QTRY_VERIFY(clockOut->isEnabled());
    // The refusal stays visible in the session's state even though the page has already gone back
    // to what the device reports.
    QCOMPARE(int(TxSessionService::instance()->applyState()), int(ApplyTracker::State::Refused));
    QVERIFY(!clockOut->isChecked()); // the device still reports off
    // The property had gone to 1 with the click and must be put back too, or the next request
    // would carry the refused wish again.
    QCOMPARE(prop("SystemClockOut")->value().toInt(), 0);
}

void tst_DeviceSettingPanel::theReadBackWaitsForTheRequestCarryingTheToggle()
{
    openDevice();
    const auto panel = makePanel(false);
    // Short enough for the timer to run out while the toggle's request is still queued, which is
    // the case under test.
    panel->setSystemClockOutReadbackInterval(10);
    LabelButton *clockOut = button(panel.get(), "systemClockOutBtn");
    QTRY_VERIFY(clockOut->isEnabled());
    // A level edit's configuration held at the instrument: the toggle's request waits behind it.
    CoreTest::OperationGate gate;
    m_device->setGate(QStringLiteral("configuration"), gate);
    const int configurations = m_device->callCount("configuration");
    // Writes the level as a user's edit would, which sends a configuration that then stops at the
    // gate.
    PropertySystem::PropertyBindingManager::writeUserValue(prop("Level"), -5.0);
    // The call is counted although it has not finished, so from here on the session is known to be
    // busy.
    QTRY_COMPARE(m_device->callCount("configuration"), configurations + 1);
    // Searches by type alone, which gives the first timer among the page's children. The spy has
    // to be in place before the click starts the wait.
    QSignalSpy readBacks(panel->findChild<QTimer *>(), &QTimer::timeout);
    clockOut->click();
    // The wait has run out at least once while the device still holds the old clock state. Reading
    // it back now would have undone the user's toggle.
    QTRY_VERIFY(readBacks.count() >= 1);

    // The argument is 1024, far more than the calls this test makes, so the later ones should not
    // be held up.
    gate.release(1 << 10);
    QTRY_VERIFY(!TxSessionService::instance()->answerOutstanding());
    QTRY_VERIFY(!panel->systemClockOutReadbackPending());
    QTRY_VERIFY(clockOut->isEnabled());
    // The user's RefOut on is what the instrument took last, and what the page reads.
    QVERIFY(m_device->heldReferenceClock().systemClockOut);
    QCOMPARE(prop("SystemClockOut")->value().toInt(), 1);
    QVERIFY(clockOut->isChecked());
}

void tst_DeviceSettingPanel::lowPower()
{
    {
        // The first page has no device behind it and must show the control as disabled.
        const auto closed = makePanel(false);
        QVERIFY(!button(closed.get(), "lowPowerBtn")->isEnabled());
    }
    openDevice();
    const auto panel = makePanel(false);
    QVERIFY(button(panel.get(), "lowPowerBtn")->isEnabled());
    m_device->clearCalls();
    // Asking for the state already in force sends nothing. Clearing the calls first makes the
    // count of 0 exact.
    panel->triggerLowPower(false); // already off
    QCOMPARE(m_device->callCount("configureLowPowerEnabled"), 0);
    panel->triggerLowPower(true);
    QTRY_COMPARE(m_device->callCount("configureLowPowerEnabled"), 1);
    QTRY_VERIFY(panel->isLowPowerEnabled());

    // Only the query fails, so the switch itself is accepted but its result cannot be read. The
    // page then disables the button and reports false instead of keeping the last known state.
    m_device->setFailure(QStringLiteral("queryLowPowerEnabled"), QStringLiteral("lost"));
    panel->triggerLowPower(false);
    QTRY_VERIFY(!button(panel.get(), "lowPowerBtn")->isEnabled());
    QVERIFY(!panel->isLowPowerEnabled());
}

void tst_DeviceSettingPanel::fanThresholdIsRewrittenFromTheDevice()
{
    openDevice();
    // The fan controls exist for use only in debug mode, so the page has to be built with the flag
    // set.
    const auto panel = makePanel(true);
    auto *edit = panel->findChild<QLineEdit *>("fanAutoThresholdEdit");
    auto *mode = panel->findChild<EnumTextButton *>("fanModeBtn");
    QCOMPARE(edit->text(), QStringLiteral("52.5"));
    QCOMPARE(mode->currentEnumSpec().value, 1);
    QVERIFY(edit->isEnabled() && mode->isEnabled());

    // "abc" is not a number, while "inf" and "nan" do convert to a double. A successful conversion
    // is therefore not enough, and the value has to be finite too.
    for (const char *typed : {"abc", "inf", "nan"}) {
        edit->setText(QLatin1String(typed));
        // Setting the text in code does not emit editingFinished. Emitting it by hand stands for
        // the user leaving the field.
        emit edit->editingFinished();
        QCOMPARE(m_device->callCount("configureFanAutoThresholdCelsius"), 0);
        QCOMPARE(edit->text(), QStringLiteral("52.5"));
    }

    edit->setText(QStringLiteral("61.25"));
    emit edit->editingFinished();
    QTRY_COMPARE(m_device->callCount("configureFanAutoThresholdCelsius"), 1);
    QCOMPARE(m_device->lastCall("configureFanAutoThresholdCelsius").args.value(0).toDouble(), 61.25);
    // Waited for, because the text is written again from what the device reports after the change.
    QTRY_COMPARE(edit->text(), QStringLiteral("61.25"));

    // 7 matches none of the choices and has to end up as a defined mode. The device is sent
    // FanAuto, and the button then shows the entry with value 2.
    emit mode->currentItemEdited(7); // anything else means automatic
    QTRY_COMPARE(m_device->callCount("configureFanMode"), 1);
    QCOMPARE(m_device->lastCall("configureFanMode").args.value(0).toInt(), int(FanAuto));
    QTRY_COMPARE(mode->currentEnumSpec().value, 2);

    m_device->setOpenState(false);
    emit DeviceManager::instance()->currentDeviceOpenStateChanged(false);
    QVERIFY(!edit->isEnabled() && !mode->isEnabled());
}

void tst_DeviceSettingPanel::fanControlsOnlyInDebugMode()
{
    openDevice();
    // Cleared before the page is built, so a fan query made by its constructor would be counted.
    m_device->clearCalls();
    const auto panel = makePanel(false);
    QVERIFY(!panel->debugMode());
    // The page is never shown, so isVisible would be false in any case. isHidden is true only when
    // the surrounding box was hidden explicitly.
    QVERIFY(panel->findChild<QLineEdit *>("fanAutoThresholdEdit")->parentWidget()->isHidden());
    QCOMPARE(m_device->callCount("queryFanMode"), 0);
    QCOMPARE(m_device->callCount("queryFanAutoThresholdCelsius"), 0);
}

QTEST_MAIN(tst_DeviceSettingPanel)
#include "tst_devicesettingpanel.moc"
