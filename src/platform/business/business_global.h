/*
 * Exports the marked symbols while BUSINESS_LIBRARY is defined and imports them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(BUSINESS_LIBRARY)
#  define BUSINESS_EXPORT Q_DECL_EXPORT
#else
#  define BUSINESS_EXPORT Q_DECL_IMPORT
#endif
