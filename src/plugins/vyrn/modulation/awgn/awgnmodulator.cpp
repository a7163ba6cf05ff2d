#include "awgnmodulator.h"

namespace VYRN {
namespace AwgnModule {

AwgnModulator::AwgnModulator(QObject *parent)
    : GeneratedWaveformModulator<AwgnKind>(parent)
{
}

} // namespace AwgnModule
} // namespace VYRN
