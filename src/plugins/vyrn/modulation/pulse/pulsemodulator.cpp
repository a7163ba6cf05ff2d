/*
 * Constructs the pulse generator on the shared template and registers its plan type by name, once
 * per process.
 */
#include "pulsemodulator.h"

namespace VYRN {
namespace PulseModule {

PulseModulator::PulseModulator(QObject *parent)
    : GeneratedWaveformModulator<PulseKind>(parent)
{
    static const int planType = qRegisterMetaType<PulseGenerationPlan>("VYRN::PulseModule::PulseGenerationPlan");
    Q_UNUSED(planType)
}

} // namespace PulseModule
} // namespace VYRN
