// Runs arbitrary program messages through the lexer and the executor against a
// table whose handlers walk every parameter and write results.
#include <scpiserver/scpicore.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The parser picks a handler by header, and whatever the handlers write arrives in output through
// collect. The entry point empties output, parses one input, then checks the error count and the
// end of the response. The context is static, so the error queue is drained before the next input.
std::string output;

size_t collect(scpi_core_context *, const char *data, size_t len)
{
    output.append(data, len);
    return len;
}

int walkParameters(scpi_core_context *context)
{
    scpi_token item;
    while (scpi_core_next_data(&context->params, &item)) {
        // A token must lie wholly inside the parameter text, its end at most one past the last
        // byte. The comma is then consumed so that the next call starts at the following
        // parameter.
        if (item.ptr < context->params.buffer || item.ptr + item.len > context->params.buffer + context->params.len)
            std::abort();
        scpi_token comma;
        scpi_lex_comma(&context->params, &comma);
    }
    return 1;
}

int answer(scpi_core_context *context)
{
    walkParameters(context);
    scpi_core_result_double(context, 1.25);
    // The quote inside the text makes the writer handle a quote within a quoted string.
    scpi_core_result_text(context, "a\"b");
    return 1;
}

int fail(scpi_core_context *context)
{
    scpi_core_error_push(context, -224, context->header.ptr, size_t(context->header.len));
    return 0;
}

const scpi_command commands[] = {
    {"SOURce:FREQuency", &walkParameters, 0},
    {"SOURce:FREQuency?", &answer, 1},
    {"CHANnel#:DATA", &walkParameters, 2},
    {"CHANnel#:DATA?", &answer, 3},
    {"*RST", &walkParameters, 4},
    {"*IDN?", &answer, 5},
    {"FAIL", &fail, 6},
    {nullptr, nullptr, 0},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static scpi_core_context context;
    context.commands = commands;
    context.interface.write = &collect;
    output.clear();

    // The copy is writable and holds exactly size bytes with no terminator, so the parser must
    // stop by length.
    std::vector<char> message(data, data + size);
    scpi_core_parse(&context, message.data(), int32_t(message.size()));

    if (context.errors.count > scpi_error_queue::capacity)
        std::abort();
    // An answered query always ends the response.
    if (!context.firstOutput && (output.size() < 2 || output.compare(output.size() - 2, 2, "\r\n") != 0))
        std::abort();
    while (context.errors.count > 0)
        scpi_core_error_pop(&context);
    return 0;
}
