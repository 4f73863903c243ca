// Engine cost per sample and channel on quiet speech and loud full-band
// material, at the default settings and in "Mod" with Lift 4 dB and Blend
// 65 %, for the engine's block path, with its literal per-sample reference
// (processReference) measured alongside as the baseline; the same at 2x, 4x
// and 8x oversampling, with 1x measured alongside, and the up/down filtering
// alone; and processBlock at three block sizes. Before the timings it prints
// the oversampling figures: aliasing, latency and the 12 kHz shelf's response
// at each factor. Run with scripts/bench.
#include "../tests/processor/SignalAnalysis.h"
#include "engine/AirEngine.h"
#include "engine/Biquad.h"
#include "shared/Oversampler.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr size_t sourceLength = 96000;

double rmsOf (const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += (double) x * x;
    return std::sqrt (sum / (double) v.size());
}

// Speech-like: harmonics of a wandering pitch with a syllable envelope and a
// little hiss, scaled to an RMS level of -30 dBFS.
std::vector<float> quietSpeech()
{
    std::vector<float> out (sourceLength);
    unsigned seed = 3;
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        phase += 2.0 * M_PI * (150.0 + 40.0 * std::sin (2.0 * M_PI * 1.1 * t)) / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin (h * phase) / h;
        seed = seed * 1664525u + 1013904223u;
        out[i] = (float) (v * (0.5 + 0.5 * std::sin (2.0 * M_PI * 3.5 * t)) * 0.6 + ((seed >> 8) / 8388608.0 - 1.0) * 0.03);
    }
    const double scale = std::pow (10.0, -30.0 / 20.0) / rmsOf (out);
    for (auto& x : out)
        x = (float) (x * scale);
    return out;
}

// Pink-ish noise (every band busy) peaking at -0.2 dBFS.
std::vector<float> loudFullBand()
{
    std::vector<float> out (sourceLength);
    unsigned seed = 5;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, peak = 0.0;
    for (auto& x : out)
    {
        seed = seed * 1664525u + 1013904223u;
        const double w = (seed >> 8) / 8388608.0 - 1.0;
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        x = (float) (b0 + b1 + b2 + w * 0.1848);
        peak = std::max (peak, (double) std::abs (x));
    }
    const double scale = std::pow (10.0, -0.2 / 20.0) / peak;
    for (auto& x : out)
        x = (float) (x * scale);
    return out;
}

struct Case
{
    const char* label;
    bool loud;
    bool mod;
    double driveDb, mix;
};

const Case cases[] = {
    { "quiet speech, defaults", false, false, 0.0, 0.5 },
    { "quiet speech, Mod, Lift 4, Blend 65", false, true, 4.0, 0.65 },
    { "loud full-band, defaults", true, false, 0.0, 0.5 },
    { "loud full-band, Mod, Lift 4, Blend 65", true, true, 4.0, 0.65 },
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// args: case (index into cases), block size. Each iteration runs 4096 samples
// (at least one block) through the reference and then the same samples
// through the block path, each timed on its own, so that a change in the
// machine's load between the two cannot pass for a speed-up.
void engineStereo (benchmark::State& state)
{
    const auto& c = cases[state.range (0)];
    const int n = (int) state.range (1);
    const int blocksPerTurn = std::max (1, 4096 / n);
    const size_t turn = (size_t) (blocksPerTurn * n);
    static const auto speech = quietSpeech();
    static const auto fullBand = loudFullBand();
    const auto& source = c.loud ? fullBand : speech;

    AirEngine engines[2]; // [0] reference, [1] block path
    for (auto& engine : engines)
    {
        engine.params.modMode = c.mod;
        engine.params.driveDb = c.driveDb;
        engine.params.mix = c.mix;
        engine.prepare (sampleRate);
    }

    std::vector<float> left (turn), right (turn);
    double seconds[2] = { 0.0, 0.0 };
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int path = 0; path < 2; ++path)
        {
            std::copy_n (source.begin() + (long) pos, turn, left.begin());
            std::copy_n (source.begin() + (long) pos, turn, right.begin());
            const double start = threadCpuSeconds();
            for (size_t at = 0; at < turn; at += (size_t) n)
                if (path == 0)
                    engines[0].processReference (left.data() + at, right.data() + at, n);
                else
                    engines[1].process (left.data() + at, right.data() + at, n);
            seconds[path] += threadCpuSeconds() - start;
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
        pos = (pos + turn) % (source.size() - turn);
    }

    const double channelSamples = (double) state.iterations() * (double) turn * 2.0;
    state.SetLabel (c.label);
    state.counters["ns_per_sample_per_channel"] = seconds[1] * 1e9 / channelSamples;
    state.counters["reference_ns"] = seconds[0] * 1e9 / channelSamples;
    state.counters["speedup"] = seconds[0] / seconds[1];
    // Seconds of stereo audio the block path processes per second of CPU time.
    state.counters["realtime_factor"] = channelSamples / 2.0 / sampleRate / seconds[1];
}

void engineArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "case", "block" });
    for (long blockSize : { 512, 32, 4096 })
        for (long c = 0; c < 4; ++c)
            b->Args ({ c, blockSize });
}
BENCHMARK (engineStereo)->Apply (engineArguments);

// args: case, factor. Each iteration runs 4096 samples through the engine at
// 1x, then at the factor, then through the factor's filters alone (the host's
// bypass path: up, down and the delay, no engine), each timed on its own.
void oversampling (benchmark::State& state)
{
    const auto& c = cases[state.range (0)];
    const int factor = (int) state.range (1);
    constexpr int n = 512;
    constexpr size_t turn = 4096;
    static const auto speech = quietSpeech();
    static const auto fullBand = loudFullBand();
    const auto& source = c.loud ? fullBand : speech;

    AirEngine engines[2];
    Oversampler oversamplers[2];
    for (int i = 0; i < 2; ++i)
    {
        engines[i].params.modMode = c.mod;
        engines[i].params.driveDb = c.driveDb;
        engines[i].params.mix = c.mix;
        oversamplers[i].prepare (engines[i], sampleRate, i == 0 ? 1 : factor);
    }

    std::vector<float> left (turn), right (turn);
    double seconds[3] = { 0.0, 0.0, 0.0 };
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int path = 0; path < 3; ++path)
        {
            std::copy_n (source.begin() + (long) pos, turn, left.begin());
            std::copy_n (source.begin() + (long) pos, turn, right.begin());
            const double start = threadCpuSeconds();
            for (size_t at = 0; at < turn; at += (size_t) n)
                if (path < 2)
                    oversamplers[path].process (engines[path], left.data() + at, right.data() + at, n);
                else
                    oversamplers[1].processBypassed (engines[1], left.data() + at, right.data() + at, n);
            seconds[path] += threadCpuSeconds() - start;
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
        pos = (pos + turn) % (source.size() - turn);
    }

    const double channelSamples = (double) state.iterations() * (double) turn * 2.0;
    state.SetLabel (c.label);
    state.counters["ns_per_sample_per_channel"] = seconds[1] * 1e9 / channelSamples;
    state.counters["at_1x_ns"] = seconds[0] * 1e9 / channelSamples;
    state.counters["times_1x"] = seconds[1] / seconds[0];
    state.counters["filters_ns"] = seconds[2] * 1e9 / channelSamples;
    state.counters["realtime_factor"] = channelSamples / 2.0 / sampleRate / seconds[1];
}

void oversamplingArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "case", "factor" });
    for (long factor : { 2, 4, 8 })
        for (long c = 0; c < 4; ++c)
            b->Args ({ c, factor });
}
BENCHMARK (oversampling)->Apply (oversamplingArguments);

// Gain in dB of the engine's 12 kHz shelf at full drive (4.4 dB) at a
// frequency, at an engine rate.
double shelfGainDb (double hz, double engineRate)
{
    Biquad shelf;
    setHighShelf (shelf, AirEngine::shelfFrequency, engineRate, 20.0 * 0.22);
    const auto z = std::polar (1.0, -2.0 * M_PI * hz / engineRate); // z^-1
    const auto h = (shelf.b0 + shelf.b1 * z + shelf.b2 * z * z) / (1.0 + shelf.a1 * z + shelf.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

// The figures the benchmark's timings do not show, printed once.
void printOversamplingFigures()
{
    std::printf ("Oversampling at 48 kHz: aliasing is the strongest component from 20 Hz to 12 kHz, relative to a\n"
                 "15 kHz sine at -6 dBFS (Mod, Lift 12, Blend 100); the shelf is the 12 kHz shelf at full drive (4.4 dB).\n");
    std::printf ("%-6s %12s %10s   %s\n", "factor", "aliasing dB", "latency", "shelf dB at 8 / 12 / 16 / 20 kHz");
    for (int factor : Oversampler::factors)
    {
        HalcyraAudioProcessor p;
        p.setOversampling (factor);
        p.modeParam->setValueNotifyingHost (1.0f);
        p.driveParam->setValueNotifyingHost (1.0f);
        p.mixParam->setValueNotifyingHost (1.0f);
        const double aliasing = SignalAnalysis::aliasingDb (p);
        const double rate = sampleRate * factor;
        std::printf ("%5dx %12.1f %10d   %.2f / %.2f / %.2f / %.2f\n", factor, aliasing, p.getLatencySamples(),
                     shelfGainDb (8000.0, rate), shelfGainDb (12000.0, rate), shelfGainDb (16000.0, rate),
                     shelfGainDb (20000.0, rate));
    }
    std::printf ("\n");
}

void processBlock (benchmark::State& state)
{
    const int n = (int) state.range (0);
    const auto source = quietSpeech();

    HalcyraAudioProcessor processor;
    processor.modeParam->setValueNotifyingHost (1.0f);
    processor.prepareToPlay (sampleRate, n);
    juce::AudioBuffer<float> buffer (2, n);
    juce::MidiBuffer midi;
    size_t pos = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source.data() + pos, n);
        pos = (pos + (size_t) n) % (source.size() - (size_t) n);
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations() * n / sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK (processBlock)->ArgName ("block")->Arg (32)->Arg (512)->Arg (4096);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    printOversamplingFigures();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
