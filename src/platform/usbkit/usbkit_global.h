/*
 * On Windows, exports symbols while building the library and imports them elsewhere.
 */
#pragma once

#if defined(_WIN32)
#  if defined(USBKIT_LIBRARY)
#    define USBKIT_EXPORT __declspec(dllexport)
#  else
#    define USBKIT_EXPORT __declspec(dllimport)
#  endif
#else
#  define USBKIT_EXPORT __attribute__((visibility("default")))
#endif
