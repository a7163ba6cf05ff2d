#include "multitonepanel.h"

#include <QtGlobal>

namespace VYRN {
namespace {

const GeneratedPanelForm &multitoneForm()
{
    using Button = GeneratedPanelForm::Button;
    static const GeneratedPanelForm form{
            "MultitonePanel",
            "Multitone_",
            "btnRecord",
            QSize(846, 640),
            {{"btnTonePhase", Button::Choice, QT_TRANSLATE_NOOP("MultitonePanel", "Tone Phase"),
              "Multitone_TonePhase", 0, 1},
             {"btnSeed", Button::Value, QT_TRANSLATE_NOOP("MultitonePanel", "Phase Random Seed"), "Multitone_Seed", 1,
              0},
             {"btnFreqSpacing", Button::Value, QT_TRANSLATE_NOOP("MultitonePanel", "Freq Spacing"),
              "Multitone_FreqSpacing", 1, 1},
             {"btnCount", Button::Value, QT_TRANSLATE_NOOP("MultitonePanel", "Tone Count"), "Multitone_Count", 2, 0}},
            /*spacerRow*/ 4,
            /*spacerHeight*/ 378,
            /*saveRow*/ 5};
    return form;
}

} // namespace

MultitonePanel::MultitonePanel(QWidget *parent)
    : GeneratedWaveformPanel(multitoneForm(), parent)
{
}

void MultitonePanel::setDiscreteKeepToneMode(bool enabled)
{
    m_discrete = enabled;
}

void MultitonePanel::setCandidateTones(const QVector<MultitoneModule::CandidateToneView> &tones)
{
    m_tones = tones;
}

void MultitonePanel::setResultSummary(const MultitoneModule::MultitoneSummary &summary)
{
    m_summary = summary;
}

void MultitonePanel::setSpectrum(const MultitoneModule::MultitoneSpectrum &spectrum)
{
    m_spectrum = spectrum;
}

} // namespace VYRN
