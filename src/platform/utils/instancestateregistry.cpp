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
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Utils {
namespace {

using Session = InstanceStateRegistry::Session;

const QLatin1String kLockSuffix(".lock");
const QLatin1String kRecordSuffix(".json");

struct SessionRegistry
{
    QMutex mutex; // guards the fields up to publishMutex
    Session current;
    quint64 revision = 0; // counts the changes of current
    QList<Session> others;
    QString folder; // empty while the process has joined none
    QString id;     // the name of this process's record and lock there
    int lockHandle = -1;

    // Held while the record is written or removed, so the newest state is the last written.
    // Taken before mutex, never after it.
    QMutex publishMutex;
    quint64 publishedRevision = 0;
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

Session readRecord(const QString &path)
{
    Session session;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return session;
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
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

// Readers meet the old record or the new one, never a part of it. Not synced: a record
// says something about this run only.
bool replaceFile(const QByteArray &path, const QByteArray &bytes)
{
    const QByteArray temporary = path + ".new";
    QFile file(QFile::decodeName(temporary));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    file.close();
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
    publish();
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
    const QStringList locks = QDir(folder).entryList({QLatin1String("*") + kLockSuffix}, QDir::Files, QDir::NoSort);
    for (const QString &lock : locks) {
        const QString other = lock.chopped(kLockSuffix.size());
        if (other == id)
            continue;
        const QByteArray lockPath = encodedPath(folder, lock);
        const int handle = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
        if (handle < 0)
            continue; // it left meanwhile
        const bool held = ::flock(handle, LOCK_SH | LOCK_NB) != 0;
        if (held) {
            sessions.append(readRecord(QDir(folder).filePath(other + kRecordSuffix)));
        } else {
            ::unlink(lockPath.constData());
            ::unlink(encodedPath(folder, other + kRecordSuffix).constData());
        }
        ::close(handle);
    }
    return sessions;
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
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
        {
            QMutexLocker locker(&registry.mutex);
            registry.folder = folder;
            registry.id = id;
            registry.lockHandle = handle;
            ++registry.revision; // the record is written now, whatever was written before
        }
        if (publishLocked(registry) && ::rename(takenPath.constData(), lockPath.constData()) == 0)
            return true;
        ::unlink(encodedPath(folder, id + kRecordSuffix).constData());
        QMutexLocker locker(&registry.mutex);
        registry.folder.clear();
        registry.id.clear();
        registry.lockHandle = -1;
    }
    ::unlink(takenPath.constData());
    ::close(handle);
    return false;
}

void InstanceStateRegistry::leave()
{
    SessionRegistry &registry = sessionRegistry();
    QMutexLocker writer(&registry.publishMutex);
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
    }
    if (folder.isEmpty())
        return;
    // The lock first: without it the others no longer count this process.
    ::unlink(encodedPath(folder, id + kLockSuffix).constData());
    ::unlink(encodedPath(folder, id + kRecordSuffix).constData());
    ::close(handle);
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
