#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

// Long-term average spectrum of a signal: Hann-windowed FFT frames, half
// overlapping, power averaged over frames and channels.
class LongTermSpectrum
{
public:
    static constexpr int fftOrder = 12; // 4096 points
    static constexpr int fftSize = 1 << fftOrder;

    LongTermSpectrum();
    void add (const juce::AudioBuffer<float>& block, int numSamples);
    void finish(); // analyses what is left in the frame buffer

    // Average power per bin (0 .. fftSize / 2), in dB relative to full scale.
    std::vector<double> powerDb() const;

private:
    void analyseFrame();

    std::vector<std::vector<double>> pending; // per channel, samples not yet analysed
    std::vector<double> window, sum;
    long frames = 0;
};

// The before/after plot: log frequency 20 Hz..20 kHz, level in dB, with the
// band edges (80 Hz, 3 kHz, 9 kHz) and the 12 kHz shelf marked.
juce::Image drawSpectrumPlot (const std::vector<double>& beforeDb, const std::vector<double>& afterDb,
                              double sampleRate, const juce::String& title);

constexpr int plotWidth = 1000;
constexpr int plotHeight = 500;
