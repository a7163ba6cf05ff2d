#pragma once

#include "../generatedwaveformpanel.h"

#include <QPointer>

namespace VYRN {

// The pulse page: width, period and the duty cycle they make, which the page also
// edits by changing the width.
class VYRN_EXPORT PulsePanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit PulsePanel(QWidget *parent = nullptr);

    LabelButton *dutyCycleButton() const { return m_dutyCycle; }

public slots:
    // Shows width / period in percent on the duty button.
    void calculateDutyCycle();
    // Opens the keypad for the duty cycle; an entry sets the width for the period shown
    // when it opened.
    void onDutyCycleClicked();

    // The width that gives duty percent of period, applied as a user edit of the width,
    // so the generator plays what the properties show.
    static void applyDutyCycle(PropertySystem::IProperty *width, double duty, double period);

private:

    LabelButton *m_dutyCycle = nullptr;
    QPointer<PropertySystem::IProperty> m_width;
    QPointer<PropertySystem::IProperty> m_period;
    QPointer<PropertySystem::IProperty> m_duty;
};

} // namespace VYRN
