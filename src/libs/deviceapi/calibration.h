// Calibration tables of the device object, the parsers of the calibration
// text files and the sliced transfer of tables to the instrument.
#pragma once

#include "command_record.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

struct device_object;

namespace dorvik {

constexpr size_t kSliceData = 238;
constexpr size_t kFreqCalTableSize = 340;
constexpr size_t kStrategyTableSize = 3128;
constexpr size_t kPort1ListSize = 8;
constexpr uint32_t kAmpCompEntries = 1000;
// Identifier of the default calibration files, used when a unit has none of its own.
constexpr uint64_t kDefaultCalUid = 0xff00aa00;
// Calibration files are read whole; nothing legitimate comes near this.
constexpr size_t kMaxCalFileSize = 64u << 20;

// RF calibration: m keys, a value X and m x f values in hundredths, key-major.
struct RfCalTable
{
    std::vector<int16_t> keys;
    uint32_t x = 0;
    uint32_t count = 0; // f, values per key
    std::vector<int16_t> values;
};

// IQ calibration: f frequencies, m keys and m x f entries of 8 bytes, key-major.
struct IqCalTable
{
    std::vector<double> frequencies;
    std::vector<int16_t> keys;
    std::vector<uint8_t> entries;
};

struct CalibrationTables
{
    std::array<uint8_t, kFreqCalTableSize> freqCal{};
    std::array<uint8_t, kStrategyTableSize> strategy{};
    std::array<uint8_t, kPort1ListSize> port1List{}; // list values of the RF port 1 path
    RfCalTable rf;
    RfCalTable rfPort1;
    IqCalTable iq;
    std::vector<uint8_t> ampComp; // the download table, apart from the channel's
};

// Truncates toward zero into 16 bits, saturating; NaN gives 0.
DORVIK_INTERNAL int16_t SaturateS16(double value);

// Parsers of the file texts. They fill only what the file kind owns and leave
// the tables untouched when they refuse a text (false, with the reason in why):
// a count beyond the table limits, a table too large for 16-bit slice numbers,
// or text that ends or breaks off before everything was read. Numbers beyond
// their type saturate and do not stop the reading.
// RF text of kind 4 fills freqCal, strategy and rf; kind 7 port1List and rfPort1.
DORVIK_INTERNAL bool ParseTxRfText(const char *text, size_t size, uint8_t kind, CalibrationTables &tables,
                                   const char **why = nullptr);
// refClock is set when the text names the reference-clock frequency; one that
// cannot be read gives 10 MHz.
DORVIK_INTERNAL bool ParseTxIqText(const char *text, size_t size, IqCalTable &table, bool *hasRefClock,
                                   double *refClock, const char **why = nullptr);

// Reads the unit's own file, else the default one: 0 own (source 1), -1
// default (source 2), -2 neither (source 3, bytes empty). A file larger than
// kMaxCalFileSize is not read: bytes stay empty and tooLarge is set.
DORVIK_INTERNAL int CalReadFile(uint16_t deviceType, uint64_t uid, uint8_t kind, std::vector<uint8_t> &bytes,
                                uint8_t *source, bool *tooLarge = nullptr);
// 0, 42 with the default file, -29 without a usable file.
DORVIK_INTERNAL int CalParseTxRfFile(device_object *device, uint8_t kind);
// 0, 44 with the default file, -43 without a usable file.
DORVIK_INTERNAL int CalParseTxIqFile(device_object *device);
// Sends one record and waits for the instrument to report ready: 0 or -8.
DORVIK_INTERNAL int CalSendTable(device_object *device, const command_record &record);

// Slice index slice of a table: u16 index at 8, up to 238 bytes at 10.
DORVIK_INTERNAL command_record SliceRecord(uint8_t id, const uint8_t *table, size_t size, size_t slice);
DORVIK_INTERNAL size_t SliceCount(size_t bytes);
// The 10,008-byte amplitude-compensation table from the caller's arrays: 98
// above 1000 entries (the first 1000 are used), else 0.
DORVIK_INTERNAL int BuildAmpCompTable(uint8_t kind, const float *pairs, const float *values, uint32_t count,
                                      std::vector<uint8_t> &table);

// Prints one "[CAL]" line (the line end is added).
DORVIK_INTERNAL void CalLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Where the "[CAL]" lines go; null restores standard output. Not exported: only the
// tests' build of the library offers it (testingseams.h).
void SetCalLog(FILE *stream);
// Replaces the factory default IPv4 address of the calibration opens; null restores it.
// Not exported either.
void SetFactoryAddress(const uint8_t *address);

} // namespace dorvik
