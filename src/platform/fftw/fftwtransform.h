// Unscaled complex transforms of any size on FFTW, on buffers that the
// transform owns: in place, or from an input buffer into an output buffer. Plans are made once per size and direction and shared by
// every transform of that size in the library that includes this header.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Fftw {

// FFTW's functions of one precision.
template <typename Real>
struct Api;

template <>
struct Api<double>
{
    using Plan = fftw_plan;
    using Value = fftw_complex;
    // Null when FFTW cannot plan it.
    static Plan plan(int n, Value *in, Value *out, int sign) { return fftw_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE); }
    static void execute(Plan p, Value *in, Value *out) { fftw_execute_dft(p, in, out); }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    // Null when the memory cannot be had.
    static void *allocate(size_t bytes) { return fftw_malloc(bytes); }
    static void release(void *p) { fftw_free(p); }
    static void makePlannerThreadSafe() { fftw_make_planner_thread_safe(); }
    static int alignment(const void *p) { return fftw_alignment_of(static_cast<double *>(const_cast<void *>(p))); }
};

template <>
struct Api<float>
{
    using Plan = fftwf_plan;
    using Value = fftwf_complex;
    static Plan plan(int n, Value *in, Value *out, int sign) { return fftwf_plan_dft_1d(n, in, out, sign, FFTW_ESTIMATE); }
    static void execute(Plan p, Value *in, Value *out) { fftwf_execute_dft(p, in, out); }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static void *allocate(size_t bytes) { return fftwf_malloc(bytes); }
    static void release(void *p) { fftwf_free(p); }
    static void makePlannerThreadSafe() { fftwf_make_planner_thread_safe(); }
    static int alignment(const void *p) { return fftwf_alignment_of(static_cast<float *>(const_cast<void *>(p))); }
};

// A transform FFTW would not plan; its text names the size.
class PlanFailure : public std::runtime_error
{
public:
    explicit PlanFailure(size_t points)
        : std::runtime_error("FFTW could not plan a transform of " + std::to_string(points) + " points")
    {
    }
};

// FFTW's planner is not thread-safe by itself: it is made to take its own
// lock, so that every copy of this cache in a process (one per library that
// includes the header) may plan at any time; the cache's own lock guards the
// cache. Estimated plans are chosen without timing, so a size gives the same
// samples on every run.
template <typename Real>
class PlanCache
{
public:
    using A = Api<Real>;
    using Shared = std::shared_ptr<std::remove_pointer_t<typename A::Plan>>;

    // A plan for n points in the direction sign, from in to out (in place when
    // they are the same), on buffers aligned like these (every buffer from
    // A::allocate is); null when FFTW cannot plan it. An out-of-place plan
    // leaves its input as it was.
    static Shared get(int n, int sign, typename A::Value *in, typename A::Value *out)
    {
        PlanCache &cache = instance();
        std::lock_guard lock(cache.mutex_);
        const Key key{n, sign, in == out};
        ++cache.tick_;
        const auto found = cache.plans_.find(key);
        if (found != cache.plans_.end()) {
            found->second.used = cache.tick_;
            return found->second.plan;
        }
        const typename A::Plan made = A::plan(n, in, out, sign);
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
            cache.points_ -= size_t(std::get<0>(oldest->first));
            cache.plans_.erase(oldest);
        }
        cache.plans_[key] = {plan, cache.tick_};
        cache.points_ += size_t(n);
        return plan;
    }

private:
    static constexpr size_t kMaxPlans = 24;
    static constexpr size_t kMaxCachedPoints = size_t(1) << 22;

    using Key = std::tuple<int, int, bool>; // points, direction, in place
    struct Entry
    {
        Shared plan;
        uint64_t used = 0;
    };

    // Never destroyed: transforms in other static objects may outlive it.
    static PlanCache &instance()
    {
        static PlanCache *cache = [] {
            A::makePlannerThreadSafe();
            return new PlanCache;
        }();
        return *cache;
    }

    std::recursive_mutex mutex_;
    std::map<Key, Entry> plans_;
    size_t points_ = 0; // sizes of the cached plans, added up
    uint64_t tick_ = 0;
};

enum Direction { Forward = 1, Inverse = 2 };
enum Placement { InPlace, OutOfPlace };

template <typename Real>
class Transform
{
public:
    using Complex = std::complex<Real>;
    using A = Api<Real>;

    // Plans the directions asked for (a Direction mask). Out of place, the
    // transforms read data() and write output(), and leave data() as it was.
    // Throws std::bad_alloc when a buffer cannot be had, PlanFailure when a plan cannot.
    explicit Transform(size_t size, int directions = Forward | Inverse, Placement placement = InPlace)
        : size_(size)
    {
        if (size == 0 || size > size_t(INT32_MAX) || size > SIZE_MAX / sizeof(Complex) / 2)
            throw std::bad_alloc();
        data_ = static_cast<Complex *>(A::allocate(size * sizeof(Complex)));
        output_ = placement == InPlace || !data_ ? data_ : static_cast<Complex *>(A::allocate(size * sizeof(Complex)));
        if (!data_ || !output_) {
            release();
            throw std::bad_alloc();
        }
        if (directions & Forward)
            forward_ = PlanCache<Real>::get(int(size), FFTW_FORWARD, in(), out());
        if (directions & Inverse)
            inverse_ = PlanCache<Real>::get(int(size), FFTW_BACKWARD, in(), out());
        if (((directions & Forward) && !forward_) || ((directions & Inverse) && !inverse_)) {
            release();
            throw PlanFailure(size);
        }
    }
    ~Transform() { release(); }
    Transform(const Transform &) = delete;
    Transform &operator=(const Transform &) = delete;

    size_t size() const { return size_; }
    Complex *data() { return data_; }
    const Complex *data() const { return data_; }
    const Complex *output() const { return output_; }
    Complex *output() { return output_; }

    // X[k] = sum of x[t] e^(-j 2 pi k t / n); needs a Forward plan.
    void forward() { A::execute(forward_.get(), in(), out()); }
    // x[t] = sum of X[k] e^(+j 2 pi k t / n); needs an Inverse plan.
    void inverse() { A::execute(inverse_.get(), in(), out()); }
    // The same, out of place, written to `to` (size points): straight there
    // when it is aligned as output() is (as the plan expects), else by way of
    // output().
    void inverseTo(Complex *to)
    {
        if (output_ != data_ && A::alignment(to) == A::alignment(output_)) {
            A::execute(inverse_.get(), in(), reinterpret_cast<typename A::Value *>(to));
            return;
        }
        inverse();
        std::copy(output_, output_ + size_, to);
    }

private:
    typename A::Value *in() { return reinterpret_cast<typename A::Value *>(data_); }
    typename A::Value *out() { return reinterpret_cast<typename A::Value *>(output_); }
    void release()
    {
        if (output_ && output_ != data_)
            A::release(output_);
        if (data_)
            A::release(data_);
        data_ = output_ = nullptr;
    }

    size_t size_;
    Complex *data_ = nullptr;
    Complex *output_ = nullptr;
    typename PlanCache<Real>::Shared forward_;
    typename PlanCache<Real>::Shared inverse_;
};

} // namespace Fftw
