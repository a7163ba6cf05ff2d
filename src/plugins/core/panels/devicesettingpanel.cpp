/*
 * Builds the device settings page and connects its controls in different ways. The clock source
 * and frequency, trigger, LO mode and port buttons are bound to global properties; low power and
 * the fan go to the instrument through DeviceManager::callCurrentDevice and are refreshed when it
 * answers. The clock output toggle lies in between: a click writes a property for the session to
 * send, and a timer keeps the wish on screen until the instrument can be asked. The constructor
 * must create the widgets before wiring them. Resizes and layout requests regroup the page into
 * one or two columns.
 */
#include "devicesettingpanel.h"

#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "../shell/aboutdialog.h"
#include "../txpipeline/txsessionservice.h"
#include "panelbindings.h"

#include <business/externalpropertymapping.h>
#include <business/iproperty.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <utils/fileutils.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpacerItem>
#include <QTimer>

#include <cmath>

using Core::DeviceLease;
using Core::DeviceManager;
using Core::Internal::CommonDeviceProfile;

namespace {

constexpr int kSystemClockOutReadbackMs = 1000;

// The current device when it is there and open; the lease keeps it alive for one call.
// For the reads the device answers from its snapshot; whatever reaches the instrument
// goes through DeviceManager::callCurrentDevice.
DeviceLease usableDevice()
{
    DeviceLease device = DeviceManager::leaseCurrentDevice();
    // A conditional expression does not move a named local by itself, hence the explicit
    // std::move.
    return device && device->isOpen() ? std::move(device) : DeviceLease();
}

bool isUsable(Core::IDevice *device)
{
    return device && device->isOpen();
}

QPointer<PropertySystem::IProperty> settingProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
}

// Button is the concrete type, so callers get an EnumTextButton or LabelButton back without a
// cast. The width expands to fill the grid column; the height stays at the hint.
template <typename Button>
Button *makeButton(QWidget *parent, const char *objectName, const QString &text)
{
    auto *button = new Button(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setText(text);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// A value button: caption left, value right.
template <typename Button>
Button *makeValueButton(QWidget *parent, const char *objectName, const QString &text)
{
    Button *button = makeButton<Button>(parent, objectName, text);
    button->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    button->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return button;
}

LabelButton *makeToggleButton(QWidget *parent, const char *objectName, const QString &text)
{
    auto *button = makeButton<LabelButton>(parent, objectName, text);
    button->setCheckable(true);
    button->setTextAlignment(Qt::AlignCenter);
    button->setLabelAlignment(Qt::AlignCenter);
    return button;
}

QGroupBox *makeGroup(const QString &title, QWidget *parent)
{
    auto *group = new QGroupBox(title, parent);
    // Maximum keeps a group from growing taller than its hint, which leaves spare height to the
    // page's spacer row. The equal column stretches below share the width evenly between paired
    // buttons.
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *grid = new QGridLayout(group);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

QGridLayout *gridOf(QGroupBox *group)
{
    // Only for groups from makeGroup, which installs a QGridLayout; the cast does not check.
    return static_cast<QGridLayout *>(group->layout());
}

} // namespace

DeviceSettingPanel::DeviceSettingPanel(QWidget *parent, const QString &settingsFile)
    : Core::Panel(parent)
{
    // Debug mode is read once, before anything is built, so a later change to the settings file
    // shows only in a panel created after it. An empty settingsFile means Settings.ini in the
    // configuration path.
    m_debugMode = Core::AboutDialog::isDebugModeEnabled(
        settingsFile.isEmpty() ? Utils::FileUtils::configurationPath(QStringLiteral("Settings.ini"))
                               : settingsFile);
    initializeLayout();
    // The fan group is built in either mode, since arrangeGroups counts on five groups. Outside
    // debug mode it is hidden and its controls stay unconnected, so the page makes no fan calls.
    m_fanGroup->setVisible(m_debugMode);
    initializeBindings();
    initializeSystemClockOutShortcut();
    initializeLowPowerControl();
    if (m_debugMode)
        initializeFanControl();
}

DeviceSettingPanel::~DeviceSettingPanel() = default;

void DeviceSettingPanel::initializeLayout()
{
    auto *outer = new QGridLayout(this);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(1, 1);

    QGroupBox *clock = makeGroup(tr("ReferenceClock"), this);
    m_refClockSourceBtn = makeValueButton<EnumTextButton>(clock, "refClockSourceBtn", tr("ReferenceClock"));
    m_refClockFreqBtn = makeValueButton<LabelButton>(clock, "refClockFreqBtn", tr("ExRefFreqency"));
    m_refClockFreqBtn->setCheckable(true);
    m_systemClockOutBtn = makeToggleButton(clock, "systemClockOutBtn", tr("RefOut"));
    gridOf(clock)->addWidget(m_refClockSourceBtn, 0, 0);
    gridOf(clock)->addWidget(m_refClockFreqBtn, 0, 1);
    gridOf(clock)->addWidget(m_systemClockOutBtn, 1, 0);

    QGroupBox *triggerIn = makeGroup(tr("Trigger In"), this);
    m_triggerSourceBtn = makeValueButton<EnumTextButton>(triggerIn, "triggerSourceBtn", tr("Trigger"));
    m_triggerActionBtn = makeValueButton<EnumTextButton>(triggerIn, "triggerActionBtn", tr("Trigger Action"));
    m_triggerEdgeBtn = makeValueButton<EnumTextButton>(triggerIn, "triggerEdgeBtn", tr("Trigger Edge"));
    gridOf(triggerIn)->addWidget(m_triggerSourceBtn, 0, 0);
    gridOf(triggerIn)->addWidget(m_triggerActionBtn, 0, 1);
    gridOf(triggerIn)->addWidget(m_triggerEdgeBtn, 1, 0);

    QGroupBox *triggerOut = makeGroup(tr("Trigger Out"), this);
    m_triggerOutSourceBtn = makeValueButton<EnumTextButton>(triggerOut, "triggerOutSourceBtn", tr("Trigger"));
    m_triggerOutActionBtn = makeValueButton<EnumTextButton>(triggerOut, "triggerOutActionBtn", tr("Trigger Action"));
    m_triggerOutEdgeBtn = makeValueButton<EnumTextButton>(triggerOut, "triggerOutEdgeBtn", tr("Trigger Edge"));
    m_triggerOutStateBtn = makeToggleButton(triggerOut, "triggerOutStateBtn", tr("Trigger Output"));
    gridOf(triggerOut)->addWidget(m_triggerOutSourceBtn, 0, 0);
    gridOf(triggerOut)->addWidget(m_triggerOutActionBtn, 0, 1);
    gridOf(triggerOut)->addWidget(m_triggerOutEdgeBtn, 1, 0);
    gridOf(triggerOut)->addWidget(m_triggerOutStateBtn, 1, 1);

    QGroupBox *rf = makeGroup(tr("RF Hardware"), this);
    m_loModeBtn = makeValueButton<EnumTextButton>(rf, "loModeBtn", tr("LO Mode"));
    m_rfPortBtn = makeValueButton<EnumTextButton>(rf, "rfPortBtn", tr("Output Port"));
    m_lowPowerBtn = makeToggleButton(rf, "lowPowerBtn", tr("Low Power"));
    gridOf(rf)->addWidget(m_loModeBtn, 0, 0);
    gridOf(rf)->addWidget(m_rfPortBtn, 1, 0);
    gridOf(rf)->addWidget(m_lowPowerBtn, 0, 1);

    m_fanGroup = makeGroup(tr("Fan Control"), this);
    m_fanModeBtn = makeValueButton<EnumTextButton>(m_fanGroup, "fanModeBtn", tr("Fan Mode"));
    // The numbers are the ones applyFanMode turns into device modes. Auto is preset before
    // currentItemEdited is connected, so presetting it does not reach the device.
    m_fanModeBtn->setEnums({{0, tr("On")}, {1, tr("Off")}, {2, tr("Auto")}});
    m_fanModeBtn->setCurrentEnum(2);
    auto *thresholdLabel = new QLabel(tr("Auto Threshold (%1)").arg(QChar(0x2103)), m_fanGroup);
    m_fanAutoThresholdEdit = new QLineEdit(m_fanGroup);
    m_fanAutoThresholdEdit->setObjectName(QStringLiteral("fanAutoThresholdEdit"));
    gridOf(m_fanGroup)->addWidget(m_fanModeBtn, 0, 0);
    gridOf(m_fanGroup)->addWidget(thresholdLabel, 1, 0);
    gridOf(m_fanGroup)->addWidget(m_fanAutoThresholdEdit, 1, 1);

    m_groups = {clock, triggerIn, triggerOut, rf, m_fanGroup};
    constexpr int kLastRow = 5;
    // One column fills rows 0 to 4 with the five groups, so row 5 is free in both arrangements.
    // The spacer there takes the spare height and keeps the groups at the top.
    outer->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), kLastRow, 0, 1, 2);
    outer->setRowStretch(kLastRow, 1);
    arrangeGroups();
}

namespace {

// The widest of the groups shown, at their least.
int widestGroup(const QList<QGroupBox *> &groups)
{
    int widest = 0;
    for (const QGroupBox *group : groups) {
        // isHidden tells an explicit hide, not whether the page is on screen, so a group on a page
        // not yet visible can still be measured. A hidden fan group does not count; with nothing
        // to count the result is 0.
        if (!group->isHidden())
            widest = qMax(widest, group->minimumSizeHint().width());
    }
    return widest;
}

} // namespace

void DeviceSettingPanel::arrangeGroups()
{
    auto *outer = static_cast<QGridLayout *>(layout());
    const QMargins margins = outer->contentsMargins();
    // Qt may return -1 when the style gives no single spacing value; qMax keeps that from
    // shrinking the sum.
    const int spacing = qMax(0, outer->horizontalSpacing());
    // Left: the clock and the trigger output; right: the rest.
    const QList<QGroupBox *> left = {m_groups.at(0), m_groups.at(2)};
    const QList<QGroupBox *> right = {m_groups.at(1), m_groups.at(3), m_groups.at(4)};
    // Each column needs the widest of its own groups. With 300 left, 320 right, margins of 9 and a
    // spacing of 6 the limit is 9 + 300 + 6 + 320 + 9 = 644: a page 644 wide gets two columns, one
    // of 643 a single column.
    const int twoColumnWidth = margins.left() + widestGroup(left) + spacing + widestGroup(right) + margins.right();
    const bool twoColumns = width() >= twoColumnWidth;
    // Placing the groups causes new layout requests, which come back here through event().
    // Stopping when the column count is unchanged ends that cycle.
    if (m_columns == (twoColumns ? 2 : 1))
        return;
    m_columns = twoColumns ? 2 : 1;
    for (QGroupBox *group : qAsConst(m_groups))
        outer->removeWidget(group);
    // Places follow the order of m_groups, with x as the row and y as the column. The fan group,
    // index 4, goes to row 2, column 1 in two columns, and to row 4 across the full width in one.
    const QPoint twoColumnPlaces[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}};
    for (int i = 0; i < m_groups.size(); ++i) {
        const QPoint place = twoColumns ? twoColumnPlaces[i] : QPoint(i, 0);
        outer->addWidget(m_groups.at(i), place.x(), place.y(), 1, twoColumns ? 1 : 2, Qt::AlignTop);
    }
}

QSize DeviceSettingPanel::minimumSizeHint() const
{
    QSize size = Core::Panel::minimumSizeHint();
    if (const QLayout *outer = layout()) {
        const QMargins margins = outer->contentsMargins();
        // The base hint follows the present arrangement, so a two-column page could not be made
        // narrow enough to fall back to one. The one-column width allows it: with groups of 300
        // and 320 and margins of 9 it is 338.
        size.setWidth(margins.left() + widestGroup(m_groups) + margins.right());
    }
    return size;
}

void DeviceSettingPanel::resizeEvent(QResizeEvent *event)
{
    Core::Panel::resizeEvent(event);
    arrangeGroups();
}

// The groups' least widths change once they are polished (the theme's fonts) or their
// texts change.
bool DeviceSettingPanel::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        arrangeGroups();
    return Core::Panel::event(event);
}

void DeviceSettingPanel::initializeBindings()
{
    const char *names[] = {"RefClockSource",   "RefClockFrequency", "TriggerSource",  "TriggerAction",
                           "TriggerEdge",      "TriggerOutSource",  "TriggerOutAction", "TriggerOutEdge",
                           "TriggerOutState",  "LoMode",            "RfPort"};
    // All eleven properties are looked up before the first is bound: if "LoMode" is missing, the
    // clock source stays unbound too. Clock output, low power and fan are wired elsewhere and do
    // not depend on this.
    QHash<QByteArray, PropertySystem::IProperty *> found;
    for (const char *name : names) {
        PropertySystem::IProperty *property = settingProperty(name);
        // All or nothing: a page half bound would mislead.
        if (!property)
            return;
        found.insert(name, property);
    }
    PropertySystem::PropertyBindingManager *bindings = PropertySystem::PropertyBindingManager::instance();
    const std::pair<EnumTextButton *, const char *> enums[] = {
        {m_refClockSourceBtn, "RefClockSource"},     {m_triggerSourceBtn, "TriggerSource"},
        {m_triggerActionBtn, "TriggerAction"},       {m_triggerEdgeBtn, "TriggerEdge"},
        {m_triggerOutSourceBtn, "TriggerOutSource"}, {m_triggerOutActionBtn, "TriggerOutAction"},
        {m_triggerOutEdgeBtn, "TriggerOutEdge"},     {m_loModeBtn, "LoMode"},
        {m_rfPortBtn, "RfPort"},
    };
    for (const auto &[button, name] : enums)
        bindings->bindEnumTextButtonToProperty(button, found.value(name));
    bindNumericButton(m_refClockFreqBtn, found.value("RefClockFrequency"));
    bindToggleButton(m_triggerOutStateBtn, found.value("TriggerOutState"));
}

void DeviceSettingPanel::bindNumericButton(LabelButton *button, PropertySystem::IProperty *property)
{
    Core::Internal::bindNumericValueButton(property, button);
}

void DeviceSettingPanel::bindToggleButton(LabelButton *button, PropertySystem::IProperty *property)
{
    if (!button || !property)
        return;
    updateToggleButton(button, property->value().toBool());
    button->setEnabled(!property->isReadOnly());
    connect(property, &PropertySystem::IProperty::valueChanged, button,
            [button](const QVariant &value) { updateToggleButton(button, value.toBool()); });
    connect(property, &PropertySystem::IProperty::readOnlyChanged, button,
            [button](bool readOnly) { button->setEnabled(!readOnly); });
    // The click handler may run after the property is gone; the guarded pointer is then null and
    // the click writes nothing.
    const QPointer<PropertySystem::IProperty> guarded(property);
    connect(button, &QAbstractButton::clicked, this, [guarded](bool checked) {
        // checked is the state after the click. With the property at 1 a click gives false, 1
        // differs from 0, and 0 is written; an equal value is not written again.
        if (!guarded || guarded->value().toInt() == int(checked))
            return;
        PropertySystem::PropertyBindingManager::writeUserValue(guarded, int(checked));
    });
}

void DeviceSettingPanel::updateToggleButton(LabelButton *button, bool on)
{
    // setChecked emits toggled but not clicked, and the handlers of these buttons listen to
    // clicked, so showing a state does not start a new write.
    button->setChecked(on);
    button->setLabelText(on ? tr("ON") : tr("OFF"));
}

void DeviceSettingPanel::setSystemClockOutReadbackInterval(int ms)
{
    m_readbackTimer->setInterval(ms);
}

void DeviceSettingPanel::initializeSystemClockOutShortcut()
{
    m_readbackTimer = new QTimer(this);
    m_readbackTimer->setSingleShot(true);
    m_readbackTimer->setInterval(kSystemClockOutReadbackMs);
    connect(m_readbackTimer, &QTimer::timeout, this, &DeviceSettingPanel::finishPendingSystemClockOutReadback);
    connect(m_systemClockOutBtn, &QAbstractButton::clicked, this, &DeviceSettingPanel::applySystemClockOut);
    // The stored state follows the session: a refusal puts back what the instrument holds,
    // a retry taken shows the act again. The toggle reads it at once, not after the read-back.
    if (const QPointer<PropertySystem::IProperty> stored = settingProperty("SystemClockOut")) {
        connect(stored, &PropertySystem::IProperty::valueChanged, this, [this](const QVariant &value) {
            // A change equal to the pending wish is the echo of the write in applySystemClockOut
            // and needs nothing. A different value during the wait means the wish did not hold, so
            // the wait ends and the instrument is asked. With no wait, the new value is simply
            // shown.
            if (m_readbackPending && value.toBool() == m_pendingSystemClockOut)
                return;
            if (m_readbackPending) {
                m_readbackTimer->stop();
                // Cleared before the refresh; otherwise refreshSystemClockOut would store and show
                // the pending wish again.
                m_readbackPending = false;
                refreshSystemClockOut();
                return;
            }
            updateToggleButton(m_systemClockOutBtn, value.toBool());
        });
    }
    if (DeviceManager *devices = DeviceManager::instance()) {
        connect(devices, &DeviceManager::currentDeviceOpenStateChanged, this, [this] {
            cancelPendingSystemClockOutReadback();
            refreshSystemClockOut();
        });
    }
    refreshSystemClockOut();
}

void DeviceSettingPanel::applySystemClockOut(bool on)
{
    Core::Internal::TxSessionService *session = Core::Internal::TxSessionService::instance();
    const QPointer<PropertySystem::IProperty> stored = settingProperty("SystemClockOut");
    // Qt has already toggled the button. Without a session, the property or an open device the act
    // cannot be sent, so the refresh puts the stored state back on show.
    if (!session || !stored || !DeviceManager::currentDeviceIsOpen()) {
        cancelPendingSystemClockOutReadback();
        refreshSystemClockOut();
        return;
    }
    // The user's act, in the session's order: the clock output goes as a common setting
    // with the next request handed, never around it; a refusal puts back what the
    // instrument holds and is told as the session tells refused settings.
    m_pendingSystemClockOut = on;
    // Both fields are set before the write, because valueChanged may arrive during it and its
    // handler needs them to recognise the echo.
    m_readbackPending = true;
    PropertySystem::PropertyBindingManager::writeUserValue(stored, int(on));
    session->followChange();
    updateToggleButton(m_systemClockOutBtn, on);
    // The mouse is shut out until the read-back, so a second click cannot overtake the first.
    setSystemClockOutInteractionBlocked(true);
    // The instrument reports the new state only after a moment.
    m_readbackTimer->start();
}

void DeviceSettingPanel::finishPendingSystemClockOutReadback()
{
    // The instrument's report decides only once the request carrying the act has ended:
    // read earlier, it would undo the wish still under way.
    const Core::Internal::TxSessionService *session = Core::Internal::TxSessionService::instance();
    if (session && session->answerOutstanding()) {
        // Starting the timer again keeps the wait open. At 1000 ms, with a request that ends after
        // 2.5 s, the timer fires at 1 s and 2 s without a read, and the state is read at 3 s.
        m_readbackTimer->start();
        return;
    }
    m_readbackPending = false;
    refreshSystemClockOut();
}

void DeviceSettingPanel::cancelPendingSystemClockOutReadback()
{
    // Ends the wait but leaves the shown state alone; the callers refresh it right after.
    m_readbackPending = false;
    setSystemClockOutInteractionBlocked(false);
    m_readbackTimer->stop();
}

void DeviceSettingPanel::setSystemClockOutInteractionBlocked(bool blocked)
{
    // The button ignores the mouse but is not disabled by this, so it need not take on the greyed
    // look during the wait.
    m_systemClockOutBtn->setAttribute(Qt::WA_TransparentForMouseEvents, blocked);
    if (blocked)
        m_systemClockOutBtn->setCursor(Qt::ArrowCursor);
    else
        m_systemClockOutBtn->unsetCursor();
}

void DeviceSettingPanel::refreshSystemClockOut()
{
    if (m_readbackPending) {
        CommonDeviceProfile::storeSystemClockOut(m_pendingSystemClockOut);
        updateToggleButton(m_systemClockOutBtn, m_pendingSystemClockOut);
        setSystemClockOutInteractionBlocked(true);
        return;
    }
    setSystemClockOutInteractionBlocked(false);
    // The stored state until the instrument's answer comes back from the I/O thread.
    const QPointer<PropertySystem::IProperty> stored = settingProperty("SystemClockOut");
    // A missing property shows as off. The button stays disabled until a successful answer
    // arrives, so it cannot be clicked while the device is closed or after a failed query.
    updateToggleButton(m_systemClockOutBtn, stored && stored->value().toBool());
    m_systemClockOutBtn->setEnabled(false);
    using Answer = QPair<bool, Core::IDevice::ReferenceClockState>;
    DeviceManager::callCurrentDevice(
        this,
        [](Core::IDevice *device) {
            Answer answer;
            answer.first = isUsable(device) && device->queryReferenceClock(&answer.second);
            return answer;
        },
        [this](const Answer &answer) {
            // A new click may have come while the query was under way; the older answer is then
            // dropped, so that it does not undo the new wish.
            if (!answer.first || m_readbackPending)
                return;
            CommonDeviceProfile::setReferenceClock(answer.second);
            updateToggleButton(m_systemClockOutBtn, answer.second.systemClockOut);
            m_systemClockOutBtn->setEnabled(true);
        });
}

void DeviceSettingPanel::triggerSystemClockOut(bool on)
{
    // One click flips the state, so it is made only when the shown state differs from the wanted
    // one. It runs applySystemClockOut just as a user's click does.
    if (on != m_systemClockOutBtn->isChecked())
        QMetaObject::invokeMethod(m_systemClockOutBtn, "click", Qt::DirectConnection);
}

void DeviceSettingPanel::initializeLowPowerControl()
{
    connect(m_lowPowerBtn, &QAbstractButton::clicked, this, &DeviceSettingPanel::applyLowPowerControl);
    if (DeviceManager *devices = DeviceManager::instance())
        connect(devices, &DeviceManager::currentDeviceOpenStateChanged, this, &DeviceSettingPanel::refreshLowPowerControl);
    refreshLowPowerControl();
}

void DeviceSettingPanel::applyLowPowerControl(bool on)
{
    // The first function acts on the device, the second gets its result. The session is told only
    // of a change the device took, but the toggle is refreshed in either case, so after a refusal
    // it shows what the device holds.
    const bool queued = DeviceManager::callCurrentDevice(
        this, [on](Core::IDevice *device) { return isUsable(device) && device->configureLowPowerEnabled(on); },
        [this](bool applied) {
            if (applied) {
                if (Core::Internal::TxSessionService *session = Core::Internal::TxSessionService::instance())
                    session->requestLowPowerPolicyRefresh();
            }
            refreshLowPowerControl();
        });
    // With nothing queued no answer will come, so the toggle, already flipped by the click, is set
    // right here.
    if (!queued)
        refreshLowPowerControl();
}

void DeviceSettingPanel::refreshLowPowerControl()
{
    bool on = false;
    const DeviceLease device = usableDevice();
    // Without an open device or an answer the state is unknown: the toggle then shows OFF and is
    // disabled.
    const bool known = device && device->queryLowPowerEnabled(&on);
    updateToggleButton(m_lowPowerBtn, known && on);
    m_lowPowerBtn->setEnabled(known);
}

bool DeviceSettingPanel::isLowPowerEnabled() const
{
    return m_lowPowerBtn->isChecked();
}

void DeviceSettingPanel::triggerLowPower(bool on)
{
    if (on != m_lowPowerBtn->isChecked())
        QMetaObject::invokeMethod(m_lowPowerBtn, "click", Qt::DirectConnection);
}

void DeviceSettingPanel::initializeFanControl()
{
    if (!m_fanModeBtn || !m_fanAutoThresholdEdit)
        return;
    connect(m_fanModeBtn, &EnumTextButton::currentItemEdited, this, &DeviceSettingPanel::applyFanMode);
    // editingFinished comes on Return and on loss of focus, not with each key, so half-typed
    // numbers are not sent.
    connect(m_fanAutoThresholdEdit, &QLineEdit::editingFinished, this,
            &DeviceSettingPanel::applyFanAutoThresholdCelsius);
    if (DeviceManager *devices = DeviceManager::instance())
        connect(devices, &DeviceManager::currentDeviceOpenStateChanged, this, &DeviceSettingPanel::refreshFanControl);
    refreshFanControl();
}

void DeviceSettingPanel::applyFanMode(int value)
{
    // 0 and 1 select the two fixed modes; another value, such as 2 for Auto, gives FanAuto.
    const Core::FanMode mode = value == 0 ? Core::FanFixed0 : value == 1 ? Core::FanFixed1 : Core::FanAuto;
    const bool queued = DeviceManager::callCurrentDevice(
        this, [mode](Core::IDevice *device) { return isUsable(device) && device->configureFanMode(mode); },
        [this](bool) { refreshFanControl(); });
    if (!queued)
        refreshFanControl();
}

void DeviceSettingPanel::applyFanAutoThresholdCelsius()
{
    // Text that is no number goes straight to the refresh, which restores the device's value.
    // "45.5" is sent as 45.5; an empty field or "45,5" fails, since toFloat reads by the C locale.
    bool ok = false;
    const float celsius = m_fanAutoThresholdEdit->text().toFloat(&ok);
    // "nan" and "inf" parse too, but are no temperature.
    // The device's value replaces whatever was typed, once it has answered.
    if (ok && std::isfinite(celsius)
        && DeviceManager::callCurrentDevice(
            this,
            [celsius](Core::IDevice *device) {
                return isUsable(device) && device->configureFanAutoThresholdCelsius(celsius);
            },
            [this](bool) { refreshFanControl(); }))
        return;
    refreshFanControl();
}

void DeviceSettingPanel::refreshFanControl()
{
    if (!m_fanModeBtn || !m_fanAutoThresholdEdit)
        return;
    // The lease is taken without asking for an open device: a closed one that still answers has
    // its values shown, while the controls are disabled below.
    const DeviceLease device = DeviceManager::leaseCurrentDevice();
    Core::FanMode mode = Core::FanAuto;
    const bool modeKnown = device && device->queryFanMode(&mode);
    if (modeKnown)
        m_fanModeBtn->setCurrentEnum(int(mode));
    else
        m_fanModeBtn->setLabelText(QString());
    float celsius = 0;
    const bool thresholdKnown = device && device->queryFanAutoThresholdCelsius(&celsius);
    // Six significant digits hide the rounding of the float: 45.1 is held as about 45.0999985 and
    // still shown as 45.1.
    if (thresholdKnown)
        m_fanAutoThresholdEdit->setText(QString::number(double(celsius), 'g', 6));
    else
        m_fanAutoThresholdEdit->clear();
    const bool usable = device && device->isOpen();
    // A control is usable only when the device is open and has told its value. Mode and threshold
    // are judged separately, so one may be enabled without the other.
    m_fanModeBtn->setEnabled(usable && modeKnown);
    m_fanAutoThresholdEdit->setEnabled(usable && thresholdKnown);
}

void DeviceSettingPanel::showEvent(QShowEvent *event)
{
    Core::Panel::showEvent(event);
    emit widgetShowed();
}
