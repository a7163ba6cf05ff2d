/*
 * Marks the library's symbols for export while it builds, else for import.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(CORE_LIBRARY)
#  define CORE_EXPORT Q_DECL_EXPORT
#else
#  define CORE_EXPORT Q_DECL_IMPORT
#endif
