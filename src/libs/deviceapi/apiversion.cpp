// Compiled for each build of the library, the shipped one and the updater's: the
// updater's says an API version of its own.
#include "dorvik.h"

#include <cstdint>
#include <cstdio>

namespace {

#ifdef DORVIK_UPDATER_BUILD
constexpr uint16_t kApiVersion[3] = {2, 1, 41};
#else
constexpr uint16_t kApiVersion[3] = {2, 0, 40};
#endif

} // namespace

extern "C" int device_query_apiversion(char version[16])
{
    std::snprintf(version, 16, "%u.%u.%u", kApiVersion[0], kApiVersion[1], kApiVersion[2]);
    return 0;
}
