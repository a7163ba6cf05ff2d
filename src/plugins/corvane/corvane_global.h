/*
 * Makes CORVANE_EXPORT export when CORVANE_LIBRARY is defined, otherwise import.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(CORVANE_LIBRARY)
#  define CORVANE_EXPORT Q_DECL_EXPORT
#else
#  define CORVANE_EXPORT Q_DECL_IMPORT
#endif
