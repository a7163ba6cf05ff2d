// Seams for the tests, in the tests' build of the library only: the shipped library
// exports none of them. A test program that includes this runs against that build
// (target DeviceLibraryTestBuild), which stands in for the shipped one in its process.
#pragma once

#include "internal.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace dorvik {

class WaitClock;

// Tests run their set-up with a generous time-out and the call under test with its own
// short one: while a floor is set, every Ethernet bus waits at least that long for a
// reply. 0 removes it.
DORVIK_INTERNAL void SetEthTimeoutFloorForTesting(int32_t ms);
// Replaces the clock of every sleep and deadline; null restores the real one.
DORVIK_INTERNAL void SetWaitClockForTesting(WaitClock *clock);
// Replaces the folder of the limits files and the algorithm library; an empty path
// restores the folder of the shipped library.
DORVIK_INTERNAL void SetLibraryFolderForTesting(const std::filesystem::path &folder);
// Where the "[CAL]" lines go; null restores standard output.
DORVIK_INTERNAL void SetCalLogForTesting(FILE *stream);
// Replaces the factory default IPv4 address of the calibration opens; null restores it.
DORVIK_INTERNAL void SetFactoryAddressForTesting(const uint8_t *address);
// Called with the identifier of every command record, on the thread that sends it, before
// it goes (whether the link still carries it or not); null removes it.
DORVIK_INTERNAL void SetCommandWatchForTesting(void (*watch)(uint8_t record));

} // namespace dorvik
