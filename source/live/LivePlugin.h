#pragma once

#include "engine/AirEngine.h"

#include <array>
#include <cstdint>

// KESTRILL Live: the plug-in for hosts that speak only audio and control ports
// (PipeWire's filter-chain, MOD, Zynthian, lv2apply). It runs the engine
// directly, without the framework, and turns each control value into the
// engine's input exactly as the processor turns its parameters, so that at the
// same block size its output is the processor's, and kestrill-render's, to the
// bit. It runs at the engine's own rate: no latency.
//
// Threads: the host calls run() on its audio thread and the other functions
// while run() is not running (the LV2 rules); nothing here takes a lock.
class LivePlugin
{
public:
    // Port indices, the same in both variants: the controls, then the audio
    // ports (stereo: in L, in R, out L, out R; mono: in, out). The Turtle that
    // cmake/LiveTurtle.cmake writes lists the ports in this order. New ports
    // (an oversampling choice, a latency output) go after the audio ports, so
    // that the indices of these stay as they are.
    enum Port : std::uint32_t
    {
        enabled, // lv2:enabled: above 0 processes, 0 or below bypasses
        mode,
        drive,
        mix,
        output,
        firstAudioPort
    };
    static constexpr std::uint32_t numControls = firstAudioPort;
    static constexpr std::uint32_t numPorts (int channels) noexcept { return firstAudioPort + 2u * (std::uint32_t) channels; }

    // The engine takes any finite positive rate (at 24 kHz and below it holds
    // its corners below Nyquist); anything else gives no instance.
    static bool takesSampleRate (double rate) noexcept;

    // numChannels is 1 or 2.
    LivePlugin (double sampleRate, int numChannels) noexcept;

    void connect (std::uint32_t port, void* data) noexcept;
    // The next run() starts from silence with the controls it reads, as the
    // processor starts after prepareToPlay.
    void activate() noexcept;
    void run (std::uint32_t numFrames) noexcept;

private:
    void readControls() noexcept;
    void processBlock (std::uint32_t offset, int numFrames) noexcept;

    AirEngine engine;
    const int channels;
    std::array<const float*, numControls> controlPorts {};
    std::array<const float*, 2> inputs {};
    std::array<float*, 2> outputs {};

    // The last good value of each control, settled as the processor's
    // parameter would hold it. A value that is not finite leaves the last good
    // one in place; one out of range is clamped.
    bool isEnabled = true;
    int modeIndex = 0;
    float driveDb;
    float mixPercent;
    float outputDb;

    bool restartPending = true;
};
