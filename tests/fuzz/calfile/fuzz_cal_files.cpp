// Calibration files come from outside the library: whatever their counts say,
// the parsers must stay inside their tables and leave them whole. The limits
// file is read where the library reads it, in a CalFile folder of this run's own.
#include "../common/devicefuzzing.h"

#include <deviceapi/calibration.h>
#include <deviceapi/inilimits.h>
#include <deviceapi/modulepath.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// The first input byte, modulo 4, picks the reader and the rest is the file's text: 0 and 1 go to
// the RF parser, once for each table kind, 2 to the IQ parser and 3 to the limits readers. The
// parsers take the text from memory, and their tables are checked only when they report success.
// The limits readers take a model number instead of a buffer, so the text is first written to
// disk. A broken rule aborts, which ends the run as a crash.
constexpr uint16_t kLimitsModel = 122;

const std::filesystem::path &limitsFolder()
{
    // Set up on the first call only; the reference stays valid because runFolder never destroys
    // its path.
    static const std::filesystem::path &folder = [] () -> const std::filesystem::path & {
        const std::filesystem::path &path = FuzzSupport::runFolder("fuzz_cal_files");
        std::filesystem::create_directories(path / "CalFile");
        dorvik::SetLibraryFolderForTesting(path);
        return path;
    }();
    return folder;
}

void checkLimits(const char *text, size_t length)
{
    // Must come before CalFilePath, since the first call points the library at this run's folder.
    limitsFolder();
    {
        // Opening with "wb" truncates, so nothing of an earlier, longer input is left behind the
        // new text.
        std::FILE *file = std::fopen(dorvik::CalFilePath(kLimitsModel, 0, dorvik::kLimitsIni).c_str(), "wb");
        if (!file)
            std::abort();
        std::fwrite(text, 1, length, file);
        std::fclose(file);
    }
    const double probes[] = {-std::numeric_limits<double>::max(), -1, 0, 1e9, std::numeric_limits<double>::max()};
    for (const char *section : {"TX_FREQ_FIXED", "TX_LEVEL_FIXED", "TX_FREQ_STEP", "TX_LEVEL_STEP"}) {
        char value[64];
        // A found value must end inside the 64-byte buffer: at most 63 characters and the
        // terminator.
        if (dorvik::IniGetValue(kLimitsModel, section, "min", value) == dorvik::kIniFound && std::strlen(value) > 63)
            std::abort();
        for (double probe : probes) {
            double clamped = probe;
            const int status = dorvik::ClampToIniLimits(kLimitsModel, section, &clamped);
            // Status 0 must mean an untouched value and any other status a changed one: 1e9
            // returned with 0 must still be 1e9.
            if ((status == 0) != (clamped == probe))
                std::abort();
        }
    }
    for (double probe : probes) {
        // Scaled to fit a float: the largest double becomes 1e30, while converting it directly
        // would be out of range.
        float dwell = float(probe / std::numeric_limits<double>::max() * 1e30);
        dorvik::ClampDwellToIniLimits(kLimitsModel, &dwell);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    dorvik::CalibrationTables tables;
    switch (data[0] % 4) {
    case 0:
    case 1: {
        const uint8_t kind = data[0] % 4 == 0 ? dorvik::kTxCalRf : dorvik::kTxCalRfMp;
        if (dorvik::ParseTxRfText(text, length, kind, tables)) {
            // The kind decides which table the parser filled. Values must match keys times count
            // exactly: 8 keys with a count of 100 need 800 values.
            const dorvik::RfCalTable &rf = kind == dorvik::kTxCalRf ? tables.rf : tables.rfPort1;
            if (rf.keys.size() > 8 || rf.values.size() != rf.keys.size() * rf.count
                || dorvik::SliceCount(rf.values.size() * 2) > 0xFFFF || tables.strategy[0] > 10
                || tables.strategy[1] > 34 || tables.freqCal[0] > 8 || tables.freqCal[18] > 10)
                std::abort();
        }
        break;
    }
    case 2: {
        bool hasRefClock = false;
        double clock = 0;
        if (dorvik::ParseTxIqText(text, length, tables.iq, &hasRefClock, &clock)) {
            const dorvik::IqCalTable &iq = tables.iq;
            // Eight entries belong to each pair of key and frequency, so 3 keys at 2 frequencies
            // need exactly 48.
            if (iq.keys.size() > 107 || iq.frequencies.size() < 2
                || iq.entries.size() != 8 * iq.keys.size() * iq.frequencies.size()
                || dorvik::SliceCount(iq.entries.size()) > 0xFFFF)
                std::abort();
        }
        break;
    }
    default:
        checkLimits(text, length);
        break;
    }
    return 0;
}
