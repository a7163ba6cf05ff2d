/*
 * Runs SCPI messages through the core parser against a command table supplied by the test, and
 * keeps the results for inspection. The context's owner pointer leads the static callbacks back to
 * the harness, where reply text, matched headers and raw parameter text accumulate from one parse
 * to the next.
 */
#pragma once

// A parser context with a small command table that records what ran.

#include <scpiserver/scpicore.h>

#include <string>
#include <vector>

class ScpiHarness
{
public:
    explicit ScpiHarness(std::vector<scpi_command> commands)
        : m_commands(std::move(commands))
    {
        // The context gets a bare pointer and no count, so this default entry has to stay last to
        // end the table.
        m_commands.push_back(scpi_command());
        m_context.commands = m_commands.data();
        m_context.interface.write = &ScpiHarness::write;
        m_context.owner = this;
    }

    // A copied context would still point at the source's table and owner.
    ScpiHarness(const ScpiHarness &) = delete;
    ScpiHarness &operator=(const ScpiHarness &) = delete;

    bool parse(const std::string &message)
    {
        std::vector<char> buffer(message.begin(), message.end());
        return scpi_core_parse(&m_context, buffer.data(), int32_t(buffer.size()));
    }

    // Pops every queued error, oldest first.
    std::vector<int> takeErrors()
    {
        std::vector<int> codes;
        while (m_context.errors.count > 0)
            codes.push_back(scpi_core_error_pop(&m_context).code);
        return codes;
    }

    static ScpiHarness &of(scpi_core_context *context) { return *static_cast<ScpiHarness *>(context->owner); }

    // Records the header as matched and consumes every parameter.
    static int record(scpi_core_context *context)
    {
        ScpiHarness &self = of(context);
        self.executed.emplace_back(context->header.ptr, size_t(context->header.len));
        self.parameters.emplace_back(context->params.pos, size_t(context->params.len));
        // Moving the position to the end leaves no parameter unread for the parser.
        context->params.pos = context->params.buffer + context->params.len;
        return 1;
    }

    scpi_core_context m_context;
    std::string output;
    std::vector<std::string> executed;
    std::vector<std::string> parameters;

private:
    static size_t write(scpi_core_context *context, const char *data, size_t len)
    {
        of(context).output.append(data, len);
        return len;
    }

    std::vector<scpi_command> m_commands;
};
