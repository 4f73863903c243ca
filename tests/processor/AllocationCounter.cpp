/*
 * Replaces malloc, calloc, realloc and every global operator new and delete with versions that
 * forward to glibc's internal allocators, and wraps pthread_mutex_lock through the next definition
 * that dlsym finds. Each replacement bumps a per-thread counter, but only while that thread's
 * armed flag is set. ScopedCount sets the flag on construction and records the counters at that
 * moment. counts() then reports how far they have moved since.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// glibc's own entry points are called directly, so the replacements below do not call back into
// themselves.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
// These are thread_local, so a ScopedCount arms only its own thread and other threads' allocations
// never count.
thread_local bool armed = false;
thread_local long allocations = 0;
thread_local long locks = 0;

void noteAllocation()
{
    if (armed)
        ++allocations;
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Fn = int (*) (pthread_mutex_t*);
    // The lookup runs once, on the first lock. RTLD_NEXT skips this definition and finds the
    // library's real lock.
    static Fn real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (armed)
        ++locks;
    return real (mutex);
}
}

void* operator new (size_t size)
{
    noteAllocation();
    // A zero-size request is raised to one byte. A null result then means failure and throws, as
    // operator new must.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    return operator new (size);
}

void* operator new (size_t size, std::align_val_t align)
{
    noteAllocation();
    if (void* p = __libc_memalign ((size_t) align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t align)
{
    return operator new (size, align);
}

// Every delete form ends in free, which frees blocks from __libc_malloc and __libc_memalign alike.
// Freeing is never counted.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { free (p); }

namespace AllocationCounter
{
ScopedCount::ScopedCount()
{
    // The counters keep running across scopes. This snapshot makes counts() relative, e.g. 10
    // allocations at start and 13 now gives 3.
    start = { allocations, locks };
    armed = true;
}

ScopedCount::~ScopedCount()
{
    armed = false;
}

Counts ScopedCount::counts() const
{
    return { allocations - start.allocations, locks - start.locks };
}
} // namespace AllocationCounter
