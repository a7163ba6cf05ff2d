// Feeds arbitrary parameter lists to every parameter reader. The first byte picks
// the reader, the rest follows the header "P " as the command's program data.
#include <scpiserver/scpicontext.h>
#include <scpiserver/scpicore.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace scpi::context;

// Each input runs one reader over one parameter list: the entry point keeps the first byte in
// selector, since a command handler receives only the context, and the parser reaches readAll
// through the command table. readAll repeats the chosen reader until it fails, the parameters end
// or 64 rounds have passed. The number list is the one result whose values are examined; the other
// readers are only run. The context is static, so its errors are cleared after each parse.
uint8_t selector = 0;

size_t discard(scpi_core_context *, const char *, size_t len)
{
    return len;
}

// Reads parameters until the reader gives up; every reader must consume or fail.
int readAll(scpi_core_context *context)
{
    const void *ctx = context;
    const std::vector<std::string> choices{"INTernal", "EXTernal", "BUS", "CHANnel#"};
    for (int guard = 0; guard < 64 && !scpi_lex_is_eos(&context->params); ++guard) {
        bool ok = false;
        switch (selector % 12) {
        case 0: ok = parseBool(ctx).has_value(); break;
        case 1: ok = parseInt32(ctx).has_value(); break;
        case 2: ok = parseInt64(ctx).has_value(); break;
        case 3: ok = parseUint32(ctx).has_value(); break;
        case 4: ok = parseUint64(ctx).has_value(); break;
        case 5: ok = parseDouble(ctx).has_value(); break;
        case 6: ok = parseFloat(ctx).has_value(); break;
        case 7: ok = parseUnits(ctx).has_value(); break;
        case 8: ok = parseString(ctx).has_value(); break;
        case 9: ok = parseChoiceEx(ctx, choices, true).has_value(); break;
        case 10: {
            // The quotient picks the unit independently of the reader: selector 34 gives 34 % 12 =
            // 10, this case, and 34 / 12 % 5 = 2, the unit.
            const auto list = parseListNumbers(ctx, ListNumberUnit(selector / 12 % 5));
            if (list) {
                if (list->size() > 100000)
                    std::abort();
                for (const double value : *list)
                    if (!std::isfinite(value))
                        std::abort();
            }
            ok = list.has_value();
            break;
        }
        default: ok = commandNumber(ctx, 1).has_value(); break;
        }
        if (!ok)
            break;
    }
    return 1;
}

const scpi_command commands[] = {
    {"P", &readAll, 0},
    {nullptr, nullptr, 0},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty input has no selector byte, and size - 1 would wrap around. The upper limit keeps
    // the later cast to int32_t in range.
    if (size == 0 || size > (1u << 20))
        return 0;
    static scpi_core_context context;
    context.commands = commands;
    context.interface.write = &discard;
    context.units = scpi_units_def;
    context.specialNumbers = scpi_special_numbers_def;
    selector = data[0];

    std::string message = "P ";
    message.append(reinterpret_cast<const char *>(data + 1), size - 1);
    scpi_core_parse(&context, message.data(), int32_t(message.size()));
    scpi_core_error_clear(&context);
    return 0;
}
