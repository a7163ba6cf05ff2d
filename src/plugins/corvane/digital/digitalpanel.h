#pragma once

#include "../corvane_global.h"
#include "digitalspectrumresult.h"

#include "../playback/modulationpanel.h"

#include <QVector>

class EnumTextButton;
class LabelButton;
class SwitchButton;
QT_BEGIN_NAMESPACE
class QCheckBox;
class QPushButton;
QT_END_NAMESPACE

namespace PropertySystem {
class IProperty;
}

namespace Analog {

class DigitalSpectrumView;
class StandardConstellationWidget;

// The digital output mode's page: the nine Digital_* settings, the Enabled switch (whose
// changes it only requests; the business answers with setEnabledSwitch), "Default Trim
// Download", Save IQ Data and Show WaveForm. It keeps the latest spectrum and I/Q
// preview so that the waveform viewer shows them whenever it opens.
class CORVANE_EXPORT DigitalPanel : public ModulationPanel
{
    Q_OBJECT

public:
    explicit DigitalPanel(QWidget *parent = nullptr);
    ~DigitalPanel() override;

    // The business's answer to a request: shows it and always emits enabledChanged.
    void setEnabledSwitch(bool on);
    void setDefaultTrimDownload(bool on);
    bool isDefaultTrimDownload() const;
    void setSpectrumData(const DigitalModule::DigitalSpectrumResult &result);
    void setIqData(const QVector<short> &words, int pairs, double sampleRate);

    const DigitalModule::DigitalSpectrumResult &spectrumData() const { return m_spectrum; }
    const QVector<short> &iqPreview() const { return m_preview; }
    int previewPairs() const { return m_previewPairs; }
    double previewSampleRate() const { return m_previewSampleRate; }
    // The constellation's modulation type (follows "Digital_ModulationType").
    int constellationModulationType() const;
    StandardConstellationWidget *constellationWidget() const { return m_constellation; }
    // Null until Show WaveForm is first clicked.
    DigitalSpectrumView *waveformViewer() const { return m_viewer; }

    SwitchButton *enabledSwitch() const { return m_enabled; }
    QCheckBox *defaultTrimCheckBox() const { return m_defaultTrim; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *showWaveFormButton() const { return m_showWaveForm; }

    // The check box's style for the current theme.
    static QString checkBoxStyleSheet();

signals:
    void enabledChangeRequested(bool enabled);
    void defaultTrimDownloadChanged(bool enabled);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void onEnabledSwitchChanged(bool enabled);
    void setSymbolRateToolTip();
    void onSaveClicked();
    void onShowWaveFormClicked();

private:
    LabelButton *addValueButton(const char *objectName, const char *text, const char *property, int row, int column);
    EnumTextButton *addChoiceButton(const char *objectName, const char *text, const char *property, int row,
                                    int column);

    SwitchButton *m_enabled = nullptr;
    EnumTextButton *m_filterTypeButton = nullptr;
    QCheckBox *m_defaultTrim = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_showWaveForm = nullptr;
    StandardConstellationWidget *m_constellation = nullptr;
    DigitalSpectrumView *m_viewer = nullptr;

    DigitalModule::DigitalSpectrumResult m_spectrum;
    QVector<short> m_preview;
    int m_previewPairs = 0;
    double m_previewSampleRate = 0;
};

} // namespace Analog
