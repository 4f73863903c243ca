/*
 * Tests the loudness match in three stages. First, GatedLoudness is checked against libebur128 on
 * gated speech-like material at three rates. Then the processor's match is driven:
 * toggleLoudnessMatch starts measuring, processBlock feeds audio, and followLoudnessMatch or the
 * processor's own timer applies the result to Output. The tests cover the matched loudness,
 * silence, cancelling, restarting on a dial change and the status text. When allocation counting
 * is built in, the audio path must neither allocate nor lock while measuring.
 */
#include "editor/MatchKey.h"
#include "processor/PluginProcessor.h"
#include "shared/LoudnessMatch.h"
#include "shared/PlainParameters.h"
#include "../editor/MessagePump.h"

#if KESTRILL_COUNTS_ALLOCATIONS
#include "AllocationCounter.h"
#endif

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using Status = HalcyraAudioProcessor::MatchStatus;

// Stereo material, generated whole so that any stretch of it can be played twice.
struct Material
{
    // The two channels are always the same length, so size() reads left.
    std::vector<float> left, right;
    int size() const { return (int) left.size(); }
};

// Pink noise (Paul Kellet's filter on white noise), about -20 dBFS RMS,
// decorrelated channels.
Material pinkNoise (double rate, double seconds)
{
    Material m;
    const int n = (int) (rate * seconds);
    std::mt19937 rng (7);
    std::normal_distribution<double> white (0.0, 1.0);
    for (auto* channel : { &m.left, &m.right })
    {
        // b6 holds the previous sample's white term. It is set after the output is formed, so it
        // enters the sum one sample late.
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        channel->resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double w = white (rng);
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            (*channel)[(size_t) i] = (float) (0.025 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362));
            b6 = w * 0.115926;
        }
    }
    return m;
}

// Speech-like: syllables of a voice (a pulse train gliding in pitch through
// two formant resonances) with hissy consonants, grouped into words with
// pauses between them. Mono voice, slightly different in each channel.
Material speechLike (double rate, double seconds)
{
    // A two-pole band-pass with no b1 term, so its gain is unity at f. q sets the width. State
    // persists across set() calls.
    struct Resonator
    {
        double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        void set (double rate, double f, double q)
        {
            const double w = 2.0 * juce::MathConstants<double>::pi * f / rate, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
            b0 = alpha / a0;
            b2 = -alpha / a0;
            a1 = -2.0 * std::cos (w) / a0;
            a2 = (1.0 - alpha) / a0;
        }
        double process (double x)
        {
            // Direct form I. The input and output histories shift only after the new output is
            // computed.
            const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    Material m;
    const int n = (int) (rate * seconds);
    m.left.resize ((size_t) n);
    m.right.resize ((size_t) n);
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    Resonator f1, f2, hiss;
    // The hiss filter is tuned once. The formants are retuned for every syllable but keep their
    // state, so syllables join without a reset.
    hiss.set (rate, 6000.0, 0.8);

    int i = 0;
    double phase = 0.0;
    while (i < n)
    {
        // u lies in [0, 1), so this gives 2, 3 or 4 syllables per word.
        const int syllables = 2 + (int) (u (rng) * 3.0);
        for (int s = 0; s < syllables && i < n; ++s)
        {
            // Syllables last 0.12 to 0.30 s, e.g. 5760 to 14400 samples at 48 kHz.
            const int length = (int) (rate * (0.12 + 0.18 * u (rng)));
            // Half the syllables open with 50 ms of filtered noise, 2400 samples at 48 kHz.
            const int consonant = u (rng) < 0.5 ? (int) (rate * 0.05) : 0;
            // Pitch lies in 110–200 Hz and glides by up to ±20 Hz across the syllable.
            const double pitch = 110.0 + 90.0 * u (rng), glide = (u (rng) - 0.5) * 40.0;
            f1.set (rate, 450.0 + 350.0 * u (rng), 6.0);
            f2.set (rate, 1100.0 + 1200.0 * u (rng), 8.0);
            for (int j = 0; j < consonant + length && i < n; ++j, ++i)
            {
                double y;
                if (j < consonant)
                    y = 0.08 * hiss.process (u (rng) * 2.0 - 1.0);
                else
                {
                    const double t = (double) (j - consonant) / (double) length;
                    phase += (pitch + glide * t) / rate;
                    // A one-sample pulse each time the accumulated phase passes 1, so pulses come
                    // at the pitch, e.g. every 320 samples at 150 Hz and 48 kHz.
                    const double pulse = phase >= 1.0 ? 1.0 : 0.0;
                    phase -= std::floor (phase);
                    // A half-sine envelope starts and ends each voiced part at zero, peaking
                    // mid-syllable.
                    const double envelope = std::sin (juce::MathConstants<double>::pi * t);
                    y = envelope * (3.0 * f1.process (pulse) + 2.0 * f2.process (pulse));
                }
                m.left[(size_t) i] = (float) y;
                m.right[(size_t) i] = (float) (0.9 * y);
            }
        }
        // Skipped samples stay zero from resize. i may pass n here, which ends the outer loop.
        i += (int) (rate * (0.08 + 0.3 * u (rng))); // a pause between words
    }
    return m;
}

// Plays material from a sample position through the processor in blocks of 512.
void play (HalcyraAudioProcessor& p, const Material& m, int from, int count, std::vector<float>* outLeft = nullptr,
           std::vector<float>* outRight = nullptr, bool followMatch = true)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int done = 0; done < count;)
    {
        const int n = std::min (512, count - done);
        // The last block may be shorter. avoidReallocating keeps the buffer's storage when
        // shrinking.
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            // Positions wrap, so a stretch may run past the end of the material and continue from
            // its start.
            const int at = (from + done + i) % m.size();
            buffer.setSample (0, i, m.left[(size_t) at]);
            buffer.setSample (1, i, m.right[(size_t) at]);
        }
        p.processBlock (buffer, midi);
        if (outLeft != nullptr)
            for (int i = 0; i < n; ++i)
            {
                // processBlock works in place, so the buffer now holds the output.
                outLeft->push_back (buffer.getSample (0, i));
                outRight->push_back (buffer.getSample (1, i));
            }
        // Stands in for the processor's timer, which needs a running message loop.
        if (followMatch)
            p.followLoudnessMatch();
        done += n;
    }
}

// libebur128's loudness of a stereo signal: short-term (the last 3 s) or integrated.
double referenceLoudness (const std::vector<float>& left, const std::vector<float>& right, double rate, bool shortTerm)
{
    // Short-term and integrated loudness both need their modes enabled at init.
    ebur128_state* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_S | EBUR128_MODE_I);
    std::vector<float> interleaved;
    for (size_t i = 0; i < left.size(); ++i)
    {
        interleaved.push_back (left[i]);
        interleaved.push_back (right[i]);
    }
    // The frame count is per channel, not the interleaved length.
    ebur128_add_frames_float (st, interleaved.data(), left.size());
    double lufs = 0.0;
    if (shortTerm)
        ebur128_loudness_shortterm (st, &lufs);
    else
        ebur128_loudness_global (st, &lufs);
    ebur128_destroy (&st);
    return lufs;
}

// Oversampling is set before prepareToPlay. Mode goes to the top of its range, and Lift to 12
// through the parameter's own conversion.
void prepareLift12Mod (HalcyraAudioProcessor& p, double rate, int factor)
{
    p.setOversampling (factor);
    p.prepareToPlay (rate, 512);
    p.modeParam->setValueNotifyingHost (1.0f);
    p.driveParam->setValueNotifyingHost (p.driveParam->convertTo0to1 (12.0f));
}

// Counts what a host hears about Output.
struct OutputListener : juce::AudioProcessorListener
{
    explicit OutputListener (int index) : outputIndex (index) {}
    // The comparison adds 1 only for Output's index, so other parameters' events are ignored.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes += index == outputIndex; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins += index == outputIndex; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends += index == outputIndex; }
    int outputIndex, changes = 0, begins = 0, ends = 0;
};
} // namespace

TEST (LoudnessMeasurement, AgreesWithLibebur128AtCommonRates)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Six seconds of speech-like sound with its pauses (the gates at work),
        // and pink noise quietly under half of it.
        auto m = speechLike (rate, 6.0);
        const auto noise = pinkNoise (rate, 6.0);
        for (int i = 0; i < m.size() / 2; ++i)
        {
            m.left[(size_t) i] += 0.3f * noise.left[(size_t) i];
            m.right[(size_t) i] += 0.3f * noise.right[(size_t) i];
        }

        GatedLoudness meter;
        meter.prepare (rate, 60);
        // Blocks of 300, with min() trimming the final one to what remains.
        for (int at = 0; at < m.size(); at += 300) // blocks that do not line up with the 100 ms steps
            meter.add (m.left.data() + at, m.right.data() + at, std::min (300, m.size() - at));

        // result() is read only after the meter reports a complete measurement.
        ASSERT_TRUE (meter.isComplete()) << rate;
        const double reference = referenceLoudness (m.left, m.right, rate, false);
        EXPECT_NEAR (meter.result().lufs, reference, 0.1) << rate;
        EXPECT_LT (reference, -10.0) << rate;
    }
}

TEST (Match, ProcessedLoudnessEqualsBypassedAfterMatch)
{
    struct Case { const char* name; bool speech; int factor; };
    for (const auto& c : { Case { "speech", true, 1 }, Case { "pink noise", false, 1 }, Case { "pink noise 4x", false, 4 } })
    {
        constexpr double rate = 48000.0;
        const auto m = c.speech ? speechLike (rate, 20.0) : pinkNoise (rate, 20.0);
        HalcyraAudioProcessor p;
        prepareLift12Mod (p, rate, c.factor);

        // The status turns to measuring at once, before any audio.
        p.toggleLoudnessMatch();
        EXPECT_EQ (p.getMatchStatus(), Status::measuring) << c.name;
        // One second first, then 100 ms steps for up to 12 s, stopping as soon as the status
        // leaves measuring.
        play (p, m, 0, (int) (rate * 1.0));
        int played = (int) rate;
        while (p.getMatchStatus() == Status::measuring && played < (int) (rate * 12.0))
        {
            play (p, m, played, 4800);
            played += 4800;
        }
        ASSERT_EQ (p.getMatchStatus(), Status::matched) << c.name;
        EXPECT_GT (std::abs (p.getMatchChangeDb()), 0.5f) << c.name << ": Lift 12 makes it louder";
        // The change reported is exactly what was written to Output.
        EXPECT_EQ (p.outputParam->get(), p.getMatchChangeDb()) << c.name;

        // The same four seconds, processed and then bypassed (the plug-in's
        // own BYPASS, aligned for the latency as the host hears it).
        std::vector<float> pl, pr, bl, br;
        // Starts a second after the measurement ends. Short-term loudness covers only the last 3 s
        // of the 4 s played.
        const int from = played + (int) rate, length = (int) (rate * 4.0);
        play (p, m, from, length, &pl, &pr);
        // The same stretch is replayed with the plug-in's BYPASS, after the processed run.
        p.bypassParam->setValueNotifyingHost (1.0f);
        play (p, m, from, length, &bl, &br);
        const double processed = referenceLoudness (pl, pr, rate, true), bypassed = referenceLoudness (bl, br, rate, true);
        EXPECT_NEAR (processed, bypassed, 0.5) << c.name;
    }
}

TEST (Match, SilenceIsTooLittleSignalAndLeavesOutputAlone)
{
    HalcyraAudioProcessor p;
    prepareLift12Mod (p, 48000.0, 1);
    // Output starts at -2 dB, so a value the match left alone can be told from one reset to 0.
    p.outputParam->setValueNotifyingHost (p.outputParam->convertTo0to1 (-2.0f));
    OutputListener listener (p.outputParam->getParameterIndex());
    p.addListener (&listener);

    // Silence, then a whisper far under the absolute gate.
    for (float level : { 0.0f, 1.0e-5f })
    {
        Material m = pinkNoise (48000.0, 7.0);
        for (auto* ch : { &m.left, &m.right })
            for (auto& x : *ch)
                x *= level;
        // Each pass starts a new measurement, including after tooLittleSignal.
        p.toggleLoudnessMatch();
        play (p, m, 0, m.size());
        EXPECT_EQ (p.getMatchStatus(), Status::tooLittleSignal) << level;
        EXPECT_EQ (p.outputParam->get(), -2.0f) << level;
        EXPECT_EQ (MatchKey::statusText (p.getMatchStatus(), 0.0f, -2.0f), "Too little signal");
    }
    // Across both levels, the host heard nothing about Output.
    EXPECT_EQ (listener.changes + listener.begins + listener.ends, 0);
    p.removeListener (&listener);
}

TEST (Match, TheHostSeesOneGestureFromTheProcessorsOwnTimer)
{
    // No editor: the processor applies the result from its own timer.
    constexpr double rate = 44100.0;
    const auto m = pinkNoise (rate, 8.0);
    HalcyraAudioProcessor p;
    prepareLift12Mod (p, rate, 2);
    // A warm-up second before the listener is attached, so setup changes are not counted.
    play (p, m, 0, (int) rate, nullptr, nullptr, false);
    OutputListener listener (p.outputParam->getParameterIndex());
    p.addListener (&listener);

    p.toggleLoudnessMatch();
    // followMatch is false, so only the processor's timer can apply the result. Until it runs, the
    // status stays measuring.
    play (p, m, (int) rate, (int) (rate * 6.0), nullptr, nullptr, false);
    EXPECT_EQ (p.getMatchStatus(), Status::measuring);
    // The message loop runs in 50 ms slices for up to 3 s, ending early once matched.
    for (int waited = 0; waited < 3000 && p.getMatchStatus() == Status::measuring; waited += 50)
        pumpMessages (50);

    EXPECT_EQ (p.getMatchStatus(), Status::matched);
    // One begin, one change and one end: a single gesture.
    EXPECT_EQ (listener.begins, 1);
    EXPECT_EQ (listener.changes, 1);
    EXPECT_EQ (listener.ends, 1);
    EXPECT_NE (p.outputParam->get(), 0.0f);
    // On Output's 0.1 dB steps.
    EXPECT_EQ (p.outputParam->get(), PlainParameters::output.settle (p.outputParam->get()));
    p.removeListener (&listener);
}

TEST (Match, ASecondPressCancelsAndNothingIsApplied)
{
    constexpr double rate = 48000.0;
    const auto m = pinkNoise (rate, 8.0);
    HalcyraAudioProcessor p;
    prepareLift12Mod (p, rate, 1);

    p.toggleLoudnessMatch();
    play (p, m, 0, (int) (rate * 2.0));
    EXPECT_GT (p.getMatchProgress(), 0.2f);
    // A second toggle during measurement returns to idle at once.
    p.toggleLoudnessMatch();
    EXPECT_EQ (p.getMatchStatus(), Status::idle);
    play (p, m, (int) (rate * 2.0), (int) (rate * 6.0));
    EXPECT_EQ (p.getMatchStatus(), Status::idle);
    // Output stays at its default of 0.
    EXPECT_EQ (p.outputParam->get(), 0.0f);
}

TEST (Match, ATurnedDialStartsTheMeasurementAgain)
{
    constexpr double rate = 48000.0;
    const auto m = pinkNoise (rate, 12.0);
    HalcyraAudioProcessor p;
    prepareLift12Mod (p, rate, 1);

    p.toggleLoudnessMatch();
    play (p, m, 0, (int) (rate * 3.0));
    const float before = p.getMatchProgress();
    // Blend moves to 80 partway through the measurement.
    p.mixParam->setValueNotifyingHost (p.mixParam->convertTo0to1 (80.0f));
    play (p, m, (int) (rate * 3.0), 512);
    EXPECT_GT (before, 0.5f);
    // One block after the change, progress is back near zero and measuring continues.
    EXPECT_LT (p.getMatchProgress(), 0.05f);
    EXPECT_EQ (p.getMatchStatus(), Status::measuring);
}

TEST (MatchKey, StatusLines)
{
    struct Case { Status status; float change, output; const char* text; };
    const Case cases[] = {
        { Status::idle, 0.0f, 0.0f, "" },
        { Status::matched, 1.2f, 1.2f, "Output +1.2 dB" },
        { Status::matched, -3.4f, -5.0f, "Output -3.4 dB" },
        { Status::matched, -6.0f, -12.0f, "Output -6.0 dB, at its limit" },
        { Status::tooLittleSignal, 0.0f, 0.0f, "Too little signal" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MatchKey::statusText (c.status, c.change, c.output), juce::String (c.text)) << c.text;
    EXPECT_EQ (MatchKey::statusText (Status::measuring, 0.0f, 0.0f), juce::String::fromUTF8 ("Measuring\xe2\x80\xa6"));
}

#if KESTRILL_COUNTS_ALLOCATIONS
// Counts allocations and locks around each block across a whole measurement.
TEST (Realtime, MeasuringForMatchNeitherAllocatesNorLocks)
{
    // A whole measurement, its start and its result included, with automation
    // and the host's bypass on the way.
    for (int factor : { 1, 4 })
    {
        constexpr double rate = 48000.0;
        const auto m = pinkNoise (rate, 1.0);
        HalcyraAudioProcessor p;
        prepareLift12Mod (p, rate, factor);
        p.toggleLoudnessMatch();

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        long allocations = 0, locks = 0;
        bool answered = false;
        for (int block = 0; block < 1000 && ! answered; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                buffer.setSample (0, i, m.left[(size_t) ((block * 512 + i) % m.size())]);
                buffer.setSample (1, i, m.right[(size_t) ((block * 512 + i) % m.size())]);
            }
            // A host automation change to Output arrives mid-measurement.
            if (block == 50)
                p.outputParam->setValueNotifyingHost (0.6f);
            // The scope lives to the end of the iteration, so processing and the getMatchProgress
            // read are counted, while filling the buffer above is not.
            AllocationCounter::ScopedCount count;
            // Block 60 goes through the host's bypass instead.
            if (block == 60)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);
            allocations += count.counts().allocations;
            locks += count.counts().locks;
            // Stops once the measurement reports full progress.
            answered = p.getMatchProgress() >= 1.0f;
        }
        EXPECT_TRUE (answered) << factor;
        EXPECT_EQ (allocations, 0) << factor;
        EXPECT_EQ (locks, 0) << factor;
        // The result is applied outside any counted scope, where allocating is allowed.
        p.followLoudnessMatch();
        EXPECT_EQ (p.getMatchStatus(), Status::matched) << factor;
    }
}
#endif
