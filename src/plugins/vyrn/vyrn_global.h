/*
 * Makes VYRN_EXPORT export symbols when VYRN_LIBRARY is defined and import them otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(VYRN_LIBRARY)
#  define VYRN_EXPORT Q_DECL_EXPORT
#else
#  define VYRN_EXPORT Q_DECL_IMPORT
#endif
