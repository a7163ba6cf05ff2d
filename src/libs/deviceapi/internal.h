// Internal C++ interface of the device library, shared with its tests and tools.
#pragma once

#include "dorvik.h"

#if defined(_WIN32)
#  define DORVIK_INTERNAL DORVIK_API
#else
#  define DORVIK_INTERNAL __attribute__((visibility("default")))
#endif
