#include "testingseams.h"

#include "bus_eth.h"
#include "calibration.h"
#include "command_record.h"
#include "modulepath.h"
#include "waits.h"

namespace dorvik {
namespace {

#ifdef DORVIK_STANDS_IN_FOR_SHIPPED
// This build lies beside the test programs (the build's tests/) but stands in for the
// shipped library (in bin/ beside tests/): what lies beside that one (the limits files,
// the algorithm library) is its own. Found from this file, so that no folder is compiled in.
const std::filesystem::path &ShippedFolder()
{
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path own = std::filesystem::weakly_canonical(LibraryFolder(), error);
        return (error ? LibraryFolder() : own).parent_path() / "bin";
    }();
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

void SetCommandWatchForTesting(void (*watch)(uint8_t record))
{
    SetCommandWatch(watch);
}

} // namespace dorvik
