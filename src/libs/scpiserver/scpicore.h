#pragma once

// The SCPI parser core: lexer, header matching, program message execution,
// typed results and the error queue. Everything works on byte ranges (start and
// length), never on terminating zero bytes, and runs on one parser thread.

#include "ventrino_global.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace scpi { class UserContext; }

// IEEE 488.2 token kinds.
enum class scpi_token_type : uint8_t {
    Comma,
    Semicolon,
    NewLine,
    HexNum,
    OctNum,
    BinNum,
    ProgramMnemonic,
    DecimalNumeric,
    DecimalNumericWithSuffix,
    Suffix,
    ArbitraryBlock,
    SingleQuoteString,
    DoubleQuoteString,
    Expression,
    CompoundCommandHeader,
    CompoundQueryHeader,
    CommonCommandHeader,
    CommonQueryHeader,
    InvalidCompoundHeader,
    InvalidCommonHeader,
    Whitespace,
    InvalidUnit,
    AllProgramData,
    None,
};

struct scpi_token {
    scpi_token_type type = scpi_token_type::None;
    const char *ptr = nullptr;
    int32_t len = 0;
};

struct scpi_lexer {
    const char *buffer = nullptr;
    const char *pos = nullptr;
    int32_t len = 0;
};

enum class scpi_termination : uint8_t { None, NewLine, Semicolon };

struct scpi_message_unit {
    scpi_token header;
    scpi_token data;                 // AllProgramData over every item, or None
    int32_t numberOfParameters = 0; // -1 when the data list is malformed
    scpi_termination termination = scpi_termination::None;
};

// Readers: each starts at the lexer's position and returns the bytes it read;
// on failure it returns 0, leaves the position alone and yields kind None.
VENTRINO_EXPORT bool scpi_lex_is_eos(const scpi_lexer *state);
VENTRINO_EXPORT int scpi_lex_whitespace(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_program_header(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_comma(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_semicolon(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_newline(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_decimal_numeric(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_suffix(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_nondecimal_numeric(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_character_data(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_string(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_arbitrary_block(scpi_lexer *state, scpi_token *token);
VENTRINO_EXPORT int scpi_lex_expression(scpi_lexer *state, scpi_token *token);

// One program data item with the whitespace around it.
VENTRINO_EXPORT int scpi_core_next_data(scpi_lexer *state, scpi_token *token);
// One program message unit, terminator included.
VENTRINO_EXPORT int scpi_core_parse_message_unit(scpi_message_unit *unit, const char *data, int32_t len);
// Puts the path of the previous header in front of a relative current header,
// writing into the bytes directly before it.
VENTRINO_EXPORT void scpi_core_compose_compound_header(const scpi_token *prev, scpi_token *current);

VENTRINO_EXPORT bool scpi_core_match_mnemonic(const char *pattern, size_t patternLen,
                                              const char *str, size_t strLen, int32_t *number);
VENTRINO_EXPORT bool scpi_core_match_pattern(const char *pattern, const char *header, size_t headerLen,
                                             int32_t *numbers = nullptr, size_t capacity = 0,
                                             int32_t defaultValue = 1);

// Execution.
struct scpi_core_context;
using scpi_command_callback = int (*)(scpi_core_context *);

struct scpi_command {
    const char *pattern = nullptr; // nullptr ends a table
    scpi_command_callback callback = nullptr;
    int32_t tag = 0;
};

struct scpi_interface {
    size_t (*write)(scpi_core_context *context, const char *data, size_t len) = nullptr;
    void (*flush)(scpi_core_context *context) = nullptr;
};

struct scpi_error {
    int16_t code = 0;
    std::string info; // empty when there is none
};

// A ring of ten entries; when full, the newest entry gives way to -350.
struct scpi_error_queue {
    static constexpr int16_t capacity = 10;
    scpi_error entries[capacity];
    int16_t writeIndex = 0;
    int16_t readIndex = 0;
    int16_t count = 0;
};

enum scpi_unit_class : int32_t {
    SCPI_UNIT_NONE = 0,
    SCPI_UNIT_VOLT, SCPI_UNIT_AMPER, SCPI_UNIT_OHM, SCPI_UNIT_HERTZ, SCPI_UNIT_SECOND, SCPI_UNIT_DBM,
    SCPI_UNIT_METER, SCPI_UNIT_DEGREE, SCPI_UNIT_SIEVERT, SCPI_UNIT_FARAD, SCPI_UNIT_SIEMENS,
    SCPI_UNIT_ELECTRONVOLT, SCPI_UNIT_JOULE, SCPI_UNIT_NEWTON, SCPI_UNIT_HENRY, SCPI_UNIT_TESLA,
    SCPI_UNIT_KILOGRAM, SCPI_UNIT_PASCAL, SCPI_UNIT_FRACTION, SCPI_UNIT_GRAY, SCPI_UNIT_BECQUEREL,
    SCPI_UNIT_MOLE, SCPI_UNIT_ATOMIC_MASS, SCPI_UNIT_GON, SCPI_UNIT_RADIAN, SCPI_UNIT_REVOLUTION,
    SCPI_UNIT_STERADIAN, SCPI_UNIT_COULOMB, SCPI_UNIT_LUX, SCPI_UNIT_WEBER, SCPI_UNIT_LUMEN,
    SCPI_UNIT_CANDELA, SCPI_UNIT_WATT, SCPI_UNIT_ATMOSPHERE, SCPI_UNIT_INCH_MERCURY,
    SCPI_UNIT_MM_MERCURY, SCPI_UNIT_TORR, SCPI_UNIT_BAR, SCPI_UNIT_DECIBEL, SCPI_UNIT_CELSIUS,
    SCPI_UNIT_KELVIN, SCPI_UNIT_DAY, SCPI_UNIT_YEAR, SCPI_UNIT_STOKES, SCPI_UNIT_POISE, SCPI_UNIT_LITER,
    SCPI_UNIT_ASU, SCPI_UNIT_PRS,
};

struct scpi_unit_def {
    const char *name;
    int32_t unitClass;
    double multiplier;
};

struct scpi_choice_def {
    const char *name;
    int32_t tag;
};

struct scpi_core_context {
    const scpi_command *commands = nullptr;
    const scpi_command *current = nullptr; // matched entry of the running command
    scpi_lexer params;                     // cursor over the unit's data region
    scpi_token header;
    int32_t outputCount = 0;
    int32_t inputCount = 0;
    bool firstOutput = true;
    bool commandError = false;
    scpi_interface interface;
    scpi_error_queue errors;
    const scpi_unit_def *units = nullptr;
    const scpi_choice_def *specialNumbers = nullptr;
    scpi::UserContext *const *userContext = nullptr;
    void *owner = nullptr;
};

VENTRINO_EXPORT bool scpi_core_parse(scpi_core_context *context, char *data, int32_t len);

// Parameters of the running command.
struct scpi_number {
    bool special = false;
    double value = 0;   // when not special
    int32_t tag = 0;    // when special
    int32_t unitClass = SCPI_UNIT_NONE;
    int32_t base = 10;
};

VENTRINO_EXPORT extern const scpi_unit_def scpi_units_def[];          // ends with a null name
VENTRINO_EXPORT extern const scpi_choice_def scpi_special_numbers_def[]; // ends with a null name

VENTRINO_EXPORT bool scpi_core_next_parameter(scpi_core_context *context, scpi_token *token, bool mandatory);
// True with a value or a special number; false with no value (an error may have been queued).
VENTRINO_EXPORT bool scpi_core_param_number_with_unit(scpi_core_context *context, scpi_number *value,
                                                      bool mandatory);

// Results.
VENTRINO_EXPORT size_t scpi_core_result_text(scpi_core_context *context, const char *text);
VENTRINO_EXPORT size_t scpi_core_result_integer(scpi_core_context *context, int32_t value);
VENTRINO_EXPORT size_t scpi_core_result_integer(scpi_core_context *context, uint32_t value);
VENTRINO_EXPORT size_t scpi_core_result_integer(scpi_core_context *context, uint64_t value);
VENTRINO_EXPORT size_t scpi_core_result_bool(scpi_core_context *context, bool value);
VENTRINO_EXPORT size_t scpi_core_result_double(scpi_core_context *context, double value);
VENTRINO_EXPORT size_t scpi_core_result_double(scpi_core_context *context, float value);
VENTRINO_EXPORT size_t scpi_core_result_block(scpi_core_context *context, const char *data, size_t len);
VENTRINO_EXPORT size_t scpi_core_result_raw(scpi_core_context *context, const char *data, size_t len);

// Writes the shortest of fixed and scientific notation with the given number of
// significant digits; returns the length written (buffer of at least 32 bytes).
VENTRINO_EXPORT size_t scpi_core_format_double(double value, int precision, char *buffer, size_t size);

// Error queue.
VENTRINO_EXPORT void scpi_core_error_push(scpi_core_context *context, int code);
VENTRINO_EXPORT void scpi_core_error_push(scpi_core_context *context, int code, const char *info, size_t len);
VENTRINO_EXPORT scpi_error scpi_core_error_pop(scpi_core_context *context);
VENTRINO_EXPORT void scpi_core_error_clear(scpi_core_context *context);
VENTRINO_EXPORT const char *scpi_core_error_text(int code);
