// A stream whose text stays in memory, for what a procedure prints.
#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

struct CapturedOutput
{
    CapturedOutput() : out(open_memstream(&buffer, &size)) {}
    ~CapturedOutput()
    {
        std::fclose(out);
        std::free(buffer);
    }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    QByteArray text()
    {
        std::fflush(out);
        return QByteArray(buffer, int(size));
    }

    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *out;
};
