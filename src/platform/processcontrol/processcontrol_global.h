/*
 * Exports the marked symbols when PROCESSCONTROL_LIBRARY is defined, otherwise imports them.
 */
#pragma once

#include <QtGlobal>

#if defined(PROCESSCONTROL_LIBRARY)
#define PROCESSCONTROL_EXPORT Q_DECL_EXPORT
#else
#define PROCESSCONTROL_EXPORT Q_DECL_IMPORT
#endif
