/*
 * Hands the parent to the generator base, which does the work.
 */
#include "ammodulator.h"

namespace VYRN {

AmModulator::AmModulator(QObject *parent)
    : GeneratedWaveformModulator<AmKind>(parent)
{
}

} // namespace VYRN
