/*
 * Splits SCPI program messages into tokens and message units, and matches their headers against
 * command patterns. The scpi_lex_ readers share a cursor: each either consumes one token through
 * accept() or leaves the position alone through fail(), so callers can try one reader after
 * another. scpi_core_next_data() combines them into one parameter, and
 * scpi_core_parse_message_unit() combines header, parameter list and terminator. A relative header
 * is then completed from the one before it by scpi_core_compose_compound_header(), and
 * scpi_core_match_pattern() compares the result component by component. Tokens point into the
 * caller's buffer, which must outlive them.
 */
#include "scpicore.h"

#include <climits>
#include <cstring>

namespace {

// Line ends are left out on purpose: they terminate a message unit, and skipping them as blanks
// would run two messages together.
bool isWhitespace(char c) { return c == ' ' || c == '\t'; }
// Plain ASCII ranges keep matching independent of the locale, and bytes above 0x7F are never
// letters, whether char is signed or not.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isMnemonicChar(char c) { return isAlpha(c) || isDigit(c) || c == '_'; }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

const char *endOf(const scpi_lexer *state) { return state->buffer + state->len; }

// Sets only the token, never the position, which is what lets callers go on to another reader. The
// zero result doubles as "no match".
int fail(const scpi_lexer *state, scpi_token *token)
{
    token->type = scpi_token_type::None;
    token->ptr = state->pos;
    token->len = 0;
    return 0;
}

// Fills the token and moves the position to `next`; returns the bytes consumed.
int accept(scpi_lexer *state, scpi_token *token, scpi_token_type type, const char *start, int32_t len,
           const char *next)
{
    token->type = type;
    token->ptr = start;
    token->len = len;
    // Measured from the old position, so it must come before the move. The count can exceed the
    // token's length, because prefixes such as "#H" are consumed but kept out of the token.
    const int read = int(next - state->pos);
    state->pos = next;
    return read;
}

// End of a mnemonic (a letter, then letters, digits or '_') starting at p, or p itself.
const char *skipMnemonic(const char *p, const char *end)
{
    if (p >= end || !isAlpha(*p))
        return p;
    ++p;
    while (p < end && isMnemonicChar(*p))
        ++p;
    return p;
}

const char *skipDigits(const char *p, const char *end)
{
    while (p < end && isDigit(*p))
        ++p;
    return p;
}

const char *skipWhitespace(const char *p, const char *end)
{
    while (p < end && isWhitespace(*p))
        ++p;
    return p;
}

const char *skipLetters(const char *p, const char *end)
{
    while (p < end && isAlpha(*p))
        ++p;
    return p;
}

int singleChar(scpi_lexer *state, scpi_token *token, char c, scpi_token_type type)
{
    if (state->pos >= endOf(state) || *state->pos != c)
        return fail(state, token);
    return accept(state, token, type, state->pos, 1, state->pos + 1);
}

bool isBaseDigit(char c, int base)
{
    switch (base) {
    case 16: return isDigit(c) || (toUpper(c) >= 'A' && toUpper(c) <= 'F');
    case 8: return c >= '0' && c <= '7';
    default: return c == '0' || c == '1';
    }
}

// Printable ASCII without quotes, '#', parentheses and ';'. Leaving out '(' means expressions do
// not nest.
bool isExpressionChar(char c)
{
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '#' && c != '\'' && c != '(' && c != ')' && c != ';';
}

bool equalsNoCase(const char *a, const char *b, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (toUpper(a[i]) != toUpper(b[i]))
            return false;
    return true;
}

// The short form is everything before the first lower-case letter: "FREQuency" gives 4, for
// "FREQ". A pattern without lower-case letters gives its full length, so both forms coincide.
size_t shortFormLength(const char *pattern, size_t len)
{
    size_t i = 0;
    while (i < len && !(pattern[i] >= 'a' && pattern[i] <= 'z'))
        ++i;
    return i;
}

// Reads all of [p, p + len) as an optionally signed decimal, saturating at the 32-bit limits.
bool readInt32(const char *p, size_t len, int32_t *value)
{
    const char *end = p + len;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // An empty string or a lone sign is no number; *value stays untouched on each failing path.
    if (p == end)
        return false;
    long long magnitude = 0;
    for (; p < end; ++p) {
        if (!isDigit(*p))
            return false;
        // Growth stops once the magnitude has passed INT_MAX, so it stays far below the long long
        // limit however many digits follow. The later characters are still checked to be digits.
        if (magnitude <= INT_MAX)
            magnitude = magnitude * 10 + (*p - '0');
    }
    // The negative range reaches one further: a magnitude of 2147483648 with a minus sign is
    // exactly INT_MIN, while without it the value is clamped to INT_MAX.
    if (negative)
        *value = magnitude > -static_cast<long long>(INT_MIN) ? INT_MIN : int32_t(-magnitude);
    else
        *value = magnitude > INT_MAX ? INT_MAX : int32_t(magnitude);
    return true;
}

bool allDigits(const char *p, size_t len)
{
    return skipDigits(p, p + len) == p + len;
}

// Matches a header component against a pattern base (without '#') followed by an optional number.
bool matchWithSuffix(const char *base, size_t baseLen, const char *str, size_t strLen, int32_t *number)
{
    if (strLen < baseLen || !equalsNoCase(base, str, baseLen))
        return false;
    const char *rest = str + baseLen;
    const size_t restLen = strLen - baseLen;
    // Without a place for the number the suffix is only checked; an empty suffix passes here too.
    if (!number)
        return allDigits(rest, restLen);
    // With no suffix *number is left as it was, so a default stored by the caller beforehand
    // survives.
    return restLen == 0 || readInt32(rest, restLen, number);
}

} // namespace

bool scpi_lex_is_eos(const scpi_lexer *state)
{
    return state->pos >= endOf(state);
}

int scpi_lex_whitespace(scpi_lexer *state, scpi_token *token)
{
    const char *next = skipWhitespace(state->pos, endOf(state));
    if (next == state->pos)
        return fail(state, token);
    return accept(state, token, scpi_token_type::Whitespace, state->pos, int32_t(next - state->pos), next);
}

// Reads a common header ("*IDN?") or a compound one (":SYST:ERR?"), with the '?' included in the
// token. A malformed header is still consumed and given an invalid kind, so the caller can tell it
// from no header at all, which returns 0.
int scpi_lex_program_header(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    const char *end = endOf(state);
    if (start < end && *start == '*') {
        const char *p = skipMnemonic(start + 1, end);
        if (p == start + 1)
            return accept(state, token, scpi_token_type::InvalidCommonHeader, start, 1, start + 1);
        scpi_token_type type = scpi_token_type::CommonCommandHeader;
        if (p < end && *p == '?') {
            ++p;
            type = scpi_token_type::CommonQueryHeader;
        }
        return accept(state, token, type, start, int32_t(p - start), p);
    }

    const char *p = start;
    if (p < end && *p == ':')
        ++p;
    else if (skipMnemonic(p, end) == p)
        return fail(state, token);
    // p stands where a mnemonic must follow: at the start or after a ':'.
    for (;;) {
        const char *next = skipMnemonic(p, end);
        // A ':' must be followed by a mnemonic. "SYST:" and "SYST::ERR" both end here, with the
        // five bytes "SYST:" as the invalid token.
        if (next == p)
            return accept(state, token, scpi_token_type::InvalidCompoundHeader, start, int32_t(p - start), p);
        p = next;
        if (p < end && *p == ':')
            ++p;
        else
            break;
    }
    scpi_token_type type = scpi_token_type::CompoundCommandHeader;
    if (p < end && *p == '?') {
        ++p;
        type = scpi_token_type::CompoundQueryHeader;
    }
    return accept(state, token, type, start, int32_t(p - start), p);
}

int scpi_lex_comma(scpi_lexer *state, scpi_token *token)
{
    return singleChar(state, token, ',', scpi_token_type::Comma);
}

int scpi_lex_semicolon(scpi_lexer *state, scpi_token *token)
{
    return singleChar(state, token, ';', scpi_token_type::Semicolon);
}

// Takes "\r", "\n" or "\r\n" as a single terminator, so a CR LF pair does not produce an extra
// empty unit.
int scpi_lex_newline(scpi_lexer *state, scpi_token *token)
{
    const char *p = state->pos;
    const char *end = endOf(state);
    if (p < end && *p == '\r')
        ++p;
    if (p < end && *p == '\n')
        ++p;
    if (p == state->pos)
        return fail(state, token);
    return accept(state, token, scpi_token_type::NewLine, state->pos, int32_t(p - state->pos), p);
}

// Digits may stand on either side of the point, so "5." and ".5" are numbers, but at least one is
// needed: "+." fails.
int scpi_lex_decimal_numeric(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    const char *end = endOf(state);
    const char *p = start;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const char *digits = p;
    p = skipDigits(p, end);
    size_t mantissaDigits = size_t(p - digits);
    if (p < end && *p == '.') {
        const char *fraction = ++p;
        p = skipDigits(p, end);
        mantissaDigits += size_t(p - fraction);
    }
    if (mantissaDigits == 0)
        return fail(state, token);

    // The exponent may be set off by whitespace; without its digits it is not part of the number.
    const char *e = skipWhitespace(p, end);
    // p moves only when exponent digits are found. "1 E 3" is read whole, while "5 EV" yields just
    // "5" and leaves " EV" to be read as a suffix.
    if (e < end && (*e == 'E' || *e == 'e')) {
        e = skipWhitespace(e + 1, end);
        if (e < end && (*e == '+' || *e == '-'))
            ++e;
        const char *exponentEnd = skipDigits(e, end);
        if (exponentEnd > e)
            p = exponentEnd;
    }
    return accept(state, token, scpi_token_type::DecimalNumeric, start, int32_t(p - start), p);
}

// Reads units such as "MHZ", "/S" or "M/S-2": letters, then an optional '-' and a single digit,
// repeated after each '/' or '.'. Only the shape is checked here, not whether the unit exists.
int scpi_lex_suffix(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    const char *end = endOf(state);
    const char *p = start;
    const bool slash = p < end && *p == '/';
    if (slash)
        ++p;
    const char *letters = p;
    p = skipLetters(p, end);
    if (p == letters) {
        if (!slash)
            return fail(state, token);
        return accept(state, token, scpi_token_type::Suffix, start, 1, start + 1);
    }
    for (;;) {
        if (p < end && *p == '-')
            ++p;
        if (p < end && isDigit(*p))
            ++p;
        if (p < end && (*p == '/' || *p == '.'))
            p = skipLetters(p + 1, end);
        else
            break;
    }
    return accept(state, token, scpi_token_type::Suffix, start, int32_t(p - start), p);
}

// The token holds the digits alone and the base is carried by its kind: "#HFF" gives the token
// "FF" of kind HexNum, yet returns 4 bytes read.
int scpi_lex_nondecimal_numeric(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    const char *end = endOf(state);
    if (end - start < 2 || *start != '#')
        return fail(state, token);
    int base = 0;
    scpi_token_type type = scpi_token_type::None;
    switch (toUpper(start[1])) {
    case 'H': base = 16; type = scpi_token_type::HexNum; break;
    case 'Q': base = 8; type = scpi_token_type::OctNum; break;
    case 'B': base = 2; type = scpi_token_type::BinNum; break;
    default: return fail(state, token);
    }
    const char *digits = start + 2;
    const char *p = digits;
    while (p < end && isBaseDigit(*p, base))
        ++p;
    // A prefix without a valid digit is refused, for example "#H" alone or "#B2".
    if (p == digits)
        return fail(state, token);
    return accept(state, token, type, digits, int32_t(p - digits), p);
}

int scpi_lex_character_data(scpi_lexer *state, scpi_token *token)
{
    const char *p = skipMnemonic(state->pos, endOf(state));
    if (p == state->pos)
        return fail(state, token);
    return accept(state, token, scpi_token_type::ProgramMnemonic, state->pos, int32_t(p - state->pos), p);
}

// The token keeps both enclosing quotes and leaves doubled quotes as they are, so whoever uses the
// text has to strip and unescape it. An unterminated string or a byte above 0x7F fails.
int scpi_lex_string(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    const char *end = endOf(state);
    if (start >= end || (*start != '"' && *start != '\''))
        return fail(state, token);
    const char quote = *start;
    const char *p = start + 1;
    for (;;) {
        if (p >= end || static_cast<unsigned char>(*p) > 0x7F)
            return fail(state, token);
        if (*p == quote) {
            // A doubled quote stands for one quote inside the string and does not close it; the
            // other kind of quote needs no doubling.
            if (p + 1 < end && p[1] == quote) {
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        ++p;
    }
    const auto type = quote == '"' ? scpi_token_type::DoubleQuoteString : scpi_token_type::SingleQuoteString;
    return accept(state, token, type, start, int32_t(p - start), p);
}

// The digit after '#' tells how many length digits follow. In "#15hello" one digit gives length 5,
// the token is "hello" and 8 bytes are consumed. Since the length decides the end, the data may
// contain ';', line ends or zero bytes.
int scpi_lex_arbitrary_block(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    const char *end = endOf(state);
    if (end - start < 2 || *start != '#' || start[1] < '1' || start[1] > '9')
        return fail(state, token);
    const int digits = start[1] - '0';
    // All length digits must lie inside the buffer before the loop below reads them.
    if (end - start - 2 < digits)
        return fail(state, token);
    long long length = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = start[2 + i];
        if (!isDigit(c))
            return fail(state, token);
        length = length * 10 + (c - '0');
    }
    const char *data = start + 2 + digits;
    // A block announcing more bytes than are present is refused. At most nine length digits are
    // possible, so an accepted length also fits int32_t.
    if (length > end - data)
        return fail(state, token);
    return accept(state, token, scpi_token_type::ArbitraryBlock, data, int32_t(length), data + length);
}

// The token includes the parentheses. Commas inside belong to it, so "(@1,3:5)" counts as one
// parameter.
int scpi_lex_expression(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    const char *end = endOf(state);
    if (start >= end || *start != '(')
        return fail(state, token);
    const char *p = start + 1;
    while (p < end && isExpressionChar(*p))
        ++p;
    if (p >= end || *p != ')')
        return fail(state, token);
    ++p;
    return accept(state, token, scpi_token_type::Expression, start, int32_t(p - start), p);
}

// The kinds differ in their first characters, and the two that begin with '#' differ in the next
// one (a letter or a digit), so at most one reader accepts. The returned count covers the
// surrounding whitespace; the token does not.
int scpi_core_next_data(scpi_lexer *state, scpi_token *token)
{
    const char *start = state->pos;
    scpi_token ignored;
    scpi_lex_whitespace(state, &ignored);

    int read = scpi_lex_nondecimal_numeric(state, token);
    if (!read)
        read = scpi_lex_character_data(state, token);
    if (!read) {
        read = scpi_lex_decimal_numeric(state, token);
        if (read) {
            const char *afterNumber = state->pos;
            scpi_lex_whitespace(state, &ignored);
            scpi_token suffix;
            // Number and unit become one token, inner whitespace included: "10 MHZ" has length 6.
            // Its length runs from the number's start to the end of the suffix.
            if (scpi_lex_suffix(state, &suffix)) {
                token->type = scpi_token_type::DecimalNumericWithSuffix;
                token->len = int32_t(state->pos - token->ptr);
            } else {
                state->pos = afterNumber;
            }
        }
    }
    if (!read)
        read = scpi_lex_string(state, token);
    if (!read)
        read = scpi_lex_arbitrary_block(state, token);
    if (!read)
        read = scpi_lex_expression(state, token);
    if (!read) {
        // Leading whitespace was already consumed, so the position has to be put back to honour
        // the rule that a failed read moves nothing.
        state->pos = start;
        return fail(state, token);
    }
    scpi_lex_whitespace(state, &ignored);
    return int(state->pos - start);
}

// Reads from the start of data and returns the bytes used, so a caller can step from unit to unit.
// Only empty input returns 0.
int scpi_core_parse_message_unit(scpi_message_unit *unit, const char *data, int32_t len)
{
    scpi_lexer state{data, data, len};
    scpi_token ignored;
    *unit = scpi_message_unit();

    scpi_lex_whitespace(&state, &ignored);
    scpi_lex_program_header(&state, &unit->header);

    // Parameters need whitespace after the header. Without it the unit has zero parameters and its
    // data token stays None.
    if (scpi_lex_whitespace(&state, &ignored)) {
        // Taken from the cursor rather than from the first item's token, because that token may
        // omit a prefix such as "#H" which is needed when the region is read again.
        const char *first = state.pos;
        const char *last = first;
        int32_t count = 0;
        for (;;) {
            scpi_token item;
            if (!scpi_core_next_data(&state, &item)) {
                // Reached, for example, after the comma in "1,": the whole list counts as
                // malformed and no data region is set.
                count = -1;
                break;
            }
            ++count;
            last = item.ptr + item.len;
            if (!scpi_lex_comma(&state, &ignored))
                break;
        }
        unit->numberOfParameters = count;
        if (count > 0)
            unit->data = {scpi_token_type::AllProgramData, first, int32_t(last - first)};
    }

    if (scpi_lex_newline(&state, &ignored))
        unit->termination = scpi_termination::NewLine;
    else if (scpi_lex_semicolon(&state, &ignored))
        unit->termination = scpi_termination::Semicolon;
    else if (!scpi_lex_is_eos(&state)) {
        // Bytes that fit nowhere turn the whole unit into InvalidUnit. Stepping over one of them
        // guarantees progress, so a caller's loop cannot stall on the same byte.
        unit->header = {scpi_token_type::InvalidUnit, data, 1};
        unit->data = scpi_token();
        ++state.pos;
    }
    return int(state.pos - data);
}

// After "SOUR:FREQ 1;" the header "POW" becomes "SOUR:POW". The five bytes of "SOUR:" are written
// over "EQ 1;", so the buffer must be writable and the previous unit must be finished with its
// parameters.
void scpi_core_compose_compound_header(const scpi_token *prev, scpi_token *current)
{
    if (!prev || prev->len <= 0 || current->len <= 0)
        return;
    // A leading ':' makes the header absolute, and common headers neither take a path nor pass one
    // on.
    if (current->ptr[0] == '*' || current->ptr[0] == ':' || prev->ptr[0] == '*')
        return;
    // The path runs up to and including the last ':'. A header with a single mnemonic has none,
    // and the current header then stays as it is.
    int32_t pathLen = prev->len;
    while (pathLen > 0 && prev->ptr[pathLen - 1] != ':')
        --pathLen;
    if (pathLen == 0)
        return;
    // The previous unit's bytes lie before the current header and are at least as long
    // as the path; source and destination may overlap when the previous header was joined too.
    char *destination = const_cast<char *>(current->ptr) - pathLen;
    std::memmove(destination, prev->ptr, size_t(pathLen));
    current->ptr = destination;
    current->len += pathLen;
}

bool scpi_core_match_mnemonic(const char *pattern, size_t patternLen, const char *str, size_t strLen,
                              int32_t *number)
{
    // A trailing '#' allows a number after the long or the short form. For "OUTPut#", "OUTP2" is
    // too short for the long form, then matches "OUTP" with the number 2.
    if (patternLen > 0 && pattern[patternLen - 1] == '#') {
        const size_t baseLen = patternLen - 1;
        if (matchWithSuffix(pattern, baseLen, str, strLen, number))
            return true;
        const size_t shortLen = shortFormLength(pattern, baseLen);
        // The bounds keep an all-lower-case pattern from matching with an empty short form, and
        // avoid a second try when both forms are the same.
        return shortLen > 0 && shortLen < baseLen && matchWithSuffix(pattern, shortLen, str, strLen, number);
    }
    const size_t shortLen = shortFormLength(pattern, patternLen);
    // Only the two exact lengths count: "FREQ" and "FREQUENCY" match "FREQuency", but "FREQU" does
    // not.
    return (strLen == patternLen && equalsNoCase(pattern, str, strLen))
        || (strLen == shortLen && equalsNoCase(pattern, str, strLen));
}

// Brackets have no special meaning here, so a pattern with optional groups must be expanded
// beforehand. The numbers are filled while matching proceeds and may hold partial results after a
// mismatch; they are meaningful only when true is returned.
bool scpi_core_match_pattern(const char *pattern, const char *header, size_t headerLen, int32_t *numbers,
                             size_t capacity, int32_t defaultValue)
{
    size_t patternLen = std::strlen(pattern);
    const bool patternQuery = patternLen > 0 && pattern[patternLen - 1] == '?';
    const bool headerQuery = headerLen > 0 && header[headerLen - 1] == '?';
    // Command and query forms are separate patterns, so the marks must agree. They are then cut
    // off, since the component comparison knows nothing of '?'.
    if (patternQuery != headerQuery)
        return false;
    if (patternQuery) {
        --patternLen;
        --headerLen;
    }
    if (patternLen > 0 && pattern[0] == ':') {
        ++pattern;
        --patternLen;
    }
    if (headerLen > 1 && header[0] == ':') {
        ++header;
        --headerLen;
        // A common header is not part of the command tree, so ":*IDN?" is refused although "*IDN?"
        // may match.
        if (header[0] == '*')
            return false;
    }

    const char *patternEnd = pattern + patternLen;
    const char *headerEnd = header + headerLen;
    size_t slot = 0;
    for (;;) {
        const char *p = static_cast<const char *>(std::memchr(pattern, ':', size_t(patternEnd - pattern)));
        const char *h = static_cast<const char *>(std::memchr(header, ':', size_t(headerEnd - header)));
        const char *pEnd = p ? p : patternEnd;
        const char *hEnd = h ? h : headerEnd;

        int32_t *number = nullptr;
        int32_t overflowSlot = 0;
        if (numbers && pEnd > pattern && pEnd[-1] == '#') {
            // Each '#' component takes the next slot. Beyond the capacity the number is still
            // parsed, but goes into a local that is dropped, so the array is never overrun.
            // "OUTPut#:CHANnel#" against "OUTP2:CHAN" with default 1 yields 2 and 1.
            number = slot < capacity ? &numbers[slot] : &overflowSlot;
            *number = defaultValue;
            ++slot;
        }
        if (!scpi_core_match_mnemonic(pattern, size_t(pEnd - pattern), header, size_t(hEnd - header), number))
            return false;
        // Both sides must run out of components together; otherwise "SYST" would match
        // "SYSTem:ERRor".
        if (!p || !h)
            return !p && !h;
        pattern = p + 1;
        header = h + 1;
    }
}
