/*
 * Switches UTILSGUI_EXPORT between export and import, depending on UTILSGUI_LIBRARY.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(UTILSGUI_LIBRARY)
#  define UTILSGUI_EXPORT Q_DECL_EXPORT
#else
#  define UTILSGUI_EXPORT Q_DECL_IMPORT
#endif
