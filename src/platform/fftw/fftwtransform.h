// Unscaled complex transforms of any size on FFTW, in place on a buffer that
// the transform owns. Plans are made once per size and direction and shared by
// every transform of that size in the library that includes this header.
#pragma once

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace Fftw {

template <typename Real>
struct Api;

template <>
struct Api<double>
{
    using Plan = fftw_plan;
    using Value = fftw_complex;
    static Plan plan(int n, Value *data, int sign) { return fftw_plan_dft_1d(n, data, data, sign, FFTW_ESTIMATE); }
    static void execute(Plan p, Value *data) { fftw_execute_dft(p, data, data); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static void *allocate(size_t bytes) { return fftw_malloc(bytes); }
    static void release(void *p) { fftw_free(p); }
};

template <>
struct Api<float>
{
    using Plan = fftwf_plan;
    using Value = fftwf_complex;
    static Plan plan(int n, Value *data, int sign) { return fftwf_plan_dft_1d(n, data, data, sign, FFTW_ESTIMATE); }
    static void execute(Plan p, Value *data) { fftwf_execute_dft(p, data, data); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static void *allocate(size_t bytes) { return fftwf_malloc(bytes); }
    static void release(void *p) { fftwf_free(p); }
};

// FFTW's planner is not thread-safe: plans are made and destroyed under one
// lock per precision. Each precision is planned by one library only (single in
// the algorithm library, double in the device library), so a lock per library
// is enough. Estimated plans are chosen without timing, so a size gives the
// same samples on every run.
template <typename Real>
class PlanCache
{
public:
    using A = Api<Real>;
    using Shared = std::shared_ptr<std::remove_pointer_t<typename A::Plan>>;

    // A plan for n points in the direction sign, in place on buffers aligned
    // like data (every buffer from A::allocate is); null when FFTW cannot plan it.
    static Shared get(int n, int sign, typename A::Value *data)
    {
        PlanCache &cache = instance();
        std::lock_guard lock(cache.mutex_);
        const auto key = std::make_pair(n, sign);
        ++cache.tick_;
        const auto found = cache.plans_.find(key);
        if (found != cache.plans_.end()) {
            found->second.used = cache.tick_;
            return found->second.plan;
        }
        const typename A::Plan made = A::plan(n, data, sign);
        if (!made)
            return nullptr;
        // The last holder destroys the plan, under the planner's lock (already
        // held when an eviction below drops the last reference).
        Shared plan(made, [&cache](typename A::Plan p) {
            std::lock_guard destroyLock(cache.mutex_);
            A::destroy(p);
        });
        // A plan holds tables about as large as its size: the cache keeps the
        // recent ones up to a bound, and a plan larger than that serves its
        // transform alone.
        if (size_t(n) > kMaxCachedPoints)
            return plan;
        while (!cache.plans_.empty()
               && (cache.plans_.size() >= kMaxPlans || cache.points_ + size_t(n) > kMaxCachedPoints)) {
            auto oldest = cache.plans_.begin();
            for (auto it = cache.plans_.begin(); it != cache.plans_.end(); ++it)
                if (it->second.used < oldest->second.used)
                    oldest = it;
            cache.points_ -= size_t(oldest->first.first);
            cache.plans_.erase(oldest);
        }
        cache.plans_[key] = {plan, cache.tick_};
        cache.points_ += size_t(n);
        return plan;
    }

private:
    static constexpr size_t kMaxPlans = 24;
    static constexpr size_t kMaxCachedPoints = size_t(1) << 22;

    struct Entry
    {
        Shared plan;
        uint64_t used = 0;
    };

    // Never destroyed: transforms in other static objects may outlive it.
    static PlanCache &instance()
    {
        static PlanCache *cache = new PlanCache;
        return *cache;
    }

    std::recursive_mutex mutex_;
    std::map<std::pair<int, int>, Entry> plans_;
    size_t points_ = 0; // sizes of the cached plans, added up
    uint64_t tick_ = 0;
};

enum Direction { Forward = 1, Inverse = 2 };

template <typename Real>
class Transform
{
public:
    using Complex = std::complex<Real>;
    using A = Api<Real>;

    // Plans the directions asked for (a Direction mask). Throws std::bad_alloc
    // when the buffer or a plan cannot be had.
    explicit Transform(size_t size, int directions = Forward | Inverse)
        : size_(size)
    {
        if (size == 0 || size > size_t(INT32_MAX) || size > SIZE_MAX / sizeof(Complex))
            throw std::bad_alloc();
        data_ = static_cast<Complex *>(A::allocate(size * sizeof(Complex)));
        if (!data_)
            throw std::bad_alloc();
        if (directions & Forward)
            forward_ = PlanCache<Real>::get(int(size), FFTW_FORWARD, value());
        if (directions & Inverse)
            inverse_ = PlanCache<Real>::get(int(size), FFTW_BACKWARD, value());
        if (((directions & Forward) && !forward_) || ((directions & Inverse) && !inverse_)) {
            A::release(data_);
            throw std::bad_alloc();
        }
    }
    ~Transform() { A::release(data_); }
    Transform(const Transform &) = delete;
    Transform &operator=(const Transform &) = delete;

    size_t size() const { return size_; }
    Complex *data() { return data_; }
    const Complex *data() const { return data_; }

    // X[k] = sum of x[t] e^(-j 2 pi k t / n); needs a Forward plan.
    void forward() { A::execute(forward_.get(), value()); }
    // x[t] = sum of X[k] e^(+j 2 pi k t / n); needs an Inverse plan.
    void inverse() { A::execute(inverse_.get(), value()); }

private:
    typename A::Value *value() { return reinterpret_cast<typename A::Value *>(data_); }

    size_t size_;
    Complex *data_ = nullptr;
    typename PlanCache<Real>::Shared forward_;
    typename PlanCache<Real>::Shared inverse_;
};

} // namespace Fftw
