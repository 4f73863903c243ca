#pragma once

// Spectral measurements of the plug-in's output, shared by the tests and the
// benchmark: the aliasing figure and the response to a click.
#include "processor/PluginProcessor.h"

#include <cmath>
#include <complex>
#include <vector>

namespace SignalAnalysis
{
using Complex = std::complex<double>;

// In place, radix 2; the size is a power of two.
inline void fft (std::vector<Complex>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * M_PI / (double) length;
        for (size_t i = 0; i < n; i += length)
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto w = std::polar (1.0, angle * (double) k);
                const auto u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
    }
}

// Renders blocks of a stereo signal (the same on both channels) through p.
inline std::vector<float> render (HalcyraAudioProcessor& p, const std::vector<float>& input, int blockSize = 512)
{
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (input.data() + start, n, buffer.getWritePointer (ch));
        p.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, output.data() + start);
    }
    return output;
}

// The aliasing figure: a 15 kHz sine at -6 dBFS through p at 48 kHz; the
// strongest component from 20 Hz to 12 kHz, in dB relative to the 15 kHz
// one. The analysed stretch follows a second of settling; 15 kHz and every
// alias of its harmonics fall on analysis bins, and a 7-term Blackman-Harris
// window keeps leakage 180 dB down.
inline double aliasingDb (HalcyraAudioProcessor& p)
{
    constexpr double rate = 48000.0, tone = 15000.0;
    constexpr size_t settle = 48000, size = 16384;
    std::vector<float> input (settle + size);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) (0.5011872336272722 * std::sin (2.0 * M_PI * tone * (double) i / rate));

    p.prepareToPlay (rate, 512);
    const auto output = render (p, input);

    constexpr double window[] { 0.27105140069342, -0.43329793923448, 0.21812299954311, -0.06592544638803,
                                0.01081174209837, -0.00077658482522, 0.00001388721735 };
    std::vector<Complex> bins (size);
    for (size_t i = 0; i < size; ++i)
    {
        double w = 0.0;
        for (int k = 0; k < 7; ++k)
            w += window[k] * std::cos (2.0 * M_PI * k * (double) i / (double) size);
        bins[i] = output[settle + i] * w;
    }
    fft (bins);

    const double binHz = rate / (double) size;
    const double reference = std::abs (bins[(size_t) std::lround (tone / binHz)]);
    double strongest = 0.0;
    for (auto k = (size_t) std::ceil (20.0 / binHz); k <= (size_t) (12000.0 / binHz); ++k)
        strongest = std::max (strongest, std::abs (bins[k]));
    return 20.0 * std::log10 (strongest / reference);
}
} // namespace SignalAnalysis
