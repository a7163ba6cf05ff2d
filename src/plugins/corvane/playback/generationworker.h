#pragma once

#include "generationplan.h"

#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/playbackpayload.h>
#include <utils/failuretext.h>

#include <QString>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace Analog {

// A worker thread of its own serving one request slot: a newer request replaces a
// waiting one, and a result overtaken by a newer request is dropped unpublished. The
// published payload, metrics, status and last error are guarded by mutex(), which the
// owner may use for its own published fields; it is never held while the generator
// runs or the hooks that signal are called.
//
// Result must carry `payload` (empty on failure), `sampleRate` and `error`.
template <typename Request, typename Result>
class GenerationWorker
{
public:
    struct Hooks
    {
        // Runs on the worker thread without the mutex; an exception that leaves it fails
        // the generation with its text.
        std::function<Result(const Request &, const GenerationPlan &)> generate;
        // Called under the mutex when a waveform is published; says whether the rate changed.
        std::function<bool(double rate)> storeRate;
        // Called without the mutex after a waveform is published.
        std::function<void(bool rateChanged)> published;
        // Called without the mutex after a generation failed.
        std::function<void()> failed;
    };

    GenerationWorker() = default;
    GenerationWorker(const GenerationWorker &) = delete;
    GenerationWorker &operator=(const GenerationWorker &) = delete;
    ~GenerationWorker() { stop(); }

    void start(const QString &threadName, Hooks hooks)
    {
        m_hooks = std::move(hooks);
        m_thread = QThread::create([this] { run(); });
        m_thread->setObjectName(threadName);
        m_thread->start(QThread::InheritPriority);
    }

    // Starts for a modulator that announces a published waveform with sampleRateChanged
    // (when storeRate says the rate changed) and statusChanged, and a failure with
    // errorOccurred.
    template <typename Modulator, typename Generate, typename StoreRate>
    void startFor(Modulator *modulator, const QString &threadName, Generate generate, StoreRate storeRate)
    {
        Hooks hooks;
        hooks.generate = std::move(generate);
        hooks.storeRate = std::move(storeRate);
        hooks.published = [modulator](bool rateChanged) {
            if (rateChanged)
                emit modulator->sampleRateChanged();
            emit modulator->statusChanged();
        };
        hooks.failed = [modulator] { emit modulator->errorOccurred(); };
        start(threadName, std::move(hooks));
    }

    // Waits for a generation under way; it is dropped.
    void stop()
    {
        if (!m_thread)
            return;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stop = true;
            m_pending = true;
        }
        m_wake.notify_all();
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }

    std::mutex &mutex() const { return m_mutex; }

    // Under mutex().
    int statusLocked() const { return m_status; }
    const GenerationPlan &planLocked() const { return m_plan; }
    const Core::PlaybackPayload &payloadLocked() const { return m_payload; }
    const Core::TxPowerMetrics &metricsLocked() const { return m_metrics; }

    int status() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_status;
    }

    QString lastError() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_lastError;
    }

    void setLastError(const QString &text)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_lastError = text;
    }

    GenerationPlan plan() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_plan;
    }

    void setPlan(const GenerationPlan &plan)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_plan = plan;
    }

    // Drops the published waveform and queues the request make() gives (called under the
    // mutex); the status goes back to 0. announce runs after the old waveform is freed and
    // before the worker wakes.
    template <typename Make, typename Announce>
    void request(Make make, Announce announce)
    {
        queue([](int, const GenerationPlan &) { return true; }, make, true, announce);
    }

    // As request(), the status kept, unless accept (called under the mutex with the status
    // and the stored plan) refuses; returns whether a request was queued.
    template <typename Accept, typename Make>
    bool requestIf(Accept accept, Make make)
    {
        return queue(accept, make, false, [] {});
    }

private:
    template <typename Accept, typename Make, typename Announce>
    bool queue(Accept accept, Make make, bool resetStatus, Announce announce)
    {
        Core::PlaybackPayload previous;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            if (!accept(m_status, m_plan))
                return false;
            m_request = make();
            if (resetStatus)
                m_status = 0;
            previous = std::exchange(m_payload, Core::PlaybackPayload());
            m_metrics = Core::TxPowerMetrics();
            m_pending = true;
        }
        // The old waveform's memory goes before the new one is computed, outside the lock.
        previous.releaseStorage();
        announce();
        m_wake.notify_all();
        return true;
    }

    bool newerRequestPending() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_pending || m_stop;
    }

    void run()
    {
        for (;;) {
            Request request;
            GenerationPlan plan;
            {
                std::unique_lock<std::mutex> locker(m_mutex);
                m_wake.wait(locker, [this] { return m_pending || m_stop; });
                if (m_stop)
                    return;
                m_pending = false;
                request = m_request;
                plan = m_plan;
            }

            Result result = Utils::catchingFailure([&] { return m_hooks.generate(request, plan); },
                                                   [](const QString &why) {
                                                       Result failed;
                                                       failed.error = why;
                                                       return failed;
                                                   });
            if (newerRequestPending()) {
                result.payload.releaseStorage();
                continue;
            }
            Core::TxPowerMetrics metrics;
            if (!result.payload.isEmpty())
                metrics = Core::IPlaybackBusiness::calculateInterleavedIqPowerMetrics(result.payload, 0);
            if (newerRequestPending()) {
                result.payload.releaseStorage();
                continue;
            }

            // Decided under the lock that a request takes: one that came after the last
            // look keeps this result from being published as its own.
            bool overtaken = false;
            bool rateChanged = false;
            Core::PlaybackPayload previous;
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                overtaken = m_pending || m_stop;
                if (overtaken) {
                    // dropped below
                } else if (!result.payload.isEmpty()) {
                    m_lastError.clear();
                    m_status = 1;
                    rateChanged = m_hooks.storeRate(result.sampleRate);
                    previous = std::exchange(m_payload, result.payload);
                    m_metrics = metrics;
                } else {
                    m_lastError = result.error;
                    m_metrics = Core::TxPowerMetrics();
                }
            }
            if (overtaken) {
                result.payload.releaseStorage();
                continue;
            }
            previous.releaseStorage();
            if (!result.payload.isEmpty())
                m_hooks.published(rateChanged);
            else
                m_hooks.failed();
        }
    }

    Hooks m_hooks;
    QThread *m_thread = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Request m_request;
    GenerationPlan m_plan;
    bool m_pending = false;
    bool m_stop = false;
    int m_status = 0;
    Core::PlaybackPayload m_payload;
    Core::TxPowerMetrics m_metrics;
    QString m_lastError;
};

} // namespace Analog
