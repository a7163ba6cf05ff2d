/*
 * Turns a status code into a message and a piece of advice by searching a constant table, with one
 * fallback pair for a code that is not in it.
 */
#include "dorvik.h"

#include <cstdio>

namespace {

struct StatusText
{
    int code;
    const char *message;
    const char *advice;
};

constexpr const char kRetry[] = "Check the parameter value and try again.";
constexpr const char kRecalibrate[] = "Recalibrate to ensure measurement accuracy.";
constexpr const char kRestore[] = "Restore or regenerate the calibration file.";
constexpr const char kHardware[] = "Restart the device or check the hardware.";

// Searched from the top by code alone, so the rows need no order, but a repeated code would hide
// its later row.
constexpr StatusText kStatusTable[] = {
    {0, "No error", ""},
    {-1, "Bus open failed", "Check the bus connection and try again."},
    {-8, "Bus disconnected", "Reconnect the device and try again."},
    {-10, "No answer from the instrument", "Check that the instrument is powered and responding."},
    {-29, "TX RF calibration file missing", kRestore},
    {-43, "TX BB calibration file missing", kRestore},
    {10, "Bus timeout", "Check the bus connection."},
    {42, "Using default TX RF calibration file", kRecalibrate},
    {44, "Using default TX BB calibration file", kRecalibrate},
    {98, "Parameter out of range", kRetry},
    {99, "Output power out of limit", "Check the output power setting."},
    {15, "System clock unlocked", kHardware},
    {16, "AD/DA clock unlocked", kHardware},
    {17, "DL reference unlocked", kHardware},
    {18, "RF LO unlocked", kHardware},
};

// The 0 here is not compared with anything, so it does not clash with the "No error" row.
constexpr StatusText kUnknown = {0, "Unknown return value",
                                 "Refer to the development documentation or contact technical support."};

} // namespace

// The result is 0 for an unknown code as well, so only the text tells the two apart: 98 gives
// "Parameter out of range", 97 gives "Unknown return value". The second argument is ignored.
extern "C" int device_query_discription_retval(int code, int, char message[DORVIK_TEXT_SIZE],
                                               char advice[DORVIK_TEXT_SIZE])
{
    const StatusText *found = &kUnknown;
    for (const StatusText &entry : kStatusTable) {
        if (entry.code == code) {
            found = &entry;
            break;
        }
    }
    // Either buffer may be null to skip that text; a longer text is cut to fit and still
    // terminated.
    if (message)
        std::snprintf(message, DORVIK_TEXT_SIZE, "%s", found->message);
    if (advice)
        std::snprintf(advice, DORVIK_TEXT_SIZE, "%s", found->advice);
    return 0;
}
