#include "console.h"

namespace updater {

void Console::line(const std::string &text) const
{
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void Console::text(const std::string &text) const
{
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

void Console::waitForEnter(const char *prompt) const
{
    line(prompt);
    // The rest of the line goes too, so no later prompt takes it for an answer.
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
    }
}

std::string Console::readLine() const
{
    std::string text;
    for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in))
        text += char(c);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

} // namespace updater
