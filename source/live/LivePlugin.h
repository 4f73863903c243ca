#pragma once

#include "engine/AirEngine.h"
#include "shared/Oversampler.h"

#include <array>
#include <cstdint>

// KESTRILL Live: the plug-in for hosts that speak only audio and control ports
// (PipeWire's filter-chain, MOD, Zynthian, lv2apply). It runs the engine
// directly, without the framework, and turns each control value into the
// engine's input exactly as the processor turns its parameters, so that at the
// same block size its output is the processor's, and kestrill-render's, to the
// bit. At its default, oversampling off, it runs at the host's rate with no
// latency; 2x, 4x and 8x run the engine through the plug-in's oversampler and
// report the latency on the latency port.
//
// Threads: the host calls run() on its audio thread and the other functions
// while run() is not running (the LV2 rules); nothing here takes a lock.
class LivePlugin
{
public:
    // Port indices: the controls, then the audio ports (stereo: in L, in R,
    // out L, out R; mono: in, out), then the oversampling choice and the
    // latency output. The Turtle that cmake/LiveTurtle.cmake writes lists the
    // ports in this order. New ports go at the end, so that the indices of
    // these stay as they are.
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
    // The oversampling factor asked for: 1 (off), 2, 4 or 8.
    static constexpr std::uint32_t oversamplingPort (int channels) noexcept { return firstAudioPort + 2u * (std::uint32_t) channels; }
    // Output: the latency in samples of the host's rate (lv2:latency).
    static constexpr std::uint32_t latencyPort (int channels) noexcept { return oversamplingPort (channels) + 1u; }
    static constexpr std::uint32_t numPorts (int channels) noexcept { return latencyPort (channels) + 1u; }

    // The engine takes any finite positive rate (at 24 kHz and below it holds
    // its corners below Nyquist); anything else gives no instance.
    static bool takesSampleRate (double rate) noexcept;

    // numChannels is 1 or 2.
    LivePlugin (double sampleRate, int numChannels) noexcept;

    void connect (std::uint32_t port, void* data) noexcept;
    // The next run() starts from silence with the controls it reads, as the
    // processor starts after prepareToPlay.
    void activate() noexcept;
    // A run of no frames only reports the latency of the factor asked for,
    // which the next run with audio takes up: hosts ask for it that way.
    void run (std::uint32_t numFrames) noexcept;

private:
    void readControls() noexcept;
    // Reads the oversampling port and writes the latency of the factor that
    // runs at this rate (OversamplingChoice's rule) to the latency port;
    // returns that factor.
    int readOversampling() noexcept;
    void processBlock (std::uint32_t offset, int numFrames) noexcept;

    AirEngine engine;
    Oversampler oversampler;
    const double rate;
    const int channels;
    std::array<const float*, numControls> controlPorts {};
    const float* oversamplingControl = nullptr;
    float* latencyOutput = nullptr;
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
    int factorAsked = 1;

    bool restartPending = true;
};
