/*
 * Stands between callers and the Utils library's two WAV readers. The constructors put a path and
 * a fault into one mutex-guarded record, each interposed function compares its path with that
 * record before it calls the library's definition, and the destructors empty the path again. There
 * is one slot for each kind of fault, so a second object of a kind replaces the first, and the end
 * of either disarms both.
 */
#include "wavfaults.h"

#include <utils/wavfile.h>

#include <dlfcn.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace WavFaults {

namespace {

struct Fault
{
    std::mutex mutex;
    QString path;
    std::string what;
    QString slowPath;
    int slowMs = 0;
};

Fault &fault()
{
    static Fault armed;
    return armed;
}

} // namespace

ExaminingThrows::ExaminingThrows(const QString &path, const std::string &what)
{
    std::lock_guard<std::mutex> lock(fault().mutex);
    fault().path = path;
    fault().what = what;
}

ExaminingThrows::~ExaminingThrows()
{
    std::lock_guard<std::mutex> lock(fault().mutex);
    // An empty path means off, so the text can stay behind.
    fault().path.clear();
}

ProbingIsSlow::ProbingIsSlow(const QString &path, int ms)
{
    std::lock_guard<std::mutex> lock(fault().mutex);
    fault().slowPath = path;
    fault().slowMs = ms;
}

ProbingIsSlow::~ProbingIsSlow()
{
    std::lock_guard<std::mutex> lock(fault().mutex);
    fault().slowPath.clear();
}

} // namespace WavFaults

// The name is the one the Utils library exports (CMakeLists.txt exports it from the program).
Utils::IqsKind Utils::examineIqsWav(const QString &path, IqsWavInfo *info, QString *error)
{
    using Examine = IqsKind (*)(const QString &, IqsWavInfo *, QString *);
    // RTLD_NEXT looks past this object for the next definition; a plain call by name would come
    // back here.
    static const auto real =
            reinterpret_cast<Examine>(::dlsym(RTLD_NEXT, "_ZN5Utils13examineIqsWavERK7QStringPNS_10IqsWavInfoEPS0_"));
    {
        WavFaults::Fault &armed = WavFaults::fault();
        std::lock_guard<std::mutex> lock(armed.mutex);
        if (!armed.path.isEmpty() && armed.path == path)
            throw std::runtime_error(armed.what);
    }
    return real(path, info, error);
}

bool Utils::probePlaybackWav(const QString &path, PlaybackWavInfo *info, QString *error)
{
    using Probe = bool (*)(const QString &, PlaybackWavInfo *, QString *);
    static const auto real =
            reinterpret_cast<Probe>(::dlsym(RTLD_NEXT, "_ZN5Utils16probePlaybackWavERK7QStringPNS_15PlaybackWavInfoEPS0_"));
    int slowMs = 0;
    {
        WavFaults::Fault &armed = WavFaults::fault();
        std::lock_guard<std::mutex> lock(armed.mutex);
        if (!armed.slowPath.isEmpty() && armed.slowPath == path)
            slowMs = armed.slowMs;
    }
    // Sleeps with the mutex released, so other probes and the destructor need not wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    return real(path, info, error);
}
