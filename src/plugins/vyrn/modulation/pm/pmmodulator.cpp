#include "pmmodulator.h"

namespace VYRN {
namespace PmModule {

PmModulator::PmModulator(QObject *parent)
    : GeneratedWaveformModulator<PmKind>(parent)
{
}

} // namespace PmModule
} // namespace VYRN
