#pragma once

#include "../core_global.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <functional>

namespace Core {

// Shared by every copy of one published payload; defined in the source file.
class PlaybackPayloadStorage;
class PlaybackPayloadBuilder;

// The right to one payload above 131,072,000 bytes (an "extended" payload); at most one
// may exist in the process. Move-only; giving it up frees the claim.
class CORE_EXPORT PlaybackPayloadReservation
{
public:
    PlaybackPayloadReservation() = default;
    PlaybackPayloadReservation(PlaybackPayloadReservation &&other) noexcept;
    PlaybackPayloadReservation &operator=(PlaybackPayloadReservation &&other) noexcept;
    PlaybackPayloadReservation(const PlaybackPayloadReservation &) = delete;
    PlaybackPayloadReservation &operator=(const PlaybackPayloadReservation &) = delete;
    ~PlaybackPayloadReservation();

    static PlaybackPayloadReservation acquire(quint64 byteCount, QString *error);
    bool isValid() const { return m_valid; }

    // A payload of this size is extended: it needs the process-wide claim. Off the GUI
    // thread a claim made while the extended payload is released by its holders but
    // still read (a download in progress) waits for the reader to let go.
    static bool needsExtendedClaim(quint64 byteCount);
    // Payloads above `bytes` are extended from now on; 0 restores 131,072,000. Lets a
    // test try the claim on payloads that download quickly.
    static void setLargestOrdinaryBytes(quint64 bytes);

private:
    friend class PlaybackPayload;
    PlaybackPayloadReservation(bool valid, bool extended) : m_valid(valid), m_extended(extended) {}
    void reset();
    // Hands the process-wide claim to the caller.
    bool takeLargeReservation();

    bool m_valid = false;
    bool m_extended = false;
};

// An immutable block of interleaved signed 16-bit I/Q words. Copies share the words;
// releaseStorage drops them for every copy while identity and length stay.
class CORE_EXPORT PlaybackPayload
{
public:
    PlaybackPayload() = default;
    PlaybackPayload(const PlaybackPayload &) = default;
    PlaybackPayload &operator=(const PlaybackPayload &) = default;
    PlaybackPayload(PlaybackPayload &&other) noexcept;
    PlaybackPayload &operator=(PlaybackPayload &&other) noexcept;
    PlaybackPayload &operator=(QVector<short> &&words);

    static PlaybackPayload fromOwnedData(QVector<short> &&words, QString *error);
    // `release` frees the external buffer; it runs exactly once, at once when this fails.
    static PlaybackPayload adoptExternal(const short *words, quint64 wordCount, std::function<void()> release,
                                         QString *error);
    static PlaybackPayload adoptExternal(const short *words, quint64 wordCount, std::function<void()> release,
                                         PlaybackPayloadReservation &&reservation, QString *error);

    PlaybackPayload view(quint64 offset, quint64 count) const;
    // Runs fn on the words while keeping them alive; false when they are gone.
    bool withStorageView(const std::function<bool(const short *, quint64)> &fn) const;
    bool hasStorage() const;
    void releaseStorage() const;

    quint64 identity() const { return m_identity; }
    quint64 wordCount() const { return m_wordCount; }
    quint64 byteCount() const { return 2 * m_wordCount; }
    int size() const { return int(m_wordCount); }
    bool isEmpty() const { return m_wordCount == 0; }

    // By identity, view offset and length; never by the words.
    friend bool operator==(const PlaybackPayload &a, const PlaybackPayload &b)
    {
        return a.m_identity == b.m_identity && a.m_offset == b.m_offset && a.m_wordCount == b.m_wordCount;
    }
    friend bool operator!=(const PlaybackPayload &a, const PlaybackPayload &b) { return !(a == b); }

private:
    friend class PlaybackPayloadBuilder;
    PlaybackPayload(QSharedPointer<PlaybackPayloadStorage> storage, quint64 identity, quint64 offset,
                    quint64 wordCount);

    QSharedPointer<PlaybackPayloadStorage> m_storage;
    quint64 m_identity = 0;
    quint64 m_offset = 0;
    quint64 m_wordCount = 0;
};

// Zero-filled storage a producer writes and then publishes once. Copies share the storage;
// once any copy has published, none of them hands out writable words again.
class CORE_EXPORT PlaybackPayloadBuilder
{
public:
    PlaybackPayloadBuilder() = default;

    static PlaybackPayloadBuilder create(quint64 wordCount, QString *error);
    short *data();
    PlaybackPayload publish();
    bool isValid() const { return !m_storage.isNull(); }
    quint64 wordCount() const { return m_wordCount; }

private:
    QSharedPointer<PlaybackPayloadStorage> m_storage;
    quint64 m_wordCount = 0;
};

struct TxPowerMetrics
{
    bool valid = false;
    double meanPowerDbfs = 0;
    double peakPowerDbfs = 0;
    double peakToAverageDb = 0;
    quint64 sampleCount = 0;

    friend bool operator==(const TxPowerMetrics &a, const TxPowerMetrics &b)
    {
        return a.valid == b.valid && a.meanPowerDbfs == b.meanPowerDbfs && a.peakPowerDbfs == b.peakPowerDbfs
               && a.peakToAverageDb == b.peakToAverageDb && a.sampleCount == b.sampleCount;
    }
    friend bool operator!=(const TxPowerMetrics &a, const TxPowerMetrics &b) { return !(a == b); }
};

} // namespace Core

Q_DECLARE_METATYPE(Core::PlaybackPayload)
