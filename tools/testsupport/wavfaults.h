#pragma once

#include <QString>

#include <string>

// The examination of WAV files as a test program's libraries reach it, with a fault the
// test turns on: the program defines Utils::examineIqsWav and Utils::probePlaybackWav
// itself (target WavFaults), and
// the loader finds a program's own definitions before the Utils library's. Off, it hands
// on to that library.
namespace WavFaults {

// While one lives, examining the file at `path` throws std::runtime_error(what), as
// work that reads a file may throw on the way.
class ExaminingThrows
{
public:
    ExaminingThrows(const QString &path, const std::string &what);
    ~ExaminingThrows();
    ExaminingThrows(const ExaminingThrows &) = delete;
    ExaminingThrows &operator=(const ExaminingThrows &) = delete;
};

// While one lives, probing the file at `path` for playback (Utils::probePlaybackWav) takes
// `ms` longer, as a slow disk makes the first read of a large file.
class ProbingIsSlow
{
public:
    ProbingIsSlow(const QString &path, int ms);
    ~ProbingIsSlow();
    ProbingIsSlow(const ProbingIsSlow &) = delete;
    ProbingIsSlow &operator=(const ProbingIsSlow &) = delete;
};

} // namespace WavFaults
