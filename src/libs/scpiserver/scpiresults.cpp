/*
 * Formats command results for output and keeps the error queue. The result functions put a comma
 * before every value but the first by consulting outputCount, which the parser resets for each
 * command, and they return the sum of what the interface's write function reported. Errors go into
 * a fixed ring buffer in the context, and queuing one also sets commandError, through which the
 * parser learns that a command failed.
 */
#include "scpicore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Empty pieces are skipped, so the interface is not called for them.
size_t write(scpi_core_context *context, const char *data, size_t len)
{
    return len ? context->interface.write(context, data, len) : 0;
}

size_t writeDelimiter(scpi_core_context *context)
{
    return context->outputCount > 0 ? write(context, ",", 1) : 0;
}

// The 24 characters hold any 64-bit integer, which needs at most 20 including a sign. to_chars
// writes no terminator, so the length comes from the returned pointer.
template<typename T>
size_t writeInteger(scpi_core_context *context, T value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    size_t written = writeDelimiter(context);
    written += write(context, buffer, size_t(result.ptr - buffer));
    ++context->outputCount;
    return written;
}

// At 15 digits the longest text has a sign, a point and an exponent such as e-308, 22 characters
// in all, so the buffer leaves room to spare.
size_t writeDouble(scpi_core_context *context, double value, int precision)
{
    char buffer[32];
    const size_t len = scpi_core_format_double(value, precision, buffer, sizeof buffer);
    size_t written = writeDelimiter(context);
    written += write(context, buffer, len);
    ++context->outputCount;
    return written;
}

struct ErrorText {
    int16_t code;
    const char *text;
};

// scpi_core_error_text searches this from the top and returns the first hit, so each code should
// appear once. Several codes share a text, for example -225, -291 and -321, so the text alone does
// not identify an error.
const ErrorText errorTexts[] = {
    {0, "No error"},
    {-100, "Command error"},
    {-101, "Invalid character"},
    {-102, "Syntax error"},
    {-103, "Invalid separator"},
    {-104, "Data type error"},
    {-105, "GET not allowed"},
    {-108, "Parameter not allowed"},
    {-109, "Missing parameter"},
    {-110, "Command header error"},
    {-111, "Header separator error"},
    {-112, "Program mnemonic too long"},
    {-113, "Undefined header"},
    {-114, "Header suffix out of range"},
    {-115, "Unexpected number of parameters"},
    {-120, "Numeric data error"},
    {-121, "Invalid character in number"},
    {-123, "Exponent too large"},
    {-124, "Too many digits"},
    {-128, "Numeric data not allowed"},
    {-130, "Suffix error"},
    {-131, "Invalid suffix"},
    {-134, "Suffix too long"},
    {-138, "Suffix not allowed"},
    {-140, "Character data error"},
    {-141, "Invalid character data"},
    {-144, "Character data too long"},
    {-148, "Character data not allowed"},
    {-150, "String data error"},
    {-151, "Invalid string data"},
    {-158, "String data not allowed"},
    {-160, "Block data error"},
    {-161, "Invalid block data"},
    {-168, "Block data not allowed"},
    {-170, "Expression error"},
    {-171, "Invalid expression"},
    {-178, "Expression data not allowed"},
    {-180, "Macro error"},
    {-181, "Invalid outside macro definition"},
    {-183, "Invalid inside macro definition"},
    {-184, "Macro parameter error"},
    {-200, "Execution error"},
    {-201, "Invalid while in local"},
    {-202, "Settings lost due to rtl"},
    {-203, "Command protected"},
    {-210, "Trigger error"},
    {-211, "Trigger ignored"},
    {-212, "Arm ignored"},
    {-213, "Init ignored"},
    {-214, "Trigger deadlock"},
    {-215, "Arm deadlock"},
    {-220, "Parameter error"},
    {-221, "Settings conflict"},
    {-222, "Data out of range"},
    {-223, "Too much data"},
    {-224, "Illegal parameter value"},
    {-225, "Out of memory"},
    {-226, "Lists not same length"},
    {-230, "Data corrupt or stale"},
    {-231, "Data questionable"},
    {-233, "Invalid version"},
    {-240, "Hardware error"},
    {-241, "Hardware missing"},
    {-250, "Mass storage error"},
    {-251, "Missing mass storage"},
    {-252, "Missing media"},
    {-253, "Corrupt media"},
    {-254, "Media full"},
    {-255, "Directory full"},
    {-256, "File name not found"},
    {-257, "File name error"},
    {-258, "Media protected"},
    {-260, "Expression error"},
    {-261, "Math error in expression"},
    {-270, "Macro error"},
    {-271, "Macro syntax error"},
    {-272, "Macro execution error"},
    {-273, "Illegal macro label"},
    {-274, "Macro parameter error"},
    {-275, "Macro definition too long"},
    {-276, "Macro recursion error"},
    {-277, "Macro redefinition not allowed"},
    {-278, "Macro header not found"},
    {-280, "Program error"},
    {-281, "Cannot create program"},
    {-282, "Illegal program name"},
    {-283, "Illegal variable name"},
    {-284, "Program currently running"},
    {-285, "Program syntax error"},
    {-286, "Program runtime error"},
    {-290, "Memory use error"},
    {-291, "Out of memory"},
    {-292, "Referenced name does not exist"},
    {-293, "Referenced name already exists"},
    {-294, "Incompatible type"},
    {-300, "Device specific error"},
    {-310, "System error"},
    {-311, "Memory error"},
    {-312, "PUD memory lost"},
    {-313, "Calibration memory lost"},
    {-314, "Save/recall memory lost"},
    {-315, "Configuration memory lost"},
    {-320, "Storage fault"},
    {-321, "Out of memory"},
    {-330, "Self-test failed"},
    {-340, "Calibration failed"},
    {-350, "Queue overflow"},
    {-360, "Communication error"},
    {-361, "Parity error in program message"},
    {-362, "Framing error in program message"},
    {-363, "Input buffer overrun"},
    {-365, "Time out error"},
    {-400, "Query error"},
    {-410, "Query INTERRUPTED"},
    {-420, "Query UNTERMINATED"},
    {-430, "Query DEADLOCKED"},
    {-440, "Query UNTERMINATED after indefinite response"},
    {-500, "Power on"},
    {-600, "User request"},
    {-700, "Request control"},
    {-800, "Operation complete"},
};

} // namespace

// Writes the text as a quoted string: a"b goes out as "a""b", and an empty text as two quotes. The
// pieces count as one result, so the delimiter and the count are handled once. The text must be
// non-null and terminated.
size_t scpi_core_result_text(scpi_core_context *context, const char *text)
{
    size_t written = writeDelimiter(context);
    written += write(context, "\"", 1);
    // Every double quote inside is doubled.
    for (const char *p = text; *p;) {
        // Everything up to the next quote is written in one go; the length is zero when two quotes
        // are adjacent.
        const char *quote = std::strchr(p, '"');
        const size_t len = quote ? size_t(quote - p) : std::strlen(p);
        written += write(context, p, len);
        if (!quote)
            break;
        written += write(context, "\"\"", 2);
        p = quote + 1;
    }
    written += write(context, "\"", 1);
    ++context->outputCount;
    return written;
}

size_t scpi_core_result_integer(scpi_core_context *context, int32_t value)
{
    return writeInteger(context, value);
}

size_t scpi_core_result_integer(scpi_core_context *context, uint32_t value)
{
    return writeInteger(context, value);
}

size_t scpi_core_result_integer(scpi_core_context *context, uint64_t value)
{
    return writeInteger(context, value);
}

// Booleans are sent as the numbers 1 and 0, not as ON and OFF.
size_t scpi_core_result_bool(scpi_core_context *context, bool value)
{
    return writeInteger(context, int32_t(value ? 1 : 0));
}

// A double can carry any 15 significant decimal digits faithfully; more would expose binary
// rounding, such as 0.1 turning into 0.10000000000000001.
size_t scpi_core_result_double(scpi_core_context *context, double value)
{
    return writeDouble(context, value, 15);
}

// Six digits match the precision of a float. Printed with 15, the float nearest to 0.1 would
// appear as 0.100000001490116.
size_t scpi_core_result_double(scpi_core_context *context, float value)
{
    return writeDouble(context, double(value), 6);
}

// Writes a block of known length: a #, the number of digits in the length, the length and then the
// bytes untouched. Five bytes "hello" become #15hello, and an empty block becomes #10. The digit
// count occupies a single character, so the length may have at most nine digits.
size_t scpi_core_result_block(scpi_core_context *context, const char *data, size_t len)
{
    char lengthText[24];
    const auto result = std::to_chars(lengthText, lengthText + sizeof lengthText, len);
    const size_t lengthDigits = size_t(result.ptr - lengthText);
    const char header[2] = {'#', char('0' + lengthDigits)};

    size_t written = writeDelimiter(context);
    written += write(context, header, 2);
    written += write(context, lengthText, lengthDigits);
    written += write(context, data, len);
    ++context->outputCount;
    return written;
}

// Sends the bytes as they are and leaves outputCount alone, so no comma is added before them, nor
// before a following result on their account.
size_t scpi_core_result_raw(scpi_core_context *context, const char *data, size_t len)
{
    return write(context, data, len);
}

// Returns the number of characters written, without a terminator, or 0 if the number does not fit
// the buffer. NaN, the infinities and zero are handled first so that each has one fixed spelling.
size_t scpi_core_format_double(double value, int precision, char *buffer, size_t size)
{
    const auto copy = [&](const char *text) {
        // Words are cut to the buffer size instead of running past its end.
        const size_t len = std::min(std::strlen(text), size);
        std::memcpy(buffer, text, len);
        return len;
    };
    if (std::isnan(value))
        return copy("nan");
    if (std::isinf(value))
        return copy(value < 0 ? "-inf" : "inf");
    if (value == 0)
        return copy("0"); // negative zero too
    // Locale-independent and correctly rounded; the general format picks the shorter
    // of fixed and scientific notation and drops trailing zeros.
    const auto result = std::to_chars(buffer, buffer + size, value, std::chars_format::general, precision);
    return result.ec == std::errc() ? size_t(result.ptr - buffer) : 0;
}

void scpi_core_error_push(scpi_core_context *context, int code)
{
    scpi_core_error_push(context, code, nullptr, 0);
}

// Appends an entry and marks the command as failed, even when the queue is full. The info text is
// copied, so the caller's buffer may change afterwards.
void scpi_core_error_push(scpi_core_context *context, int code, const char *info, size_t len)
{
    std::string copy;
    // The copy ends at the first null character or at the given length. A length of 0 means that
    // the text is terminated, and then at most 255 characters are taken.
    if (info)
        copy.assign(info, strnlen(info, len ? len : 255));

    scpi_error_queue &queue = context->errors;
    // Codes are kept in 16 bits, as their two's-complement low half.
    const auto storedCode = static_cast<int16_t>(static_cast<uint16_t>(code));
    // writeIndex is the next free slot and wraps at the capacity; count is what tells a full ring
    // from an empty one, as both indexes are equal in either case.
    if (queue.count < scpi_error_queue::capacity) {
        queue.entries[queue.writeIndex] = {storedCode, std::move(copy)};
        queue.writeIndex = int16_t((queue.writeIndex + 1) % scpi_error_queue::capacity);
        ++queue.count;
    } else {
        // When the queue is full, the newest entry is replaced by -350 and the older ones survive,
        // as SCPI prescribes. Adding the capacity before subtracting 1 keeps the index from going
        // negative: a writeIndex of 0 leads to the last slot.
        const int newest = (queue.writeIndex + scpi_error_queue::capacity - 1) % scpi_error_queue::capacity;
        queue.entries[newest] = {-350, std::string()};
    }
    context->commandError = true;
}

// Removes the oldest entry, so errors are read in the order they occurred. An empty queue yields a
// default entry, and commandError is not touched.
scpi_error scpi_core_error_pop(scpi_core_context *context)
{
    scpi_error_queue &queue = context->errors;
    if (queue.count == 0)
        return {};
    scpi_error entry = std::move(queue.entries[queue.readIndex]);
    // Resets the slot so that it keeps nothing of the entry that was moved out.
    queue.entries[queue.readIndex] = scpi_error();
    queue.readIndex = int16_t((queue.readIndex + 1) % scpi_error_queue::capacity);
    --queue.count;
    return entry;
}

// Replacing the whole queue resets the entries, both indexes and the count together, so they
// cannot disagree.
void scpi_core_error_clear(scpi_core_context *context)
{
    context->errors = scpi_error_queue();
}

// Returns a string literal, which the caller must not free. Codes outside the table, such as
// positive ones, give "Unknown error".
const char *scpi_core_error_text(int code)
{
    for (const ErrorText &entry : errorTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown error";
}
