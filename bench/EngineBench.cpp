// Engine cost per sample and channel, and the real-time factor, for both modes
// on a quiet speech-like signal and a loud one at 48 kHz; and processBlock at
// three block sizes. Run with scripts/bench.
#include "engine/AirEngine.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

std::vector<float> signal (size_t n, double amplitude)
{
    std::vector<float> out (n);
    unsigned seed = 3;
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / sampleRate;
        phase += 2.0 * M_PI * (150.0 + 40.0 * std::sin (2.0 * M_PI * 1.1 * t)) / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin (h * phase) / h;
        seed = seed * 1664525u + 1013904223u;
        v = v * (0.5 + 0.5 * std::sin (2.0 * M_PI * 3.5 * t)) * 0.6 + ((seed >> 8) / 8388608.0 - 1.0) * 0.03;
        out[i] = (float) (amplitude * v);
    }
    return out;
}

// args: mode (0 Rec, 1 Mod), level (0 quiet about -30 dBFS, 1 loud about 0 dBFS)
void engineStereo (benchmark::State& state)
{
    const bool mod = state.range (0) == 1;
    const double amplitude = state.range (1) == 1 ? 1.0 : 0.0316;
    const int n = 512;
    const auto source = signal (48000, amplitude);

    AirEngine engine;
    engine.params.modMode = mod;
    engine.params.driveDb = 4.0;
    engine.params.mix = 0.65;
    engine.prepare (sampleRate);

    std::vector<float> left (n), right (n);
    size_t pos = 0;
    for (auto _ : state)
    {
        std::copy_n (source.begin() + (long) pos, n, left.begin());
        std::copy_n (source.begin() + (long) pos, n, right.begin());
        pos = (pos + n) % (source.size() - n);
        engine.process (left.data(), right.data(), n);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    const double channelSamples = (double) state.iterations() * n * 2;
    state.counters["ns_per_sample_per_channel"] = benchmark::Counter (channelSamples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of stereo audio processed per second of CPU time.
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations() * n / sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK (engineStereo)->ArgNames ({ "mod", "loud" })->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 1, 0 })->Args ({ 1, 1 });

void processBlock (benchmark::State& state)
{
    const int n = (int) state.range (0);
    const auto source = signal (48000, 0.0316);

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
