#include "calibration.h"
#include "device.h"
#include "inilimits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

namespace dorvik {
namespace {

constexpr size_t kMaxFieldChars = 2999;
constexpr size_t kMaxSlices = std::numeric_limits<uint16_t>::max();
constexpr uint16_t kMaxFreqPoints = 8;
constexpr uint16_t kMaxFreqPairs = 10;
constexpr uint16_t kMaxListValues = 10;
constexpr uint16_t kMaxSegments = 34;
constexpr uint16_t kMaxRfKeys = 8;
constexpr uint16_t kMaxIqKeys = 107;
constexpr size_t kSegmentOffset = 1456;
constexpr size_t kSegmentSize = 48;
constexpr double kDefaultRefClock = 10000000.0;

// The calibration texts are read as one stream whose failure is sticky: once a
// step fails, every later one fails and leaves its value 0.
class CalText
{
public:
    CalText(const char *text, size_t size) : text_(text, size) {}

    bool failed() const { return failed_; }

    // Characters up to, not including, c; fails when there is none.
    std::string_view to(char c)
    {
        if (failed_)
            return {};
        const size_t limit = std::min(text_.size(), pos_ + kMaxFieldChars);
        size_t end = pos_;
        while (end < limit && text_[end] != c)
            ++end;
        const std::string_view read = text_.substr(pos_, end - pos_);
        pos_ = end;
        failed_ = read.empty();
        return read;
    }

    // Up to and including the next line feed.
    void line()
    {
        if (failed_ || (failed_ = pos_ >= text_.size()))
            return;
        const size_t feed = text_.find('\n', pos_);
        pos_ = feed == std::string_view::npos ? text_.size() : feed + 1;
    }

    char character()
    {
        skipSpace();
        if (failed_ || (failed_ = pos_ >= text_.size()))
            return 0;
        return text_[pos_++];
    }

    template <typename T>
    T number()
    {
        skipSpace();
        T value{};
        if (failed_)
            return value;
        const char *begin = text_.data() + pos_;
        const char *end = text_.data() + text_.size();
        if constexpr (std::is_unsigned_v<T>) {
            if (begin != end && *begin == '+')
                ++begin;
        }
        std::from_chars_result result{};
        if constexpr (std::is_floating_point_v<T>)
            result = std::from_chars(begin, end, value, std::chars_format::general);
        else
            result = std::from_chars(begin, end, value);
        if (result.ec != std::errc()) {
            failed_ = true;
            return T{};
        }
        pos_ = size_t(result.ptr - text_.data());
        return value;
    }

private:
    void skipSpace()
    {
        while (!failed_ && pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    std::string_view text_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Values per key bounded so that the table goes out in 16-bit slice numbers.
bool FitsSlices(uint32_t keys, uint32_t perKey, size_t entryBytes)
{
    const uint64_t bytes = uint64_t(std::max<uint32_t>(keys, 1)) * perKey * entryBytes;
    return bytes <= kMaxSlices * kSliceData;
}

void StoreFreqCalDefaults(std::array<uint8_t, kFreqCalTableSize> &table)
{
    table = {};
    table[0] = 1;
    StoreLe<int16_t>(&table[2], 3000);
    table[18] = 2;
    StoreLe<int16_t>(&table[20], 1626);
    StoreLe<int16_t>(&table[22], 1626);
}

// The version block of an RF file, points x 100 and pairs x 1000.
bool ReadFreqCal(CalText &in, std::array<uint8_t, kFreqCalTableSize> &table)
{
    table = {};
    in.to('#');
    in.to('\t');
    const uint16_t points = in.number<uint16_t>();
    in.to('#');
    in.to('\t');
    const uint16_t pairs = in.number<uint16_t>();
    if (points > kMaxFreqPoints || pairs > kMaxFreqPairs)
        return false;
    table[0] = uint8_t(points);
    table[18] = uint8_t(pairs);
    for (size_t g = 0; g < points; ++g) {
        StoreLe(&table[2 + 2 * g], SaturateS16(in.number<double>() * 100.0));
        for (size_t h = 0; h < pairs; ++h) {
            const size_t cell = 2 * (g * kMaxFreqPairs + h);
            StoreLe(&table[20 + cell], SaturateS16(in.number<double>() * 1000.0));
            StoreLe(&table[180 + cell], SaturateS16(in.number<double>() * 1000.0));
        }
    }
    return true;
}

// Five characters such as 0.0.4; the block exists from 0.0.4 on.
bool HasFreqCalBlock(CalText &in)
{
    char version[5];
    for (char &c : version)
        c = in.character();
    return version[0] == '0' && version[2] == '0' && uint8_t(version[4] - '0') >= 4;
}

void SkipHeader(CalText &in)
{
    in.to('\t');
    in.line();
    in.line();
    in.to('\t');
    in.to(' ');
}

} // namespace

int16_t SaturateS16(double value)
{
    if (std::isnan(value))
        return 0;
    return int16_t(std::clamp(std::trunc(value), double(std::numeric_limits<int16_t>::min()),
                              double(std::numeric_limits<int16_t>::max())));
}

bool ParseTxRfText(const char *text, size_t size, uint8_t kind, CalibrationTables &tables)
{
    const bool port1 = kind == kTxCalRfMp;
    CalText in(text, size);
    SkipHeader(in);
    const bool versioned = HasFreqCalBlock(in);

    std::array<uint8_t, kFreqCalTableSize> freqCal{};
    if (port1) {
        // The port 1 path has no frequency calibration of its own.
    } else if (versioned) {
        if (!ReadFreqCal(in, freqCal))
            return false;
    } else {
        StoreFreqCalDefaults(freqCal);
    }

    std::array<uint8_t, kStrategyTableSize> strategy{};
    in.to('*');
    in.to('\t');
    const uint16_t listCount = in.number<uint16_t>();
    in.to('\t');
    const uint16_t segments = in.number<uint16_t>();
    in.to('\t');
    StoreLe<float>(&strategy[12], float(in.number<uint16_t>()));
    in.to('*');
    in.line();
    if (listCount > (port1 ? kPort1ListSize : kMaxListValues) || segments > kMaxSegments)
        return false;
    strategy[0] = uint8_t(listCount);
    strategy[1] = uint8_t(segments);
    for (size_t i = 0; i < listCount; ++i)
        strategy[2 + i] = uint8_t(std::min<uint16_t>(in.number<uint16_t>(), 0xFF));

    in.to('\t');
    const uint16_t keys = in.number<uint16_t>();
    if (keys > kMaxRfKeys)
        return false;
    in.to('#');
    in.line();
    for (size_t i = 0; i < segments; ++i) {
        uint8_t *segment = &strategy[kSegmentOffset + kSegmentSize * i];
        in.number<uint16_t>();
        StoreLe(segment, in.number<int64_t>());
        StoreLe(segment + 8, in.number<int64_t>());
        StoreLe(segment + 24, in.number<int64_t>());
        in.number<uint16_t>();
    }

    RfCalTable rf;
    in.to('*');
    in.to('\t');
    rf.x = in.number<uint32_t>();
    in.to('\t');
    rf.count = in.number<uint32_t>();
    if (!FitsSlices(keys, rf.count, sizeof(int16_t)))
        return false;
    rf.keys.resize(keys);
    rf.values.resize(size_t(keys) * rf.count);
    for (size_t k = 0; k < keys && !in.failed(); ++k) {
        in.to('*');
        in.to('\t');
        rf.keys[k] = in.number<int16_t>();
        in.to('#');
        in.line();
        for (size_t j = 0; j < rf.count && !in.failed(); ++j)
            rf.values[k * rf.count + j] = SaturateS16(double(in.number<float>()) * 100.0);
    }
    if (in.failed())
        return false;

    if (port1) {
        std::copy_n(&strategy[2], kPort1ListSize, tables.port1List.begin());
        tables.rfPort1 = std::move(rf);
    } else {
        tables.freqCal = freqCal;
        tables.strategy = strategy;
        tables.rf = std::move(rf);
    }
    return true;
}

bool ParseTxIqText(const char *text, size_t size, IqCalTable &table, bool *hasRefClock, double *refClock)
{
    CalText in(text, size);
    SkipHeader(in);
    for (int i = 0; i < 5; ++i)
        in.character();
    in.to('*');
    const std::string_view entry = in.to('\t');
    *hasRefClock = entry.substr(0, 11) == "*RefClkFreq";
    if (*hasRefClock) {
        *refClock = in.number<double>();
        if (in.failed())
            *refClock = kDefaultRefClock;
        in.to('\t');
    }

    IqCalTable iq;
    const uint32_t count = in.number<uint32_t>();
    in.to('\t');
    const uint16_t keys = in.number<uint16_t>();
    // The header carries the first frequency and the step to the second.
    if (keys > kMaxIqKeys || count < 2 || !FitsSlices(keys, count, 8))
        return false;
    iq.keys.resize(keys);
    for (int16_t &key : iq.keys) {
        in.to('\t');
        key = in.number<int16_t>();
    }
    in.to('#');
    in.line();
    iq.frequencies.resize(count);
    for (size_t j = 0; j < count && !in.failed(); ++j)
        iq.frequencies[j] = in.number<double>();

    // Per key the rows of A and B (x 1000), then C and D, each stored at its
    // place in the 8-byte entries: C at 0, D at 2, A at 4, B at 6.
    constexpr struct { size_t offset; double scale; } kRows[] = {{4, 1000.0}, {6, 1000.0}, {0, 1.0}, {2, 1.0}};
    iq.entries.resize(size_t(keys) * count * 8);
    for (size_t k = 0; k < keys && !in.failed(); ++k) {
        for (const auto &row : kRows) {
            in.to('#');
            in.line();
            for (size_t j = 0; j < count && !in.failed(); ++j)
                StoreLe(&iq.entries[(k * count + j) * 8 + row.offset],
                        SaturateS16(double(in.number<float>()) * row.scale));
        }
    }
    if (in.failed())
        return false;
    table = std::move(iq);
    return true;
}

int CalReadFile(uint16_t deviceType, uint64_t uid, uint8_t kind, std::vector<uint8_t> &bytes, uint8_t *source)
{
    bytes.clear();
    int status = 0;
    for (uint64_t name : {uid, kDefaultCalUid}) {
        std::ifstream file(CalFilePath(deviceType, name, kind), std::ios::binary);
        if (file) {
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            *source = status == 0 ? 1 : 2;
            return status;
        }
        --status;
    }
    *source = 3;
    return -2;
}

namespace {

// The file's text, or false when there is none or it is too large to be one.
bool ReadCalText(const device_object *device, uint8_t kind, std::vector<uint8_t> &bytes, bool *isDefault)
{
    uint8_t source = 0;
    const int found = CalReadFile(device->identity.device_type, device->identity.uid, kind, bytes, &source);
    *isDefault = found == -1;
    return found != -2 && bytes.size() <= kMaxCalFileSize;
}

} // namespace

int CalParseTxRfFile(device_object *device, uint8_t kind)
{
    std::vector<uint8_t> bytes;
    bool isDefault = false;
    if (!ReadCalText(device, kind, bytes, &isDefault)
        || !ParseTxRfText(reinterpret_cast<const char *>(bytes.data()), bytes.size(), kind, device->calibration))
        return DORVIK_TX_RF_CAL_MISSING;
    return isDefault ? DORVIK_DEFAULT_TX_RF_CAL : 0;
}

int CalParseTxIqFile(device_object *device)
{
    std::vector<uint8_t> bytes;
    bool isDefault = false;
    bool hasRefClock = false;
    double refClock = 0;
    if (!ReadCalText(device, kTxCalIq, bytes, &isDefault)
        || !ParseTxIqText(reinterpret_cast<const char *>(bytes.data()), bytes.size(), device->calibration.iq,
                          &hasRefClock, &refClock))
        return DORVIK_TX_BB_CAL_MISSING;
    // The frequency of the stored clock settings (command 55, offset 16).
    if (hasRefClock)
        StoreLe(&device->clock[8], refClock);
    return isDefault ? DORVIK_DEFAULT_TX_BB_CAL : 0;
}

} // namespace dorvik
