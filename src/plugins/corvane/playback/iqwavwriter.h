#pragma once

#include "../corvane_global.h"

#include <core/txpipeline/playbackpayload.h>

#include <QJsonObject>
#include <QString>

#include <atomic>

namespace Corvane {

// The path as given when it ends in ".wav" (any letter case), else with ".wav" appended.
CORVANE_EXPORT QString withWavSuffix(const QString &path);

// The most data bytes a WAV file's 32-bit data size can name.
constexpr quint64 kMaxWavDataBytes = 0xFFFFFFFFu;

// Whether a WAV file with this profile can hold that many bytes of samples: the data
// size and the RIFF size both fit their 32-bit fields.
CORVANE_EXPORT bool fitsWavFile(quint64 dataBytes, const QJsonObject &profile);

// Writes interleaved int16 I/Q words as a 16-bit stereo WAV file with the profile as
// its "prof" chunk, in 64 MiB pieces straight from `words`. The file appears only once
// it is complete: a failed or canceled write leaves no partial file and keeps any file
// that was there. `cancel`, when given, is looked at between pieces. Any thread.
CORVANE_EXPORT bool writeIqWavFile(const QString &path, const short *words, qint64 wordCount, double sampleRate,
                                   const QJsonObject &profile, QString *error,
                                   const std::atomic<bool> *cancel = nullptr);
// The same for a payload's words, kept alive while they are written; fails when the
// payload has lost its storage.
CORVANE_EXPORT bool writeIqWavFile(const QString &path, const Core::PlaybackPayload &payload, double sampleRate,
                                   const QJsonObject &profile, QString *error);

// The text a canceled write reports.
CORVANE_EXPORT QString exportCanceledText();

} // namespace Corvane
