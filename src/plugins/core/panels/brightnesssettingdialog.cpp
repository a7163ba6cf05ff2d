/*
 * Shows a brightness slider with a row of preset buttons and passes the chosen value to the
 * hardware settings. The presets only move the slider, so dragging and clicking reach the hardware
 * through the same valueChanged handler. Values read back from the hardware, at construction and
 * at each show, are put into the slider without triggering that handler. Where no brightness
 * control exists, the controls stay visible but disabled. Theme changes recolour the icons and the
 * slider.
 */
#include "brightnesssettingdialog.h"

#include <controls/filedialogs.h>
#include <controls/movetools.h>
#include <controls/thememanager.h>
#include <utils/hardwaresettings.h>
#include <utils/settings.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <array>

namespace {

// Serves as translation context and as fallback object name, so renaming it detaches existing
// translations.
const char kContext[] = "BrightnessSettingDialog";
const char kIcon[] = ":/Core/Custom/brightness";
// Shares of the slider's maximum, matched to the buttons by index.
constexpr std::array<double, 5> kPresetFactors = {0.1, 0.3, 0.5, 0.75, 1.0};

// May return null; the dialog then opens with its controls disabled.
Utils::IHardwareSettings *hostHardware()
{
    Utils::Settings *settings = Utils::Settings::instance();
    return settings ? settings->hardwareSettings() : nullptr;
}

QString translated(const char *source)
{
    return QCoreApplication::translate(kContext, source);
}

// The preset's translated caption; without a translation its share of the range.
QString presetText(int index)
{
    // Index 0 looks up "Brightness1".
    const QByteArray source = "Brightness" + QByteArray::number(index + 1);
    const QString text = translated(source.constData());
    // translate() hands back the source text when it finds no translation, so equality means there
    // is none. Index 3 then shows "75%".
    if (text != QLatin1String(source))
        return text;
    return QStringLiteral("%1%").arg(qRound(kPresetFactors[size_t(index)] * 100));
}

} // namespace

BrightnessSettingDialog::BrightnessSettingDialog(QWidget *parent)
    : BrightnessSettingDialog(parent, hostHardware())
{
}

BrightnessSettingDialog::BrightnessSettingDialog(QWidget *parent, Utils::IHardwareSettings *hardware)
    : Controls::Dialog(parent, translated("Brightness Setting"), 4, QDialogButtonBox::NoButton)
    , m_hardware(hardware)
{
    setHideWhenParentHidden(true);
    new Controls::WaylandDialogMoveTool(this);
    // Has to come first: it creates the slider, presets and icons used below.
    buildForm();

    if (hasBrightnessControl()) {
        // Set before the connection exists, so opening the dialog writes nothing to the hardware.
        // A reading of 0 is shown as 1, the slider's minimum.
        m_slider->setValue(m_hardware->brightness());
        connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
            // Values from 1 to 255 pass the mask unchanged; with a wider slider range, 256 would
            // wrap to 0.
            if (m_hardware)
                m_hardware->setBrightness(value & 0xFF);
        });
    } else {
        // Nothing to drive on this host.
        m_slider->setEnabled(false);
        for (QPushButton *preset : qAsConst(m_presets))
            preset->setEnabled(false);
    }
    for (int i = 0; i < m_presets.size(); ++i) {
        connect(m_presets.at(i), &QPushButton::clicked, this, [this, i] {
            // The cast truncates: 0.1 * 255 = 25.5 gives 25, and 0.75 gives 191. A preset equal to
            // the current value emits no valueChanged, so nothing is written.
            m_slider->setValue(int(m_slider->maximum() * kPresetFactors[size_t(i)]));
        });
    }

    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &BrightnessSettingDialog::onThemeChanged);
    // The signal reports later changes only, so the current theme is applied once by hand.
    onThemeChanged(Controls::ThemeManager::instance()->currentTheme());
}

BrightnessSettingDialog::~BrightnessSettingDialog() = default;

bool BrightnessSettingDialog::hasBrightnessControl() const
{
    return m_hardware && m_hardware->hasBrightnessControl();
}

void BrightnessSettingDialog::buildForm()
{
    QWidget *form = contentWidget();
    if (form->objectName().isEmpty())
        form->setObjectName(QLatin1String(kContext));
    form->resize(370, 163);
    form->setMaximumWidth(370);
    form->setWindowTitle(translated("Form"));

    auto *column = new QVBoxLayout(form);
    column->setObjectName(QStringLiteral("verticalLayout"));

    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(8);
    const QPixmap icon(QString::fromLatin1(kIcon));
    m_lowIcon = new QLabel(form);
    m_lowIcon->setObjectName(QStringLiteral("label"));
    m_lowIcon->setMaximumSize(20, 20);
    m_lowIcon->setPixmap(icon);
    // Both labels scale the same picture to their own size, which makes the right icon the larger
    // one.
    m_lowIcon->setScaledContents(true);
    m_slider = new QSlider(Qt::Horizontal, form);
    m_slider->setObjectName(QStringLiteral("brightness"));
    // The minimum of 1 keeps the slider from ever sending 0. Set the range before any value, or
    // the default range would clamp it.
    m_slider->setRange(1, 255);
    m_highIcon = new QLabel(form);
    m_highIcon->setObjectName(QStringLiteral("label_2"));
    m_highIcon->setMaximumSize(25, 25);
    m_highIcon->setPixmap(icon);
    m_highIcon->setScaledContents(true);
    row->addWidget(m_lowIcon);
    row->addWidget(m_slider);
    row->addWidget(m_highIcon);
    column->addLayout(row);

    auto *buttonArea = new QWidget(form);
    buttonArea->setObjectName(QStringLiteral("widget"));
    buttonArea->setFixedHeight(100);
    auto *buttons = new QHBoxLayout(buttonArea);
    buttons->setObjectName(QStringLiteral("horizontalLayout_3"));
    for (int i = 0; i < int(kPresetFactors.size()); ++i) {
        auto *preset = new QPushButton(presetText(i), buttonArea);
        preset->setObjectName(QStringLiteral("level%1Btn").arg(i + 1));
        // A click on a preset leaves keyboard focus where it was, for instance on the slider.
        preset->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(preset);
        // The append order has to follow kPresetFactors, as the click handlers use the same index
        // for both.
        m_presets.append(preset);
    }
    buttonArea->setStyleSheet(QStringLiteral("QPushButton { min-width: 60px; max-width: 60px; padding: 6px 0; }"));
    column->addWidget(buttonArea);
    column->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void BrightnessSettingDialog::onThemeChanged(int theme)
{
    // Loaded afresh each time, so repeated switches to the light theme never invert an already
    // inverted picture.
    QImage image(QString::fromLatin1(kIcon));
    // The picture is drawn for the dark theme.
    if (theme == Controls::ThemeManager::Light)
        image = Controls::invertImageColors(image);
    const QPixmap pixmap = QPixmap::fromImage(image);
    m_lowIcon->setPixmap(pixmap);
    m_highIcon->setPixmap(pixmap);

    const Controls::ThemeManager *colours = Controls::ThemeManager::instance();
    // The handle comes out round: the 6 px groove plus 8 px on either side is 22 px high, and 20
    // px plus two 1 px borders is 22 px wide. When disabled, the filled part takes the groove's
    // colour and disappears.
    m_slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: 6px; border-radius: 3px; background: %1; }"
                                           "QSlider::sub-page:horizontal { border-radius: 3px; background: %2; }"
                                           "QSlider::handle:horizontal { width: 20px; margin: -8px 0; border-radius: 10px;"
                                           " background: %3; border: 1px solid %1; }"
                                           "QSlider::sub-page:horizontal:disabled { background: %1; }")
                                .arg(colours->borderColor().name(), colours->highlightColor().name(),
                                     colours->panelColor().name()));
}

// Reads the hardware again because its brightness may have changed while the dialog was hidden.
void BrightnessSettingDialog::showEvent(QShowEvent *event)
{
    if (hasBrightnessControl()) {
        // Without the blocker, showing the dialog would write back the clamped value, turning a
        // hardware brightness of 0 into 1.
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(m_hardware->brightness());
    }
    Controls::Dialog::showEvent(event);
}
