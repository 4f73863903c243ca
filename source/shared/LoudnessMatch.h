#pragma once

#include <array>
#include <cstdint>

// Loudness as ITU-R BS.1770 measures it, made for the audio thread: K-weighting
// (a high shelf for the head, a high-pass for the lowest octaves), the mean
// square of each channel summed (left and right weighted 1), blocks of 400 ms
// every 100 ms, an absolute gate at -70 LUFS and a relative gate 10 LU below
// the loudness of what passed the first. Fixed-size storage: after prepare()
// nothing allocates, locks or throws.
class KWeighting
{
public:
    // The filters for a sample rate, designed by the bilinear transform (with
    // the frequency warped to match), so they hold at any rate, not only at
    // the 48 kHz of the published table.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept { state = {}; }
    double process (double x) noexcept;

    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    Section shelf, highPass;

private:
    // Transposed direct form II: two state values per section.
    std::array<double, 4> state {};
};

// Gated loudness of one signal (mono or stereo) over a window of fixed length.
class GatedLoudness
{
public:
    // The longest window, in 100 ms steps.
    static constexpr int maxSteps = 120;
    static constexpr double absoluteGateLufs = -70.0;
    static constexpr double relativeGateLu = -10.0;

    void prepare (double sampleRate, int windowSteps) noexcept;
    void reset() noexcept;

    // Adds samples until the window is full; right may be null (mono). Returns
    // how many were taken.
    int add (const float* left, const float* right, int numSamples) noexcept;

    bool isComplete() const noexcept { return stepsDone >= windowSteps; }
    // 0..1 of the window heard.
    double progress() const noexcept;

    // The gated loudness of the blocks so far in LUFS, and how many blocks
    // passed both gates; NaN when none did.
    struct Result
    {
        double lufs;
        int gatedBlocks;
    };
    Result result() const noexcept;

    int samplesPerStep() const noexcept { return stepLength; }

private:
    static constexpr int stepsPerBlock = 4; // 400 ms blocks, 75 % overlap
    static constexpr int maxBlocks = maxSteps - stepsPerBlock + 1;

    std::array<KWeighting, 2> weighting;
    int stepLength = 4800;
    int windowSteps = 50;

    // The summed K-weighted squares of the step under way and of the last
    // steps, and the mean square of each finished block.
    double stepSum = 0.0;
    int stepPosition = 0;
    std::array<double, stepsPerBlock> recentSteps {};
    int stepsDone = 0;
    std::array<double, maxBlocks> blockPower {};
    int numBlocks = 0;
};

// The loudness of a plug-in's input and of its output, for matching one to the
// other. The output of a plug-in with latency L answers its input L samples
// late: the output meter passes over its first L samples and then hears as
// many as the input meter, so both measure the same stretch of audio without a
// delay line (at L = 0 they start together).
class LoudnessMatch
{
public:
    // Five seconds of audio: long enough for speech to average out its
    // syllables and pauses, short enough to wait for.
    static constexpr int windowSteps = 50;
    // Fewer blocks than this passing the gates (a second of sound) is too
    // little to go on.
    static constexpr int minGatedBlocks = 7;

    void prepare (double sampleRate) noexcept;
    // Starts a measurement for a plug-in whose output is `latency` samples late.
    void start (int latency) noexcept;

    // The input of a block, before it is processed; and the output after.
    void addInput (const float* left, const float* right, int numSamples) noexcept;
    void addOutput (const float* left, const float* right, int numSamples) noexcept;

    bool isComplete() const noexcept { return input.isComplete() && output.isComplete(); }
    double progress() const noexcept { return output.progress(); }

    // Input and output loudness in LUFS; NaN for both when too little of
    // either passed the gates.
    struct Result
    {
        double inputLufs, outputLufs;
        bool enoughSignal() const noexcept;
    };
    Result result() const noexcept;

private:
    GatedLoudness input, output;
    int outputSkip = 0; // output samples still to pass over
};
