/*
 * Lays out a small grid of labelled buttons, hides those the host hardware does not support, and
 * turns clicks into signals. State runs both ways: a click rewrites the button's own label and
 * then emits, while updateState writes given states into the buttons. Both constructors end up in
 * build, which creates the buttons the other methods dereference. The hardware object is only
 * queried here, for its capabilities and the backlight level; changing it is left to whoever
 * receives the signals.
 */
#include "preferencedialog.h"

#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/movetools.h>
#include <utils/hardwaresettings.h>
#include <utils/settings.h>

#include <QGridLayout>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMinimumWidth = 455;

QString switchText(bool on)
{
    // A free function has no tr of its own, so the dialog's is named to keep the texts in its
    // translation context.
    return on ? PreferenceDialog::tr("On") : PreferenceDialog::tr("Off");
}

// Check state and label are set together, because the click handlers that otherwise rewrite the
// label do not run for a programmatic change.
void setSwitch(LabelButton *button, bool on)
{
    button->setChecked(on);
    button->setLabelText(switchText(on));
}

void setAvailable(QWidget *widget, bool available)
{
    widget->setVisible(available);
    widget->setEnabled(available);
}

// Without a settings instance the host counts as a desktop, so build hides the buttons that need
// hardware.
int hostHardwareType()
{
    Utils::Settings *settings = Utils::Settings::instance();
    return settings ? settings->hardwareType() : int(Utils::Settings::DesktopHost);
}

Utils::IHardwareSettings *preferenceHardware()
{
    Utils::Settings *settings = Utils::Settings::instance();
    return settings ? settings->hardwareSettings() : nullptr;
}

} // namespace

PreferenceDialog::PreferenceDialog(QWidget *parent)
    : PreferenceDialog(parent, hostHardwareType(), preferenceHardware())
{
}

// The hardware pointer is kept, not owned, and updateState reads it again later, so it must stay
// valid for as long as that can be called.
PreferenceDialog::PreferenceDialog(QWidget *parent, int hardwareType, Utils::IHardwareSettings *hardware)
    : Controls::Dialog(parent, tr("Preference"), Controls::TitleBar::Close, QDialogButtonBox::NoButton)
    , m_hardware(hardware)
{
    new Controls::WaylandDialogMoveTool(this);
    setHideWhenParentHidden(true);
    setMinimumWidth(kMinimumWidth);
    contentWidget()->setMinimumWidth(kMinimumWidth);
    build(hardwareType);
}

// Needs the grid to be installed on the content widget already, since the layout is fetched from
// there and cast unchecked. The object name is also the key by which button() finds the result.
LabelButton *PreferenceDialog::addSwitch(const char *name, const QString &formText, int row, int column)
{
    auto *button = new LabelButton(contentWidget());
    button->setObjectName(QLatin1String(name));
    button->setText(formText);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setTextAlignment(Qt::AlignCenter);
    button->setLabelAlignment(Qt::AlignCenter);
    static_cast<QGridLayout *>(contentWidget()->layout())->addWidget(button, row, column);
    return button;
}

void PreferenceDialog::build(int hardwareType)
{
    QWidget *form = contentWidget();
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("PreferenceDialog"));
    form->resize(kMinimumWidth, 125);
    // Constructing the grid with the form as parent installs it as the form's layout, which
    // addSwitch relies on.
    auto *grid = new QGridLayout(form);
    grid->setObjectName(QStringLiteral("gridLayout"));
    form->setWindowTitle(tr("Form"));

    m_vibrationFeedback = addSwitch("VibrationFeedback", tr("Vibration Feedback"), 0, 0);
    m_screenLock = addSwitch("ScreenLock", tr("Screen Lock"), 0, 1);
    m_autoModOn = addSwitch("AutoModOn", tr("Auto Mod On"), 0, 2);
    m_autoBright = addSwitch("AutoBright", tr("Auto Bright"), 0, 3);
    m_brightness = addSwitch("Brightness", tr("Brightness"), 1, 0);
    m_fanMode = new EnumTextButton(form);
    m_fanMode->setObjectName(QStringLiteral("FanMode"));
    m_fanMode->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_fanMode->setTextAlignment(Qt::AlignCenter);
    m_fanMode->setLabelAlignment(Qt::AlignCenter);
    grid->addWidget(m_fanMode, 1, 1);
    // The stretching spacer spans both rows in the column after the last button and takes the
    // surplus width, so the fixed-size buttons stay together on the left.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 4, 2, 1);

    // Brightness is left out: it asks for a separate setting and has no on or off state.
    for (LabelButton *button : {m_vibrationFeedback, m_screenLock, m_autoModOn, m_autoBright})
        button->setCheckable(true);

    // The dialog's own texts replace the form's.
    m_vibrationFeedback->setText(tr("Vibration Feedback"));
    m_screenLock->setText(tr("Screen Lock"));
    m_autoModOn->setText(tr("Auto Mod"));
    m_autoBright->setText(tr("Auto Bright"));
    m_brightness->setText(tr("Brightness"));
    m_fanMode->setText(tr("Fan Control"));
    for (LabelButton *button : {m_autoBright, m_screenLock, m_autoModOn})
        button->setLabelText(switchText(false));
    m_fanMode->setEnums({{int(Utils::IHardwareSettings::FanQuiet), tr("Fan Quiet")},
                         {int(Utils::IHardwareSettings::FanStandard), tr("Fan Standard")}});
    m_fanMode->setCurrentEnum(int(Utils::IHardwareSettings::FanQuiet));

    // The pointer test is part of this flag, so the short-circuit below keeps a null hardware from
    // being dereferenced. Screen lock and auto mod do not depend on it and stay available on every
    // host.
    const bool portable = hardwareType == Utils::Settings::OmxHost && m_hardware;
    setAvailable(m_vibrationFeedback, portable && m_hardware->hasVibrationFeedback());
    setAvailable(m_autoBright, portable && m_hardware->hasBrightnessControl());
    setAvailable(m_brightness, portable && m_hardware->hasBrightnessControl());
    setAvailable(m_fanMode, portable && m_hardware->hasFanControl());
    refreshBrightness();

    // Connected last, so the initial values set above cannot reach the dialog's signals.
    connect(m_brightness, &LabelButton::clicked, this, &PreferenceDialog::onShowBrightnessDialog);
    connect(m_autoBright, &LabelButton::clicked, this, [this](bool checked) {
        m_autoBright->setLabelText(switchText(checked));
        emit autoBrightnessEnableChanged(checked);
    });
    connect(m_fanMode, &EnumTextButton::currentItemEdited, this, &PreferenceDialog::fanModeChanged);
    connect(m_vibrationFeedback, &LabelButton::clicked, this, [this](bool checked) {
        m_vibrationFeedback->setLabelText(switchText(checked));
        emit vibrationFeedbackEnableChanged(checked);
    });
    connect(m_screenLock, &LabelButton::clicked, this, [this](bool checked) {
        m_screenLock->setLabelText(switchText(checked));
        // Emitted before the close, so directly connected receivers have already run when the
        // dialog goes away.
        emit screenLockEnableChanged(checked);
        // Locked, the dialog would stand over the locked window.
        if (checked)
            close();
    });
    connect(m_autoModOn, &LabelButton::clicked, this, [this](bool checked) {
        m_autoModOn->setLabelText(switchText(checked));
        emit autoModOnEnableChanged(checked);
    });
}

LabelButton *PreferenceDialog::button(const char *objectName) const
{
    return contentWidget()->findChild<LabelButton *>(QLatin1String(objectName));
}

// Level 2 gives 0.78, plus 0.5 is 1.28, floored to "1%"; level 1 gives 0.39 and ends at "0%". A
// level of 300 would give 118 and is clamped to "100%".
QString PreferenceDialog::brightnessText(int level)
{
    const int percent = int(std::floor(level * 100.0 / 255.0 + 0.5));
    return QStringLiteral("%1%").arg(std::clamp(percent, 0, 100));
}

void PreferenceDialog::refreshBrightness()
{
    // Without hardware the label shows "0%".
    m_brightness->setLabelText(brightnessText(m_hardware ? m_hardware->brightness() : 0));
}

void PreferenceDialog::updateState(bool autoBrightness, bool vibrationFeedback, bool screenLock, bool autoModOn,
                                   int fanMode)
{
    // Setting a check state emits toggled only; the dialog reacts to clicks.
    setSwitch(m_vibrationFeedback, vibrationFeedback);
    setSwitch(m_autoBright, autoBrightness);
    setSwitch(m_screenLock, screenLock);
    setSwitch(m_autoModOn, autoModOn);
    // The mode is matched by the integer ids registered with setEnums in build.
    m_fanMode->setCurrentEnum(fanMode);
    if (m_hardware)
        refreshBrightness();
}

void PreferenceDialog::onShowBrightnessDialog()
{
    // The level is not read again here; the label follows at the next updateState.
    emit brightnessSettingRequested();
}
