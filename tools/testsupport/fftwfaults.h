#pragma once

#include <atomic>
#include <cstddef>

// FFTW as the libraries of a test program reach it, with faults the test turns on: the
// program defines fftw_malloc and fftw_plan_dft_1d itself (target FftwFaults), and the
// loader finds a program's own definitions before FFTW's. Off, they hand on to FFTW.
namespace FftwFaults {

// While set, fftw_malloc has no memory to give (a transform's buffers).
extern std::atomic<bool> noMemory;
// While set, fftw_plan_dft_1d makes no plan (a size not planned before in that library).
extern std::atomic<bool> noPlan;
// While not 0, fftw_malloc has no memory for a buffer of exactly this many bytes: one
// transform fails where the work around it takes buffers of other sizes.
extern std::atomic<size_t> noMemoryOfBytes;

// Sets the fault for its lifetime.
class Fault
{
public:
    explicit Fault(std::atomic<bool> &fault)
        : m_fault(fault)
    {
        m_fault = true;
    }
    ~Fault() { m_fault = false; }
    Fault(const Fault &) = delete;
    Fault &operator=(const Fault &) = delete;

private:
    std::atomic<bool> &m_fault;
};

// Sets noMemoryOfBytes for its lifetime.
class BufferFault
{
public:
    explicit BufferFault(size_t bytes) { noMemoryOfBytes = bytes; }
    ~BufferFault() { noMemoryOfBytes = 0; }
    BufferFault(const BufferFault &) = delete;
    BufferFault &operator=(const BufferFault &) = delete;
};

} // namespace FftwFaults
