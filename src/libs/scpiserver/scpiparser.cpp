/*
 * Splits a received message into units, finds the command for each header and runs its callback,
 * after setting up the context fields that the parameter readers and result writers depend on.
 * Relative headers are completed in place from the previous header, so the buffer must be
 * writable. A failed unit does not stop the ones after it; it only makes the final result false.
 */
#include "scpicore.h"

namespace {

// The first matching row wins, so the table order decides between overlapping patterns.
bool findCommand(scpi_core_context *context, const scpi_token &header)
{
    for (const scpi_command *command = context->commands; command && command->pattern; ++command) {
        if (scpi_core_match_pattern(command->pattern, header.ptr, size_t(header.len))) {
            context->current = command;
            return true;
        }
    }
    return false;
}

bool isQuery(const scpi_token &header)
{
    return header.len > 0 && header.ptr[header.len - 1] == '?';
}

// The unit as received, for the info text of an undefined header.
void pushUndefinedHeader(scpi_core_context *context, const char *start, const char *end)
{
    while (end > start && (end[-1] == '\r' || end[-1] == '\n'))
        --end;
    scpi_core_error_push(context, -113, start, size_t(end - start));
}

} // namespace

bool scpi_core_parse(scpi_core_context *context, char *data, int32_t len)
{
    context->outputCount = 0;
    context->firstOutput = true;

    bool ok = true;
    scpi_token previous;
    int32_t offset = 0;
    while (offset < len) {
        scpi_message_unit unit;
        const char *unitStart = data + offset;
        const int32_t unitLen = scpi_core_parse_message_unit(&unit, unitStart, len - offset);
        // Without progress the offset would stand still and the loop would never end.
        if (unitLen <= 0)
            break;
        offset += unitLen;
        const char *unitEnd = unitStart + unitLen;

        if (unit.header.type == scpi_token_type::InvalidUnit) {
            scpi_core_error_push(context, -101);
            ok = false;
            continue;
        }
        if (unit.header.len == 0)
            continue;

        const char *receivedHeader = unit.header.ptr;
        scpi_core_compose_compound_header(&previous, &unit.header);
        if (!findCommand(context, unit.header)) {
            // A joined path overwrote the bytes in front of the header.
            pushUndefinedHeader(context, unit.header.ptr == receivedHeader ? unitStart : receivedHeader, unitEnd);
            ok = false;
            // The joined path may have overwritten the previous header's bytes; the
            // copy of that path in front of this header now stands for it.
            if (unit.header.ptr != receivedHeader) {
                previous.ptr = unit.header.ptr;
                previous.len = int32_t(receivedHeader - unit.header.ptr);
            }
            continue;
        }

        context->params = scpi_lexer{unit.data.ptr, unit.data.ptr, unit.data.len};
        context->header = unit.header;
        const bool query = isQuery(unit.header);
        // Separates the answers of several queries in one message, as in 1;2.
        if (query && !context->firstOutput)
            context->interface.write(context, ";", 1);

        // These are cleared for each command: the flag so that earlier errors are not blamed on
        // it, the counts so that neither its first result nor its first parameter expects a comma.
        context->commandError = false;
        context->outputCount = 0;
        context->inputCount = 0;

        const int result = context->current->callback(context);
        if (result != 1) {
            // The general -200 is queued only if the callback gave no reason of its own.
            if (!context->commandError)
                scpi_core_error_push(context, -200);
            ok = false;
        } else if (context->commandError) {
            ok = false;
        } else if (query) {
            context->firstOutput = false;
        }

        // Parameters the callback left unread are an error, unless one has been reported already,
        // which may itself explain the remainder.
        if (!scpi_lex_is_eos(&context->params) && !context->commandError) {
            scpi_core_error_push(context, -108);
            ok = false;
        }
        previous = unit.header;
    }

    // Only a successful query clears firstOutput, so a message without one sends no line end. The
    // flush function is optional.
    if (!context->firstOutput) {
        context->interface.write(context, "\r\n", 2);
        if (context->interface.flush)
            context->interface.flush(context);
    }
    return ok;
}
