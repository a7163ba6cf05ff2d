#pragma once

#include "utils_global.h"

#include <QString>

namespace Utils {

// Facts about the instruments that this installation knows.
class UTILS_EXPORT LocalConfigManager
{
public:
    static LocalConfigManager *getInstance();

    // The display name of an instrument model code; an unknown code shows as its number.
    QString resolveDeviceName(quint16 model) const;

private:
    LocalConfigManager() = default;
};

} // namespace Utils
