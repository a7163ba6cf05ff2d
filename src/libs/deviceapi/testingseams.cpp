#include "testingseams.h"

#include "bus_eth.h"
#include "calibration.h"
#include "modulepath.h"
#include "waits.h"

namespace dorvik {
namespace {

#ifdef DORVIK_SHIPPED_FOLDER
// This build lies beside the test programs but stands in for the shipped library: what
// lies beside that one (the limits files, the algorithm library) is its own.
const std::filesystem::path &ShippedFolder()
{
    static const std::filesystem::path folder = std::filesystem::u8path(DORVIK_SHIPPED_FOLDER);
    return folder;
}

struct StandIn
{
    StandIn() { SetLibraryFolder(ShippedFolder()); }
} g_standIn;
#else
const std::filesystem::path &ShippedFolder()
{
    static const std::filesystem::path none;
    return none;
}
#endif

} // namespace

void SetEthTimeoutFloorForTesting(int32_t ms)
{
    SetEthTimeoutFloor(ms);
}

void SetWaitClockForTesting(WaitClock *clock)
{
    SetWaitClock(clock);
}

void SetLibraryFolderForTesting(const std::filesystem::path &folder)
{
    SetLibraryFolder(folder.empty() ? ShippedFolder() : folder);
}

void SetCalLogForTesting(FILE *stream)
{
    SetCalLog(stream);
}

void SetFactoryAddressForTesting(const uint8_t *address)
{
    SetFactoryAddress(address);
}

} // namespace dorvik
