#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

// Flush-to-zero (and, on x86, denormals-are-zero) for the lifetime of the
// object, then the caller's mode again: the mode the processor's audio callback
// runs the engine in (the framework's ScopedNoDenormals sets the same bits),
// so that the two give the same samples.
class ScopedFlushToZero
{
public:
#if defined(__SSE2__) || defined(__x86_64__)
    ScopedFlushToZero() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); } // FTZ | DAZ
    ~ScopedFlushToZero() { _mm_setcsr (saved); }

private:
    unsigned saved;
#elif defined(__aarch64__)
    ScopedFlushToZero() noexcept
    {
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushing = saved | (std::uint64_t { 1 } << 24); // FZ
        asm volatile ("msr fpcr, %0" : : "r"(flushing));
    }
    ~ScopedFlushToZero() { asm volatile ("msr fpcr, %0" : : "r"(saved)); }

private:
    std::uint64_t saved;
#else
    ScopedFlushToZero() noexcept {}
#endif

public:
    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;
};
