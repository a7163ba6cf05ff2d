// Runs side by side share nothing through the configuration folder, and the
// application started later from the build restores nothing a test left there. A runtime
// folder of the run's own, where none is set, keeps Qt from leaving one in the temporary
// folder; the running instances of the program a run starts meet in a folder of its own.
#include "buildfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Removes the folders once this process has ended, however it ends: a crash, an abort, a
// kill, or an exit whose last handler ends the process before the folders' owner goes.
// A process of its own, detached (so that ending the test's process tree leaves it), waits
// for the end of a pipe whose other end this process and its children hold alone.
void removeOnceEnded(const QByteArray &folder, const QByteArray &other)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that a forked copy of a process with threads may make.
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        // It holds nothing of the test's, its output least of all (CTest reads that to
        // its end): the descriptors a process starts with.
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != ends[0])
                ::close(fd);
        }
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        char rm[] = "rm", force[] = "-rf", last[] = "--";
        char *const arguments[] = {rm, force, last, const_cast<char *>(folder.constData()),
                                   const_cast<char *>(other.constData()), nullptr};
        char *const environment[] = {nullptr};
        ::execve("/bin/rm", arguments, environment);
        ::_exit(1);
    }
    ::close(ends[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    // ends[1] stays open until the process ends.
}

class OwnConfigurationFolder
{
public:
    OwnConfigurationFolder()
        : m_folder(QDir::tempPath() + QStringLiteral("/kestrava-configuration-XXXXXX"))
        , m_runtime(QDir::tempPath() + QStringLiteral("/kestrava-runtime-XXXXXX"))
    {
        if (!m_folder.isValid() || !m_runtime.isValid()) {
            std::fprintf(stderr, "No temporary configuration folder: %s\n",
                         qPrintable(m_folder.isValid() ? m_runtime.errorString() : m_folder.errorString()));
            std::abort();
        }
        const QDir shipped(TestSupport::builtPath(QStringLiteral(KESTRAVA_SHIPPED_CONFIGURATION_DIR)));
        const QString files = QStringLiteral(KESTRAVA_SHIPPED_CONFIGURATION_FILES);
        for (const QString &name : files.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString copy = m_folder.filePath(name);
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QFile::copy(shipped.filePath(name), copy);
        }
        // Read by Utils::FileUtils::configurationPath(), here and in the programs a test starts.
        qputenv("KESTRAVA_CONFIGURATION_DIR", QFile::encodeName(m_folder.path()));
        // Read by Utils::InstanceStateRegistry::defaultFolder(): the programs a test starts
        // see each other, and never an instance the user runs.
        qputenv("KESTRAVA_INSTANCE_DIR", QFile::encodeName(m_runtime.filePath(QStringLiteral("instances"))));
        // Without a runtime folder Qt makes one in the temporary folder and leaves it there.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        removeOnceEnded(QFile::encodeName(m_folder.path()), QFile::encodeName(m_runtime.path()));
    }

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_runtime; // private to the user, as a runtime folder must be
};

const OwnConfigurationFolder ownConfigurationFolder;

} // namespace
