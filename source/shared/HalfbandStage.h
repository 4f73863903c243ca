#pragma once

#include <array>

// One octave of the oversampler, for up to two channels: doubles the rate
// with a linear-phase half-band low-pass, and halves it again with the same
// filter. Plain C++ without the framework, so that any plug-in format can
// share it.
//
// The filter is a Kaiser-windowed sinc of 4 * pairs - 1 taps. In a half-band
// filter every second tap is zero and the centre tap is 1/2, so doubling the
// rate computes one new sample per input sample (the other is a delayed copy
// of the input) and halving it computes one sum per output sample. Each sum
// runs over the taps in a fixed order and over the samples of a block side by
// side, so the results do not depend on how the compiler vectorises the loop.
//
// Nothing here allocates, locks or throws: every buffer is a member.
class HalfbandStage
{
public:
    static constexpr int maxPairs = 32;      // side-tap pairs of the longest filter
    static constexpr int maxSamples = 256;   // samples per call, at the lower rate
    static constexpr int maxChannels = 2;

    // Designs the filter: pairs side taps on each side of the centre, a Kaiser
    // window of shape beta. Only basic arithmetic and a square root are used,
    // so the taps are the same on every machine. Clears the state.
    void design (int pairs, double beta) noexcept;

    // The delay of the upsampler, and that of the downsampler, in samples of
    // the higher rate.
    int delay() const noexcept { return 2 * numPairs - 1; }

    void reset() noexcept;

    // n input samples (at most maxSamples) become 2n output samples.
    void up (int channel, const float* in, float* out, int n) noexcept;
    // 2n input samples become n output samples (n at most maxSamples).
    void down (int channel, const float* in, float* out, int n) noexcept;

private:
    // Holds the last 2 * maxPairs samples before the block, then the block.
    using Line = std::array<float, 2 * maxPairs + maxSamples>;
    static constexpr int historyEnd = 2 * maxPairs;

    struct ChannelState
    {
        Line upInput {};
        Line downEven {}; // the even samples of the downsampler's input
        Line downOdd {};  // and the odd ones
    };

    // out[p] = sum over j of taps[j] * (x[p - pairs + 1 + j] + x[p - pairs - j]),
    // where x points at the first sample of the block.
    void pairSums (const float* x, const float* coefficients, float* out, int n) const noexcept;
    void keepHistory (Line& line, int n) const noexcept;

    int numPairs = 1;
    std::array<float, maxPairs> taps {};   // side taps, nearest the centre first; they sum to 1/4
    std::array<float, maxPairs> upTaps {}; // twice as large: zero-stuffing halves the level
    std::array<ChannelState, maxChannels> channels {};
};
