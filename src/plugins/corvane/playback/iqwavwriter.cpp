/*
 * Saves interleaved 16-bit I/Q words as a two-channel WAV file with a JSON profile chunk placed in
 * the header. The writer checks its input, builds the header, then streams the samples into a
 * QSaveFile, whose commit puts the finished file under the target name. Failures after the file is
 * opened drop the temporary data and report a text through the optional error pointer. The payload
 * overload only borrows the words and hands them to the pointer version.
 */
#include "iqwavwriter.h"

#include <utils/wavheader.h>

#include <QJsonDocument>
#include <QObject>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace Corvane {

namespace {

constexpr qint64 kPieceBytes = 0x4000000; // 64 MiB

// Returns false so that a caller can set the text and leave in one statement; a null error pointer
// just loses the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QByteArray profileChunk(const QJsonObject &profile)
{
    return Utils::WavHeader::makeChunk(Utils::WavChunkId::Profile, QJsonDocument(profile).toJson(QJsonDocument::Compact));
}

} // namespace

QString withWavSuffix(const QString &path)
{
    return path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) ? path : path + QLatin1String(".wav");
}

bool fitsWavFile(quint64 dataBytes, const QJsonObject &profile)
{
    // Must precede the cast to quint32 below, which would otherwise wrap a larger size into one
    // that seems to fit.
    if (dataBytes > kMaxWavDataBytes)
        return false;
    Utils::wavHeaderInfo info;
    info.channels = 2;
    info.sampleRate = 1;
    info.bitsPerSample = 16;
    info.dataSize = quint32(dataBytes);
    try {
        // Builds a trial header only to see whether it throws; the result is discarded, and the
        // rate of 1 merely fills the field.
        Utils::WavHeader::toByteArray(info, profileChunk(profile));
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

QString exportCanceledText()
{
    return QObject::tr("The export was canceled.");
}

bool writeIqWavFile(const QString &path, const short *words, qint64 wordCount, double sampleRate,
                    const QJsonObject &profile, QString *error, const std::atomic<bool> *cancel)
{
    if (!words || wordCount <= 0)
        return fail(error, QObject::tr("Waveform data is empty."));
    if (!(sampleRate > 0))
        return fail(error, QObject::tr("Sample rate is invalid."));
    // A positive qint64 doubled still fits in quint64, so the size check below sees the true byte
    // count.
    const quint64 bytes = 2 * quint64(wordCount);
    if (bytes > kMaxWavDataBytes)
        return fail(error, QObject::tr("Waveform is too large to save as a WAV file."));
    const QByteArray chunk = profileChunk(profile);

    Utils::wavHeaderInfo info;
    info.channels = 2;
    // Truncated toward zero; a rate beyond 32 bits cannot be named and saturates.
    info.sampleRate = sampleRate >= 4294967295.0 ? 0xFFFFFFFFu : quint32(sampleRate);
    info.bitsPerSample = 16;
    info.dataSize = quint32(bytes);

    QSaveFile file(withWavSuffix(path));
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, QObject::tr("Failed to Open File."));
    QByteArray header;
    try {
        header = Utils::WavHeader::toByteArray(info, chunk);
    } catch (const std::exception &e) {
        file.cancelWriting();
        return fail(error, QObject::tr("Failed to create the WAV header: %1.").arg(QString::fromLocal8Bit(e.what())));
    }
    if (file.write(header) != header.size()) {
        file.cancelWriting();
        return fail(error, QObject::tr("Failed to write the WAV header."));
    }
    const char *data = reinterpret_cast<const char *>(words);
    // Each pass writes at most one piece, so 150 MiB goes out as 64, 64 and 22 MiB, and a cancel
    // waits for no more than the piece being written.
    for (qint64 done = 0; done < qint64(bytes);) {
        if (cancel && cancel->load()) {
            file.cancelWriting();
            return fail(error, exportCanceledText());
        }
        const qint64 piece = std::min(kPieceBytes, qint64(bytes) - done);
        if (file.write(data + done, piece) != piece) {
            file.cancelWriting();
            return fail(error, QObject::tr("Failed to write waveform data to the export file."));
        }
        done += piece;
    }
    if (!file.flush()) {
        file.cancelWriting();
        return fail(error, QObject::tr("Failed to flush waveform data to the export file."));
    }
    // Last look at the flag, catching a cancel that came during the final piece or the flush; once
    // commit has replaced the target, canceling can no longer keep the old file.
    if (cancel && cancel->load()) {
        file.cancelWriting();
        return fail(error, exportCanceledText());
    }
    if (!file.commit())
        return fail(error, QObject::tr("Failed to write waveform data to the export file."));
    return true;
}

bool writeIqWavFile(const QString &path, const Core::PlaybackPayload &payload, double sampleRate,
                    const QJsonObject &profile, QString *error)
{
    // Two results are kept apart: viewed tells whether the storage could be read, ok whether the
    // write succeeded. The lambda returns true even after a failed write, so the specific error
    // text set inside is not replaced by the one for empty data.
    bool ok = false;
    const bool viewed = payload.withStorageView([&](const short *words, quint64 count) {
        ok = writeIqWavFile(path, words, qint64(count), sampleRate, profile, error);
        return true;
    });
    if (!viewed)
        return fail(error, QObject::tr("Waveform data is empty."));
    return ok;
}

} // namespace Corvane
