// The updater's console: everything it says goes to out one line at a time;
// it reads in only for the Enter prompts and the model prompt.
#pragma once

#include <cstdio>
#include <string>

namespace updater {

struct Console
{
    std::FILE *in = stdin;
    std::FILE *out = stdout;

    void line(const std::string &text = {}) const;
    void text(const std::string &text) const;
    // Prints the prompt and waits for the end of a line (or of the input).
    void waitForEnter(const char *prompt) const;
    // One line of input without its line end; empty at the end of the input.
    std::string readLine() const;
};

} // namespace updater
