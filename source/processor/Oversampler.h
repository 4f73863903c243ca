#pragma once

#include "engine/AirEngine.h"
#include "processor/HalfbandStage.h"

#include <array>
#include <cstddef>

// Runs the engine at 1, 2, 4 or 8 times the host's rate, so that the
// harmonics its saturators and leveller make are filtered out above the
// host's Nyquist instead of folding back into the audio band.
//
// The rate is raised one octave at a time by linear-phase half-band filters
// (HalfbandStage), the engine runs unchanged at the raised rate, and the same
// filters bring it back down. Linear phase keeps every frequency delayed alike:
// the output is the input delayed by a whole number of samples, latency(), and
// a small delay at the raised rate makes that number whole. The plug-in's own
// bypass and the host's bypass pass the input delayed by the same amount, so
// switching either never moves the audio in time.
//
// At 1x (Off) process() is exactly AirEngine::process on the host's buffers.
//
// Plain C++ without the framework; nothing allocates, locks or throws. The
// engine is passed in, so the owner keeps it (the processor's engine member).
class Oversampler
{
public:
    static constexpr std::array<int, 4> factors { 1, 2, 4, 8 };
    // The engine is defined up to this rate.
    static constexpr double maxEngineRate = 384000.0;

    static bool isFactor (int factor) noexcept;
    // The largest factor that keeps the engine within its range at a host rate;
    // 1 for a rate that is not a positive number.
    static int largestFactorFor (double hostRate) noexcept;
    // The factor that runs when factor is asked for at a host rate: the same,
    // or the largest within range; 1 for anything that is not a factor.
    static int usableFactor (int factor, double hostRate) noexcept;
    // Latency in samples of the host's rate: 0 at 1x.
    static int latencyOf (int factor) noexcept;

    Oversampler() noexcept;

    // Starts afresh at a host rate and a usable factor: the engine is prepared
    // for the raised rate (which resets it), the filters and delays are cleared.
    void prepare (AirEngine& engine, double hostRate, int factor) noexcept;

    int factor() const noexcept { return activeFactor; }
    int latency() const noexcept { return latencyOf (activeFactor); }
    double hostRate() const noexcept { return rate; }

    // Processes a block in place; right may be null (mono). The result is
    // delayed by latency(); while the engine's bypass is on it is the input,
    // delayed by the same amount.
    void process (AirEngine& engine, float* left, float* right, int numSamples) noexcept;

    // The host's bypass: the input delayed by latency(). The filters keep
    // running, so processing resumes without stale audio in them; the engine
    // rests. Does nothing at 1x.
    void processBypassed (float* left, float* right, int numSamples) noexcept;

private:
    // Host samples handled per pass through the filters.
    static constexpr int chunk = HalfbandStage::maxSamples / 4;
    static constexpr int maxFactor = 8;
    static constexpr int numStages = 3;

    // A delay of a fixed number of samples on one signal (at most capacity).
    template <int capacity>
    struct Delay
    {
        std::array<float, (std::size_t) capacity> ring {};
        int length = 0, position = 0;

        void setLength (int samples) noexcept;
        // in and out may be the same buffer.
        void process (const float* in, float* out, int n) noexcept;
    };

    static int numStagesFor (int factor) noexcept;
    // Samples at the raised rate that make the filters' delay a whole number of host samples.
    static int paddingOf (int factor) noexcept;

    // One chunk of one channel through the filters up to the raised rate.
    void upsample (int channel, const float* in, int n) noexcept;
    // The raised-rate signal of one channel back down into out.
    void downsample (int channel, float* out, int n) noexcept;

    std::array<HalfbandStage, numStages> stages;
    int activeFactor = 1;
    double rate = 0.0;

    std::array<Delay<maxFactor>, 2> padding;
    std::array<Delay<128>, 2> dry;

    // The signal at the raised rate, and scratch space for the octaves between.
    std::array<std::array<float, chunk * maxFactor>, 2> raised {};
    std::array<std::array<float, chunk * maxFactor>, 2> between {};
};
