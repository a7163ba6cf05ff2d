/*
 * Shows the duty cycle as a value derived from the width and period properties, and turns a duty
 * entry back into a width. A click opens a keypad whose limits and fitting are the width's own,
 * converted to percent. The entry goes through applyDutyCycle into the width property, whose
 * change signal brings control back to calculateDutyCycle to refresh the button.
 */
#include "pulsepanel.h"

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <controls/baseunitadapter.h>
#include <controls/labelbutton.h>
#include <controls/touchnumkeyboard.h>

#include <QCoreApplication>
#include <QGridLayout>

#include <utility>

namespace VYRN {
namespace {

PropertySystem::IProperty *propertyNamed(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

PulsePanel::PulsePanel(QWidget *parent)
    : GeneratedWaveformPanel(
              {"PulsePanel", "Pulse_", "btnRecord", QSize(791, 566),
               {{"btnWidth", Button::Value, QT_TRANSLATE_NOOP("PulsePanel", "Width"), "Pulse_Width", 0, 1},
                {"btnPeriod", Button::Value, QT_TRANSLATE_NOOP("PulsePanel", "Period"), "Pulse_Period", 1, 0}},
               /*spacerRow*/ 4, /*spacerHeight*/ 0, /*saveRow*/ 5},
              parent)
    , m_width(propertyNamed("Pulse_Width"))
    , m_period(propertyNamed("Pulse_Period"))
    , m_duty(propertyNamed("Pulse_DutyCycle"))
{
    m_dutyCycle = new LabelButton(this);
    m_dutyCycle->setObjectName(QStringLiteral("btnDutyCycle"));
    m_dutyCycle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_dutyCycle->setCheckable(true);
    m_dutyCycle->setText(QCoreApplication::translate("PulsePanel", "Duty Cycle(%)"));
    // Without the grid the button is still a child of the panel, but no layout places it.
    if (auto *grid = findChild<QGridLayout *>(QStringLiteral("gridLayout")))
        grid->addWidget(m_dutyCycle, 1, 1);
    connect(m_dutyCycle, &QAbstractButton::clicked, this, &PulsePanel::onDutyCycleClicked);

    // The business keeps "Pulse_DutyCycle" at width / period; the page shows it.
    for (PropertySystem::IProperty *shown : {m_width.data(), m_period.data(), m_duty.data()}) {
        if (shown)
            connect(shown, &PropertySystem::IProperty::valueChanged, this, &PulsePanel::calculateDutyCycle);
    }
    // The properties may already hold values, and no change signal has reached this panel yet.
    calculateDutyCycle();
}

// Reads only width and period, whichever property changed: 0.001 over 0.002 shows 50.00, and a
// period of 0 shows 0.00.
void PulsePanel::calculateDutyCycle()
{
    if (!m_width || !m_period)
        return;
    const double period = m_period->value().toDouble();
    const double duty = period > 0 ? m_width->value().toDouble() / period * 100 : 0;
    m_dutyCycle->setLabelText(QString::number(duty, 'f', 2));
}

// The property must not be null. A duty of 25 with a period of 0.002 gives a width of 0.0005.
void PulsePanel::applyDutyCycle(PropertySystem::IProperty *widthProperty, double duty, double period)
{
    const double width = duty / 100 * period;
    // Adding 1 keeps the comparison usable near 0 and makes the tolerance roughly 1e-12 in
    // absolute terms; a width that close is neither written nor announced.
    if (qFuzzyCompare(1 + width, 1 + widthProperty->value().toDouble()))
        return;
    // The value goes in first, so handlers of editingFinished already read the new width.
    widthProperty->setValue(width);
    emit widthProperty->editingFinished();
}

void PulsePanel::onDutyCycleClicked()
{
    if (!m_width || !m_period)
        return;
    const double period = m_period->value().toDouble();
    PropertyBindingHelper::NumericKeyboardConfig config;
    config.title = m_dutyCycle->text();
    config.value = period > 0 ? m_width->value().toDouble() / period * 100 : 0;
    config.decimals = 2;
    // The duty is the width over the period: it keeps to what the width may be.
    const PropertySystem::PropertyMetadata *width = m_width->metadata();
    // With no metadata or no minimum entry the lower limit falls to 0 percent.
    const double narrowest = width ? width->entryMinimum().valueOr(0) : 0;
    config.minimum = period > 0 ? narrowest / period * 100 : 0;
    config.maximum = 100;
    if (width && width->entryFit() && period > 0) {
        // The width's fit works on times, so the duty is converted to a width, fitted and
        // converted back. A NaN from the fit stays NaN through the arithmetic. Fit and period are
        // captured by value because the function outlives this call.
        config.entryFit = [fit = width->entryFit(), period](double duty) {
            return fit(duty / 100 * period) / period * 100;
        };
    }
    Controls::TouchNumKeyboard *keypad = PropertyBindingHelper::prepareNumericKeyBoard(m_dutyCycle, config);
    if (!keypad)
        return;
    if (auto *adapter = qobject_cast<Controls::BaseUnitAdapter *>(keypad->receiver())) {
        m_dutyCycle->setChecked(true);
        // finished comes on accepting and on cancelling alike, so the button is unchecked either
        // way.
        connect(keypad, &QDialog::finished, m_dutyCycle, [button = m_dutyCycle] { button->setChecked(false); });
        // The period as it was when the keypad opened.
        connect(adapter, &Controls::BaseUnitAdapter::editingFinished, this, [this, period](double duty) {
            // The property can be destroyed while the keypad is open.
            if (m_width)
                applyDutyCycle(m_width, duty, period);
        });
    }
    // open() returns at once, so the connections have to be in place before it.
    keypad->open();
}

} // namespace VYRN
