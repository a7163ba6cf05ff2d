/*
 * Sets CONTROLS_EXPORT to export while CONTROLS_LIBRARY is defined, otherwise to import.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(CONTROLS_LIBRARY)
#  define CONTROLS_EXPORT Q_DECL_EXPORT
#else
#  define CONTROLS_EXPORT Q_DECL_IMPORT
#endif
