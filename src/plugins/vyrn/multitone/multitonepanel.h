#pragma once

#include "multitonesynthesis.h"
#include "../modulation/generatedwaveformpanel.h"

namespace VYRN {

// The Multitone page: the enabled switch, the tone phase, seed, spacing and count
// buttons and Save IQ Data. It keeps what the business hands it for the tone table and
// the spectrum view, and reports the user's discrete-mode and tone choices.
class VYRN_EXPORT MultitonePanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit MultitonePanel(QWidget *parent = nullptr);

    void setDiscreteKeepToneMode(bool enabled);
    void setCandidateTones(const QVector<MultitoneModule::CandidateToneView> &tones);
    void setResultSummary(const MultitoneModule::MultitoneSummary &summary);
    void setSpectrum(const MultitoneModule::MultitoneSpectrum &spectrum);

    bool discreteKeepToneMode() const { return m_discrete; }
    QVector<MultitoneModule::CandidateToneView> candidateTones() const { return m_tones; }
    MultitoneModule::MultitoneSummary resultSummary() const { return m_summary; }
    MultitoneModule::MultitoneSpectrum spectrum() const { return m_spectrum; }

signals:
    void discreteKeepToneModeChanged(bool enabled);
    void enabledToneIndicesChanged(const QStringList &enabledToneIndices);

private:
    bool m_discrete = false;
    QVector<MultitoneModule::CandidateToneView> m_tones;
    MultitoneModule::MultitoneSummary m_summary;
    MultitoneModule::MultitoneSpectrum m_spectrum;
};

} // namespace VYRN
