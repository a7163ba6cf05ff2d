/*
 * Turns text from the command line or settings.ini into a Connection. Both sources gather five
 * strings into Values and pass them to Apply, which checks them and writes the connection only if
 * all the values it needs are usable. The number readers below are lenient about trailing
 * characters, which also lets lines with a carriage return at the end be read.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

namespace updater {
namespace {

// ParseCommandLine stores only these keys, so a map of five entries holds every one of them;
// hasConnection relies on that.
const char *const kKeys[] = {"interface", "devicenum", "ip", "port", "timeout"};

constexpr long long kInt32Max = 2147483647;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool Contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// Drops line ends so that a value from a CRLF file cannot break the one-line error message.
std::string Quoted(const std::string &text)
{
    std::string shown;
    for (char c : text)
        if (c != '\r' && c != '\n')
            shown += c;
    return "\"" + shown + "\"";
}

// The connection values as the two sources give them.
struct Values
{
    std::string interface, deviceNumber, address, port, timeout;
};

// Applies values; interfaceText is compared as given (the command line lowers it first).
std::optional<std::string> Apply(const Values &values, const std::string &interfaceText, const char *source,
                                 const char *const names[5], Connection &connection)
{
    // Works on a copy that is stored at the very end, so an error return leaves the caller's
    // connection untouched.
    Connection next = connection;
    // The index picks the label, so both names arrays must keep the order interface, device
    // number, address, port, time-out. A port of 70000 gives: Command line port "70000" is not
    // valid: expected a whole number from 0 to 65535.
    auto bad = [&](int index, const std::string &text, const char *expected) {
        return std::string(source) + " " + names[index] + " " + Quoted(text) + " is not valid: expected "
               + expected + ".";
    };
    const auto number = ReadDecimal(values.deviceNumber, 0, 255);
    if (!number)
        return bad(1, values.deviceNumber, "a whole number from 0 to 255");
    next.deviceNumber = uint8_t(*number);
    next.given = true;
    next.addressDefaulted = false;

    // Port, time-out and address are checked only for Ethernet; a USB connection ignores them.
    // Text containing both eth and usb counts as Ethernet, and text with neither keeps the
    // previous kind.
    if (Contains(interfaceText, "eth")) {
        const auto port = ReadDecimal(values.port, 0, 65535);
        if (!port)
            return bad(3, values.port, "a whole number from 0 to 65535");
        const auto timeout = ReadDecimal(values.timeout, 1, kInt32Max);
        if (!timeout)
            return bad(4, values.timeout, "a whole number of milliseconds from 1 to 2147483647");
        uint8_t address[4] = {};
        switch (ReadIpv4(values.address, address)) {
        case Address::OutOfRange:
            return bad(2, values.address, "four numbers from 0 to 255, such as 192.168.1.100");
        // An address that is not four numbers is replaced by the default and flagged, whereas a
        // part such as 300 is an error. All four bytes are copied because ReadIpv4 may have
        // written some before it failed.
        case Address::Malformed:
            std::memcpy(address, Connection::DefaultSettings().address, sizeof address);
            next.addressDefaulted = true;
            break;
        case Address::Read:
            break;
        }
        next.settings.kind = INTERFACE_ETH;
        next.settings.port = uint16_t(*port);
        next.settings.timeout_ms = int32_t(*timeout);
        std::memcpy(next.settings.address, address, sizeof address);
    } else if (Contains(interfaceText, "usb")) {
        next.settings.kind = INTERFACE_USB;
    }
    connection = next;
    return std::nullopt;
}

} // namespace

interface_settings Connection::DefaultSettings()
{
    // Value initialization zeroes whatever fields are not set below.
    interface_settings settings{};
    settings.kind = INTERFACE_USB;
    const uint8_t address[4] = {192, 168, 1, 100};
    std::memcpy(settings.address, address, sizeof address);
    settings.port = 5000;
    settings.timeout_ms = 10000;
    return settings;
}

namespace {

// Blanks, a sign and digits from i on, as the C library's decimal readers take
// them; false when no digit follows. The magnitude stops growing past 32 bits.
bool ScanDecimal(const std::string &text, size_t &i, bool &negative, uint64_t &magnitude)
{
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const size_t digits = i;
    magnitude = 0;
    // The cap of 2^40 lies above every limit used here, so an oversized number still fails its
    // range check. One more digit on top of it fits easily in 64 bits.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        magnitude = std::min<uint64_t>(magnitude * 10 + uint64_t(text[i] - '0'), uint64_t(1) << 40);
    return i != digits;
}

} // namespace

// For example, 50abc reads as 50, -0 as 0, and -1 is refused when min is 0.
std::optional<long long> ReadDecimal(const std::string &text, long long min, long long max)
{
    size_t i = 0;
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ScanDecimal(text, i, negative, magnitude))
        return std::nullopt;
    const long long value = negative ? -(long long)magnitude : (long long)magnitude;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// Parts are judged from the left and the first problem decides the result. Bytes read before it
// stay written, so callers must not use them unless the result is Read. Text after the fourth
// number is ignored.
Address ReadIpv4(const std::string &text, uint8_t (&bytes)[4])
{
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return Address::Malformed;
            ++i;
        }
        bool negative = false;
        uint64_t magnitude = 0;
        if (!ScanDecimal(text, i, negative, magnitude))
            return Address::Malformed;
        // A minus sign is tolerated only on zero.
        if (magnitude > 255 || (negative && magnitude != 0))
            return Address::OutOfRange;
        bytes[part] = uint8_t(magnitude);
    }
    return Address::Read;
}

// Starts at 1 to skip the program name. Options and keys ignore case, and unknown arguments are
// silently passed over.
CommandLine ParseCommandLine(const std::vector<std::string> &args)
{
    CommandLine line;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (!arg.empty() && arg[0] == '-') {
            const std::string option = Lower(arg);
            if (option == "-y") {
                line.skipPrompts = true;
                continue;
            }
            if (option == "-f") {
                line.forceEio = true;
                continue;
            }
        }
        const size_t equals = arg.find('=');
        if (equals == std::string::npos)
            continue;
        // Splits at the first equals sign, so the value keeps its own case and any later equals
        // signs: PORT=5000 is stored as port with 5000.
        const std::string key = Lower(arg.substr(0, equals));
        if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys))
            line.keys[key] = arg.substr(equals + 1);
    }
    return line;
}

// Empty also means that fewer than five keys were given; the connection is then untouched.
std::optional<std::string> ApplyCommandLineConnection(const CommandLine &line, Connection &connection)
{
    if (!line.hasConnection())
        return std::nullopt;
    static const char *const names[5] = {"interface", "devicenum", "ip", "port", "timeout"};
    // at would throw for a missing key, which the check above rules out.
    const Values values{line.keys.at("interface"), line.keys.at("devicenum"), line.keys.at("ip"),
                        line.keys.at("port"), line.keys.at("timeout")};
    return Apply(values, Lower(values.interface), "Command line", names, connection);
}

SettingsFile ReadSettingsIni(const std::string &path, Connection &connection, std::string &error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return SettingsFile::Missing;
    std::vector<std::string> values;
    std::string line;
    // Values count by position, and the text before the equals sign is not looked at. Reordering
    // lines therefore changes their meaning, and any extra line with an equals sign takes a place.
    // Values after the fifth are ignored.
    while (std::getline(file, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values.push_back(line.substr(equals + 1));
    }
    if (values.size() < 5)
        return SettingsFile::FormatError;
    static const char *const names[5] = {"value 1 (interface)", "value 2 (device number)",
                                         "value 3 (IP address)", "value 4 (port)", "value 5 (time-out)"};
    const Values read{values[0], values[1], values[2], values[3], values[4]};
    if (auto bad = Apply(read, read.interface, "Settings.ini", names, connection)) {
        error = *bad;
        return SettingsFile::BadValue;
    }
    return SettingsFile::Applied;
}

} // namespace updater
