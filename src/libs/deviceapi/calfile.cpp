#include "calibration.h"
#include "device.h"
#include "inilimits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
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

    // A decimal number read as a C++ stream reads it: an optional sign ("+"
    // included), digits; a number beyond the type's range saturates to its
    // limit (saturated() tells), and a negative one for an unsigned type wraps.
    template <typename T>
    T number()
    {
        skipSpace();
        saturated_ = false;
        if (failed_)
            return T{};
        const char *begin = text_.data() + pos_;
        const char *end = text_.data() + text_.size();
        const bool negative = begin != end && *begin == '-';
        if (begin != end && (*begin == '+' || *begin == '-'))
            ++begin;
        T value{};
        const char *stop = nullptr;
        if constexpr (std::is_floating_point_v<T>)
            stop = readFloat(begin, end, negative, value);
        else
            stop = readInteger(begin, end, negative, value);
        if (!stop) {
            failed_ = true;
            return T{};
        }
        pos_ = size_t(stop - text_.data());
        return value;
    }

    // The last number was beyond its type's range.
    bool saturated() const { return saturated_; }
    // Lets reading go on after a value that could not be read.
    void recover() { failed_ = false; }

private:
    template <typename T>
    const char *readInteger(const char *begin, const char *end, bool negative, T &value)
    {
        const char *p = begin;
        uint64_t magnitude = 0;
        bool overflow = false;
        for (; p != end && *p >= '0' && *p <= '9'; ++p) {
            const uint64_t digit = uint64_t(*p - '0');
            overflow = overflow || magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        if (p == begin)
            return nullptr;
        const uint64_t max = uint64_t(std::numeric_limits<T>::max());
        if constexpr (std::is_unsigned_v<T>) {
            saturated_ = overflow || magnitude > max;
            value = saturated_ ? std::numeric_limits<T>::max() : T(negative ? 0 - magnitude : magnitude);
        } else if (negative) {
            saturated_ = overflow || magnitude > max + 1;
            value = saturated_ || magnitude == max + 1 ? std::numeric_limits<T>::min() : T(-T(magnitude));
        } else {
            saturated_ = overflow || magnitude > max;
            value = saturated_ ? std::numeric_limits<T>::max() : T(magnitude);
        }
        return p;
    }

    template <typename T>
    const char *readFloat(const char *begin, const char *end, bool negative, T &value)
    {
        // Digits or a decimal point must follow the sign: no second sign, no
        // "inf" or "nan", which a stream does not read either.
        if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '.'))
            return nullptr;
        const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range) {
            saturated_ = Overflows(begin, result.ptr);
            value = saturated_ ? std::numeric_limits<T>::max() : T(0);
        } else if (result.ec != std::errc()) {
            return nullptr;
        }
        if (negative)
            value = -value;
        return result.ptr;
    }

    // from_chars reports overflow and underflow alike; the decimal exponent of
    // the first significant digit tells them apart.
    static bool Overflows(const char *begin, const char *end)
    {
        long magnitude = 0; // decimal exponent of the first significant digit
        bool significant = false;
        bool fraction = false;
        const char *p = begin;
        for (; p != end && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.'); ++p) {
            if (*p == '.') {
                fraction = true;
            } else if (!significant && *p != '0') {
                significant = true;
                magnitude = fraction ? magnitude - 1 : 0;
            } else if (significant && !fraction) {
                ++magnitude;
            } else if (!significant && fraction) {
                --magnitude;
            }
        }
        long exponent = 0;
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool minus = p != end && *p == '-';
            if (p != end && (*p == '+' || *p == '-'))
                ++p;
            for (; p != end && std::isdigit(static_cast<unsigned char>(*p)); ++p)
                exponent = std::min(exponent * 10 + (*p - '0'), 1L << 20);
            if (minus)
                exponent = -exponent;
        }
        return magnitude + exponent > 0;
    }

    void skipSpace()
    {
        while (!failed_ && pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    std::string_view text_;
    size_t pos_ = 0;
    bool failed_ = false;
    bool saturated_ = false;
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
const char kTruncated[] = "the text ends or breaks off before its tables are complete";

// The version block of an RF file; null, or why it cannot be used.
const char *ReadFreqCal(CalText &in, std::array<uint8_t, kFreqCalTableSize> &table)
{
    table = {};
    in.to('#');
    in.to('\t');
    const uint16_t points = in.number<uint16_t>();
    in.to('#');
    in.to('\t');
    const uint16_t pairs = in.number<uint16_t>();
    if (points > kMaxFreqPoints)
        return "more than 8 frequency-calibration points";
    if (pairs > kMaxFreqPairs)
        return "more than 10 pairs per frequency-calibration point";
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
    return nullptr;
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

bool ParseTxRfText(const char *text, size_t size, uint8_t kind, CalibrationTables &tables, const char **why)
{
    auto refuse = [why](const char *reason) {
        if (why)
            *why = reason;
        return false;
    };
    const bool port1 = kind == kTxCalRfMp;
    CalText in(text, size);
    SkipHeader(in);
    const bool versioned = HasFreqCalBlock(in);

    std::array<uint8_t, kFreqCalTableSize> freqCal{};
    if (port1) {
        // The port 1 path has no frequency calibration of its own.
    } else if (versioned) {
        if (const char *reason = ReadFreqCal(in, freqCal))
            return refuse(reason);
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
    if (listCount > (port1 ? kPort1ListSize : kMaxListValues))
        return refuse(port1 ? "more than 8 list values" : "more than 10 list values");
    if (segments > kMaxSegments)
        return refuse("more than 34 segments");
    strategy[0] = uint8_t(listCount);
    strategy[1] = uint8_t(segments);
    for (size_t i = 0; i < listCount; ++i)
        strategy[2 + i] = uint8_t(std::min<uint16_t>(in.number<uint16_t>(), 0xFF));

    in.to('\t');
    const uint16_t keys = in.number<uint16_t>();
    if (keys > kMaxRfKeys)
        return refuse("more than 8 keys");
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
        return refuse("more values than the table's slices can carry");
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
        return refuse(kTruncated);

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

bool ParseTxIqText(const char *text, size_t size, IqCalTable &table, bool *hasRefClock, double *refClock,
                   const char **why)
{
    auto refuse = [why](const char *reason) {
        if (why)
            *why = reason;
        return false;
    };
    CalText in(text, size);
    SkipHeader(in);
    for (int i = 0; i < 5; ++i)
        in.character();
    in.to('*');
    const std::string_view entry = in.to('\t');
    *hasRefClock = entry.substr(0, 11) == "*RefClkFreq";
    if (*hasRefClock) {
        // A frequency that cannot be read, or is beyond a double, takes the
        // default, and the rest of the file is read on.
        *refClock = in.number<double>();
        if (in.failed() || in.saturated()) {
            *refClock = kDefaultRefClock;
            in.recover();
        }
        in.to('\t');
    }

    IqCalTable iq;
    const uint32_t count = in.number<uint32_t>();
    in.to('\t');
    const uint16_t keys = in.number<uint16_t>();
    if (in.failed())
        return refuse(kTruncated);
    if (keys > kMaxIqKeys)
        return refuse("more than 107 keys");
    // The header carries the first frequency and the step to the second.
    if (count < 2)
        return refuse("fewer than two frequencies");
    if (!FitsSlices(keys, count, 8))
        return refuse("more entries than the table's slices can carry");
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
        return refuse(kTruncated);
    table = std::move(iq);
    return true;
}

int CalReadFile(uint16_t deviceType, uint64_t uid, uint8_t kind, std::vector<uint8_t> &bytes, uint8_t *source,
                bool *tooLarge)
{
    bytes.clear();
    if (tooLarge)
        *tooLarge = false;
    int status = 0;
    for (uint64_t name : {uid, kDefaultCalUid}) {
        std::ifstream file(CalFilePath(deviceType, name, kind), std::ios::binary);
        if (file) {
            *source = status == 0 ? 1 : 2;
            // Measured before it is read: a file far beyond any calibration
            // text is refused without taking its size in memory.
            const std::streamoff size = file.seekg(0, std::ios::end) ? std::streamoff(file.tellg()) : -1;
            if (size < 0)
                return status; // unreadable: nothing to parse
            if (uint64_t(size) > kMaxCalFileSize) {
                if (tooLarge)
                    *tooLarge = true;
                return status;
            }
            file.seekg(0);
            bytes.resize(size_t(size));
            file.read(reinterpret_cast<char *>(bytes.data()), size);
            bytes.resize(size_t(file.gcount()));
            return status;
        }
        --status;
    }
    *source = 3;
    return -2;
}

namespace {

// A calibration file as read for a parser, or why there is none to parse.
struct CalFileText
{
    bool found = false;
    bool isDefault = false;
    std::string path; // the file read
    std::vector<uint8_t> bytes;
    const char *refused = nullptr;

    const char *text() const { return reinterpret_cast<const char *>(bytes.data()); }
};

CalFileText ReadCalText(const device_object *device, uint8_t kind)
{
    CalFileText file;
    const uint16_t type = device->identity.device_type;
    const uint64_t uid = device->identity.uid;
    uint8_t source = 0;
    bool tooLarge = false;
    const int found = CalReadFile(type, uid, kind, file.bytes, &source, &tooLarge);
    file.found = found != -2;
    file.isDefault = found == -1;
    file.path = CalFilePath(type, file.isDefault ? kDefaultCalUid : uid, kind).string();
    if (tooLarge)
        file.refused = "larger than 64 MiB";
    return file;
}

// Tells a missing file from one that was refused, ahead of the load step's
// own "[CAL][ERR]" line.
void LogUnusable(const device_object *device, uint8_t kind, const char *what, const CalFileText &file)
{
    if (file.found) {
        CalLog("[CAL][ERR] %s cal file refused: %s: %s", what, file.path.c_str(), file.refused);
        return;
    }
    const uint16_t type = device->identity.device_type;
    CalLog("[CAL][ERR] %s cal file missing: neither %s nor %s can be opened", what,
           CalFilePath(type, device->identity.uid, kind).string().c_str(),
           CalFilePath(type, kDefaultCalUid, kind).string().c_str());
}

} // namespace

int CalParseTxRfFile(device_object *device, uint8_t kind)
{
    CalFileText file = ReadCalText(device, kind);
    if (file.found && !file.refused
        && ParseTxRfText(file.text(), file.bytes.size(), kind, device->calibration, &file.refused))
        return file.isDefault ? DORVIK_DEFAULT_TX_RF_CAL : 0;
    LogUnusable(device, kind, "RF", file);
    return DORVIK_TX_RF_CAL_MISSING;
}

int CalParseTxIqFile(device_object *device)
{
    CalFileText file = ReadCalText(device, kTxCalIq);
    bool hasRefClock = false;
    double refClock = 0;
    if (!file.found || file.refused
        || !ParseTxIqText(file.text(), file.bytes.size(), device->calibration.iq, &hasRefClock, &refClock,
                          &file.refused)) {
        LogUnusable(device, kTxCalIq, "IQ", file);
        return DORVIK_TX_BB_CAL_MISSING;
    }
    // The frequency of the stored clock settings (command 55, offset 16).
    if (hasRefClock)
        StoreLe(&device->clock[8], refClock);
    return file.isDefault ? DORVIK_DEFAULT_TX_BB_CAL : 0;
}

} // namespace dorvik
