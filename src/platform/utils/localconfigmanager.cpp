/*
 * Maps model codes to display names through one shared object without state.
 */
#include "localconfigmanager.h"

namespace Utils {

LocalConfigManager *LocalConfigManager::getInstance()
{
    static LocalConfigManager manager;
    return &manager;
}

// 122 gives "T52-R0"; 124 matches no case and gives "124".
QString LocalConfigManager::resolveDeviceName(quint16 model) const
{
    switch (model) {
    case 122:
        return QStringLiteral("T52-R0");
    case 123:
        return QStringLiteral("T52-R1");
    case 132:
        return QStringLiteral("K37-R1");
    default:
        return QString::number(model);
    }
}

} // namespace Utils
