#pragma once

#include <QtCore/qglobal.h>

#if defined(EXTENSIONSYSTEM_LIBRARY)
#  define EXTENSIONSYSTEM_EXPORT Q_DECL_EXPORT
#else
#  define EXTENSIONSYSTEM_EXPORT Q_DECL_IMPORT
#endif

// Every plugin of the application declares this interface id.
#define KESTRAVA_PLUGIN_IID "org.quorvel.kestrava"
