#include "abus.h"

#include <memory>

namespace dorvik {

// The USB bus is not built in yet: USB interfaces fail to open.
std::unique_ptr<abus> MakeUsbBus(int32_t)
{
    return nullptr;
}

} // namespace dorvik
