/*
 * Builds the OFDM settings page and keeps its read-outs in step with the properties behind it.
 * Buttons write into the properties, and a change of the FFT size, guard interval, window length
 * or sample rate leads to updateDerivedValues(), which recomputes every read-out through the
 * widget-free deriveOfdmValues(). The properties must be registered before the panel is built,
 * because they are looked up once in the constructor. One missing at that time leaves its switch
 * unbound or the read-outs unfilled.
 */
#include "ofdmpanel.h"

#include "../playback/modulationpanelform.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <utils/unitformat.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace Analog {

namespace {

QString ofdmText(const char *source)
{
    return QCoreApplication::translate("OfdmPanel", source);
}

// The result may be null, and the panel does not decide how long a property lives, so callers test
// the pointer and keep it in a QPointer.
PropertySystem::IProperty *ofdmPanelProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

double positiveOrZero(double value)
{
    // NaN, infinity, zero and negative numbers all become 0, so the arithmetic that follows sees
    // finite values only.
    return std::isfinite(value) && value > 0 ? value : 0.0;
}

double share(double percent)
{
    // Percent to factor: 25 gives 0.25 and 150 is held at 1. The finite test comes first because
    // clamp() would let a NaN through; infinity therefore counts as 0, not as 100.
    return (std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0) * 0.01;
}

int wholeSamples(double samples)
{
    if (!std::isfinite(samples) || !(samples > 0))
        return 0;
    // Rounds down, so 76.8 gives 76. The cap at the largest 32-bit int comes before the cast,
    // since converting a double beyond the range of int is undefined.
    return int(std::trunc(std::min(samples, 2147483647.0)));
}

LabelButton *addReadOut(QGridLayout *grid, const char *objectName, const QString &caption, int row, int column)
{
    auto *button = new LabelButton(grid->parentWidget());
    Corvane::makeTile(button, objectName, true);
    button->setText(caption);
    // Disabled because a read-out only shows a derived value and takes no click.
    button->setEnabled(false);
    grid->addWidget(button, row, column);
    return button;
}

} // namespace

OfdmDerivedValues deriveOfdmValues(double fftSize, double guardIntervalPercent, double windowLengthPercent,
                                   double sampleRate)
{
    const double fft = positiveOrZero(fftSize);
    const double rate = positiveOrZero(sampleRate);
    const double guard = fft * share(guardIntervalPercent);
    OfdmDerivedValues values;
    values.guardSamples = wholeSamples(guard);
    // Taken from the unrounded guard: an FFT size of 250 with a 1 % guard gives 2.5 samples, shown
    // as 2. A 90 % window of that is 2.25, shown as 2, while the rounded guard would lead to 1.8
    // and show 1.
    values.windowSamples = wholeSamples(guard * share(windowLengthPercent));
    // An FFT size that counts as 0 gives a spacing of 0 instead of a division by zero. A size of
    // 2048 at 30.72 MHz gives 15 kHz.
    values.carrierSpacing = fft > 0 ? rate / fft : 0.0;
    return values;
}

OfdmPanel::OfdmPanel(QWidget *parent) : ModulationPanel(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("OfdmPanel"));
    resize(754, 909);
    setWindowTitle(ofdmText("Form"));

    SwitchButton *enabled = nullptr;
    // The Enabled switch comes back through the last argument; setFormControls() and the
    // enabledChanged connection below depend on it.
    QGridLayout *grid = Corvane::addKindGrid(this, ofdmText("Enabled"), &enabled);

    Corvane::addValueButton(grid, "btnSampleRate", ofdmText("Sample Rate"), "Ofdm_SampleRate", 0, 1);
    m_fftSize = Corvane::addChoiceButton(grid, "btnFFTSize", ofdmText("FFT Size"), "Ofdm_FFTSize", 1, 0, ofdmText("FFT Size"));
    m_modulationType = Corvane::addChoiceButton(grid, "btnModulationType", ofdmText("Modulation Type"),
                                                "Ofdm_ModulationType", 1, 1, ofdmText("Modulation Type"));
    m_carrierSpacing = addReadOut(grid, "btnCarrierSpacing", ofdmText("Carrier Spacing"), 3, 0);
    Corvane::addValueButton(grid, "btnSymbolCount", ofdmText("Symbol Count"), "Ofdm_SymbolCount", 3, 1);
    Corvane::addValueButton(grid, "btnGuardBandCarriers_Left", ofdmText("Guard Band Carriers (Left)"),
                            "Ofdm_GuardBandCarriersLeft", 4, 0);
    Corvane::addValueButton(grid, "btnGuardBandCarriers_Right", ofdmText("Guard Band Carriers (Right)"),
                            "Ofdm_GuardBandCarriersRight", 4, 1);
    Corvane::addValueButton(grid, "btnGuardInterval", ofdmText("Guard Interval (%)"), "Ofdm_GuardInterval", 5, 0);
    m_guardIntervalLength = addReadOut(grid, "btnGuardIntervalLength", ofdmText("Guard Interval Length"), 5, 1);

    auto *nullDC = new SwitchButton(this);
    Corvane::makeTile(nullDC, "btnNullDC", false);
    nullDC->setText(ofdmText("Null DC"));
    grid->addWidget(nullDC, 6, 0);
    bindSwitch(nullDC, "Ofdm_NullDC");
    auto *windowed = new SwitchButton(this);
    Corvane::makeTile(windowed, "btnWindowed", false);
    windowed->setText(ofdmText("Windowed"));
    grid->addWidget(windowed, 6, 1);
    bindSwitch(windowed, "Ofdm_Windowed");

    Corvane::addValueButton(grid, "btnWindowLengthPer", ofdmText("Window Length (%)"), "Ofdm_WindowLength", 7, 0);
    m_windowLength = addReadOut(grid, "btnWindowLength", ofdmText("Window Length"), 7, 1);

    // The expanding row takes up the spare height and so keeps the save button at the bottom of
    // the page.
    grid->addItem(new QSpacerItem(20, 681, QSizePolicy::Minimum, QSizePolicy::Expanding), 8, 0);

    m_record = new QPushButton(ofdmText("Save IQ Data"), this);
    Corvane::makeTile(m_record, "btnRecord", true);
    m_record->setEnabled(false);
    grid->addWidget(m_record, 9, 0);

    m_fftSizeProperty = ofdmPanelProperty("Ofdm_FFTSize");
    m_guardIntervalProperty = ofdmPanelProperty("Ofdm_GuardInterval");
    m_windowLengthProperty = ofdmPanelProperty("Ofdm_WindowLength");
    m_sampleRateProperty = ofdmPanelProperty("Ofdm_SampleRate");
    // Filled once by hand, since valueChanged comes only with the next change and the read-outs
    // would stay blank until then.
    updateDerivedValues();
    for (PropertySystem::IProperty *source :
         {m_fftSizeProperty.data(), m_guardIntervalProperty.data(), m_windowLengthProperty.data(),
          m_sampleRateProperty.data()}) {
        // A missing property is passed over and the others are still connected, though
        // updateDerivedValues() returns early as long as one of the four is null.
        if (source)
            connect(source, &PropertySystem::IProperty::valueChanged, this, &OfdmPanel::updateDerivedValues);
    }

    setFormControls(enabled, m_record);
    connect(enabled, &SwitchButton::statusChanged, this, &Core::Panel::enabledChanged);
    connect(m_record, &QPushButton::clicked, this, &OfdmPanel::onSaveClicked);
}

OfdmPanel::~OfdmPanel() = default;

void OfdmPanel::bindSwitch(SwitchButton *button, const char *propertyName)
{
    PropertySystem::IProperty *property = ofdmPanelProperty(propertyName);
    if (!property)
        return;
    // Copied before either connection exists, so this first value is not written back to the
    // property as an edit.
    button->setStatus(property->value().toBool());
    QPointer<PropertySystem::IProperty> guarded(property);
    // With the button as context object the connection ends when the button goes, so the captured
    // pointer cannot dangle.
    connect(property, &PropertySystem::IProperty::valueChanged, button,
            [button](const QVariant &value) { button->setStatus(value.toBool()); });
    // The property may be destroyed before the button, hence the guarded pointer instead of the
    // plain one.
    connect(button, &SwitchButton::statusChanged, this, [guarded](bool on) {
        if (!guarded)
            return;
        // The value goes in as a number before editingFinished is sent, so whoever reacts to the
        // finished edit finds it in place.
        guarded->setValue(on ? 1 : 0);
        emit guarded->editingFinished();
    });
}

void OfdmPanel::resizeEvent(QResizeEvent *event)
{
    ModulationPanel::resizeEvent(event);
    Corvane::refreshChoiceLabelLater(m_fftSize);
    Corvane::refreshChoiceLabelLater(m_modulationType);
}

void OfdmPanel::updateDerivedValues()
{
    // The pointers turn null when a property is destroyed, so this also covers one that went away
    // after construction; the read-outs then keep their last text.
    if (!m_fftSizeProperty || !m_guardIntervalProperty || !m_windowLengthProperty || !m_sampleRateProperty)
        return;
    // All four values are read afresh, because one slot serves four senders and the window length
    // alone depends on three of them.
    const OfdmDerivedValues v =
        deriveOfdmValues(m_fftSizeProperty->value().toDouble(), m_guardIntervalProperty->value().toDouble(),
                         m_windowLengthProperty->value().toDouble(), m_sampleRateProperty->value().toDouble());
    m_carrierSpacing->setLabelText(Utils::normalizeFrequency(v.carrierSpacing));
    m_guardIntervalLength->setLabelText(ofdmText("%1 samples").arg(v.guardSamples));
    m_windowLength->setLabelText(ofdmText("%1 samples").arg(v.windowSamples));
}

void OfdmPanel::onSaveClicked()
{
    const QString path = Corvane::askIqDataPath(m_record, QStringLiteral("OFDM_"),
                                                QCoreApplication::translate("Analog::OfdmPanel", "Save IQ Data"),
                                                QCoreApplication::translate("Analog::OfdmPanel", "WAV file(*.wav)"));
    // An empty path, as after a cancelled dialog, ends the action without a signal.
    if (!path.isEmpty())
        emit requestSaveData(path);
}

} // namespace Analog
