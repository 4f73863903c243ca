#pragma once

#include <memory>

// The framework's message thread as the plug-in clients of the framework keep
// it on Linux: one thread for every instance in the module, started by the
// first and stopped with the last. While an editor is open in a host that
// offers timers, the host's main thread takes its place (HostDriven), and the
// host's timer dispatches the framework's events. Elsewhere these hold nothing:
// Windows hosts dispatch the framework's window messages themselves.
namespace ClapMessageThread
{
struct Reference
{
    Reference();
    ~Reference();

private:
    struct Holder;
    std::unique_ptr<Holder> holder;
};

struct HostDriven
{
    HostDriven();
    ~HostDriven();
    // Dispatches what is pending, on the host's main thread (its timer).
    void dispatchPending();

private:
    struct Holder;
    std::unique_ptr<Holder> holder;
};
} // namespace ClapMessageThread
