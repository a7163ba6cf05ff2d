#include "fmmodulator.h"

namespace VYRN {
namespace FmModule {

FmModulator::FmModulator(QObject *parent)
    : GeneratedWaveformModulator<FmKind>(parent)
{
}

} // namespace FmModule
} // namespace VYRN
