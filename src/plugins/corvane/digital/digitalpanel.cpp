/*
 * Lays out the settings page and passes the user's actions on as signals, while the listening
 * business decides what happens. The setting buttons are tied to their properties by name, so
 * their values do not pass through the panel's own code. Spectrum and I/Q preview are pushed in
 * from outside, checked, stored and forwarded to the viewer if there is one. The first click that
 * asks for the viewer creates it and hands it the stored data, so it does not matter whether data
 * or viewer comes first.
 */
#include "digitalpanel.h"

#include "../playback/modulationpanelform.h"
#include "../viewer/digitalspectrumview.h"
#include "../viewer/standardconstellationwidget.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace Analog {

using Corvane::makeTile;

namespace {

// Captions are looked up in the context "DigitalPanel", without the namespace. A caption with no
// translation there comes back as its source text.
QString text(const char *source)
{
    return QCoreApplication::translate("DigitalPanel", source);
}

// Callers must test the result for null before reading or connecting, as the constructor does.
PropertySystem::IProperty *digitalPanelProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

DigitalPanel::DigitalPanel(QWidget *parent) : ModulationPanel(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DigitalPanel"));
    resize(768, 535);
    setMinimumSize(300, 0);
    setWindowTitle(text("Form"));

    // The grid is installed on the panel before the first button is added, because
    // addValueButton() and addChoiceButton() fetch it again through layout().
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    grid->setContentsMargins(10, 0, 6, grid->contentsMargins().bottom());

    m_enabled = new SwitchButton(this);
    makeTile(m_enabled, "enabled", false);
    m_enabled->setText(text("Enabled"));
    grid->addWidget(m_enabled, 0, 0);

    addValueButton("symbolRate", "Symbol Rate", "Digital_SymbolRate", 0, 1);
    m_filterTypeButton = addChoiceButton("filterType", "Filter Type", "Digital_FilterType", 1, 0);
    EnumTextButton *modulation = addChoiceButton("modulationType", "Modulation Type", "Digital_ModulationType", 1, 1);
    addValueButton("filterAlpha", "Filter Alpha", "Digital_FilterAlpha", 2, 0);
    addValueButton("pn", "PN", "Digital_PN", 2, 1);
    addValueButton("filterLength", "Filter Length (symbols)", "Digital_FilterLength", 3, 0);
    addValueButton("sequenceSeed", "Sequence Seed", "Digital_SequenceSeed", 3, 1);
    addChoiceButton("oversample", "Oversample", "Digital_Oversample", 5, 0);
    addValueButton("fskDeviation", "FSK Deviation", "Digital_FSKDeviation", 5, 1);
    Q_UNUSED(modulation)

    m_defaultTrim = new QCheckBox(text("Default Trim Download"), this);
    m_defaultTrim->setObjectName(QStringLiteral("defaultTrimDownload"));
    m_defaultTrim->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(m_defaultTrim, 6, 0);

    // Row 7 is the only row with a stretch factor, so spare height collects here and the buttons
    // in row 8 stay at the bottom.
    grid->addItem(new QSpacerItem(20, 566, QSizePolicy::Minimum, QSizePolicy::Expanding), 7, 0);

    m_save = new QPushButton(text("Save IQ Data"), this);
    makeTile(m_save, "btnSave", true);
    grid->addWidget(m_save, 8, 0);
    m_showWaveForm = new QPushButton(text("showWaveForm"), this);
    makeTile(m_showWaveForm, "btnShowWaveForm", false);
    grid->addWidget(m_showWaveForm, 8, 1);

    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);

    // Checked before toggled is connected further down, so construction emits no
    // defaultTrimDownloadChanged; the initial state has to be read with isDefaultTrimDownload().
    m_defaultTrim->setChecked(true);
    m_defaultTrim->setStyleSheet(checkBoxStyleSheet());
    // The style sheet has the theme's colour and image paths written into it, so it is rebuilt on
    // a theme change. With the check box as context object the connection ends when the box is
    // destroyed.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, m_defaultTrim,
            [this] { m_defaultTrim->setStyleSheet(checkBoxStyleSheet()); });

    // The constellation follows the modulation type even while the viewer is closed.
    m_constellation = new StandardConstellationWidget(this);
    m_constellation->hide();
    // valueChanged reports later changes only, so the current value is copied first. Without the
    // property the constellation keeps its own initial type.
    if (PropertySystem::IProperty *type = digitalPanelProperty("Digital_ModulationType")) {
        m_constellation->setModulationType(type->value().toInt());
        connect(type, &PropertySystem::IProperty::valueChanged, m_constellation,
                [this](const QVariant &value) { m_constellation->setModulationType(value.toInt()); });
    }

    m_save->setEnabled(false);
    setFormControls(m_enabled, m_save);
    connect(m_enabled, &SwitchButton::statusChanged, this, &DigitalPanel::onEnabledSwitchChanged);
    connect(m_defaultTrim, &QCheckBox::toggled, this, &DigitalPanel::defaultTrimDownloadChanged);
    connect(m_save, &QPushButton::clicked, this, &DigitalPanel::onSaveClicked);
    connect(m_showWaveForm, &QPushButton::clicked, this, &DigitalPanel::onShowWaveFormClicked);
}

DigitalPanel::~DigitalPanel() = default;

// Requires the panel's layout to be the grid from the constructor, since the static_cast does not
// check it. The caption is translated here, so callers pass the source text.
LabelButton *DigitalPanel::addValueButton(const char *objectName, const char *caption, const char *propertyName,
                                          int row, int column)
{
    return Corvane::addValueButton(static_cast<QGridLayout *>(layout()), objectName, text(caption), propertyName, row,
                                   column);
}

EnumTextButton *DigitalPanel::addChoiceButton(const char *objectName, const char *caption, const char *propertyName,
                                              int row, int column)
{
    // qstrcmp() returns 0 for equal strings, so only the filter type button gets an empty last
    // argument; the other choice buttons get their caption there too.
    const bool icons = qstrcmp(objectName, "filterType") != 0;
    return Corvane::addChoiceButton(static_cast<QGridLayout *>(layout()), objectName, text(caption), propertyName, row,
                                    column, icons ? text(caption) : QString());
}

// Theme value 1 selects the light images and any other value the plain ones. The multi-argument
// arg() fills %1 to %3 in one pass, so a percent sign in an inserted value is not taken for a
// placeholder.
QString DigitalPanel::checkBoxStyleSheet()
{
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const bool light = theme->currentTheme() == 1;
    return QStringLiteral(
               "QCheckBox {min-height: 60px;max-height: 60px;background-color: transparent;color: %1;spacing: "
               "12px;padding-left: 0px;padding-right: 12px;}QCheckBox::indicator {width: 24px;height: 24px;border: "
               "none;background: transparent;image: none;border-image: none;}QCheckBox::indicator:checked {border: "
               "none;background: transparent;image: none;border-image: url(%2);}QCheckBox::indicator:unchecked "
               "{border: none;background: transparent;image: none;border-image: url(%3);}")
        .arg(theme->textColor().name(),
             light ? QStringLiteral(":/Controls/Image/checkbox_checked_light")
                   : QStringLiteral(":/Controls/Image/checkbox_checked"),
             light ? QStringLiteral(":/Controls/Image/checkbox_unchecked_light")
                   : QStringLiteral(":/Controls/Image/checkbox_unchecked"));
}

void DigitalPanel::setEnabledSwitch(bool on)
{
    setBtnEnabledChecked(on);
    emit enabledChanged(on);
}

// A real change runs through toggled and so still emits defaultTrimDownloadChanged; setting the
// state already shown emits nothing.
void DigitalPanel::setDefaultTrimDownload(bool on)
{
    if (m_defaultTrim->isChecked() != on)
        m_defaultTrim->setChecked(on);
}

bool DigitalPanel::isDefaultTrimDownload() const
{
    return m_defaultTrim->isChecked();
}

// Emits no enabledChanged here: that signal waits until the business has answered through
// setEnabledSwitch().
void DigitalPanel::onEnabledSwitchChanged(bool enabled)
{
    emit enabledChangeRequested(enabled);
}

void DigitalPanel::setSymbolRateToolTip() {}

void DigitalPanel::resizeEvent(QResizeEvent *event)
{
    // The enum button lays out its label only once it has its size.
    Corvane::refreshChoiceLabelLater(m_filterTypeButton);
    QWidget::resizeEvent(event);
}

// An empty result, or one whose two lists differ in length, is ignored and the previous spectrum
// stays. Stored frequencies and levels can therefore be paired by index.
void DigitalPanel::setSpectrumData(const DigitalModule::DigitalSpectrumResult &result)
{
    if (result.frequencies.isEmpty() || result.levels.isEmpty() || result.frequencies.size() != result.levels.size())
        return;
    m_spectrum = result;
    if (m_viewer)
        m_viewer->setSpectrumData(m_spectrum);
}

// A pair takes two words. A count that is not positive, or that reaches the pairs available, means
// all of them: 10 words hold 5 pairs, so pairs = 3 keeps 6 words, while 0 or 8 keeps all 10. An
// odd last word is dropped.
void DigitalPanel::setIqData(const QVector<short> &words, int pairs, double sampleRate)
{
    const int half = words.size() / 2;
    const int n = pairs > 0 && pairs < half ? pairs : half;
    // Written as a negated comparison so that NaN is rejected along with zero and negative rates.
    if (n < 1 || !(sampleRate > 0)) {
        m_preview.clear();
        m_previewPairs = 0;
        m_previewSampleRate = 0;
        return;
    }
    m_preview = words.size() == 2 * n ? words : words.mid(0, 2 * n);
    m_previewPairs = n;
    m_previewSampleRate = sampleRate;
    if (m_viewer)
        m_viewer->setIqData(m_preview, m_previewPairs, m_previewSampleRate);
}

int DigitalPanel::constellationModulationType() const
{
    return m_constellation->modulationType();
}

void DigitalPanel::onShowWaveFormClicked()
{
    // The viewer is kept after the first successful click, so later clicks reuse it and only
    // refresh its contents.
    if (!m_viewer)
        m_viewer = DigitalSpectrumView::create(this);
    if (!m_viewer) {
        // The user was told why; the button refuses from now on.
        m_showWaveForm->setEnabled(false);
        return;
    }
    if (m_constellation)
        m_viewer->attachConstellationWidget(m_constellation);
    // Data that arrived before the viewer existed was only stored, so it is delivered now.
    if (!m_spectrum.frequencies.isEmpty() && !m_spectrum.levels.isEmpty())
        m_viewer->setSpectrumData(m_spectrum);
    if (!m_preview.isEmpty() && m_previewPairs > 0 && m_previewSampleRate > 0)
        m_viewer->setIqData(m_preview, m_previewPairs, m_previewSampleRate);
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
}

void DigitalPanel::onSaveClicked()
{
    const QString path = Corvane::askIqDataPath(m_save, QStringLiteral("DigitalModulation_"),
                                                QCoreApplication::translate("Analog::DigitalPanel", "Save IQ Data"),
                                                QCoreApplication::translate("Analog::DigitalPanel", "WAV file(*.wav)"));
    // An empty path means no file was chosen, and then no request goes out.
    if (!path.isEmpty())
        emit requestSaveData(path);
}

} // namespace Analog
