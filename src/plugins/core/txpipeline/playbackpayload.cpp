#include "playbackpayload.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <memory>
#include <new>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace Core {
namespace {

constexpr quint64 DefaultLargestOrdinaryBytes = 131072000;
constexpr quint64 PayloadLargestWordCount = 2147483647;

QAtomicInteger<quint64> g_largestOrdinaryBytes(DefaultLargestOrdinaryBytes);

quint64 largestOrdinaryBytes() { return g_largestOrdinaryBytes.loadAcquire(); }

QAtomicInteger<quint64> g_nextIdentity(1);

quint64 nextIdentity() { return g_nextIdentity.fetchAndAddOrdered(1); }

// The one process-wide extended claim.
struct ExtendedClaim
{
    QMutex mutex;
    bool resident = false;
    // Its holders let go of it, but a reader (a download) still has the words.
    bool released = false;
    QWaitCondition cleared;
};

ExtendedClaim &extendedClaim()
{
    static ExtendedClaim claim;
    return claim;
}

void clearExtendedFlag()
{
    ExtendedClaim &claim = extendedClaim();
    QMutexLocker locker(&claim.mutex);
    claim.resident = false;
    claim.released = false;
    claim.cleared.wakeAll();
}

void markExtendedReleased()
{
    ExtendedClaim &claim = extendedClaim();
    QMutexLocker locker(&claim.mutex);
    claim.released = claim.resident;
}

// Longer than any download of a full waveform memory takes.
constexpr int kReleasedReaderWaitMs = 120000;

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Claims the extended flag for payloads above the ordinary size; `claimed` tells whether
// the caller now owns it.
bool claimFor(quint64 byteCount, bool *claimed, QString *error)
{
    *claimed = false;
    if (byteCount <= largestOrdinaryBytes())
        return true;
    ExtendedClaim &claim = extendedClaim();
    QMutexLocker locker(&claim.mutex);
    // A waveform its holders let go of while a download still reads it (an edit made
    // during the transfer): off the GUI thread the new one waits for the transfer to
    // end rather than failing, so the newest edit is made after it.
    if (claim.resident && claim.released && !onGuiThread()) {
        QDeadlineTimer deadline(kReleasedReaderWaitMs);
        while (claim.resident && claim.released && claim.cleared.wait(&claim.mutex, deadline)) {
        }
    }
    if (claim.resident) {
        if (error)
            *error = QStringLiteral("Another extended Playback payload is still resident");
        return false;
    }
    claim.resident = true;
    *claimed = true;
    return true;
}

bool checkWordCount(quint64 count, QString *error)
{
    if (count >= 1 && count <= PayloadLargestWordCount)
        return true;
    if (error)
        *error = QStringLiteral("Playback payload word count is invalid: %1").arg(count);
    return false;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

#ifdef Q_OS_LINUX
// From this size a builder's words are mapped rather than cleared.
constexpr quint64 MappedFromBytes = quint64(2) << 20;

// Zeroed words for a builder, or null. Fresh anonymous pages are zero already, so
// nothing clears them; they are faulted in here, in large pages where the kernel
// allows, so that the producer's writes take no page faults.
short *mapZeroedWords(size_t bytes)
{
    void *words = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (words == MAP_FAILED)
        return nullptr;
    madvise(words, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    madvise(words, bytes, MADV_POPULATE_WRITE); // an older kernel faults them in as they are written
#endif
    return static_cast<short *>(words);
}
#endif

} // namespace

// The words of one published payload. The last reference frees them.
struct PayloadBlock
{
    QVector<short> ownedWords;
    const short *words = nullptr;
    // A builder's words when they are not ownedWords (mapped); freed by release.
    short *writableWords = nullptr;
    std::function<void()> release;
    bool extended = false;

    PayloadBlock() = default;
    PayloadBlock(const PayloadBlock &) = delete;
    PayloadBlock &operator=(const PayloadBlock &) = delete;
    ~PayloadBlock()
    {
        if (release)
            release();
        ownedWords = QVector<short>();
        if (extended)
            clearExtendedFlag();
    }
};

class PlaybackPayloadStorage
{
public:
    explicit PlaybackPayloadStorage(std::shared_ptr<PayloadBlock> block) : m_block(std::move(block)) {}

    std::shared_ptr<PayloadBlock> block() const
    {
        QMutexLocker locker(&m_mutex);
        return m_block;
    }

    // Detaches the words; the caller drops them outside the lock.
    std::shared_ptr<PayloadBlock> take()
    {
        QMutexLocker locker(&m_mutex);
        return std::exchange(m_block, nullptr);
    }

    // Set by the first publish of any builder copy: the words are read-only from then on.
    bool markPublished()
    {
        QMutexLocker locker(&m_mutex);
        return !std::exchange(m_published, true);
    }

    bool isPublished() const
    {
        QMutexLocker locker(&m_mutex);
        return m_published;
    }

private:
    mutable QMutex m_mutex;
    std::shared_ptr<PayloadBlock> m_block;
    bool m_published = false;
};

namespace {

// Wraps a block into new storage; null when memory runs out (the block is then dropped).
QSharedPointer<PlaybackPayloadStorage> makeStorage(std::unique_ptr<PayloadBlock> block)
{
    try {
        std::shared_ptr<PayloadBlock> shared(std::move(block));
        return QSharedPointer<PlaybackPayloadStorage>::create(std::move(shared));
    } catch (const std::bad_alloc &) {
        return {};
    }
}

} // namespace

// --- Reservation -------------------------------------------------------------------------

PlaybackPayloadReservation::PlaybackPayloadReservation(PlaybackPayloadReservation &&other) noexcept
    : m_valid(std::exchange(other.m_valid, false)), m_extended(std::exchange(other.m_extended, false))
{
}

PlaybackPayloadReservation &PlaybackPayloadReservation::operator=(PlaybackPayloadReservation &&other) noexcept
{
    if (this != &other) {
        reset();
        m_valid = std::exchange(other.m_valid, false);
        m_extended = std::exchange(other.m_extended, false);
    }
    return *this;
}

PlaybackPayloadReservation::~PlaybackPayloadReservation() { reset(); }

bool PlaybackPayloadReservation::needsExtendedClaim(quint64 byteCount)
{
    return byteCount > largestOrdinaryBytes();
}

void PlaybackPayloadReservation::setLargestOrdinaryBytes(quint64 bytes)
{
    g_largestOrdinaryBytes.storeRelease(bytes == 0 ? DefaultLargestOrdinaryBytes : bytes);
}

PlaybackPayloadReservation PlaybackPayloadReservation::acquire(quint64 byteCount, QString *error)
{
    if (byteCount == 0) {
        setError(error, QStringLiteral("Playback payload reservation byte count is invalid"));
        return {};
    }
    bool claimed = false;
    if (!claimFor(byteCount, &claimed, error))
        return {};
    return PlaybackPayloadReservation(true, claimed);
}

void PlaybackPayloadReservation::reset()
{
    if (m_extended)
        clearExtendedFlag();
    m_valid = false;
    m_extended = false;
}

bool PlaybackPayloadReservation::takeLargeReservation()
{
    const bool extended = m_extended;
    m_valid = false;
    m_extended = false;
    return extended;
}

// --- Payload -----------------------------------------------------------------------------

PlaybackPayload::PlaybackPayload(QSharedPointer<PlaybackPayloadStorage> storage, quint64 identity, quint64 offset,
                                 quint64 wordCount)
    : m_storage(std::move(storage)), m_identity(identity), m_offset(offset), m_wordCount(wordCount)
{
}

PlaybackPayload::PlaybackPayload(PlaybackPayload &&other) noexcept
    : m_storage(std::move(other.m_storage)),
      m_identity(std::exchange(other.m_identity, 0)),
      m_offset(std::exchange(other.m_offset, 0)),
      m_wordCount(std::exchange(other.m_wordCount, 0))
{
}

PlaybackPayload &PlaybackPayload::operator=(PlaybackPayload &&other) noexcept
{
    if (this != &other) {
        m_storage = std::move(other.m_storage);
        other.m_storage.reset();
        m_identity = std::exchange(other.m_identity, 0);
        m_offset = std::exchange(other.m_offset, 0);
        m_wordCount = std::exchange(other.m_wordCount, 0);
    }
    return *this;
}

PlaybackPayload &PlaybackPayload::operator=(QVector<short> &&words)
{
    return *this = fromOwnedData(std::move(words), nullptr);
}

PlaybackPayload PlaybackPayload::fromOwnedData(QVector<short> &&words, QString *error)
{
    QVector<short> taken = std::move(words); // the caller's vector is empty on every path
    const quint64 count = quint64(taken.size());
    bool claimed = false;
    if (!checkWordCount(count, error) || !claimFor(2 * count, &claimed, error))
        return {};
    std::unique_ptr<PayloadBlock> block;
    try {
        block = std::make_unique<PayloadBlock>();
    } catch (const std::bad_alloc &) {
    }
    QSharedPointer<PlaybackPayloadStorage> storage;
    if (block) {
        block->ownedWords = std::move(taken);
        block->words = block->ownedWords.constData();
        block->extended = claimed;
        storage = makeStorage(std::move(block)); // on failure the block's deleter clears the claim
    } else if (claimed) {
        clearExtendedFlag();
    }
    if (!storage) {
        setError(error, QStringLiteral("Failed to allocate Playback payload metadata"));
        return {};
    }
    return PlaybackPayload(std::move(storage), nextIdentity(), 0, count);
}

PlaybackPayload PlaybackPayload::adoptExternal(const short *words, quint64 wordCount, std::function<void()> release,
                                               QString *error)
{
    bool claimed = false;
    if (!words || !checkWordCount(wordCount, error) || !claimFor(2 * wordCount, &claimed, error)) {
        if (release)
            release();
        return {};
    }
    return adoptExternal(words, wordCount, std::move(release), PlaybackPayloadReservation(true, claimed), error);
}

PlaybackPayload PlaybackPayload::adoptExternal(const short *words, quint64 wordCount, std::function<void()> release,
                                               PlaybackPayloadReservation &&reservation, QString *error)
{
    // Consumed on every path: an unused extended claim is given up when this returns.
    PlaybackPayloadReservation held = std::move(reservation);
    const auto fail = [&release, error](const QString &text) {
        if (release)
            release();
        if (!text.isEmpty())
            setError(error, text);
        return PlaybackPayload();
    };
    if (!held.isValid())
        return fail(QStringLiteral("Playback payload reservation is invalid"));
    if (!words || !checkWordCount(wordCount, error))
        return fail(QString());

    bool extended = false;
    if (2 * wordCount <= largestOrdinaryBytes())
        held.reset(); // an ordinary payload needs no claim
    else if (!held.m_extended)
        return fail(QStringLiteral("External Playback payload exceeded its reservation"));
    else
        extended = held.takeLargeReservation();

    std::unique_ptr<PayloadBlock> block;
    try {
        block = std::make_unique<PayloadBlock>();
    } catch (const std::bad_alloc &) {
        if (extended)
            clearExtendedFlag();
        return fail(QStringLiteral("Failed to allocate Playback payload metadata"));
    }
    block->words = words;
    block->release = std::move(release);
    block->extended = extended;
    QSharedPointer<PlaybackPayloadStorage> storage = makeStorage(std::move(block));
    if (!storage) { // the block's deleter has run release and cleared the claim
        setError(error, QStringLiteral("Failed to allocate Playback payload metadata"));
        return {};
    }
    return PlaybackPayload(std::move(storage), nextIdentity(), 0, wordCount);
}

PlaybackPayload PlaybackPayload::view(quint64 offset, quint64 count) const
{
    if (!m_storage || offset > m_wordCount || count > m_wordCount - offset)
        return {};
    return PlaybackPayload(m_storage, m_identity, m_offset + offset, count);
}

bool PlaybackPayload::withStorageView(const std::function<bool(const short *, quint64)> &fn) const
{
    if (!m_storage || !fn)
        return false;
    const std::shared_ptr<PayloadBlock> block = m_storage->block();
    if (!block || !block->words)
        return false;
    return fn(block->words + m_offset, m_wordCount);
}

bool PlaybackPayload::hasStorage() const
{
    if (!m_storage)
        return false;
    const std::shared_ptr<PayloadBlock> block = m_storage->block();
    return block && block->words;
}

void PlaybackPayload::releaseStorage() const
{
    if (!m_storage)
        return;
    // The words go at the end of this call, outside the storage lock, unless a reader
    // still holds them.
    const std::shared_ptr<PayloadBlock> block = m_storage->take();
    if (block && block->extended)
        markExtendedReleased();
}

// --- Builder -----------------------------------------------------------------------------

PlaybackPayloadBuilder PlaybackPayloadBuilder::create(quint64 wordCount, QString *error)
{
    bool claimed = false;
    if (!checkWordCount(wordCount, error) || !claimFor(2 * wordCount, &claimed, error))
        return {};
    PlaybackPayloadBuilder builder;
    try {
        auto block = std::make_unique<PayloadBlock>();
#ifdef Q_OS_LINUX
        const size_t bytes = size_t(2 * wordCount);
        if (2 * wordCount >= MappedFromBytes) {
            short *mapped = mapZeroedWords(bytes);
            if (!mapped)
                throw std::bad_alloc();
            block->writableWords = mapped;
            block->words = mapped;
            block->release = [mapped, bytes] { munmap(mapped, bytes); };
        }
#endif
        if (!block->words) {
            block->ownedWords = QVector<short>(int(wordCount)); // zero-filled
            block->words = block->ownedWords.constData();
        }
        block->extended = claimed;
        claimed = false; // the block owns the claim now
        builder.m_storage = QSharedPointer<PlaybackPayloadStorage>::create(std::shared_ptr<PayloadBlock>(std::move(block)));
        builder.m_wordCount = wordCount;
    } catch (const std::bad_alloc &) {
        if (claimed)
            clearExtendedFlag();
        setError(error, QStringLiteral("Failed to allocate %1-byte Playback payload").arg(2 * wordCount));
        return {};
    }
    return builder;
}

short *PlaybackPayloadBuilder::data()
{
    if (!m_storage || m_storage->isPublished())
        return nullptr;
    const std::shared_ptr<PayloadBlock> block = m_storage->block();
    if (!block || !block->words)
        return nullptr;
    if (block->writableWords)
        return block->writableWords;
    if (block->ownedWords.isEmpty())
        return nullptr;
    short *words = block->ownedWords.data(); // detaches should the vector be shared
    block->words = words;
    return words;
}

PlaybackPayload PlaybackPayloadBuilder::publish()
{
    if (!m_storage || m_wordCount == 0 || !m_storage->markPublished())
        return {};
    PlaybackPayload payload(std::exchange(m_storage, {}), nextIdentity(), 0, m_wordCount);
    m_wordCount = 0;
    return payload;
}

} // namespace Core
