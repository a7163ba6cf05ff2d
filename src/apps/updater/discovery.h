// Finding the firmware image of a component in the firmware folder beside
// the program, and the version its file name carries.
#pragma once

#include "console.h"

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

// The program's folder followed by "/data/firmware/".
std::string FirmwareFolder(const std::string &programFolder);

// Names and full paths of the folder's files (no folders), in listing order.
bool ListFolder(const std::string &folder, std::vector<std::string> &names, std::vector<std::string> &paths);

// The dotted version a file name ends with before .img, .bin or .jic (any
// case); false when there is none or a part exceeds 32 bits.
bool VersionOfFileName(const std::string &name, std::vector<uint32_t> &version);

// The version text of a path as it is shown and compared with the device's:
// empty unless the name ends in "_a.b[.c...]" and exactly ".img", ".bin" or ".jic".
std::string ParseFirmwareVersion(const std::string &path);

struct DiscoveryContext
{
    std::string folder;     // the firmware folder
    uint16_t modelCode = 0; // 0: unknown, no file serves it
    bool a1 = false;        // the device identified itself
    Console console;        // for the skip messages
};

// Picks the newest candidate among the files (equal versions: the greater
// lower-cased name), whatever their order.
bool SelectFirmwareFile(const std::vector<std::string> &names, const std::vector<std::string> &paths,
                        std::string &path, const std::string &component, const DiscoveryContext &context);

bool FindFirmwareFiles(const std::string &component, std::string &path, const DiscoveryContext &context);

} // namespace updater
