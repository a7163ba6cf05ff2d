/*
 * Gets sample counts and rates out of WAV files, keeps them in a map backed by an INI file, and
 * fills that map in the background. A scan reads one path at a time on the thread pool; the result
 * comes back to the scanner's thread, goes into the cache, and a timer starts the next step.
 * Cached figures are handed out by lookup() after a check against the file on disk. Folder walks
 * also run on the pool, and a counter shared with them decides whose folders end up in the
 * watcher.
 */
#include "wavinfocache.h"

#include <utils/failuretext.h>
#include <utils/fileutils.h>
#include <utils/unitformat.h>
#include <utils/wavfile.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QtConcurrent>

#include <cmath>

namespace Brisal {

namespace {

constexpr char kGroup[] = "WavInfoCache";
constexpr qint64 kSmallestBytesPerSample = 4; // the smallest our readers take: 16-bit I and Q

void stamp(WavFileInfo *info)
{
    const QFileInfo file(info->path);
    // A missing file leaves fileSize at -1, which plausible() refuses, so such a record never
    // counts as current.
    if (!file.exists())
        return;
    info->fileSize = file.size();
    info->modifiedMs = file.lastModified().toMSecsSinceEpoch();
}

// Refuses figures the file could not hold: at 4 bytes per sample, a 1000-byte file has room for
// 250 samples at most. An unknown size of -1 fails the first test, and a NaN or infinite rate
// fails isfinite().
bool plausible(const WavFileInfo &info)
{
    return info.fileSize >= 0 && info.sampleCount <= quint64(info.fileSize / kSmallestBytesPerSample)
           && std::isfinite(info.sampleRate) && info.sampleRate >= 0;
}

} // namespace

WavFileInfo readWavFileInfo(const QString &path)
{
    WavFileInfo info;
    info.path = path;
    // Taken before reading: a file that changes while it is read looks stale later.
    stamp(&info);

    Utils::IqsWavInfo iqs{};
    QString reason;
    switch (Utils::examineIqsWav(path, &iqs, &reason)) {
    case Utils::IqsKind::Iqs:
        info.sampleCount = iqs.sampleCount;
        info.sampleRate = double(iqs.sampleRate);
        return info;
    case Utils::IqsKind::Malformed: // its data chunk is not its samples: no figures
        info.error = reason;
        return info;
    case Utils::IqsKind::NotIqs:
        break;
    }
    Utils::Decoder decoder;
    if (!decoder.open(path)) {
        info.error = decoder.errorString();
        return info;
    }
    const Utils::WavHeader &header = decoder.wavHeader();
    // 16-bit samples on two channels give 2 * 2 = 4 bytes per frame. The division is by whole
    // bytes, so widths below 8 bits give 0 and are turned away before the division further down.
    const quint64 bytesPerFrame = quint64(header.bitsPerSample() / 8) * header.channels();
    if (bytesPerFrame == 0) {
        info.error = QCoreApplication::translate("Brisal::WavInfo",
                                                 "WAV header has no channels or samples narrower than 8 bits");
        return info;
    }
    // Whole frames only: 4003 data bytes at 4 bytes per frame count as 1000 samples.
    info.sampleCount = quint64(header.dataSize()) / bytesPerFrame;
    info.sampleRate = double(header.sampleRate());
    return info;
}

QString sampleInfoText(quint64 sampleCount, double sampleRate)
{
    // Rounded to the nearest thousand: 12345 samples show as "12k", 1500 as "2k" and 499 as "0k".
    const QString first = QStringLiteral("%1k").arg(qRound64(double(sampleCount) / 1000.0));
    // Written as a negation so that a NaN rate also takes this branch; the division below then
    // needs no check of its own.
    if (!(sampleRate > 0))
        return QStringLiteral("%1 / -").arg(first);
    return QStringLiteral("%1 / %2").arg(first, Utils::normalizeTimeSpan(double(sampleCount) / sampleRate, 3));
}

// ---- cache ----

QString WavInfoCache::defaultFilePath()
{
    return Utils::FileUtils::configurationPath(QStringLiteral("brisal_wav_information_cache.ini"));
}

WavInfoCache::WavInfoCache(const QString &filePath) : m_filePath(filePath) {}

void WavInfoCache::load()
{
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        settings.beginGroup(group);
        WavFileInfo info;
        info.path = settings.value(QStringLiteral("path")).toString();
        bool countOk = false;
        bool rateOk = false;
        info.sampleCount = settings.value(QStringLiteral("sampleCount")).toULongLong(&countOk);
        info.sampleRate = settings.value(QStringLiteral("sampleRate")).toDouble(&rateOk);
        bool sizeOk = false;
        bool timeOk = false;
        const qint64 size = settings.value(QStringLiteral("fileSize")).toLongLong(&sizeOk);
        const qint64 modified = settings.value(QStringLiteral("lastModified")).toLongLong(&timeOk);
        // Closed before the checks below, so that skipping an entry cannot leave the group nesting
        // out of step.
        settings.endGroup();
        if (info.path.isEmpty())
            continue;
        // A damaged entry is kept but never trusted: its file is read again.
        if (countOk && rateOk && sizeOk && timeOk && size >= 0) {
            info.fileSize = size;
            info.modifiedMs = modified;
        }
        // An entry already in memory under the same path is replaced by the one from the file.
        m_entries.insert(info.path, info);
    }
    settings.endGroup();
}

void WavInfoCache::save() const
{
    if (m_entries.isEmpty())
        return;
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    int i = 0;
    for (const WavFileInfo &info : m_entries) {
        settings.beginGroup(QStringLiteral("file_%1").arg(i++));
        settings.setValue(QStringLiteral("path"), info.path);
        settings.setValue(QStringLiteral("sampleCount"), qulonglong(info.sampleCount));
        settings.setValue(QStringLiteral("sampleRate"), info.sampleRate);
        settings.setValue(QStringLiteral("fileSize"), info.fileSize);
        settings.setValue(QStringLiteral("lastModified"), info.modifiedMs);
        settings.endGroup();
    }
    settings.endGroup();
    settings.sync();
}

// The path serves as the key exactly as given, so it must be spelled as it was when inserted; the
// overload for a listing's entry builds the absolute path itself.
bool WavInfoCache::lookup(const QString &path, WavFileInfo *info) const
{
    return lookup(path, QFileInfo(path), info);
}

bool WavInfoCache::lookup(const QFileInfo &file, WavFileInfo *info) const
{
    return lookup(file.absoluteFilePath(), file, info);
}

bool WavInfoCache::lookup(const QString &path, const QFileInfo &file, WavFileInfo *info) const
{
    const auto it = m_entries.constFind(path);
    if (it == m_entries.constEnd() || !plausible(*it))
        return false;
    // QFileInfo may hold size and time from when it was first asked, so a listing's entry is
    // judged by what the listing saw, not by a fresh look at the disk.
    if (!file.exists() || file.size() != it->fileSize
            || file.lastModified().toMSecsSinceEpoch() != it->modifiedMs)
        return false;
    if (info)
        *info = *it;
    return true;
}

// A file that could not be parsed is stored too, with zero figures and its size and time. Lookups
// then succeed, and the file need not be read again until it changes. Only the reason is dropped.
void WavInfoCache::insert(const WavFileInfo &info)
{
    WavFileInfo kept = info;
    kept.error.clear();
    m_entries.insert(kept.path, kept);
}

// ---- background scan ----

WavHeaderScanner::WavHeaderScanner(WavInfoCache *cache, QObject *parent)
    : QObject(parent)
    , m_cache(cache)
    , m_scanTimer(new QTimer(this))
    , m_folderWatcher(new QFileSystemWatcher(this))
    , m_walkGeneration(std::make_shared<std::atomic<quint64>>(0))
{
    m_scanTimer->setSingleShot(true);
    m_scanTimer->setInterval(1);
    connect(m_scanTimer, &QTimer::timeout, this, &WavHeaderScanner::scanNextPendingFile);
    connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, &WavHeaderScanner::treeChanged);
}

WavHeaderScanner::~WavHeaderScanner()
{
    ++*m_walkGeneration; // a walk still running stops at its next folder
}

void WavHeaderScanner::setStepInterval(int ms)
{
    m_scanTimer->setInterval(ms);
}

// Clearing the flag matters as much as stopping the timer: a read in flight may start the timer
// again, and the next step then returns at once. The pending paths stay in the list.
void WavHeaderScanner::stop()
{
    m_scanTimer->stop();
    m_scanning = false;
}

void WavHeaderScanner::scan(const QStringList &paths)
{
    // An empty list changes nothing; a scan already under way goes on with its own paths.
    if (paths.isEmpty())
        return;
    m_pendingScanPaths = paths;
    m_scanning = true;
    scanNextPendingFile();
}

void WavHeaderScanner::scanNextPendingFile()
{
    if (!m_scanning)
        return;
    if (m_pendingScanPaths.isEmpty()) {
        m_scanning = false;
        return;
    }
    const QString path = m_pendingScanPaths.takeFirst();
    auto *watcher = new QFutureWatcher<WavFileInfo>(this);
    // Connected before the future is set, so that a read that ends quickly is not missed.
    connect(watcher, &QFutureWatcher<WavFileInfo>::finished, this, [this, watcher] { onScanFinished(watcher); });
    // Captures the path by value and not the scanner, since the read may still be running when the
    // scanner is destroyed.
    watcher->setFuture(QtConcurrent::run([path] {
        // A file whose figures could not be read shows none.
        return Utils::catchingFailure([&] { return readWavFileInfo(path); }, [&path](const QString &why) {
            qWarning().noquote() << QStringLiteral("%1 was not read: %2").arg(path, why);
            // Its fileSize stays -1, so unlike a file with a bad header this one never matches in
            // lookup().
            WavFileInfo unread;
            unread.path = path;
            return unread;
        });
    }));
}

void WavHeaderScanner::onScanFinished(QFutureWatcher<WavFileInfo> *watcher)
{
    const QList<WavFileInfo> results = watcher->future().results();
    // Deleted later because this runs inside the watcher's own signal.
    watcher->deleteLater();
    for (const WavFileInfo &info : results) {
        // Cached before the signal, so that a slot asking the cache finds the new entry.
        m_cache->insert(info);
        emit fileInfoRead(info);
    }
    if (m_pendingScanPaths.isEmpty()) {
        const bool wasScanning = m_scanning;
        // Cleared before scanFinished() so that a slot may call scan() again without its new state
        // being overwritten here. After stop() the signal is not sent.
        m_scanning = false;
        if (wasScanning)
            emit scanFinished();
    } else {
        m_scanTimer->start();
    }
}

// ---- folder watching ----

namespace {

struct Walk
{
    QString rootReal;
    int limit;
    // Only a reference: the function must outlive the walk, as the parameter of
    // collectDirectories() does.
    const std::function<bool()> &stop;
    QSet<QString> seen;
    QStringList out;
};

bool inside(const QString &real, const QString &rootReal)
{
    if (real == rootReal)
        return true;
    // The slash keeps siblings apart: "/data/ab" does not lie inside "/data/a". A root of "/"
    // already ends with one.
    const QString prefix = rootReal.endsWith(QLatin1Char('/')) ? rootReal : rootReal + QLatin1Char('/');
    return real.startsWith(prefix);
}

// Links may lead back into the tree (even to the folder itself): each real folder
// is taken once, under the first path that reaches it. Links out of the root are
// not followed.
void collectRealDirectories(const QString &folder, Walk *walk)
{
    if (walk->out.size() >= walk->limit || (walk->stop && walk->stop()))
        return;
    const QFileInfo info(folder);
    const QString real = info.canonicalFilePath();
    if (!info.isDir() || real.isEmpty() || walk->seen.contains(real))
        return;
    // Noted before descending, so that a link back to this folder ends the recursion.
    walk->seen.insert(real);
    walk->out.append(folder);
    const QFileInfoList children = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &child : children) {
        const QString childReal = child.canonicalFilePath();
        if (!childReal.isEmpty() && inside(childReal, walk->rootReal))
            collectRealDirectories(child.absoluteFilePath(), walk);
    }
}

} // namespace

QStringList WavHeaderScanner::collectDirectories(const QString &folder, const QString &root, int limit,
                                                 const std::function<bool()> &stop)
{
    Walk walk{QFileInfo(root.isEmpty() ? folder : root).canonicalFilePath(), limit, stop, {}, {}};
    // A root that does not exist has no canonical path; the folder then serves as its own root.
    if (walk.rootReal.isEmpty())
        walk.rootReal = QFileInfo(folder).canonicalFilePath();
    collectRealDirectories(folder, &walk);
    return walk.out;
}

void WavHeaderScanner::watchTree(const QString &folder, const QString &root)
{
    // Taking a new number makes every earlier walk stop at its next folder and have its result
    // ignored.
    const quint64 number = ++*m_walkGeneration;
    const std::shared_ptr<std::atomic<quint64>> generation = m_walkGeneration;
    auto *watcher = new QFutureWatcher<QStringList>(this);
    ++m_walksRunning;
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher, number] {
        // Counted down before the check for a newer walk, so that overtaken walks do not keep
        // isWalking() true.
        --m_walksRunning;
        watcher->deleteLater();
        if (*m_walkGeneration != number)
            return;
        const QStringList folders = watcher->result();
        const QStringList watched = m_folderWatcher->directories();
        // Both lists are tested because QFileSystemWatcher warns when it is handed an empty one.
        if (!watched.isEmpty())
            m_folderWatcher->removePaths(watched);
        if (!folders.isEmpty())
            m_folderWatcher->addPaths(folders);
        // Sent with an empty list too, as when the walk failed; by then the old tree is no longer
        // watched.
        emit treeWatched(folders);
    });
    watcher->setFuture(QtConcurrent::run([folder, root, generation, number] {
        // A tree that could not be walked is not watched.
        return Utils::catchingFailure(
                [&] { return collectDirectories(folder, root, MaxWatchedFolders, [&] { return *generation != number; }); },
                [&folder](const QString &why) {
                    qWarning().noquote() << QStringLiteral("%1 is not watched: %2").arg(folder, why);
                    return QStringList();
                });
    }));
}

QStringList WavHeaderScanner::watchedDirectories() const
{
    return m_folderWatcher->directories();
}

} // namespace Brisal
