/*
 * Turns the parameter text of a SCPI command into C++ values, one item at a time. The parse
 * functions cast their opaque pointer back to the context and read through
 * scpi_core_next_parameter, which checks the separator, advances the params lexer and hands back a
 * typed token to convert. The lexer position and inputCount live in the context, so a callback has
 * to read its parameters in the order they were sent. Failure shows as an empty optional, and the
 * commandError flag separates a parameter that was left out from one that queued an error. Two
 * tables supply the unit suffixes with their multipliers and the named numbers.
 */
#include "scpicontext.h"
#include "scpicore.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

// Names are in upper case because findUnit folds only the received text. It compares whole names,
// and no name occurs twice, so the row order does not affect the result. The multiplier converts
// to the base of the unit class: 5 MV becomes 5 * 1e-3 = 0.005 volt. A leading M is milli in MV or
// MA but mega in MOHM and MHZ, while MASV, MAEV, MAJ and MAPAL spell mega as MA. The row with the
// null name ends the search and must stay last.
const scpi_unit_def scpi_units_def[] = {
    {"GY", SCPI_UNIT_GRAY, 1},
    {"BQ", SCPI_UNIT_BECQUEREL, 1},
    {"MOL", SCPI_UNIT_MOLE, 1},
    {"NSV", SCPI_UNIT_SIEVERT, 1e-9},
    {"USV", SCPI_UNIT_SIEVERT, 1e-6},
    {"MSV", SCPI_UNIT_SIEVERT, 1e-3},
    {"SV", SCPI_UNIT_SIEVERT, 1},
    {"KSV", SCPI_UNIT_SIEVERT, 1e3},
    {"MASV", SCPI_UNIT_SIEVERT, 1e6},
    {"EV", SCPI_UNIT_ELECTRONVOLT, 1},
    {"KEV", SCPI_UNIT_ELECTRONVOLT, 1e3},
    {"MAEV", SCPI_UNIT_ELECTRONVOLT, 1e6},
    {"GEV", SCPI_UNIT_ELECTRONVOLT, 1e9},
    {"TEV", SCPI_UNIT_ELECTRONVOLT, 1e12},
    {"U", SCPI_UNIT_ATOMIC_MASS, 1},
    {"DEG", SCPI_UNIT_DEGREE, 1},
    {"GON", SCPI_UNIT_GON, 1},
    {"MNT", SCPI_UNIT_DEGREE, 1.0 / 60},
    {"RAD", SCPI_UNIT_RADIAN, 1},
    {"SEC", SCPI_UNIT_DEGREE, 1.0 / 3600},
    {"REV", SCPI_UNIT_REVOLUTION, 1},
    {"RS", SCPI_UNIT_STERADIAN, 1},
    {"PF", SCPI_UNIT_FARAD, 1e-12},
    {"NF", SCPI_UNIT_FARAD, 1e-9},
    {"UF", SCPI_UNIT_FARAD, 1e-6},
    {"MF", SCPI_UNIT_FARAD, 1e-3},
    {"F", SCPI_UNIT_FARAD, 1},
    {"UA", SCPI_UNIT_AMPER, 1e-6},
    {"MA", SCPI_UNIT_AMPER, 1e-3},
    {"A", SCPI_UNIT_AMPER, 1},
    {"KA", SCPI_UNIT_AMPER, 1e3},
    {"UV", SCPI_UNIT_VOLT, 1e-6},
    {"MV", SCPI_UNIT_VOLT, 1e-3},
    {"V", SCPI_UNIT_VOLT, 1},
    {"KV", SCPI_UNIT_VOLT, 1e3},
    {"OHM", SCPI_UNIT_OHM, 1},
    {"KOHM", SCPI_UNIT_OHM, 1e3},
    {"MOHM", SCPI_UNIT_OHM, 1e6},
    {"UH", SCPI_UNIT_HENRY, 1e-6},
    {"MH", SCPI_UNIT_HENRY, 1e-3},
    {"H", SCPI_UNIT_HENRY, 1},
    {"C", SCPI_UNIT_COULOMB, 1},
    {"USIE", SCPI_UNIT_SIEMENS, 1e-6},
    {"MSIE", SCPI_UNIT_SIEMENS, 1e-3},
    {"SIE", SCPI_UNIT_SIEMENS, 1},
    {"J", SCPI_UNIT_JOULE, 1},
    {"KJ", SCPI_UNIT_JOULE, 1e3},
    {"MAJ", SCPI_UNIT_JOULE, 1e6},
    {"N", SCPI_UNIT_NEWTON, 1},
    {"KN", SCPI_UNIT_NEWTON, 1e3},
    {"ATM", SCPI_UNIT_ATMOSPHERE, 1},
    {"INHG", SCPI_UNIT_INCH_MERCURY, 1},
    {"MMHG", SCPI_UNIT_MM_MERCURY, 1},
    {"TORR", SCPI_UNIT_TORR, 1},
    {"BAR", SCPI_UNIT_BAR, 1},
    {"PAL", SCPI_UNIT_PASCAL, 1},
    {"KPAL", SCPI_UNIT_PASCAL, 1e3},
    {"MAPAL", SCPI_UNIT_PASCAL, 1e6},
    {"ST", SCPI_UNIT_STOKES, 1},
    {"P", SCPI_UNIT_POISE, 1},
    {"L", SCPI_UNIT_LITER, 1},
    {"MG", SCPI_UNIT_KILOGRAM, 1e-6},
    {"G", SCPI_UNIT_KILOGRAM, 1e-3},
    {"KG", SCPI_UNIT_KILOGRAM, 1},
    {"TNE", SCPI_UNIT_KILOGRAM, 1e3},
    {"HZ", SCPI_UNIT_HERTZ, 1},
    {"KHZ", SCPI_UNIT_HERTZ, 1e3},
    {"MHZ", SCPI_UNIT_HERTZ, 1e6},
    {"GHZ", SCPI_UNIT_HERTZ, 1e9},
    {"ASU", SCPI_UNIT_ASU, 1},
    {"PRS", SCPI_UNIT_PRS, 1},
    {"NM", SCPI_UNIT_METER, 1e-9},
    {"UM", SCPI_UNIT_METER, 1e-6},
    {"MM", SCPI_UNIT_METER, 1e-3},
    {"M", SCPI_UNIT_METER, 1},
    {"KM", SCPI_UNIT_METER, 1e3},
    {"LX", SCPI_UNIT_LUX, 1},
    {"LM", SCPI_UNIT_LUMEN, 1},
    {"CD", SCPI_UNIT_CANDELA, 1},
    {"WB", SCPI_UNIT_WEBER, 1},
    {"NT", SCPI_UNIT_TESLA, 1e-9},
    {"UT", SCPI_UNIT_TESLA, 1e-6},
    {"MT", SCPI_UNIT_TESLA, 1e-3},
    {"T", SCPI_UNIT_TESLA, 1},
    {"W", SCPI_UNIT_WATT, 1},
    {"DBM", SCPI_UNIT_DBM, 1},
    {"DBMW", SCPI_UNIT_DBM, 1},
    {"DB", SCPI_UNIT_DECIBEL, 1},
    {"PCT", SCPI_UNIT_FRACTION, 1e-2},
    {"PPM", SCPI_UNIT_FRACTION, 1e-6},
    {"CEL", SCPI_UNIT_CELSIUS, 1},
    {"K", SCPI_UNIT_KELVIN, 1},
    {"PS", SCPI_UNIT_SECOND, 1e-12},
    {"NS", SCPI_UNIT_SECOND, 1e-9},
    {"US", SCPI_UNIT_SECOND, 1e-6},
    {"MS", SCPI_UNIT_SECOND, 1e-3},
    {"S", SCPI_UNIT_SECOND, 1},
    {"MIN", SCPI_UNIT_SECOND, 60},
    {"HR", SCPI_UNIT_SECOND, 3600},
    {"D", SCPI_UNIT_DAY, 1},
    {"ANN", SCPI_UNIT_YEAR, 1},
    {nullptr, SCPI_UNIT_NONE, 0},
};

// The tag is what a caller finds in scpi_number::tag when the word is recognised, so the numbers
// must agree with the code that interprets them. By SCPI convention the capitals form the short
// form of each word. The null name ends the search.
const scpi_choice_def scpi_special_numbers_def[] = {
    {"MINimum", 1},
    {"MAXimum", 2},
    {"DEFault", 3},
    {"UP", 4},
    {"DOWN", 5},
    {"NAN", 6},
    {"INFinity", 7},
    {"NINF", 8},
    {"AUTO", 9},
    {nullptr, 0},
};

namespace {

// Applies to both list forms; in a binary block it equals 800000 bytes of data. The figure is
// repeated in the -223 texts, so they have to change together.
constexpr int MaxListPoints = 100000;

// A plain range test, independent of the C locale and well defined for negative char values.
bool isParameterDigit(char c) { return c >= '0' && c <= '9'; }

bool isNonDecimal(scpi_token_type type)
{
    return type == scpi_token_type::HexNum || type == scpi_token_type::OctNum || type == scpi_token_type::BinNum;
}

int baseOf(scpi_token_type type)
{
    switch (type) {
    case scpi_token_type::HexNum: return 16;
    case scpi_token_type::OctNum: return 8;
    case scpi_token_type::BinNum: return 2;
    default: return 10;
    }
}

// Expects a character already accepted as a digit of the base, since anything outside 0-9 is
// treated as a letter. Setting bit 0x20 folds the case: 'F' becomes 'f' and gives 5 + 10 = 15.
int digitValue(char c)
{
    if (isParameterDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Digits of a non-decimal item as an unsigned number, saturating at `limit`.
uint64_t nonDecimalValue(const scpi_token &token, uint64_t limit)
{
    const uint64_t base = uint64_t(baseOf(token.type));
    uint64_t value = 0;
    for (int32_t i = 0; i < token.len; ++i) {
        const uint64_t digit = uint64_t(digitValue(token.ptr[i]));
        // The test comes before the multiplication, so the next value can neither pass the limit
        // nor wrap around. With base 16 and limit 4294967295, a value of 268435455 still accepts
        // the digit 15, while 268435456 returns the limit.
        if (value > (limit - digit) / base)
            return limit;
        value = value * base + digit;
    }
    return value;
}

// The leading "[sign]digits" of a decimal item; false when there are no digits.
bool leadingInteger(const scpi_token &token, bool *negative, uint64_t *magnitude)
{
    const char *p = token.ptr;
    const char *end = token.ptr + token.len;
    *negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        *negative = *p++ == '-';
    if (p == end || !isParameterDigit(*p))
        return false;
    uint64_t value = 0;
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    // The scan ends at a decimal point or an exponent, so 12.7 yields 12.
    for (; p < end && isParameterDigit(*p); ++p) {
        const uint64_t digit = uint64_t(*p - '0');
        // Once the value has reached the maximum it stays there, because the maximum is above the
        // quotient for every further digit.
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    *magnitude = value;
    return true;
}

// The complete decimal number, exponent and whitespace inside it included.
double decimalValue(const char *p, int32_t len)
{
    // strtod follows the C locale's decimal point, which the host may have changed.
    const char point = *std::localeconv()->decimal_point;
    std::string text;
    text.reserve(size_t(len));
    // Blanks are dropped because strtod would stop at the first one inside the number: "1.5 E 3"
    // is rebuilt as "1.5E3".
    for (int32_t i = 0; i < len; ++i) {
        const char c = p[i];
        if (c == ' ' || c == '\t')
            continue;
        text.push_back(c == '.' ? point : c);
    }
    // A number too large for a double comes back as infinity, which the list parsers reject with
    // isfinite.
    return std::strtod(text.c_str(), nullptr);
}

// Queues -138 for a suffixed number and -104 for any other kind but the accepted ones.
void pushTypeError(scpi_core_context *context, const scpi_token &token)
{
    scpi_core_error_push(context, token.type == scpi_token_type::DecimalNumericWithSuffix ? -138 : -104);
}

// Reads one mandatory integer. Decimal items outside the range of T are clamped to its nearest end
// without an error, whereas hexadecimal, octal and binary items are taken as bit patterns of the
// width of T.
template<typename T>
std::optional<T> paramInteger(scpi_core_context *context)
{
    using Unsigned = std::make_unsigned_t<T>;
    scpi_token token;
    if (!scpi_core_next_parameter(context, &token, true))
        return std::nullopt;
    // Going through the unsigned type lets the top bit be set: for int32_t, #HFFFFFFFF gives
    // 4294967295, which converts to -1.
    if (isNonDecimal(token.type))
        return T(Unsigned(nonDecimalValue(token, std::numeric_limits<Unsigned>::max())));
    if (token.type != scpi_token_type::DecimalNumeric) {
        pushTypeError(context, token);
        return std::nullopt;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    if (!leadingInteger(token, &negative, &magnitude))
        return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        // The negative side reaches one further than the positive: for int32_t the limits are
        // 2147483648 and 2147483647. Returning as soon as the limit is reached also keeps the
        // negation below away from the minimum, whose magnitude T cannot hold.
        const uint64_t limit = negative ? uint64_t(std::numeric_limits<T>::max()) + 1 : uint64_t(std::numeric_limits<T>::max());
        if (magnitude >= limit)
            return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        return negative ? T(-T(magnitude)) : T(magnitude);
    } else {
        const T value = magnitude > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : T(magnitude);
        // A minus sign wraps around in the unsigned type, so -1 read as uint32_t gives 4294967295.
        // The magnitude is clamped before that.
        return negative ? T(T(0) - value) : value;
    }
}

// A double from a numeric item; `nonDecimalLimit` saturates hexadecimal, octal and binary digits.
std::optional<double> paramReal(scpi_core_context *context, uint64_t nonDecimalLimit)
{
    scpi_token token;
    if (!scpi_core_next_parameter(context, &token, true))
        return std::nullopt;
    if (isNonDecimal(token.type))
        return double(nonDecimalValue(token, nonDecimalLimit));
    if (token.type != scpi_token_type::DecimalNumeric) {
        pushTypeError(context, token);
        return std::nullopt;
    }
    return decimalValue(token.ptr, token.len);
}

// The word has to be passed in upper-case letters, because clearing bit 0x20 folds only the
// received side. The lengths must agree first, so ON does not match the start of a longer word.
bool equalsWord(const scpi_token &token, const char *word)
{
    const size_t len = std::strlen(word);
    if (size_t(token.len) != len)
        return false;
    for (size_t i = 0; i < len; ++i)
        if ((token.ptr[i] & ~0x20) != word[i])
            return false;
    return true;
}

// Returns the row whose name equals the suffix regardless of case, or null when none does or there
// is no table. The suffix points into the message and has no terminator, which is why its length
// is passed along and compared before the characters.
const scpi_unit_def *findUnit(const scpi_unit_def *units, const char *suffix, size_t len)
{
    for (const scpi_unit_def *unit = units; unit && unit->name; ++unit) {
        if (std::strlen(unit->name) != len)
            continue;
        size_t i = 0;
        while (i < len && (suffix[i] >= 'a' && suffix[i] <= 'z' ? char(suffix[i] - 32) : suffix[i]) == unit->name[i])
            ++i;
        if (i == len)
            return unit;
    }
    return nullptr;
}

// Serves both parseChoice and parseChoiceEx. The result holds the position in the list and the
// spelling from the list, not the text received. The first match wins, so the order decides
// between overlapping entries. An empty list returns before a parameter is consumed, and an
// optional parameter that is absent gives an empty result without an error.
std::optional<std::pair<int, std::string>> paramChoice(scpi_core_context *context,
                                                       const std::vector<std::string> &choices, bool mandatory)
{
    if (choices.empty())
        return std::nullopt;
    scpi_token token;
    if (!scpi_core_next_parameter(context, &token, mandatory))
        return std::nullopt;
    if (token.type != scpi_token_type::ProgramMnemonic) {
        scpi_core_error_push(context, -104);
        return std::nullopt;
    }
    for (size_t i = 0; i < choices.size(); ++i) {
        const std::string &choice = choices[i];
        if (scpi_core_match_mnemonic(choice.data(), choice.size(), token.ptr, size_t(token.len), nullptr))
            return std::make_pair(int(i), choice);
    }
    scpi_core_error_push(context, -224);
    return std::nullopt;
}

// The public functions take a const pointer, yet reading a parameter moves the lexer and may queue
// an error, so the const is cast away here. The pointer must be to a scpi_core_context.
scpi_core_context *core(const void *ctx)
{
    return static_cast<scpi_core_context *>(const_cast<void *>(ctx));
}

void pushWithInfo(scpi_core_context *context, int code, const char *info)
{
    scpi_core_error_push(context, code, info, std::strlen(info));
}

// Looks at the class alone, since the multiplier has been applied by then: KHZ and MHZ both arrive
// as hertz. Power admits DBM and DBMW but not W.
bool unitAdmitted(int32_t unitClass, scpi::context::ListNumberUnit unit)
{
    switch (unit) {
    case scpi::context::Frequency: return unitClass == SCPI_UNIT_HERTZ;
    case scpi::context::Power: return unitClass == SCPI_UNIT_DBM;
    case scpi::context::Time:
    case scpi::context::TimeMicroseconds: return unitClass == SCPI_UNIT_SECOND;
    }
    return false;
}

// Runs `fetch` and tells whether it queued an error, keeping the command's error flag.
template<typename Fetch>
bool queuesError(scpi_core_context *context, Fetch fetch)
{
    const bool before = context->commandError;
    context->commandError = false;
    fetch();
    const bool queued = context->commandError;
    context->commandError = before || queued;
    return queued;
}

// Assembles the number by shifting, so the result does not depend on the byte order of the host.
// The cast to unsigned char keeps bytes from 0x80 upwards from being sign-extended over the bits
// already collected. The bytes 3F F0 followed by six zeros give 1.0.
double readBigEndianDouble(const char *bytes)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
    double value;
    // Copying the bytes avoids the aliasing violation of reading the integer through a double
    // pointer.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Takes the whole list from one block of big-endian doubles. Nothing is returned until every value
// and the end of the parameters have been checked, so a single bad entry discards the list.
std::optional<std::vector<double>> parseBinaryList(scpi_core_context *context, scpi::context::ListNumberUnit unit)
{
    scpi_token block;
    if (!scpi_core_next_parameter(context, &block, true))
        return std::nullopt;
    if (block.type != scpi_token_type::ArbitraryBlock) {
        scpi_core_error_push(context, -104);
        return std::nullopt;
    }
    // Each point takes eight bytes: 24 bytes are three points, while 20 bytes are refused.
    if (block.len == 0 || block.len % 8 != 0) {
        pushWithInfo(context, -161, "REAL,64 block size must be a non-zero multiple of 8 bytes");
        return std::nullopt;
    }
    const int32_t count = block.len / 8;
    if (count > MaxListPoints) {
        pushWithInfo(context, -223, "List data exceeds 100000 points");
        return std::nullopt;
    }
    std::vector<double> values(size_t(count), 0.0);
    for (int32_t i = 0; i < count; ++i) {
        double value = readBigEndianDouble(block.ptr + 8 * i);
        // A block has no room for suffixes, so the scale follows from the requested unit alone: a
        // stored 250.0 becomes 250e-6 seconds.
        if (unit == scpi::context::TimeMicroseconds)
            value *= 1e-6;
        // The eight bytes can encode NaN or infinity, so this has to be tested even though the
        // block itself was well formed.
        if (!std::isfinite(value)) {
            pushWithInfo(context, -222, "List data must contain finite values");
            return std::nullopt;
        }
        values[size_t(i)] = value;
    }
    scpi_token extra;
    bool more = false;
    // The reader returns false both at the end of the parameters and on an error. Only the flag
    // tells a complete list from a damaged remainder.
    if (queuesError(context, [&] { more = scpi_core_next_parameter(context, &extra, false); }))
        return std::nullopt;
    if (more) {
        pushWithInfo(context, -108, "A binary List block must be the only parameter");
        return std::nullopt;
    }
    return values;
}

// Collects numbers until the reader returns false. The first one is mandatory, so an empty list
// queues -109; the later ones are optional, so running out of input ends the loop quietly.
std::optional<std::vector<double>> parseDecimalList(scpi_core_context *context, scpi::context::ListNumberUnit unit)
{
    std::vector<double> values;
    scpi_number number;
    bool mandatory = true;
    while (scpi_core_param_number_with_unit(context, &number, mandatory)) {
        mandatory = false;
        if (number.special) {
            pushWithInfo(context, -222, "Special numeric values are not supported in List data");
            return std::nullopt;
        }
        // A number without a suffix is accepted for every list unit; one with a suffix must belong
        // to the same quantity, so 5 V in a frequency list queues -131.
        if (number.unitClass != SCPI_UNIT_NONE && !unitAdmitted(number.unitClass, unit)) {
            pushWithInfo(context, -131, "List value has an incompatible unit suffix");
            return std::nullopt;
        }
        // Tested before the value is stored: the 100000th point is kept and the next one is
        // refused.
        if (values.size() >= size_t(MaxListPoints)) {
            pushWithInfo(context, -223, "List data exceeds 100000 points");
            return std::nullopt;
        }
        double value = number.value;
        // A suffix has already scaled the value to seconds, so only bare numbers count as
        // microseconds. Both 5 and 5US end up as 5e-6, and 5MS as 5e-3.
        if (number.unitClass == SCPI_UNIT_NONE && unit == scpi::context::TimeMicroseconds)
            value *= 1e-6;
        if (!std::isfinite(value)) {
            pushWithInfo(context, -222, "List data must contain finite values");
            return std::nullopt;
        }
        values.push_back(value);
    }
    // An error ends the loop as well, and the values gathered until then are dropped. This relies
    // on the flag being clear when the command starts, which scpi_core_parse sees to.
    if (context->commandError)
        return std::nullopt;
    return values;
}

} // namespace

// Consumes the next parameter. It returns false without an error only when nothing is left and the
// parameter is optional. Otherwise a missing parameter queues -109, a missing comma -103 and an
// unreadable item -151. The token is reset first, so no content of an earlier one survives a
// failure.
bool scpi_core_next_parameter(scpi_core_context *context, scpi_token *token, bool mandatory)
{
    *token = scpi_token();
    if (scpi_lex_is_eos(&context->params)) {
        if (mandatory)
            scpi_core_error_push(context, -109);
        return false;
    }
    scpi_token comma;
    // The first item has no comma in front of it. The count restarts at zero for each command, so
    // it identifies that item.
    if (context->inputCount > 0 && !scpi_lex_comma(&context->params, &comma)) {
        scpi_core_error_push(context, -103);
        return false;
    }
    ++context->inputCount;
    if (!scpi_core_next_data(&context->params, token)) {
        scpi_core_error_push(context, -151);
        return false;
    }
    return true;
}

// Reads a number that is plain, named or followed by a unit. For a named one only the special flag
// and the tag are filled in, so callers must test the flag before they use the value. A number
// without a suffix keeps the unit class it was reset with.
bool scpi_core_param_number_with_unit(scpi_core_context *context, scpi_number *value, bool mandatory)
{
    *value = scpi_number();
    scpi_token token;
    if (!scpi_core_next_parameter(context, &token, mandatory))
        return false;

    if (isNonDecimal(token.type)) {
        value->value = double(nonDecimalValue(token, std::numeric_limits<uint64_t>::max()));
        value->base = baseOf(token.type);
        return true;
    }
    switch (token.type) {
    case scpi_token_type::DecimalNumeric:
        value->value = decimalValue(token.ptr, token.len);
        return true;
    case scpi_token_type::ProgramMnemonic:
        // Without a table the loop does not run, and every word ends in -224.
        for (const scpi_choice_def *special = context->specialNumbers; special && special->name; ++special) {
            if (scpi_core_match_mnemonic(special->name, std::strlen(special->name), token.ptr, size_t(token.len),
                                         nullptr)) {
                value->special = true;
                value->tag = special->tag;
                return true;
            }
        }
        scpi_core_error_push(context, -224);
        return false;
    case scpi_token_type::DecimalNumericWithSuffix: {
        // Split the item again into its number and its suffix.
        scpi_lexer number{token.ptr, token.ptr, token.len};
        scpi_token numberToken;
        scpi_lex_decimal_numeric(&number, &numberToken);
        value->value = decimalValue(numberToken.ptr, numberToken.len);
        // The lexer has stopped right behind the number, so what follows the blanks is the suffix.
        // For "10 MHZ" the number is 10, the suffix MHZ, and the result 10 * 1e6 in the hertz
        // class.
        const char *suffix = number.pos;
        const char *end = token.ptr + token.len;
        while (suffix < end && (*suffix == ' ' || *suffix == '\t'))
            ++suffix;
        if (suffix == end)
            return true;
        const scpi_unit_def *unit = findUnit(context->units, suffix, size_t(end - suffix));
        if (!unit) {
            scpi_core_error_push(context, -131);
            return false;
        }
        value->unitClass = unit->unitClass;
        value->value *= unit->multiplier;
        return true;
    }
    default:
        return false;
    }
}

namespace scpi {

UserContext::~UserContext() = default;

namespace context {

// Accepts a number or the words ON and OFF in either case. The integer part decides and its sign
// is ignored, so 1, 2 and -1 are true and 0 is false. Another word queues -224, another kind of
// item -104 or -138.
std::optional<bool> parseBool(const void *ctx)
{
    scpi_core_context *context = core(ctx);
    scpi_token token;
    if (!scpi_core_next_parameter(context, &token, true))
        return std::nullopt;
    if (token.type == scpi_token_type::DecimalNumeric) {
        bool negative = false;
        uint64_t magnitude = 0;
        if (!leadingInteger(token, &negative, &magnitude))
            return std::nullopt;
        return magnitude != 0;
    }
    if (token.type == scpi_token_type::ProgramMnemonic) {
        if (equalsWord(token, "ON"))
            return true;
        if (equalsWord(token, "OFF"))
            return false;
        scpi_core_error_push(context, -224);
        return std::nullopt;
    }
    pushTypeError(context, token);
    return std::nullopt;
}

std::optional<int> parseInt32(const void *ctx)
{
    return paramInteger<int32_t>(core(ctx));
}

std::optional<long long> parseInt64(const void *ctx)
{
    return paramInteger<long long>(core(ctx));
}

std::optional<unsigned int> parseUint32(const void *ctx)
{
    return paramInteger<uint32_t>(core(ctx));
}

std::optional<unsigned long long> parseUint64(const void *ctx)
{
    return paramInteger<unsigned long long>(core(ctx));
}

std::optional<double> parseDouble(const void *ctx)
{
    return paramReal(core(ctx), std::numeric_limits<uint64_t>::max());
}

std::optional<float> parseFloat(const void *ctx)
{
    // Hexadecimal, octal and binary digits saturate at 32 bits here, against 64 in parseDouble:
    // #H1FFFFFFFF counts as 4294967295 before it is rounded to a float.
    const std::optional<double> value = paramReal(core(ctx), std::numeric_limits<uint32_t>::max());
    if (!value)
        return std::nullopt;
    return float(*value);
}

// Returns the value in the base unit of its suffix: 2 KHZ as 2000 and 2 MS as 0.002. The unit
// class is not passed on, and a named number gives an empty result.
std::optional<double> parseUnits(const void *ctx)
{
    scpi_number number;
    if (!scpi_core_param_number_with_unit(core(ctx), &number, true) || number.special)
        return std::nullopt;
    return number.value;
}

std::optional<std::string> parseString(const void *ctx)
{
    scpi_core_context *context = core(ctx);
    scpi_token token;
    if (!scpi_core_next_parameter(context, &token, true))
        return std::nullopt;
    if (token.type != scpi_token_type::SingleQuoteString && token.type != scpi_token_type::DoubleQuoteString) {
        scpi_core_error_push(context, -104);
        return std::nullopt;
    }
    // At most 127 characters after the opening quote are taken.
    const char quote = token.ptr[0];
    // The token includes both quotes, so the scan runs from index 1 up to the closing quote. The
    // limit counts received characters, which means that a doubled quote uses up two of them.
    const int32_t end = std::min(token.len - 1, 128);
    std::string text;
    text.reserve(size_t(end));
    for (int32_t i = 1; i < end; ++i) {
        text.push_back(token.ptr[i]);
        // A doubled quote stands for one: in "a""b" the first inner quote is stored and the second
        // skipped, giving a"b. The bound keeps the closing quote from being taken for the second
        // half of a pair.
        if (token.ptr[i] == quote && i + 1 < end && token.ptr[i + 1] == quote)
            ++i;
    }
    return text;
}

std::optional<std::string> parseChoice(const void *ctx, const std::vector<std::string> &choices, bool mandatory)
{
    auto choice = paramChoice(core(ctx), choices, mandatory);
    if (!choice)
        return std::nullopt;
    return std::move(choice->second);
}

std::optional<std::pair<int, std::string>> parseChoiceEx(const void *ctx, const std::vector<std::string> &choices,
                                                         bool mandatory)
{
    return paramChoice(core(ctx), choices, mandatory);
}

// Picks the format by looking ahead without moving the lexer, so the chosen parser still reads the
// item from its start. A # followed by 1 to 9 opens a block of known length, whereas #H, #Q and #B
// introduce ordinary numbers and belong to the decimal form.
std::optional<std::vector<double>> parseListNumbers(const void *ctx, ListNumberUnit unit)
{
    scpi_core_context *context = core(ctx);
    const char *p = context->params.pos;
    const char *end = context->params.buffer + context->params.len;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (end - p >= 2 && p[0] == '#' && p[1] >= '1' && p[1] <= '9')
        return parseBinaryList(context, unit);
    return parseDecimalList(context, unit);
}

// Obtains the number embedded in the header by matching the header once more against the pattern
// of the current command, with room for one number. It is meant for use inside a callback, while
// current and header both describe the running command.
std::optional<int> commandNumber(const void *ctx, int defaultValue)
{
    const scpi_core_context *context = core(ctx);
    if (!context->current)
        return std::nullopt;
    int32_t number = defaultValue;
    if (!scpi_core_match_pattern(context->current->pattern, context->header.ptr, size_t(context->header.len), &number,
                                 1, defaultValue))
        return std::nullopt;
    return number;
}

// The context holds a pointer to a pointer, so the object is looked up anew on each call. The
// result is null when either level is null.
UserContext *getUserContext(const void *ctx)
{
    const scpi_core_context *context = core(ctx);
    return context->userContext ? *context->userContext : nullptr;
}

// Also marks the running command as failed, so scpi_core_parse adds no -200 of its own.
void reportError(const void *ctx, int code, const std::string &text)
{
    scpi_core_error_push(core(ctx), code, text.data(), text.size());
}

// Empties the queue but leaves commandError alone, so an error raised earlier in the same command
// still makes it fail.
void clearError(const void *ctx)
{
    scpi_core_error_clear(core(ctx));
}

} // namespace context
} // namespace scpi
