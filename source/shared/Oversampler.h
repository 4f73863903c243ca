#pragma once

#include "engine/AirEngine.h"
#include "shared/HalfbandStage.h"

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
// A factor asked for while audio runs (change()) takes over without a click:
// the output fades out over a few milliseconds, the new factor starts with its
// filters, delays and engine fed the input just heard (so it has no silent
// start to show), and the output fades back in. Which factor to ask for is
// OversamplingChoice's rule.
//
// Plain C++ without the framework; nothing allocates, locks or throws. The
// engine is passed in, so the owner keeps it (the processor's engine member).
class Oversampler
{
public:
    static constexpr std::array<int, 4> factors { 1, 2, 4, 8 };
    // The engine is defined up to this rate.
    static constexpr double maxEngineRate = 384000.0;

    // Latency in samples of the host's rate: 0 at 1x.
    static int latencyOf (int factor) noexcept;
    // Host samples a change of factor takes to fade out, and as many to fade
    // back in, at a host rate.
    static int fadeLengthAt (double hostRate) noexcept;

    Oversampler() noexcept;

    // Starts afresh at a host rate and a usable factor: the engine is prepared
    // for the raised rate (which resets it), the filters and delays are cleared.
    // For the host's preparation (or activation): nothing fades.
    void prepare (AirEngine& engine, double hostRate, int factor) noexcept;

    // Asks for a usable factor while audio runs (the audio thread, before a
    // block). The blocks that follow fade out, start it and fade back in;
    // before any audio since prepare() it starts at once.
    void change (int factor) noexcept;

    // The factor running now: during a change, the old one until the output
    // has faded out.
    int factor() const noexcept { return activeFactor; }
    int latency() const noexcept { return latencyOf (activeFactor); }
    double hostRate() const noexcept { return rate; }
    int fadeLength() const noexcept { return fadeSamples; }
    // The filter of each octave, the one next to the host's rate first.
    const HalfbandStage& octave (int index) const noexcept { return stages[(size_t) index]; }

    // Processes a block in place; right may be null (mono). The result is
    // delayed by latency(); while the engine's bypass is on it is the input,
    // delayed by the same amount.
    void process (AirEngine& engine, float* left, float* right, int numSamples) noexcept;

    // The host's bypass: the input delayed by latency(). The filters keep
    // running, so processing resumes without stale audio in them; the engine
    // rests (it is only prepared when a change starts a new factor). Does
    // nothing at 1x but a change.
    void processBypassed (AirEngine& engine, float* left, float* right, int numSamples) noexcept;

    // ---- Delta listening ----
    // While on, process() gives only what the engine adds: its output minus
    // the input delayed by latency(), the difference at the host's rate.
    // Switching it moves between the normal output and the difference over
    // fadeLength() samples, by fading in or out the share of the input taken
    // away; once faded out, process() is again exactly what it is without it.
    // Set before a block (audio thread). The host's bypass ends it at once.
    void setDelta (bool on) noexcept { deltaWanted = on; }
    bool deltaInUse() const noexcept { return deltaWanted || deltaPosition > 0; }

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

    // Input samples of the host's rate kept for starting a new factor: more
    // than the longest filter path spans (twice the latency), so its output
    // starts from a full history.
    static constexpr int historyLength = 256;
    enum class Fade { none, out, in };

    static int numStagesFor (int factor) noexcept;
    // Samples at the raised rate that make the filters' delay a whole number of host samples.
    static int paddingOf (int factor) noexcept;

    // The processing of a block at the running factor (the difference while
    // delta listening is in use and listening is true), and the same while
    // the host bypasses.
    void processAtFactor (AirEngine& engine, float* left, float* right, int numSamples, bool listening) noexcept;
    void processBypassedAtFactor (float* left, float* right, int numSamples) noexcept;
    // A block during a change: in pieces that end where the fade turns.
    void processChanging (AirEngine& engine, float* left, float* right, int numSamples, bool bypassed) noexcept;
    // Moves the change on at a piece boundary: starts the fade out, starts the
    // new factor once faded out, turns the fade when the factor asked for
    // changes again.
    void followChange (AirEngine& engine, bool bypassed) noexcept;
    // The engine prepared for a factor, the filters and delays cleared.
    void startFactor (AirEngine& engine, int factor) noexcept;
    // The remembered input through the new factor, its output dropped.
    void primeFromHistory (AirEngine& engine, bool bypassed) noexcept;
    void remember (const float* left, const float* right, int numSamples) noexcept;
    void applyFade (float* left, float* right, int numSamples) noexcept;

    // One chunk of one channel through the filters up to the raised rate.
    void upsample (int channel, const float* in, int n) noexcept;
    // The raised-rate signal of one channel back down into out.
    void downsample (int channel, float* out, int n) noexcept;

    std::array<HalfbandStage, numStages> stages;
    int activeFactor = 1;
    int wantedFactor = 1;
    double rate = 0.0;

    Fade fade = Fade::none;
    int fadeSamples = 1;
    int fadePosition = 0; // samples of the current fade done
    bool started = false; // audio has run since prepare()

    // The last historyLength input samples of each channel, a ring.
    std::array<std::array<float, historyLength>, 2> history {};
    int historyPosition = 0;
    int historyChannels = 1;

    std::array<Delay<maxFactor>, 2> padding;
    std::array<Delay<128>, 2> dry;

    // The signal at the raised rate, and scratch space for the octaves between.
    std::array<std::array<float, chunk * maxFactor>, 2> raised {};
    std::array<std::array<float, chunk * maxFactor>, 2> between {};

    // ---- Delta listening ----
    // At 1x the input is kept aside before the engine overwrites it, in
    // pieces of this many samples: a longer block runs through the engine in
    // pieces while delta listening is in use (and only then).
    static constexpr int deltaPiece = 4096;
    void processDeltaAtOff (AirEngine& engine, float* left, float* right, int numSamples) noexcept;
    // Takes the input's share, aligned, away from n samples of output and
    // moves the fade on.
    void subtractInput (float* const* output, const float* const* alignedInput, int numChannels, int n) noexcept;

    bool deltaWanted = false;
    int deltaPosition = 0; // samples of the fade to the difference: 0 off, fadeSamples all the way
    std::array<std::array<float, deltaPiece>, 2> deltaInput {};
};
