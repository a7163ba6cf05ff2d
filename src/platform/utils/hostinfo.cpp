/*
 * Looks the host tool up on the search path at each call, caching nothing.
 */
#include "hostinfo.h"

#include <QStandardPaths>
#include <QString>

namespace Utils {
namespace HostInfo {

bool isOmxHost()
{
    return !QStandardPaths::findExecutable(QLatin1String(OmxHostTool)).isEmpty();
}

} // namespace HostInfo
} // namespace Utils
