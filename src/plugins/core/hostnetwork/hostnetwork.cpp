/*
 * Looks up the network library's entry function by name and keeps the result, null included, so a
 * failed load is not tried again.
 */
#include "hostnetwork.h"

#include "../shell/sidelibraryfeature.h"

#include <QCoreApplication>

namespace Core {
namespace Internal {

const HostNetwork *HostNetwork::instance()
{
    // Loaded once, on whichever thread asks first.
    static const HostNetwork *const network = [] {
        using Get = const HostNetwork *(*)();
        // The cast checks nothing: `Get` must match kestravaHostNetwork's real signature.
        const auto get = reinterpret_cast<Get>(Core::resolveSideFunction(
                "libCoreNetwork.so", "kestravaHostNetwork",
                QCoreApplication::translate("Core::HostNetwork", "The minibar and the network adapter list")));
        return get ? get() : nullptr;
    }();
    return network;
}

} // namespace Internal
} // namespace Core
