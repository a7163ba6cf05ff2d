/*
 * Names the calibration and limit files under the library's folder, clamps values to the limits in
 * a device type's INI file, and packs version texts into integers. The clamping functions share
 * ClampTo, which asks IniGetValue for "min" and then "max". IniGetValue opens and scans the file
 * on each call, so nothing is cached and a changed file counts from the next call.
 */
#include "inilimits.h"

#include "modulepath.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace dorvik {
namespace {

const char *Suffix(uint8_t kind)
{
    switch (kind) {
    case kRxCalRf: return "_rxcal_rf.txt";
    case kRxCalIq: return "_rxcal_iq.txt";
    case kTxCalIf: return "_txcal_if.txt";
    case kTxCalRf: return "_txcal_rf.txt";
    case kTxCalIq: return "_txcal_iq.txt";
    case kLimitsIni: return ".ini";
    case kTxCalRfMp: return "_txcal_rf_mp.txt";
    // Any kind not listed above gets this suffix as well.
    default: return "_rxcal_if.txt";
    }
}

void TrimSpaces(char *text)
{
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    size_t start = 0;
    while (text[start] == ' ')
        ++start;
    // The extra byte moves the terminator along. Text of spaces alone is already empty after the
    // first loop.
    std::memmove(text, text + start, length - start + 1);
}

// A bound of the file as a T: a finite one past T's range stands at T's end,
// since converting a number T cannot hold is undefined.
template <typename T>
T Bound(const char *text)
{
    const double bound = std::strtod(text, nullptr);
    // T is double or float here, so infinity and NaN convert as they are. A NaN bound fails both
    // comparisons in ClampTo and limits nothing.
    if (!std::isfinite(bound))
        return T(bound);
    return T(std::clamp(bound, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
}

// A missing key leaves that side unbounded.
template <typename T>
int ClampTo(uint16_t deviceType, const char *section, T *value)
{
    char text[64];
    int status = 0;
    if (IniGetValue(deviceType, section, "min", text) == kIniFound) {
        const T min = Bound<T>(text);
        if (*value < min) {
            *value = min;
            status = DORVIK_PARAM_OUT_OF_RANGE;
        }
    }
    // Skipped once the minimum has applied: with min 5 and max 10, a value of 1 becomes 5 and the
    // call reports out of range. If the file cannot be opened, the value stays and the result is
    // 0.
    if (status == 0 && IniGetValue(deviceType, section, "max", text) == kIniFound) {
        const T max = Bound<T>(text);
        if (*value > max) {
            *value = max;
            status = DORVIK_PARAM_OUT_OF_RANGE;
        }
    }
    return status;
}

// Parses "<prefix>-<a>.<b>.<c>" from a text field that may fill its array.
bool ParseVersion(const char (&field)[DEVICE_INFO_TEXT_SIZE], const char *prefix, unsigned parts[3])
{
    char text[DEVICE_INFO_TEXT_SIZE + 1] = {};
    std::memcpy(text, field, DEVICE_INFO_TEXT_SIZE);
    char found[8] = {};
    // The width 7 leaves room for the terminator in found. A failed match may still have changed
    // some parts, so callers use them only on true.
    return std::sscanf(text, "%7[^-]-%u.%u.%u", found, &parts[0], &parts[1], &parts[2]) == 4
           && std::strcmp(found, prefix) == 0;
}

// 2.1.33 packs to 0x020121; the second and third numbers keep just their low 8 bits.
uint32_t PackFull(const unsigned p[3]) { return p[0] << 16 | (p[1] & 0xFF) << 8 | (p[2] & 0xFF); }
// Leaves out the first number, so the result fits 16 bits: 3.1.2 gives 0x0102.
uint32_t PackMinor(const unsigned p[3]) { return (p[1] & 0xFF) << 8 | (p[2] & 0xFF); }

} // namespace

// Type 7 with uid 0x1A and kRxCalRf gives "007_1a_rxcal_rf.txt"; uid 0 drops the middle part, as
// for the limits file.
std::filesystem::path CalFilePath(uint16_t deviceType, uint64_t uid, uint8_t kind)
{
    char name[64];
    if (uid != 0)
        std::snprintf(name, sizeof name, "%03u_%" PRIx64 "%s", unsigned(deviceType), uid, Suffix(kind));
    else
        std::snprintf(name, sizeof name, "%03u%s", unsigned(deviceType), Suffix(kind));
    return LibraryFolder() / "CalFile" / std::filesystem::u8path(name);
}

int IniGetValue(uint16_t deviceType, const char *section, const char *key, char value[64])
{
    // The deleter closes the file on every return below.
    const std::unique_ptr<FILE, int (*)(FILE *)> file(
        std::fopen(CalFilePath(deviceType, 0, kLimitsIni).c_str(), "r"), &std::fclose);
    if (!file)
        return kIniNotOpened;
    const std::string header = std::string("[") + section + "]";
    bool inSection = false;
    char line[256];
    while (std::fgets(line, sizeof line, file.get())) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0' || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // The whole line must equal the header, so a trailing space makes it a different
            // section.
            inSection = header == line;
            continue;
        }
        if (!inSection)
            continue;
        char name[128], text[128];
        // "min = 5" splits into "min " and " 5", trimmed below. A key with nothing after the
        // equals sign is passed over.
        if (std::sscanf(line, "%127[^=]=%127[^\n]", name, text) != 2)
            continue;
        TrimSpaces(name);
        TrimSpaces(text);
        if (std::strcmp(name, key) == 0) {
            // Cut to 63 characters so that the terminator fits the caller's 64 bytes. The first
            // matching key wins; later duplicates are not read.
            const size_t length = std::min<size_t>(std::strlen(text), 63);
            std::memcpy(value, text, length);
            value[length] = '\0';
            return kIniFound;
        }
    }
    return kIniNotFound;
}

int ClampToIniLimits(uint16_t deviceType, const char *section, double *value)
{
    return ClampTo(deviceType, section, value);
}

int ClampDwellToIniLimits(uint16_t deviceType, float *value)
{
    return ClampTo(deviceType, "TX_DWELLTIME", value);
}

// A field whose text does not parse stays 0 from the reset.
void PackDeviceVersions(const device_info *info, VersionRecord *out)
{
    *out = {};
    out->device_type = info->device_type;
    out->uid = info->uid;
    out->uid2 = info->uid2;
    unsigned p[3];
    if (ParseVersion(info->hw_version, "hw", p))
        out->hardware = PackMinor(p);
    if (ParseVersion(info->mcu_version, "mcu", p))
        out->mcu = PackFull(p);
    if (ParseVersion(info->fpga_version, "fpga", p))
        out->fpga = PackFull(p);
    if (ParseVersion(info->bus_version, "bus", p))
        out->bus = PackFull(p);
    if (ParseVersion(info->eio_version, "eio", p))
        out->eio = uint16_t(PackMinor(p));
    char link[DEVICE_INFO_LINK_SIZE + 1] = {};
    std::memcpy(link, info->link, DEVICE_INFO_LINK_SIZE);
    unsigned speed = 0;
    int consumed = -1;
    // %n is not counted in the result. It sets consumed only when the text matched through "MB/s",
    // and comparing it with the length rejects anything that follows.
    if (std::sscanf(link, "%*[^-]-%uMB/s%n", &speed, &consumed) == 1 && consumed == int(std::strlen(link)))
        out->link_speed = speed;
}

} // namespace dorvik
