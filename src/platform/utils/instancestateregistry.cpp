#include "instancestateregistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Utils {
namespace {

using Session = InstanceStateRegistry::Session;

const QLatin1String kLockSuffix(".lock");
const QLatin1String kRecordSuffix(".json");

// The thread that writes and removes this process's files, one job after another in the
// order they were asked for. It runs while jobs are waiting and ends when none is left;
// a wait for the jobs joins it, so none runs on once the process has waited for them.
class FileWriter
{
public:
    ~FileWriter() { waitForJobs(); }

    void post(std::function<void()> job)
    {
        std::thread ended;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_jobs.push_back(std::move(job));
            ++m_posted;
            if (m_running)
                return;
            m_running = true;
            ended = std::move(m_thread);
            m_thread = std::thread([this] { run(); });
        }
        // The thread of the jobs before, which found no more: it is returning.
        if (ended.joinable())
            ended.join();
    }

    void waitForJobs()
    {
        std::thread ended;
        {
            std::unique_lock<std::mutex> locker(m_mutex);
            const quint64 posted = m_posted;
            m_changed.wait(locker, [&] { return m_done >= posted; });
            if (!m_running)
                ended = std::move(m_thread);
        }
        if (ended.joinable())
            ended.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        while (!m_jobs.empty()) {
            const std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            locker.unlock();
            job();
            locker.lock();
            ++m_done;
            m_changed.notify_all();
        }
        m_running = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    quint64 m_posted = 0;
    quint64 m_done = 0;
    bool m_running = false;
    std::thread m_thread;
};

struct SessionRegistry
{
    QMutex mutex; // guards the fields up to publishMutex
    Session current;
    quint64 revision = 0; // counts the changes of current
    QList<Session> others;
    QString folder; // empty while the process has joined none
    QString id;     // the name of this process's record and lock there
    int lockHandle = -1;
    int othersAtJoin = 0;

    // Held while the record is written, so the newest state is the last written. Taken
    // before mutex, never after it.
    QMutex publishMutex;
    quint64 publishedRevision = 0;

    QMutex hookMutex;
    std::function<void(const QString &path)> writeHook;

    // Declared last: it stops, finishing its jobs, before the fields they use go.
    FileWriter writer;
};

SessionRegistry &sessionRegistry()
{
    static SessionRegistry instance;
    return instance;
}

QByteArray encodedPath(const QString &folder, const QString &name)
{
    return QFile::encodeName(QDir(folder).filePath(name));
}

QByteArray recordBytes(const Session &session)
{
    QList<quint64> keys = session.ownedUsbKeys.values();
    std::sort(keys.begin(), keys.end());
    QJsonArray keyTexts; // as text: a JSON number loses the low bits of a 64-bit key
    for (quint64 key : qAsConst(keys))
        keyTexts.append(QString::number(key));
    const QJsonObject record{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                             {QStringLiteral("state"), session.state},
                             {QStringLiteral("ownedUsbKeys"), keyTexts}};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// A handle on path when it is a regular file, else -1. Never follows a link and never
// waits on what is not a file: a FIFO or a device named like a lock or a record would
// hold the opening for ever.
int openRegularFile(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    const int handle = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return -1;
    // Replaced between the look and the opening.
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(handle);
        return -1;
    }
    return handle;
}

Session readRecord(const QByteArray &path)
{
    Session session;
    const int handle = openRegularFile(path);
    if (handle < 0)
        return session;
    QFile file;
    const QByteArray bytes = file.open(handle, QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    ::close(handle);
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    session.state = record.value(QStringLiteral("state")).toInt(InstanceStateRegistry::Idle);
    const QJsonArray keys = record.value(QStringLiteral("ownedUsbKeys")).toArray();
    for (const QJsonValue &text : keys) {
        bool ok = false;
        const quint64 key = text.toString().toULongLong(&ok);
        if (ok && key != 0)
            session.ownedUsbKeys.insert(key);
    }
    return session;
}

void runWriteHook(const QByteArray &path)
{
    SessionRegistry &registry = sessionRegistry();
    std::function<void(const QString &)> hook;
    {
        QMutexLocker locker(&registry.hookMutex);
        hook = registry.writeHook;
    }
    if (hook)
        hook(QFile::decodeName(path));
}

// Readers meet the old record or the new one, never a part of it. Not synced: a record
// says something about this run only.
bool replaceFile(const QByteArray &path, const QByteArray &bytes)
{
    const QByteArray temporary = path + ".new";
    // Made anew: whatever lies under the name (a FIFO, a link) is not written through.
    ::unlink(temporary.constData());
    const int handle = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    QFile file;
    bool written = file.open(handle, QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    file.close();
    written = ::close(handle) == 0 && written;
    runWriteHook(path);
    if (written && file.error() == QFileDevice::NoError && ::rename(temporary.constData(), path.constData()) == 0)
        return true;
    ::unlink(temporary.constData());
    return false;
}

// Writes this process's record when it has changed since it was last written; false when
// it could not be written. Called with publishMutex held.
bool publishLocked(SessionRegistry &registry)
{
    QString folder, id;
    Session session;
    quint64 revision = 0;
    {
        QMutexLocker locker(&registry.mutex);
        folder = registry.folder;
        id = registry.id;
        session = registry.current;
        revision = registry.revision;
    }
    if (folder.isEmpty() || revision == registry.publishedRevision)
        return true;
    if (!replaceFile(encodedPath(folder, id + kRecordSuffix), recordBytes(session)))
        return false;
    registry.publishedRevision = revision;
    return true;
}

void publish()
{
    SessionRegistry &registry = sessionRegistry();
    QMutexLocker writer(&registry.publishMutex);
    publishLocked(registry);
}

// Changes the current session under the lock and publishes it when it changed.
template<typename Change>
void changeCurrent(Change change)
{
    SessionRegistry &registry = sessionRegistry();
    {
        QMutexLocker locker(&registry.mutex);
        const Session before = registry.current;
        change(registry.current);
        if (registry.current.state == before.state && registry.current.ownedUsbKeys == before.ownedUsbKeys)
            return;
        ++registry.revision;
    }
    registry.writer.post(publish);
}

// The sessions entered by hand and those of the other instances whose records lie in
// the folder this process joined. A lock that nobody holds is an instance's that ended
// without leaving: its record is removed.
QList<Session> otherSessions()
{
    SessionRegistry &registry = sessionRegistry();
    QList<Session> sessions;
    QString folder, id;
    {
        QMutexLocker locker(&registry.mutex);
        sessions = registry.others;
        folder = registry.folder;
        id = registry.id;
    }
    if (folder.isEmpty())
        return sessions;
    // Every kind of entry: what is not a regular file is skipped below, unopened.
    const QStringList locks = QDir(folder).entryList({QLatin1String("*") + kLockSuffix},
                                                     QDir::AllEntries | QDir::System | QDir::Hidden, QDir::NoSort);
    for (const QString &lock : locks) {
        const QString other = lock.chopped(kLockSuffix.size());
        if (other == id)
            continue;
        const QByteArray lockPath = encodedPath(folder, lock);
        const int handle = openRegularFile(lockPath);
        if (handle < 0)
            continue; // it left meanwhile, or it is no lock of an instance
        const bool held = ::flock(handle, LOCK_SH | LOCK_NB) != 0;
        if (held) {
            sessions.append(readRecord(encodedPath(folder, other + kRecordSuffix)));
        } else {
            ::unlink(lockPath.constData());
            ::unlink(encodedPath(folder, other + kRecordSuffix).constData());
        }
        ::close(handle);
    }
    return sessions;
}

// How long a join waits for the joins of others under way before it goes on without.
constexpr int kJoinTurnWaitMs = 10000;

// The folder's turn for a join, a lock on the folder itself so two joins never count at
// once: the handle that holds it, or -1 when it was not had in time.
int takeJoinTurn(const QString &folder)
{
    const int handle = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return -1;
    // Polled: a join holds the turn for one rename, and a stopped process must not hold
    // this one for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJoinTurnWaitMs);
    while (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(handle);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return handle;
}

} // namespace

QString InstanceStateRegistry::defaultFolder()
{
    const QString overridden = qEnvironmentVariable("KESTRAVA_INSTANCE_DIR");
    if (!overridden.isEmpty())
        return overridden;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("kestrava-instances"));
}

bool InstanceStateRegistry::join(const QString &folder)
{
    leave();
    if (folder.isEmpty())
        return false;
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return false;
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    SessionRegistry &registry = sessionRegistry();
    QMutexLocker writer(&registry.publishMutex);
    const QString id = QStringLiteral("%1-%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    // The lock is taken under another name and then renamed into place, with the record
    // beside it already: a reader never meets a lock that is not held yet, nor a held
    // lock without its record.
    const QByteArray lockPath = encodedPath(folder, id + kLockSuffix);
    const QByteArray takenPath = lockPath + ".new";
    const int handle = ::open(takenPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    bool joined = false;
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
        {
            QMutexLocker locker(&registry.mutex);
            registry.folder = folder;
            registry.id = id;
            registry.lockHandle = handle;
            ++registry.revision; // the record is written now, whatever was written before
        }
        if (publishLocked(registry)) {
            // Counted and then shown within the folder's turn: of two joins, the later
            // one counts the earlier, and the earlier one does not count the later.
            const int turn = takeJoinTurn(folder);
            const int others = otherSessions().size();
            runWriteHook(lockPath);
            joined = ::rename(takenPath.constData(), lockPath.constData()) == 0;
            if (turn >= 0)
                ::close(turn);
            if (joined) {
                QMutexLocker locker(&registry.mutex);
                registry.othersAtJoin = others;
            }
        }
        if (!joined) {
            ::unlink(encodedPath(folder, id + kRecordSuffix).constData());
            QMutexLocker locker(&registry.mutex);
            registry.folder.clear();
            registry.id.clear();
            registry.lockHandle = -1;
        }
    }
    if (!joined) {
        ::unlink(takenPath.constData());
        ::close(handle);
    }
    return joined;
}

int InstanceStateRegistry::otherInstanceCountAtJoin()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    return sessionRegistry().othersAtJoin;
}

void InstanceStateRegistry::leave()
{
    SessionRegistry &registry = sessionRegistry();
    QString folder, id;
    int handle = -1;
    {
        QMutexLocker locker(&registry.mutex);
        folder = registry.folder;
        id = registry.id;
        handle = registry.lockHandle;
        registry.folder.clear();
        registry.id.clear();
        registry.lockHandle = -1;
        registry.othersAtJoin = 0;
    }
    if (folder.isEmpty())
        return;
    // Unlocked, the lock no longer counts this process for anyone who looks; a reader
    // may remove the files before the writer does.
    ::close(handle);
    const QByteArray lockPath = encodedPath(folder, id + kLockSuffix);
    const QByteArray recordPath = encodedPath(folder, id + kRecordSuffix);
    // After any write of the record still under way.
    registry.writer.post([lockPath, recordPath] {
        ::unlink(lockPath.constData());
        ::unlink(recordPath.constData());
    });
}

void InstanceStateRegistry::waitForWrites()
{
    sessionRegistry().writer.waitForJobs();
}

void InstanceStateRegistry::setWriteHook(std::function<void(const QString &path)> hook)
{
    QMutexLocker locker(&sessionRegistry().hookMutex);
    sessionRegistry().writeHook = std::move(hook);
}

void InstanceStateRegistry::setCurrentSessionState(int state)
{
    changeCurrent([state](Session &current) { current.state = state; });
}

int InstanceStateRegistry::currentSessionState()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    return sessionRegistry().current.state;
}

QSet<quint64> InstanceStateRegistry::currentSessionOwnedUsbKeys()
{
    QMutexLocker locker(&sessionRegistry().mutex);
    return sessionRegistry().current.ownedUsbKeys;
}

void InstanceStateRegistry::addCurrentSessionOwnedUsbKey(quint64 key)
{
    changeCurrent([key](Session &current) { current.ownedUsbKeys.insert(key); });
}

void InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(quint64 key)
{
    changeCurrent([key](Session &current) { current.ownedUsbKeys.remove(key); });
}

void InstanceStateRegistry::setOtherSessions(const QList<Session> &sessions)
{
    QMutexLocker locker(&sessionRegistry().mutex);
    sessionRegistry().others = sessions;
}

int InstanceStateRegistry::otherInstanceCount()
{
    return otherSessions().size();
}

QSet<quint64> InstanceStateRegistry::otherOwnedUsbKeys()
{
    QSet<quint64> keys;
    for (const Session &session : otherSessions())
        keys.unite(session.ownedUsbKeys);
    return keys;
}

bool InstanceStateRegistry::hasOtherAttachContenderSession()
{
    const QList<Session> sessions = otherSessions();
    return std::any_of(sessions.cbegin(), sessions.cend(), [](const Session &session) { return session.state == Idle; });
}

} // namespace Utils
