#pragma once

#include "utils_global.h"

#include <QString>

namespace Utils {

namespace FileUtils {

// A relative path resolved against the program's folder, as the configuration lives
// beside the installation ("../configuration/..."); an absolute path stays as it is.
UTILS_EXPORT QString absolutePath(const QString &path);

} // namespace FileUtils

} // namespace Utils
