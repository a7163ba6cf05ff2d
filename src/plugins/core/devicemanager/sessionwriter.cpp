#include "sessionwriter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QSettings>
#include <QWaitCondition>

#include <deque>
#include <exception>
#include <thread>

namespace Core {
namespace Internal {

namespace {

// One thread at a time, started when a write comes and ending when none is left.
class SessionWriter
{
public:
    // The program's last chance: queued writes are not dropped.
    ~SessionWriter() { wait(); }

    void add(std::function<void()> write)
    {
        QMutexLocker locker(&m_mutex);
        m_writes.push_back(std::move(write));
        if (m_running)
            return;
        m_running = true;
        // The thread of the writes before, which found no more, may still be returning: the
        // new one joins it, so the caller (the window's thread) never waits for a thread's end.
        m_thread = std::thread([this, before = std::move(m_thread)]() mutable {
            if (before.joinable())
                before.join();
            run();
        });
    }

    void wait()
    {
        std::thread ended;
        {
            QMutexLocker locker(&m_mutex);
            // A write waiting for the writes before it: they are done.
            if (m_thread.get_id() == std::this_thread::get_id())
                return;
            while (m_running)
                m_idle.wait(&m_mutex);
            ended = std::move(m_thread);
        }
        if (ended.joinable())
            ended.join();
    }

    void setHook(std::function<void(const QString &)> hook)
    {
        QMutexLocker locker(&m_mutex);
        m_hook = std::move(hook);
    }

    std::function<void(const QString &)> hook()
    {
        QMutexLocker locker(&m_mutex);
        return m_hook;
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> write;
            {
                QMutexLocker locker(&m_mutex);
                if (m_writes.empty()) {
                    m_running = false;
                    m_idle.wakeAll();
                    return;
                }
                write = std::move(m_writes.front());
                m_writes.pop_front();
            }
            // One write that fails this way leaves the others to be written.
            try {
                write();
            } catch (const std::exception &error) {
                qWarning().noquote() << "Saving a session file failed:" << error.what();
            } catch (...) {
                qWarning().noquote() << "Saving a session file failed.";
            }
        }
    }

    QMutex m_mutex;
    QWaitCondition m_idle;
    std::deque<std::function<void()>> m_writes;
    bool m_running = false;
    std::thread m_thread;
    std::function<void(const QString &)> m_hook;
};

SessionWriter &sessionWriter()
{
    static SessionWriter writer;
    return writer;
}

} // namespace

void queueSessionWrite(std::function<void()> write)
{
    sessionWriter().add(std::move(write));
}

void waitForSessionWrites()
{
    sessionWriter().wait();
}

void queueSettingsWrite(QSettings *settings, const QList<QPair<QString, QVariant>> &values,
                        std::function<void(const QString &error)> failed)
{
    if (!settings)
        return;
    queueSessionWrite([file = settings->fileName(), format = settings->format(), values, failed] {
        QSettings stored(file, format);
        for (const auto &value : values)
            stored.setValue(value.first, value.second);
        runSessionSyncHook(file);
        stored.sync();
        if (stored.status() == QSettings::NoError)
            return;
        qWarning().noquote() << "Failed to save the settings to" << file;
        if (failed)
            failed(QCoreApplication::translate("Core::Internal::SessionWriter", "The file could not be written."));
    });
}

void setSessionSyncHook(std::function<void(const QString &path)> hook)
{
    sessionWriter().setHook(std::move(hook));
}

void runSessionSyncHook(const QString &path)
{
    if (const auto hook = sessionWriter().hook())
        hook(path);
}

} // namespace Internal
} // namespace Core
