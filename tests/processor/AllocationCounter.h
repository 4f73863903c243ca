#pragma once

// Counts heap allocations and mutex locks made by the current thread while a
// ScopedCount is alive. The test binary replaces malloc and the global
// operator new, and wraps pthread_mutex_lock, to do it.
namespace AllocationCounter
{
struct Counts
{
    long allocations = 0;
    long locks = 0;
};

class ScopedCount
{
public:
    ScopedCount();
    ~ScopedCount();
    Counts counts() const;

private:
    Counts start;
};
} // namespace AllocationCounter
