// Where the updater finds its instrument: the command line's five connection
// keys, or else the five values of settings.ini beside the program.
#pragma once

#include <deviceapi/dorvik.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace updater {

struct Connection
{
    interface_settings settings = DefaultSettings();
    uint8_t deviceNumber = 0;
    bool given = false;          // the command line or settings.ini named the connection
    bool addressDefaulted = false; // an Ethernet address that did not read as four numbers

    // USB, 192.168.1.100:5000, 10000 ms.
    static interface_settings DefaultSettings();
};

struct CommandLine
{
    bool skipPrompts = false; // -y
    bool forceEio = false;    // -f
    std::map<std::string, std::string> keys; // the connection keys given; the last value wins

    bool hasConnection() const { return keys.size() == 5; }
};

CommandLine ParseCommandLine(const std::vector<std::string> &args);

// Takes the command line's connection. An error text, when a value is unusable.
std::optional<std::string> ApplyCommandLineConnection(const CommandLine &line, Connection &connection);

enum class SettingsFile { Missing, FormatError, Applied, BadValue };

// Reads settings.ini into connection, which stays untouched unless Applied.
// error receives the text of a BadValue.
SettingsFile ReadSettingsIni(const std::string &path, Connection &connection, std::string &error);

// A decimal number as the updater reads it: leading blanks and a sign, then
// digits up to the first other character. Empty when there are no digits or
// the number lies outside [min, max].
std::optional<long long> ReadDecimal(const std::string &text, long long min, long long max);

enum class Address { Read, Malformed, OutOfRange };
// "a.b.c.d" into four bytes; Malformed when it does not give four numbers.
Address ReadIpv4(const std::string &text, uint8_t (&bytes)[4]);

} // namespace updater
