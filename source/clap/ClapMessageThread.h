#pragma once

#include <memory>

// The framework's message thread as the plug-in clients of the framework keep
// it on Linux: one thread for every instance in the module, started by the
// first and stopped with the last. While an editor is open in a host that
// offers timers, the host's main thread takes its place (HostDriven), and the
// host's timer dispatches the framework's events.
//
// On Windows the message thread is the host's main thread, the one that
// initialises the plug-in: the framework's window messages, its timers and
// its posted messages among them, are dispatched by the host's own message
// loop. Reference and HostDriven hold nothing there; EditorHooks passes the
// editor the keys and mouse wheel that loop takes first.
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

// While an editor is open (Windows): the host's message loop offers key
// presses to the framework's windows before translating them itself, and the
// mouse wheel goes to the window under the pointer, as in the framework's own
// plug-in clients. Elsewhere it holds nothing.
struct EditorHooks
{
    EditorHooks();
    ~EditorHooks();

private:
    struct Holder;
    std::unique_ptr<Holder> holder;
};
} // namespace ClapMessageThread
