/*
 * Adapts the generic waveform modulator to the ramp: it registers the plan as a metatype,
 * completes partial settings before the base class restores them, and wraps the base class's job
 * so that each non-empty waveform is logged.
 */
#include "rampmodulator.h"

#include <QDebug>

namespace VYRN {

RampModulator::RampModulator(QObject *parent)
    : GeneratedWaveformModulator<RampKind>(parent)
{
    // The function-local static makes the registration run once, however many modulators are
    // created.
    static const int planType = qRegisterMetaType<RampGenerationPlan>("VYRN::RampGenerationPlan");
    Q_UNUSED(planType)
}

void RampModulator::restoreSettings(const QJsonObject &settings)
{
    const RampProfile defaults;
    QJsonObject complete{{QStringLiteral("Span"), defaults.Span},
                         {QStringLiteral("SweepTime"), defaults.SweepTime},
                         {QStringLiteral("Period"), defaults.Period}};
    // Saved members overwrite the defaults of the same key, and keys unknown here pass through to
    // the base class.
    for (auto member = settings.constBegin(); member != settings.constEnd(); ++member)
        complete.insert(member.key(), member.value());
    GeneratedWaveformModulator<RampKind>::restoreSettings(complete);
}

GeneratedWaveformGenerator::Job RampModulator::makeJob() const
{
    const Job job = GeneratedWaveformModulator<RampKind>::makeJob();
    // Plan and span are captured by value, so the log describes the state when the job was made,
    // even if the settings change before it runs.
    const RampGenerationPlan plan = kindPlan();
    const double span = RampKind::clamped(live()).Span;
    return [job, plan, span](const GeneratedPlayback::WaveformGenerationPlan &shared) {
        GeneratedWaveform waveform = job(shared);
        if (waveform.payload.wordCount() > 0) {
            // The durations are recomputed from whole samples: 25000 points at 25 MHz log as 0.001
            // s.
            const double rate = plan.sampleRate;
            qWarning().nospace().noquote()
                    << "[VYRN Ramp] generated waveform: span=" << span << "Hz sweepSec=" << double(plan.activePoints) / rate
                    << " periodSec=" << double(plan.totalPoints) / rate << " activePoints=" << plan.activePoints
                    << " totalPoints=" << plan.totalPoints << " sampleRate=" << rate;
        }
        return waveform;
    };
}

} // namespace VYRN
