#include "hostnetwork.h"

#include <utils/sidelibrary.h>

namespace Core {
namespace Internal {

const HostNetwork *HostNetwork::instance()
{
    // Loaded once, on whichever thread asks first.
    static const HostNetwork *const network = [] {
        using Get = const HostNetwork *(*)();
        const auto get = reinterpret_cast<Get>(Utils::resolveInSideLibrary("libCoreNetwork.so", "kestravaHostNetwork"));
        return get ? get() : nullptr;
    }();
    return network;
}

} // namespace Internal
} // namespace Core
