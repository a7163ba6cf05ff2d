#pragma once

#include "../corvane_global.h"

#include "../playback/modulationpanel.h"

#include <QPointer>

class EnumTextButton;
class LabelButton;
class QPushButton;
class SwitchButton;

namespace PropertySystem {
class IProperty;
}

namespace Analog {

// What the OFDM settings give: carrier spacing in Hz and the guard interval and its
// window in whole samples.
struct OfdmDerivedValues
{
    double carrierSpacing = 0;
    int guardSamples = 0;
    int windowSamples = 0;
};

// From the property values as they stand; unusable values count as 0, percentages
// are held within 0..100. The window is a share of the unrounded guard interval.
CORVANE_EXPORT OfdmDerivedValues deriveOfdmValues(double fftSize, double guardIntervalPercent,
                                                  double windowLengthPercent, double sampleRate);

// The OFDM page: the settings as buttons bound to the Ofdm_* properties, three
// read-outs derived from them, the Enabled switch and Save IQ Data. It knows nothing
// of the business: edits go through the properties, and a chosen file name leaves as
// requestSaveData.
class CORVANE_EXPORT OfdmPanel : public ModulationPanel
{
    Q_OBJECT

public:
    explicit OfdmPanel(QWidget *parent = nullptr);
    ~OfdmPanel() override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void onSaveClicked();
    void updateDerivedValues();

private:
    // The switch and the int property follow each other; a click finishes the edit.
    void bindSwitch(SwitchButton *button, const char *propertyName);

    EnumTextButton *m_fftSize = nullptr;
    EnumTextButton *m_modulationType = nullptr;
    LabelButton *m_carrierSpacing = nullptr;
    LabelButton *m_guardIntervalLength = nullptr;
    LabelButton *m_windowLength = nullptr;
    QPushButton *m_record = nullptr;
    QPointer<PropertySystem::IProperty> m_fftSizeProperty;
    QPointer<PropertySystem::IProperty> m_guardIntervalProperty;
    QPointer<PropertySystem::IProperty> m_windowLengthProperty;
    QPointer<PropertySystem::IProperty> m_sampleRateProperty;
};

} // namespace Analog
