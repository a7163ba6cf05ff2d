/*
 * Exports symbols when BRISAL_LIBRARY is defined and imports them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(BRISAL_LIBRARY)
#  define BRISAL_EXPORT Q_DECL_EXPORT
#else
#  define BRISAL_EXPORT Q_DECL_IMPORT
#endif
