#include "Smoothness.h"
#include "SignalAnalysis.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
void setPlain (juce::RangedAudioParameter* p, float v)
{
    p->setValueNotifyingHost (p->convertTo0to1 (v));
}

std::vector<float> noise (size_t length, unsigned seed)
{
    std::vector<float> v (length);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = ((float) (seed >> 8) / 8388608.0f - 1.0f) * 0.5f;
    }
    return v;
}

// Through the host's bypass: processBlockBypassed, block by block.
std::vector<float> renderHostBypassed (HalcyraAudioProcessor& p, const std::vector<float>& input)
{
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += 256)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (input.data() + start, 256, buffer.getWritePointer (ch));
        p.processBlockBypassed (buffer, midi);
        std::copy_n (buffer.getReadPointer (1), 256, output.data() + start);
    }
    return output;
}

bool isDelayedCopy (const std::vector<float>& output, const std::vector<float>& input, int delay)
{
    for (size_t i = 0; i < output.size(); ++i)
        if (output[i] != (i < (size_t) delay ? 0.0f : input[i - (size_t) delay]))
            return false;
    return true;
}
} // namespace

// At every factor: the aliasing of the 15 kHz case, the latency the host is
// told against the delay of a click (in blocks of 512 and of 7 samples), the
// output at Blend 0 against the input
// delayed by that latency (within +-0.05 dB from 20 Hz to 20 kHz, in phase as
// well as in level), and both bypasses passing the input delayed by exactly
// the latency, so that switching them never moves the audio.
TEST (Oversampling, AliasingLatencyAndTimingAtEveryFactor)
{
    struct Case { int factor; double aliasingAtMostDb; };
    const Case cases[] = { { 1, 0.0 }, { 2, -65.0 }, { 4, -85.0 }, { 8, -100.0 } };

    for (const auto& c : cases)
    {
        HalcyraAudioProcessor loud;
        loud.setOversampling (c.factor);
        setPlain (loud.modeParam, 1.0f);
        setPlain (loud.driveParam, 12.0f);
        setPlain (loud.mixParam, 100.0f);
        const double aliasing = SignalAnalysis::aliasingDb (loud);
        if (c.factor == 1)
            EXPECT_GT (aliasing, -50.0) << "the measurement sees the folding that oversampling removes";
        else
            EXPECT_LE (aliasing, c.aliasingAtMostDb) << c.factor << "x";

        HalcyraAudioProcessor p;
        p.setOversampling (c.factor);
        setPlain (p.mixParam, 0.0f);
        p.prepareToPlay (48000.0, 512);
        const int latency = p.getLatencySamples();
        EXPECT_EQ (latency > 0, c.factor > 1) << c.factor << "x";

        constexpr size_t size = 16384, clickAt = 100;
        std::vector<float> click (size, 0.0f);
        click[clickAt] = 1.0f;
        const auto response = SignalAnalysis::render (p, click);
        const auto peak = std::max_element (response.begin(), response.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - response.begin(), (long) (clickAt + (size_t) latency)) << c.factor << "x";
        p.prepareToPlay (48000.0, 512);
        EXPECT_TRUE (SignalAnalysis::render (p, click, 7) == response) << c.factor << "x: the filters do not depend on the block size";

        std::vector<SignalAnalysis::Complex> bins (response.begin(), response.end());
        SignalAnalysis::fft (bins);
        double worstLevelDb = 0.0, worstError = 0.0;
        for (size_t k = 1; k < size / 2; ++k)
        {
            const double hz = 48000.0 * (double) k / (double) size;
            if (hz < 20.0 || hz > 20000.0)
                continue;
            const auto delayed = std::polar (1.0, -2.0 * M_PI * hz * (double) (clickAt + (size_t) latency) / 48000.0);
            worstLevelDb = std::max (worstLevelDb, std::abs (20.0 * std::log10 (std::abs (bins[k]))));
            worstError = std::max (worstError, std::abs (bins[k] - delayed));
        }
        EXPECT_LE (worstLevelDb, 0.05) << c.factor << "x";
        EXPECT_LE (worstError, std::pow (10.0, 0.05 / 20.0) - 1.0) << c.factor << "x";

        const auto input = noise (8192, 7);
        setPlain (p.mixParam, 50.0f);
        setPlain (p.bypassParam, 1.0f);
        p.prepareToPlay (48000.0, 512);
        EXPECT_TRUE (isDelayedCopy (SignalAnalysis::render (p, input), input, latency)) << c.factor << "x, bypass";

        setPlain (p.bypassParam, 0.0f);
        p.prepareToPlay (48000.0, 512);
        EXPECT_TRUE (isDelayedCopy (renderHostBypassed (p, input), input, latency)) << c.factor << "x, host bypass";
    }
}

// The factors that keep the engine at 384 kHz or below are the ones that run;
// a higher choice runs as the largest of them, and its latency is reported.
TEST (Oversampling, HighRatesRunTheLargestFactorInRange)
{
    struct Case { double rate; int runs; };
    for (const auto& c : { Case { 44100.0, 8 }, Case { 48000.0, 8 }, Case { 88200.0, 4 }, Case { 96000.0, 4 },
                           Case { 192000.0, 2 }, Case { 384000.0, 1 } })
    {
        HalcyraAudioProcessor p;
        p.setOversampling (8);
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.getOversamplingInEffect(), c.runs) << c.rate;
        EXPECT_EQ (p.oversampler.factor(), c.runs) << c.rate;
        EXPECT_EQ (p.engine.sampleRate, c.rate * c.runs) << c.rate;
        EXPECT_EQ (p.getLatencySamples(), Oversampler::latencyOf (c.runs)) << c.rate;
        EXPECT_EQ (p.getOversampling(), 8) << "the choice itself is kept";
    }
}

// Off is the engine at the host's rate, bit for bit: also after other
// factors have run, and while the host bypasses it (the input passes as it
// is, with no latency).
TEST (Oversampling, OffIsTheEngineBitForBit)
{
    HalcyraAudioProcessor p;
    setPlain (p.modeParam, 1.0f);
    setPlain (p.driveParam, 6.0f);
    p.setOversampling (8);
    p.prepareToPlay (48000.0, 512);
    const auto input = noise (4096, 3);
    SignalAnalysis::render (p, input);

    p.setOversampling (1);
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 0);
    const auto output = SignalAnalysis::render (p, input, 300);

    AirEngine reference;
    reference.params = p.engine.params;
    reference.prepare (44100.0);
    auto left = input, right = input;
    for (size_t start = 0; start < input.size(); start += 300)
    {
        const int n = (int) std::min<size_t> (300, input.size() - start);
        reference.process (left.data() + start, right.data() + start, n);
    }
    EXPECT_EQ (0, memcmp (output.data(), left.data(), input.size() * sizeof (float)));
    EXPECT_TRUE (isDelayedCopy (renderHostBypassed (p, input), input, 0));
}

// The offline choice runs when the host prepares an offline render, and only
// a new preparation changes it back: the latency can only change where the
// host is told (an LV2 host freewheels on and off between blocks).
TEST (Oversampling, OfflineChoiceRunsFromAnOfflinePreparation)
{
    HalcyraAudioProcessor p;
    p.setOversampling (2);
    p.setOfflineOversampling (8);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();

    struct Step { bool offline, prepare; int runs; };
    for (const auto& s : { Step { false, true, 2 }, Step { true, false, 2 }, Step { true, true, 8 },
                           Step { false, false, 8 }, Step { false, true, 2 } })
    {
        p.setNonRealtime (s.offline);
        if (s.prepare)
            p.prepareToPlay (48000.0, 256);
        p.processBlock (buffer, midi);
        EXPECT_EQ (p.oversampler.factor(), s.runs) << s.offline << s.prepare;
        EXPECT_EQ (p.getLatencySamples(), Oversampler::latencyOf (s.runs)) << s.offline << s.prepare;
    }

    p.setOfflineOversampling (0); // "Same"
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.oversampler.factor(), 2);
}

// Changing the factor while a tone plays fades the output out and back in: no
// step larger than the tone's own (give or take the fade's slope), no gap as
// long as the fade, with the effect running, with the Bypass key on, and
// while the host bypasses. Each factor runs in turn, with its latency
// reported.
TEST (Oversampling, ChangingFactorWhileATonePlaysMakesNoClick)
{
    enum class Path { effect, bypassKey, hostBypass };
    struct Case { const char* what; Path path; };
    constexpr double rate = 48000.0;
    constexpr int block = 250;
    constexpr size_t length = 96000, settled = 4800;
    struct Change { size_t atSample; int factor; };
    const Change changes[] = { { 24000, 2 }, { 48000, 8 }, { 72000, 1 } };

    for (const auto& c : { Case { "effect", Path::effect }, Case { "Bypass key", Path::bypassKey },
                           Case { "host bypass", Path::hostBypass } })
    {
        SCOPED_TRACE (c.what);
        HalcyraAudioProcessor p;
        setPlain (p.bypassParam, c.path == Path::bypassKey ? 1.0f : 0.0f);
        p.prepareToPlay (rate, block);

        const auto input = Smoothness::sine (length, 440.0, rate, 0.5f);
        std::vector<float> output (length);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        size_t next = 0;
        for (size_t start = 0; start < length; start += block)
        {
            if (next < std::size (changes) && changes[next].atSample <= start)
            {
                // The factor that ran up to here has finished its fade in.
                EXPECT_EQ (p.oversampler.factor(), next == 0 ? 1 : changes[next - 1].factor);
                p.setOversampling (changes[next++].factor);
                EXPECT_EQ (p.getLatencySamples(), Oversampler::latencyOf (changes[next - 1].factor));
            }
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (input.data() + start, block, buffer.getWritePointer (ch));
            if (c.path == Path::hostBypass)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            std::copy_n (buffer.getReadPointer (0), block, output.data() + start);
        }
        EXPECT_EQ (p.oversampler.factor(), 1);

        const auto steady = Smoothness::of (output, settled, changes[0].atSample);
        const auto whole = Smoothness::of (output, settled, length);
        EXPECT_GT (steady.largestStep, 0.02f) << "the tone comes through";
        EXPECT_LE (whole.largestStep, 1.25f * steady.largestStep);
        EXPECT_LT (whole.longestSilence, (size_t) p.oversampler.fadeLength());
    }
}

// The first octave's filter, measured from its impulse response: flat within
// 0.01 dB up to 20 kHz at 44.1 kHz and 0.001 dB at 48 kHz, 100 dB down from
// 0.277 of its raised rate on, and what folds back onto 20 kHz at 44.1 kHz
// (the filter's transition) more than 69 dB down.
TEST (Oversampling, FirstOctaveFilterPassesAndStopsAsDescribed)
{
    const auto oversampler = std::make_unique<Oversampler>();
    HalfbandStage stage = oversampler->octave (0);
    stage.reset();
    constexpr int n = 128;
    std::vector<float> impulse (n, 0.0f), response (2 * n);
    impulse[0] = 1.0f;
    stage.up (0, impulse.data(), response.data(), n);

    // At a fraction of the raised rate; zero-stuffing halves the level, which
    // the upsampler's taps double back.
    const auto gainDb = [&response] (double f)
    {
        SignalAnalysis::Complex sum;
        for (size_t k = 0; k < response.size(); ++k)
            sum += (double) response[k] * std::polar (1.0, -2.0 * M_PI * f * (double) k);
        return 20.0 * std::log10 (std::abs (sum) / 2.0);
    };
    // The largest of some measure of the gain across a band.
    const auto largest = [&gainDb] (double from, double to, double (*measure) (double))
    {
        double most = -std::numeric_limits<double>::infinity();
        for (int i = 0; i <= 4000; ++i)
            most = std::max (most, measure (gainDb (from + (to - from) * i / 4000.0)));
        return most;
    };
    const auto ripple = [] (double db) { return std::abs (db); };
    const auto level = [] (double db) { return db; };

    EXPECT_LE (largest (0.0, 20000.0 / 88200.0, ripple), 0.01);
    EXPECT_LE (largest (0.0, 20000.0 / 96000.0, ripple), 0.001);
    EXPECT_LE (largest (0.277, 0.5, level), -100.0);
    EXPECT_LE (gainDb (0.5 - 20000.0 / 88200.0), -69.0);
}
