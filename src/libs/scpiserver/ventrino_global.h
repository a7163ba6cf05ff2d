/*
 * Switches VENTRINO_EXPORT between exporting, when VENTRINO_LIBRARY is defined, and importing.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(VENTRINO_LIBRARY)
#  define VENTRINO_EXPORT Q_DECL_EXPORT
#else
#  define VENTRINO_EXPORT Q_DECL_IMPORT
#endif
