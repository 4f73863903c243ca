#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own step of its message loop (the plug-in build has no modal
// loops, so runDispatchLoopUntil is not there).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Runs the message loop on this (the message) thread for a while: timers and
// posted calls are delivered.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
