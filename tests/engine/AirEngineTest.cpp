#include "engine/AirEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
std::vector<float> speechLike (size_t n, double fs, float amplitude, unsigned seed = 7)
{
    // A few harmonics of a wandering pitch with a syllable envelope, plus a
    // little hiss: enough to reach all four bands.
    std::vector<float> out (n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / fs;
        const double f0 = 140.0 + 30.0 * std::sin (2.0 * M_PI * 1.3 * t);
        phase += 2.0 * M_PI * f0 / fs;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (h * phase) / h;
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((seed >> 8) / 8388608.0 - 1.0) * 0.05;
        const double syllable = 0.5 + 0.5 * std::sin (2.0 * M_PI * 4.0 * t);
        out[i] = (float) (amplitude * (syllable * v * 0.5 + noise));
    }
    return out;
}

AirEngine preparedEngine (bool modMode, double driveDb = 4.0, double mix = 0.65, double fs = 48000.0)
{
    AirEngine engine;
    engine.params.modMode = modMode;
    engine.params.driveDb = driveDb;
    engine.params.mix = mix;
    engine.prepare (fs); // smoothers start at the targets: no glide
    return engine;
}

void processInBlocks (AirEngine& engine, std::vector<float>& left, std::vector<float>& right,
                      const std::vector<int>& pattern)
{
    size_t pos = 0, k = 0;
    while (pos < left.size())
    {
        const int n = (int) std::min<size_t> ((size_t) pattern[k++ % pattern.size()], left.size() - pos);
        engine.process (left.data() + pos, right.data() + pos, n);
        pos += (size_t) n;
    }
}
} // namespace

TEST (BandDynamics, BoostTable)
{
    AirEngine engine;
    struct Case { double drive, level, boost[4]; };
    const Case cases[] = {
        { 8.0, -40.0, { 4.0, 3.0, 8.0, 4.0 } },
        { 20.0, -60.0, { 4.0, 3.0, 18.0, 14.0 } },
        { 20.0, -80.0, { 2.0, 1.5, 10.0, 10.0 } }, // the -72 dB fade halves them
        { 20.0, -88.0, { 0.0, 0.0, 0.0, 0.0 } },
        { 20.0, -120.0, { 0.0, 0.0, 0.0, 0.0 } },
        { 20.0, -26.0, { 0.0, 0.0, 1.0, 0.0 } },   // only band 2 is still below its threshold
        { 20.0, -10.0, { 0.0, 0.0, 0.0, 0.0 } },   // above every threshold: never a cut
        { 0.0, -60.0, { 0.0, 0.0, 0.0, 0.0 } },    // no drive, no boost
    };
    for (const auto& c : cases)
        for (int band = 0; band < 4; ++band)
            EXPECT_DOUBLE_EQ (engine.bandBoostDb (band, c.level, c.drive), c.boost[band])
                << "drive " << c.drive << " level " << c.level << " band " << band;

    // The thresholds of the four bands.
    const double thresholds[] = { -26.0, -34.0, -24.0, -32.0 };
    for (int band = 0; band < 4; ++band)
        EXPECT_EQ (engine.bandBoostDb (band, thresholds[band], 20.0), 0.0);
}

TEST (AirEngine, ZeroInGivesExactlyZeroOutInBothModes)
{
    for (bool mod : { false, true })
    {
        auto engine = preparedEngine (mod, 12.0, 1.0);
        std::vector<float> left (4800, 0.0f), right (4800, 0.0f);
        engine.process (left.data(), right.data(), (int) left.size());
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE (left[i] == 0.0f && right[i] == 0.0f) << "mod " << mod << " sample " << i;
    }
}

TEST (AirEngine, OutputDoesNotDependOnTheBlockPattern)
{
    const auto input = speechLike (48000, 48000.0, 0.05f);
    for (bool mod : { false, true })
    {
        std::vector<float> refL = input, refR = input;
        auto reference = preparedEngine (mod);
        processInBlocks (reference, refL, refR, { 48000 });

        for (const std::vector<int>& pattern : std::vector<std::vector<int>> { { 1 }, { 32 }, { 512 }, { 4096 }, { 7, 300, 1, 64 } })
        {
            std::vector<float> l = input, r = input;
            auto engine = preparedEngine (mod);
            processInBlocks (engine, l, r, pattern);
            ASSERT_EQ (0, std::memcmp (l.data(), refL.data(), l.size() * sizeof (float))) << "mod " << mod;
            ASSERT_EQ (0, std::memcmp (r.data(), refR.data(), r.size() * sizeof (float))) << "mod " << mod;
        }
    }
}

TEST (AirEngine, RecModeAtZeroDriveIsTheDrySignal)
{
    // "Lift" -8 dB or less: no boost, no saturation, shelf flat, so the result
    // is the phase-aligned dry signal whatever the blend.
    const auto input = speechLike (9600, 48000.0, 0.1f);
    auto wet = preparedEngine (false, -12.0, 1.0);
    auto dry = preparedEngine (false, -12.0, 0.0);
    dry.params.mix = 1e-3; // keep it processing (not dry-only) but all dry
    dry.prepare (48000.0);

    std::vector<float> wl = input, wr = input, dl = input, dr = input;
    wet.process (wl.data(), wr.data(), (int) wl.size());
    dry.process (dl.data(), dr.data(), (int) dl.size());
    for (size_t i = 0; i < wl.size(); ++i)
        ASSERT_NEAR (wl[i], dl[i], 1e-6f) << i;
}

TEST (AirEngine, ModLevellerTurnsLoudSignalsDownByHalfTheExcess)
{
    auto engine = preparedEngine (true, -12.0, 1.0);
    // Steady 1 kHz sine, settled over three seconds.
    std::vector<float> l (144000), r (144000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = (float) (0.5 * std::sin (2.0 * M_PI * 1000.0 * (double) i / 48000.0));
    engine.process (l.data(), r.data(), (int) l.size());

    const auto& ch = engine.channels[0];
    const double over = 20.0 * std::log10 (ch.levelEnv + 1e-12) + 22.0;
    ASSERT_GT (over, 0.0);
    EXPECT_NEAR (ch.levellerGainDb, -0.5 * over, 0.05);
    EXPECT_LE (ch.levellerGainDb, 0.0);
}

TEST (AirEngine, MonoUsesChannelStateZeroOnly)
{
    auto engine = preparedEngine (true);
    auto l = speechLike (4800, 48000.0, 0.2f);
    engine.process (l.data(), nullptr, (int) l.size());

    const auto& idle = engine.channels[1];
    EXPECT_TRUE (idle.levelEnv == 0.0 && idle.sharedMs == 0.0 && idle.presenceMs == 0.0);
    for (double e : idle.env)
        EXPECT_EQ (e, 0.0);
    EXPECT_NE (engine.channels[0].env[1], 0.0);
}

TEST (AirEngine, PrepareResetsEverything)
{
    const auto input = speechLike (9600, 48000.0, 0.1f);
    auto fresh = preparedEngine (true);
    auto used = preparedEngine (true);

    std::vector<float> l = input, r = input;
    used.process (l.data(), r.data(), (int) l.size());
    used.prepare (96000.0);
    used.prepare (48000.0);

    std::vector<float> a = input, b = input, c = input, d = input;
    fresh.process (a.data(), b.data(), (int) a.size());
    used.process (c.data(), d.data(), (int) c.size());
    EXPECT_EQ (0, std::memcmp (a.data(), c.data(), a.size() * sizeof (float)));
    EXPECT_EQ (0, std::memcmp (b.data(), d.data(), b.size() * sizeof (float)));
}

TEST (AirEngine, BypassPassesInputBitForBitWhileStatesRun)
{
    auto engine = preparedEngine (true);
    engine.params.bypass = true;
    const auto input = speechLike (4800, 48000.0, 0.3f);
    std::vector<float> l = input, r = input;
    engine.process (l.data(), r.data(), (int) l.size());
    EXPECT_EQ (0, std::memcmp (l.data(), input.data(), l.size() * sizeof (float)));
    EXPECT_NE (engine.channels[0].env[1], 0.0);
}

TEST (AirEngine, BlendToZeroReachesUntouchedInputAfterAbout157ms)
{
    auto engine = preparedEngine (false, 4.0, 0.5);
    engine.params.mix = 0.0;
    const double fs = 48000.0;
    const auto input = speechLike ((size_t) fs / 2, fs, 0.1f);
    std::vector<float> l = input, r = input;
    engine.process (l.data(), r.data(), (int) l.size());

    size_t firstUntouched = l.size();
    for (size_t i = l.size(); i-- > 0;)
        if (l[i] != input[i] && input[i] != 0.0f)
        {
            firstUntouched = i + 1;
            break;
        }
    EXPECT_NEAR ((double) firstUntouched / fs, 0.157, 0.002);
}

TEST (AirEngine, NonFiniteInputDoesNotCorruptTheChannel)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto engine = preparedEngine (true);
        auto l = speechLike (512, 48000.0, 0.1f), r = l;
        l[100] = bad;
        engine.process (l.data(), r.data(), 512);

        // From the next block on, finite input gives finite output again, and
        // the other channel never noticed.
        auto l2 = speechLike (512, 48000.0, 0.1f, 9), r2 = l2;
        engine.process (l2.data(), r2.data(), 512);
        for (size_t i = 0; i < l2.size(); ++i)
            ASSERT_TRUE (std::isfinite (l2[i]) && std::isfinite (r2[i])) << i;
        EXPECT_TRUE (engine.channels[0].stateIsFinite());
    }
}

// One block whose parameters are not numbers leaves nothing behind: from the
// next block on, the engine sounds bit for bit like one freshly prepared with
// the valid parameters, on both paths and in both modes.
TEST (AirEngine, ABlockOfNaNParametersLeavesNothingBehind)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (bool reference : { false, true })
        for (bool mod : { false, true })
        {
            const auto process = [reference] (AirEngine& e, std::vector<float>& l, std::vector<float>& r)
            {
                if (reference)
                    e.processReference (l.data(), r.data(), (int) l.size());
                else
                    e.process (l.data(), r.data(), (int) l.size());
            };

            auto recovering = preparedEngine (mod, 3.0, 0.8);
            auto warmUp = speechLike (512, 48000.0, 0.2f, 3), warmUpR = warmUp;
            process (recovering, warmUp, warmUpR);
            recovering.params.driveDb = recovering.params.mix = recovering.params.outputDb = nan;
            auto poisoned = speechLike (512, 48000.0, 0.2f, 4), poisonedR = poisoned;
            process (recovering, poisoned, poisonedR);
            recovering.params.driveDb = -2.0;
            recovering.params.mix = 0.6;
            recovering.params.outputDb = 1.5;

            auto fresh = preparedEngine (mod, -2.0, 0.6);
            fresh.params.outputDb = 1.5;
            fresh.prepare (48000.0);

            for (int block = 0; block < 20; ++block)
            {
                auto l = speechLike (512, 48000.0, 0.2f, 20 + (unsigned) block), r = speechLike (512, 48000.0, 0.1f, 40 + (unsigned) block);
                auto expectedL = l, expectedR = r;
                process (recovering, l, r);
                process (fresh, expectedL, expectedR);
                ASSERT_EQ (0, std::memcmp (l.data(), expectedL.data(), l.size() * sizeof (float)))
                    << (reference ? "reference" : "block path") << ", mod " << mod << ", block " << block;
                ASSERT_EQ (0, std::memcmp (r.data(), expectedR.data(), r.size() * sizeof (float)))
                    << (reference ? "reference" : "block path") << ", mod " << mod << ", block " << block;
            }
        }
}

TEST (AirEngine, ShelfGainUpdateKeepsTheFilterRunningAndResetClearsIt)
{
    auto engine = preparedEngine (false, 0.0, 1.0);
    auto l = speechLike (2048, 48000.0, 0.3f), r = l;
    engine.process (l.data(), r.data(), (int) l.size());

    auto& shelf = engine.channels[0].shelf;
    const double s1 = shelf.s1, s2 = shelf.s2, b0 = shelf.b0;
    ASSERT_NE (s1, 0.0);

    engine.updateShelf (engine.smoothedDrive + 5.0); // 1.1 dB more: new coefficients
    EXPECT_NE (shelf.b0, b0);
    EXPECT_EQ (shelf.s1, s1);
    EXPECT_EQ (shelf.s2, s2);

    engine.reset();
    EXPECT_EQ (shelf.s1, 0.0);
    EXPECT_EQ (shelf.s2, 0.0);
}

// Lift automated block by block must not step the output at block boundaries.
// A steady sine satisfies y[j] = 2 cos(w) y[j-1] - y[j-2]; what is left over
// is any step the processing puts in, largest where the shelf's coefficients
// change: at the start of a block. "Rec" mode leaves a 5 kHz sine a sine (the
// shelf is the same in both modes; "Mod" adds harmonics that would hide it).
// A shelf restarted from silence leaves about 0.14 here; a running one 0.0014.
TEST (AirEngine, LiftAutomationLeavesNoStepsAtBlockBoundaries)
{
    const double fs = 48000.0, w = 2.0 * M_PI * 5000.0 / fs;
    auto engine = preparedEngine (false, -8.0, 1.0, fs);
    const int block = 256, blocks = 120;
    std::vector<float> out ((size_t) (block * blocks)), right (out.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = right[i] = (float) (0.25 * std::sin (w * (double) i));

    for (int k = 0; k < blocks; ++k)
    {
        engine.params.driveDb = -8.0 + 20.0 * k / (blocks - 1); // -8 dB up to +12 dB
        engine.process (out.data() + k * block, right.data() + k * block, block);
    }

    double worstAtBoundary = 0.0;
    for (size_t j = 4 * block; j < out.size(); j += block)
        for (size_t m = j; m < j + 2; ++m)
        {
            const double residual = out[m] - 2.0 * std::cos (w) * out[m - 1] + out[m - 2];
            worstAtBoundary = std::max (worstAtBoundary, std::abs (residual));
        }
    EXPECT_LT (worstAtBoundary, 0.01);
}

// The engine's output is defined to the bit by its order of operations. These
// fingerprints pin it: a change of any last bit shows here. The first set was
// checked sample for sample against an independent implementation; they were
// taken again when the shelf began keeping its state across gain updates. They
// hold with glibc's math library on x86-64 and on 64-bit ARM alike.
TEST (AirEngine, OutputFingerprintsAreUnchanged)
{
    struct Case { double fs; bool mod; double drive, mix, output; unsigned long long fingerprint; };
    const Case cases[] = {
        { 48000.0, false, 4.0, 0.65, 0.0, 17989510590702848543ull },
        { 48000.0, true, 4.0, 0.65, -2.0, 13291704402465158776ull },
        { 44100.0, true, 12.0, 1.0, 3.0, 14154996680651764446ull },
        { 96000.0, false, -12.0, 0.3, 0.0, 9073542280665547643ull },
        { 22050.0, true, 6.0, 0.75, 0.0, 12662889383779142415ull },
    };

    for (const auto& c : cases)
    {
        AirEngine engine; // the first prepare starts from the initial settings, then glides
        engine.prepare (c.fs);
        engine.params.modMode = c.mod;
        engine.params.driveDb = c.drive;
        engine.params.mix = c.mix;
        engine.params.outputDb = c.output;

        auto left = speechLike (24000, c.fs, 0.05f, 11), right = speechLike (24000, c.fs, 0.2f, 12);
        processInBlocks (engine, left, right, { 256, 100, 1000, 37 });

        unsigned long long hash = 1469598103934665603ull; // FNV-1a over the output bits
        for (size_t i = 0; i < left.size(); ++i)
            for (float v : { left[i], right[i] })
            {
                unsigned int bits;
                std::memcpy (&bits, &v, sizeof bits);
                hash = (hash ^ bits) * 1099511628211ull;
            }
        EXPECT_EQ (hash, c.fingerprint) << c.fs << " mod " << c.mod;
    }
}
