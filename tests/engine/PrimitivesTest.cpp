/*
 * Tests the engine's filter primitives one at a time. The crossover's low and high outputs must
 * add up bit for bit to the allpass output, and that sum must have flat magnitude. Denormal
 * flushing must clear only tiny state values, and a 0 dB shelf must pass its input unchanged.
 * Every biquad must stay stable, with finite and bounded output, at rates from 8 kHz to 384 kHz.
 */
#include "engine/AirEngine.h"
#include "engine/CrossoverSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
// Magnitude of an impulse response at a frequency (direct DFT at one bin).
double magnitudeAt (const std::vector<double>& impulseResponse, double frequency, double sampleRate)
{
    // The sum of h[n]·e^(-j2πfn/fs) is the frequency response at f, and its absolute value is the
    // gain; this holds only if the response has died out within the vector.
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < impulseResponse.size(); ++n)
        sum += impulseResponse[n] * std::polar (1.0, -2.0 * M_PI * frequency * (double) n / sampleRate);
    return std::abs (sum);
}

// Worked case: a double pole at 0.9 gives a1 = -1.8 and a2 = 0.81; 0.81 < 1 and 1.8 < 1.81, so it
// is stable.
bool isStable (const Biquad& b)
{
    // Both poles inside the unit circle (the stability triangle).
    return std::abs (b.a2) < 1.0 && std::abs (b.a1) < 1.0 + b.a2;
}
} // namespace

TEST (Crossover, LowPlusHighIsTheAllpassWithFlatMagnitude)
{
    const double fs = 48000.0;

    for (double f : { 80.0, 3000.0, 9000.0 })
    {
        // Two sections fed the same impulse, so the allpass output does not share state with the
        // split it is compared against.
        CrossoverSection splitter, allpass;
        splitter.setup (f, fs);
        allpass.setup (f, fs);

        std::vector<double> sum;
        for (int n = 0; n < 16384; ++n)
        {
            const double x = n == 0 ? 1.0 : 0.0;
            double low, high;
            splitter.split (x, low, high);
            const double ap = allpass.allpass (x);
            // Exact equality, not a tolerance: the split's two halves must add to precisely the
            // allpass value.
            ASSERT_EQ (low + high, ap) << "f " << f << " sample " << n;
            sum.push_back (ap);
        }

        for (double probe : { 20.0, 80.0, 500.0, 3000.0, 9000.0, 15000.0, 23000.0 })
            EXPECT_NEAR (magnitudeAt (sum, probe, fs), 1.0, 1e-6) << "crossover " << f << " at " << probe << " Hz";
    }
}

TEST (Crossover, FlushClearsOnlyValuesBelowTheThreshold)
{
    CrossoverSection section;
    // Between them, these values show the flush threshold lies above 9e-17 and at or below 1e-16
    // in magnitude, for negative values as well as positive ones.
    section.lp1.s1 = 9e-17;
    section.hp2.s2 = -9e-17;
    section.lp2.s1 = 1e-16;
    section.hp1.s2 = -0.5;
    section.flushDenormals();
    EXPECT_EQ (section.lp1.s1, 0.0);
    EXPECT_EQ (section.hp2.s2, 0.0);
    EXPECT_EQ (section.lp2.s1, 1e-16);
    EXPECT_EQ (section.hp1.s2, -0.5);
}

TEST (HighShelf, ZeroDecibelsIsTheIdentity)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        Biquad shelf;
        setHighShelf (shelf, 12000.0, fs, 0.0);
        EXPECT_EQ (shelf.b0, 1.0);
        // With b0 = 1, b1 = a1 and b2 = a2, the numerator equals the denominator, so the transfer
        // function is 1.
        EXPECT_EQ (shelf.b1, shelf.a1);
        EXPECT_EQ (shelf.b2, shelf.a2);

        for (int n = 0; n < 1000; ++n)
        {
            const double x = std::sin (n * 0.37) * 0.8;
            ASSERT_EQ (shelf.process (x), x);
        }
    }
}

TEST (HighShelf, GainAtNyquistAndDc)
{
    Biquad shelf;
    setHighShelf (shelf, 12000.0, 48000.0, 4.4);
    // H(z) evaluated at z = 1 (DC) and at z = -1 (Nyquist), where the powers of z reduce to ±1.
    const double dc = (shelf.b0 + shelf.b1 + shelf.b2) / (1.0 + shelf.a1 + shelf.a2);
    const double nyquist = (shelf.b0 - shelf.b1 + shelf.b2) / (1.0 - shelf.a1 + shelf.a2);
    EXPECT_NEAR (dc, 1.0, 1e-12);
    EXPECT_NEAR (20.0 * std::log10 (nyquist), 4.4, 1e-9);
}

// Voice work runs at low rates, where the 12 kHz shelf and the 9 kHz crossovers
// would reach Nyquist. Every stage must stay stable at every rate, and above
// 24 kHz the corners are exactly as designed.
TEST (LowSampleRates, EveryStageStableAndOutputBoundedAtEveryRate)
{
    for (double fs : { 8000.0, 11025.0, 16000.0, 18000.0, 20000.0, 22050.0, 24000.0, 24001.0, 32000.0,
                       44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        AirEngine engine;
        engine.params.driveDb = 12.0;
        engine.params.mix = 1.0;
        engine.params.modMode = true;
        engine.prepare (fs);

        for (const auto& section : engine.channels[0].sections)
            for (const Biquad* stage : { &section.lp1, &section.lp2, &section.hp1, &section.hp2 })
                EXPECT_TRUE (isStable (*stage)) << fs;
        EXPECT_TRUE (isStable (engine.channels[0].shelf)) << fs;

        // A full-scale sweep up to Nyquist plus noise, for two seconds.
        std::vector<float> left ((size_t) (2 * fs)), right ((size_t) (2 * fs));
        unsigned seed = 1;
        double phase = 0.0;
        for (size_t n = 0; n < left.size(); ++n)
        {
            // The phase step grows linearly from 0 to nearly π per sample: a chirp that ends near
            // Nyquist.
            phase += M_PI * (double) n / (double) left.size();
            seed = seed * 1664525u + 1013904223u;
            left[n] = (float) std::sin (phase);
            right[n] = (float) ((seed >> 8) / 8388608.0 - 1.0);
        }

        engine.process (left.data(), right.data(), (int) left.size());

        float peak = 0.0f;
        for (size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_TRUE (std::isfinite (left[n]) && std::isfinite (right[n])) << fs;
            peak = std::max ({ peak, std::abs (left[n]), std::abs (right[n]) });
        }
        EXPECT_LT (peak, 16.0f) << fs;
    }
}

TEST (LowSampleRates, CornersLimitedOnlyAtAndBelow24kHz)
{
    struct Case { double fs, frequency, expected; };
    // At or below 24 kHz the corner is capped at 0.45·fs: 24000 gives 10800, 16000 gives 7200 and
    // 8000 gives 3600. At 22050 the cap is 9922.5, so 9000 passes unchanged.
    const Case cases[] = {
        { 24001.0, 12000.0, 12000.0 }, { 44100.0, 12000.0, 12000.0 }, { 384000.0, 9000.0, 9000.0 },
        { 24000.0, 12000.0, 10800.0 }, { 22050.0, 9000.0, 9000.0 },  { 16000.0, 9000.0, 7200.0 },
        { 8000.0, 3000.0, 3000.0 },    { 8000.0, 9000.0, 3600.0 },   { 8000.0, 80.0, 80.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (AirEngine::usableCorner (c.frequency, c.fs), c.expected) << c.fs << " " << c.frequency;
}
