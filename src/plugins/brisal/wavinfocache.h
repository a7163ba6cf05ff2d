#pragma once

#include "brisal_global.h"

#include <QFuture>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QFileInfo;
class QFileSystemWatcher;
class QTimer;
template <typename T>
class QFutureWatcher;
QT_END_NAMESPACE

// The figures of one WAV file that the browser shows.
struct WavFileInfo
{
    QString path; // absolute
    quint64 sampleCount = 0;
    double sampleRate = 0; // Hz; 0 when the file gives none
    // The file's size and modification time when it was read: a record whose file
    // has changed since is stale. -1: not known, never current.
    qint64 fileSize = -1;
    qint64 modifiedMs = 0;
    // Why the figures are unknown; empty when they were read. Not cached.
    QString error;
};

Q_DECLARE_METATYPE(WavFileInfo)

namespace Brisal {

// Reads one file's figures: an IQS file first, any other 16-bit I/Q WAV by its
// header. A file neither reads gets zeros and the reason. Any thread.
BRISAL_EXPORT WavFileInfo readWavFileInfo(const QString &path);
// "12k / 1.5 s": thousands of samples and the duration, "0k / -" without a rate.
BRISAL_EXPORT QString sampleInfoText(quint64 sampleCount, double sampleRate);
// What a row shows until its file has been read.
inline const QString NotReadText = QStringLiteral("-");

// The figures of every file read so far, kept by absolute path and, between runs,
// in an INI file (group "WavInfoCache", one child group per file). Entries are
// only added or replaced. An entry is used only while its file still has the size
// and time it had when read, so a changed, replaced or damaged entry is read again.
class BRISAL_EXPORT WavInfoCache
{
public:
    // "../configuration/brisal_wav_information_cache.ini" beside the program.
    static QString defaultFilePath();

    explicit WavInfoCache(const QString &filePath = defaultFilePath());

    QString filePath() const { return m_filePath; }
    // Merges the file's entries into memory; a missing or unreadable file adds none.
    void load();
    // Writes every entry, in path order, over the groups already in the file.
    // An empty cache leaves the file alone.
    void save() const;

    // The entry for path while the file on disk still matches it.
    bool lookup(const QString &path, WavFileInfo *info = nullptr) const;
    // The same for a file already looked at: a listing's entry needs no second look.
    bool lookup(const QFileInfo &file, WavFileInfo *info = nullptr) const;
    void insert(const WavFileInfo &info);
    const QMap<QString, WavFileInfo> &entries() const { return m_entries; }

private:
    bool lookup(const QString &path, const QFileInfo &file, WavFileInfo *info) const;

    QString m_filePath;
    QMap<QString, WavFileInfo> m_entries;
};

// Reads the headers of files the cache lacks, one file per step on the global
// thread pool with a short turn of the event loop between steps, and watches the
// folder tree on screen. GUI thread.
class BRISAL_EXPORT WavHeaderScanner : public QObject
{
    Q_OBJECT

public:
    explicit WavHeaderScanner(WavInfoCache *cache, QObject *parent = nullptr);
    ~WavHeaderScanner() override;

    // Stops stepping; a read in flight still lands in the cache.
    void stop();
    // Reads these paths, in order, from now on instead of those still pending.
    void scan(const QStringList &paths);
    bool isScanning() const { return m_scanning; }
    QStringList pendingPaths() const { return m_pendingScanPaths; }
    // Pause between steps; 1 ms by default.
    void setStepInterval(int ms);

    // The most folders one walk takes and the watcher watches: a tree larger than
    // this (a share, a link to the whole disk) is watched only in part.
    static constexpr int MaxWatchedFolders = 512;

    // Walks the folder's tree off this thread and then watches the folders found, in
    // place of the tree watched before; treeWatched tells when they are watched. Only
    // folders whose real path lies inside root (the folder itself when root is empty)
    // are descended into, so a link out of the root is not followed; the folder itself
    // is always watched. A newer walk stops an older one.
    void watchTree(const QString &folder, const QString &root = QString());
    QStringList watchedDirectories() const;
    bool isWalking() const { return m_walksRunning > 0; }
    // The folder and its sub-tree inside root, parents first, depth first, at most
    // limit folders; a folder that links lead to more than once is taken once.
    // stop, when given, is asked before each folder and ends the walk when true.
    static QStringList collectDirectories(const QString &folder, const QString &root = QString(),
                                          int limit = MaxWatchedFolders, const std::function<bool()> &stop = {});

signals:
    // A file's figures were read and cached.
    void fileInfoRead(const WavFileInfo &info);
    // The last pending file has been read.
    void scanFinished();
    // Something changed anywhere in the watched tree.
    void treeChanged();
    // A walk ended and these folders are watched now.
    void treeWatched(const QStringList &folders);

private:
    void scanNextPendingFile();
    void onScanFinished(QFutureWatcher<WavFileInfo> *watcher);

    WavInfoCache *m_cache;
    QStringList m_pendingScanPaths;
    bool m_scanning = false;
    QTimer *m_scanTimer;
    QFileSystemWatcher *m_folderWatcher;
    // Counts walks started; a walk whose number is no longer the latest stops. Shared
    // with the walks, which may outlive the scanner.
    std::shared_ptr<std::atomic<quint64>> m_walkGeneration;
    int m_walksRunning = 0;
};

} // namespace Brisal
