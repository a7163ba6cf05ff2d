// Unscaled complex transforms of any size on FFTW, on buffers that the
// transform owns: in place, or from an input buffer into an output buffer. Plans are made once per size and direction and shared by
// every transform of that size in the library that includes this header.
#pragma once

#include <fftw3.h>

#ifdef FFTW_DOUBLE_LIBRARY
#include <dlfcn.h>
#include <cstdio>
#include <string>
#endif

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Fftw {

// FFTW's functions of one precision. Where the build names FFTW's libraries
// (FFTW_DOUBLE_LIBRARY, FFTW_FLOAT_LIBRARY: their threads libraries, which need the
// others), they are opened the first time a transform of that precision is made, not
// while the program starts: their many names would all be looked up then. Every
// pointer is null when the library cannot be opened; no buffer can then be had.
template <typename Plan, typename Value, typename Real>
struct Functions
{
    Plan (*plan)(int, Value *, Value *, int, unsigned) = nullptr;
    void (*execute)(const Plan, Value *, Value *) = nullptr;
    void (*destroy)(Plan) = nullptr;
    void *(*allocate)(size_t) = nullptr;
    void (*release)(void *) = nullptr;
    void (*makePlannerThreadSafe)() = nullptr;
    int (*alignment)(Real *) = nullptr;

#ifdef FFTW_DOUBLE_LIBRARY
    // Looks each name up in the library opened, which holds it or needs the one that does.
    static Functions open(const char *library, const char *prefix)
    {
        Functions f;
        void *handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        const auto find = [handle, prefix](auto &pointer, const char *name) {
            const std::string symbol = std::string(prefix) + name;
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, symbol.c_str()));
            return pointer != nullptr;
        };
        if (!handle || !find(f.plan, "plan_dft_1d") || !find(f.execute, "execute_dft") || !find(f.destroy, "destroy_plan")
            || !find(f.allocate, "malloc") || !find(f.release, "free")
            || !find(f.makePlannerThreadSafe, "make_planner_thread_safe") || !find(f.alignment, "alignment_of")) {
            std::fprintf(stderr, "FFTW cannot be opened: %s\n", ::dlerror());
            return Functions();
        }
        return f;
    }
#endif
};

template <typename Real>
struct Library;

template <>
struct Library<double>
{
    using Plan = fftw_plan;
    using Value = fftw_complex;
    static const Functions<Plan, Value, double> &functions()
    {
#ifdef FFTW_DOUBLE_LIBRARY
        static const auto f = Functions<Plan, Value, double>::open(FFTW_DOUBLE_LIBRARY, "fftw_");
#else
        static const Functions<Plan, Value, double> f{fftw_plan_dft_1d, fftw_execute_dft, fftw_destroy_plan, fftw_malloc,
                                                      fftw_free, fftw_make_planner_thread_safe, fftw_alignment_of};
#endif
        return f;
    }
};

template <>
struct Library<float>
{
    using Plan = fftwf_plan;
    using Value = fftwf_complex;
    static const Functions<Plan, Value, float> &functions()
    {
#ifdef FFTW_FLOAT_LIBRARY
        static const auto f = Functions<Plan, Value, float>::open(FFTW_FLOAT_LIBRARY, "fftwf_");
#else
        static const Functions<Plan, Value, float> f{fftwf_plan_dft_1d, fftwf_execute_dft, fftwf_destroy_plan, fftwf_malloc,
                                                     fftwf_free, fftwf_make_planner_thread_safe, fftwf_alignment_of};
#endif
        return f;
    }
};

template <typename Real>
struct Api
{
    using Plan = typename Library<Real>::Plan;
    using Value = typename Library<Real>::Value;
    static const auto &functions() { return Library<Real>::functions(); }

    // Null when FFTW cannot plan it, or cannot be opened.
    static Plan plan(int n, Value *in, Value *out, int sign)
    {
        return functions().plan ? functions().plan(n, in, out, sign, FFTW_ESTIMATE) : nullptr;
    }
    static void execute(Plan p, Value *in, Value *out) { functions().execute(p, in, out); }
    static void destroy(Plan p) { functions().destroy(p); }
    // Null when FFTW cannot be opened.
    static void *allocate(size_t bytes) { return functions().allocate ? functions().allocate(bytes) : nullptr; }
    static void release(void *p) { functions().release(p); }
    static void makePlannerThreadSafe()
    {
        if (functions().makePlannerThreadSafe)
            functions().makePlannerThreadSafe();
    }
    static int alignment(const void *p) { return functions().alignment(static_cast<Real *>(const_cast<void *>(p))); }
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
    // Throws std::bad_alloc when a buffer or a plan cannot be had.
    explicit Transform(size_t size, int directions = Forward | Inverse, Placement placement = InPlace)
        : size_(size)
    {
        if (size == 0 || size > size_t(INT32_MAX) || size > SIZE_MAX / sizeof(Complex) / 2)
            throw std::bad_alloc();
        data_ = static_cast<Complex *>(A::allocate(size * sizeof(Complex)));
        output_ = placement == InPlace || !data_ ? data_ : static_cast<Complex *>(A::allocate(size * sizeof(Complex)));
        if (data_ && output_) {
            if (directions & Forward)
                forward_ = PlanCache<Real>::get(int(size), FFTW_FORWARD, in(), out());
            if (directions & Inverse)
                inverse_ = PlanCache<Real>::get(int(size), FFTW_BACKWARD, in(), out());
        }
        if (!data_ || !output_ || ((directions & Forward) && !forward_) || ((directions & Inverse) && !inverse_)) {
            release();
            throw std::bad_alloc();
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
