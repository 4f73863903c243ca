// process() must give exactly the bits of processReference(), the literal
// per-sample path, in every situation: outputs and every state value.
#include "engine/AirEngine.h"

#include <gtest/gtest.h>
#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct Lcg
{
    unsigned state;
    double next() noexcept // -1..1
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 8388608.0 - 1.0;
    }
};

// Speech-like: harmonics of a wandering pitch with a syllable envelope, plus hiss.
std::vector<float> speech (size_t n, double fs, double amplitude, unsigned seed)
{
    std::vector<float> out (n);
    Lcg noise { seed };
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / fs;
        phase += 2.0 * M_PI * (140.0 + 30.0 * std::sin (2.0 * M_PI * 1.3 * t)) / fs;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (h * phase) / h;
        const double syllable = 0.5 + 0.5 * std::sin (2.0 * M_PI * 4.0 * t);
        out[i] = (float) (amplitude * (syllable * v * 0.5 + noise.next() * 0.05));
    }
    return out;
}

// Pink-ish noise peaking near the given amplitude: every band busy.
std::vector<float> pinkNoise (size_t n, double amplitude, unsigned seed)
{
    std::vector<float> out (n);
    Lcg noise { seed };
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (auto& v : out)
    {
        const double w = noise.next();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v = (float) (amplitude * 0.25 * (b0 + b1 + b2 + w * 0.1848));
    }
    return out;
}

// Tones in the middle of each band whose level glides from -110 dB up to
// 0 dBFS and back, so every band envelope passes every decision threshold
// (-88 and -72 dB, the ceilings, the band thresholds) many times and slowly.
std::vector<float> levelSweep (size_t n, double fs)
{
    std::vector<float> out (n);
    const double tones[] = { 40.0, 900.0, 5000.0, std::min (14000.0, 0.42 * fs) };
    for (size_t i = 0; i < n; ++i)
    {
        const double t = (double) i / n;
        double v = 0.0;
        for (int b = 0; b < 4; ++b)
        {
            const double db = -110.0 + 110.0 * std::abs (std::sin (M_PI * (t * (1.0 + 0.3 * b))));
            v += std::pow (10.0, db / 20.0) * std::sin (2.0 * M_PI * tones[b] * (double) i / fs);
        }
        out[i] = (float) (0.25 * v);
    }
    return out;
}

std::vector<float> fullScale (size_t n, double fs)
{
    std::vector<float> out (n);
    for (size_t i = 0; i < n; ++i)
        out[i] = std::sin (2.0 * M_PI * 60.0 * (double) i / fs) >= 0.0 ? 1.0f : -1.0f;
    return out;
}

// What the host may change between blocks.
struct Settings
{
    bool mod;
    double drive, mix, output;
    bool bypass = false;
};

using Automation = std::function<void (int block, EngineParams&)>;

struct Run
{
    std::vector<float> left, right;
    AirEngine engine;
};

enum class Path { reference, twoLanes, fourLanes };

void render (Run& run, Path path, double fs, const Settings& s, const std::vector<int>& pattern,
             const Automation& automate, const std::function<void (AirEngine&)>& seed)
{
    auto& engine = run.engine;
    engine.params = { s.bypass, s.mod, s.drive, s.mix, s.output };
    engine.wideFilters = path == Path::fourLanes;
    engine.prepare (fs);
    if (seed)
        seed (engine);

    float* right = run.right.empty() ? nullptr : run.right.data();
    size_t pos = 0;
    for (int block = 0; pos < run.left.size(); ++block)
    {
        if (automate)
            automate (block, engine.params);
        const int n = (int) std::min<size_t> ((size_t) pattern[(size_t) block % pattern.size()], run.left.size() - pos);
        float* const r = right == nullptr ? nullptr : right + pos;
        if (path == Path::reference)
            engine.processReference (run.left.data() + pos, r, n);
        else
            engine.process (run.left.data() + pos, r, n);
        pos += (size_t) n;
    }
}

bool sameBits (const void* a, const void* b, size_t bytes)
{
    return std::memcmp (a, b, bytes) == 0;
}

// The same sample, where any NaN equals any NaN: which operand's sign and
// payload a NaN result carries is not part of IEEE arithmetic, and the
// compiler may swap the operands of a commutative operation.
bool sameSample (float a, float b)
{
    return sameBits (&a, &b, sizeof (float)) || (std::isnan (a) && std::isnan (b));
}

bool sameOutput (const std::string& what, const char* side, const std::vector<float>& got, const std::vector<float>& expected)
{
    for (size_t i = 0; i < got.size(); ++i)
        if (! sameSample (got[i], expected[i]))
        {
            ADD_FAILURE() << what << ": " << side << " differs at sample " << i << ": " << got[i] << " vs " << expected[i];
            return false;
        }
    return true;
}

// Renders with the reference and with the block path (two lanes wide, and
// four where the processor can) and compares every output bit and every
// state bit.
void expectSameBits (const std::string& what, double fs, const Settings& s, const std::vector<float>& left,
                     const std::vector<float>& right, const std::vector<int>& pattern,
                     const Automation& automate = {}, const std::function<void (AirEngine&)>& seed = {})
{
    Run literal { left, right, {} };
    render (literal, Path::reference, fs, s, pattern, automate, seed);

    for (Path path : { Path::twoLanes, Path::fourLanes })
    {
        if (path == Path::fourLanes && ! AirEngine::supportsWideFilters())
            continue;

        Run fast { left, right, {} };
        render (fast, path, fs, s, pattern, automate, seed);
        const std::string label = what + (path == Path::fourLanes ? " (four lanes)" : " (two lanes)");
        if (! sameOutput (label, "left", fast.left, literal.left) || ! sameOutput (label, "right", fast.right, literal.right))
            continue;

        // AirChannel is made of doubles only, so its bytes are its state.
        for (size_t c = 0; c < 2; ++c)
            EXPECT_TRUE (sameBits (&fast.engine.channels[c], &literal.engine.channels[c], sizeof (AirChannel)))
                << label << ": channel " << c << " state differs";
        EXPECT_TRUE (sameBits (&fast.engine.smoothedDrive, &literal.engine.smoothedDrive, sizeof (double))
                     && sameBits (&fast.engine.smoothedMix, &literal.engine.smoothedMix, sizeof (double))
                     && sameBits (&fast.engine.smoothedOutputDb, &literal.engine.smoothedOutputDb, sizeof (double))
                     && sameBits (&fast.engine.lastShelfGainDb, &literal.engine.lastShelfGainDb, sizeof (double)))
            << label << ": smoothed values differ";
    }
}
} // namespace

namespace
{
const std::vector<std::vector<int>> blockPatterns {
    { 512 }, { 1 }, { 2, 3, 4 }, { 63, 64, 65, 127 }, { 4096 }, { 7, 300, 1, 64, 4096, 33 },
};
} // namespace

TEST (BlockPath, SameBitsAsTheReferenceForEveryMaterialRateAndBlockPattern)
{
    struct Material
    {
        const char* name;
        std::function<std::vector<float> (size_t, double, unsigned)> make;
    };
    const Material materials[] = {
        { "quiet speech", [] (size_t n, double fs, unsigned seed) { return speech (n, fs, 0.0316, seed); } },
        { "loud speech", [] (size_t n, double fs, unsigned seed) { return speech (n, fs, 0.9, seed); } },
        { "loud pink noise", [] (size_t n, double, unsigned seed) { return pinkNoise (n, 1.0, seed); } },
        { "level sweep", [] (size_t n, double fs, unsigned) { return levelSweep (n, fs); } },
        { "full scale", [] (size_t n, double fs, unsigned) { return fullScale (n, fs); } },
        { "silence", [] (size_t n, double, unsigned) { return std::vector<float> (n, 0.0f); } },
    };
    const Settings settings[] = {
        { false, 0.0, 0.5, 0.0 },   // the defaults
        { true, 4.0, 0.65, 0.0 },
        { true, 12.0, 1.0, -3.0 },  // the largest drive
        { false, -8.0, 0.3, 2.5 },  // drive 0: no boost, no saturation
        { true, -12.0, 0.8, 0.0 },  // Mod at drive 0: the biased saturator and leveller still act
        { false, -4.5, 1.0, -1.0 },
    };

    int caseIndex = 0;
    for (double fs : { 48000.0, 44100.0, 96000.0, 22050.0, 16000.0 })
        for (const auto& material : materials)
            for (const auto& s : settings)
            {
                ++caseIndex;
                const auto& pattern = blockPatterns[(size_t) caseIndex % blockPatterns.size()];
                const size_t n = (size_t) (fs * 0.25);
                const auto left = material.make (n, fs, 11), right = material.make (n, fs, 12);
                const std::string what = std::string (material.name) + " at " + std::to_string ((int) fs) + " Hz, "
                                       + (s.mod ? "Mod" : "Rec") + " drive " + std::to_string (s.drive)
                                       + " pattern " + std::to_string (caseIndex % blockPatterns.size());
                expectSameBits (what + ", stereo", fs, s, left, right, pattern);
                if (caseIndex % 3 == 0)
                    expectSameBits (what + ", mono", fs, s, left, {}, pattern);
            }
}

TEST (BlockPath, SameBitsWhileEveryParameterIsAutomatedAcrossBlocks)
{
    const double fs = 48000.0;
    const size_t n = 48000;
    const auto sweep = levelSweep (n, fs);
    auto mixed = speech (n, fs, 0.2, 5);
    for (size_t i = 0; i < n; ++i)
        mixed[i] += sweep[i];

    struct Case
    {
        const char* name;
        Automation automate;
    };
    const Case cases[] = {
        { "drive glides up and down", [] (int block, EngineParams& p) { p.driveDb = -10.0 + 22.0 * std::abs (std::sin (block * 0.05)); } },
        { "drive jumps every block", [] (int block, EngineParams& p) { p.driveDb = (block * 7919 % 23) - 9.0; } },
        { "blend to 0 and back", [] (int block, EngineParams& p) { p.mix = (block / 20) % 2 == 0 ? 0.0 : 0.7; } },
        { "output automated", [] (int block, EngineParams& p) { p.outputDb = block % 5 == 0 ? 0.0 : -12.0 + (block % 13); } },
        { "mode and bypass switched", [] (int block, EngineParams& p) { p.modMode = block % 3 != 0; p.bypass = block % 7 == 3; } },
        { "everything at once", [] (int block, EngineParams& p)
          {
              p.driveDb = -8.0 + (block % 21);
              p.mix = (block % 11) / 10.0;
              p.outputDb = (block % 4) * -1.5;
              p.modMode = (block / 3) % 2 == 0;
              p.bypass = block % 17 == 16;
          } },
    };

    for (const auto& c : cases)
        for (const auto& pattern : blockPatterns)
        {
            expectSameBits (std::string (c.name) + ", stereo", fs, { true, 4.0, 0.65, 0.0 }, mixed, sweep, pattern, c.automate);
            expectSameBits (std::string (c.name) + ", mono", fs, { false, 0.0, 0.5, 0.0 }, mixed, {}, pattern, c.automate);
        }
}

TEST (BlockPath, SameBitsThroughNonFiniteInputAndRecovery)
{
    const double fs = 48000.0;
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
        for (bool mod : { false, true })
        {
            auto left = speech (8192, fs, 0.3, 3), right = speech (8192, fs, 0.3, 4);
            left[1000] = bad;
            right[5000] = bad;
            left[5001] = bad;
            expectSameBits ("non-finite input", fs, { mod, 4.0, 0.65, 0.0 }, left, right, { 512, 100 });
            expectSameBits ("non-finite input, mono", fs, { mod, 4.0, 0.65, 0.0 }, left, {}, { 64 });
        }
}

// Flush-to-zero (and on x86 denormals-are-zero) while it lives, as the
// plug-in's audio callback sets it; where the machine has no such mode it
// leaves the mode alone and says so.
class FlushToZero
{
public:
#if defined(__SSE2__)
    static constexpr bool available = true;
    FlushToZero() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); } // FTZ and DAZ
    ~FlushToZero() { _mm_setcsr (saved); }
#elif defined(__aarch64__)
    static constexpr bool available = true;
    FlushToZero() : saved (__builtin_aarch64_get_fpcr()) { __builtin_aarch64_set_fpcr (saved | (1u << 24)); } // FZ
    ~FlushToZero() { __builtin_aarch64_set_fpcr (saved); }
#else
    static constexpr bool available = false;
#endif

private:
    unsigned saved = 0;
};

// The plug-in processes with flush-to-zero on; tests run without. Both paths
// must agree either way.
TEST (BlockPath, SameBitsForTinyAndDenormalInputWithAndWithoutFlushToZero)
{
    std::vector<float> left (20000), right (20000);
    Lcg noise { 17 };
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = (float) (noise.next() * 1e-38);
        right[i] = (float) (noise.next() * 1e-30);
    }
    const auto compare = [&] (const std::string& what)
    {
        for (bool mod : { false, true })
        {
            expectSameBits (what, 48000.0, { mod, 12.0, 1.0, 0.0 }, left, right, { 256, 3 });
            expectSameBits (what + ", level sweep", 44100.0, { mod, 4.0, 0.65, -1.0 }, levelSweep (left.size(), 44100.0), left, { 100 });
        }
    };
    compare ("tiny input, not flushed");
    if (FlushToZero::available)
    {
        FlushToZero flush;
        compare ("tiny input, flushed");
    }
}

TEST (BlockPath, SameBitsForOverlappingChannelBuffers)
{
    // A host handing the same buffer twice: both paths read and write it in
    // the same order.
    auto buffer = speech (4096, 48000.0, 0.3, 8);
    auto copy = buffer;
    AirEngine fast, literal;
    for (AirEngine* e : { &fast, &literal })
    {
        e->params = { false, true, 4.0, 0.65, 0.0 };
        e->prepare (48000.0);
    }
    fast.process (buffer.data(), buffer.data(), 4096);
    literal.processReference (copy.data(), copy.data(), 4096);
    EXPECT_EQ (0, std::memcmp (buffer.data(), copy.data(), buffer.size() * sizeof (float)));
}

// Envelopes seeded at and around every decision threshold, to the ulp: the
// first samples of a silent block then sit on the thresholds of the shortcuts
// and of the formula itself.
TEST (BlockPath, SameBitsWithEnvelopesSeededAtTheThresholds)
{
    AirEngine probe;
    probe.prepare (48000.0);
    const double release = probe.releaseCoef, levelPole = probe.levelCoef;

    for (double driveDb : { -8.0, -5.0, -4.0, 0.0, 4.25, 12.0 })
    {
        const double drive = std::min (20.0, std::max (0.0, driveDb + 8.0));
        std::vector<double> levels { -88.0, -72.0, -22.0 };
        for (int b = 0; b < 4; ++b)
        {
            const double threshold = probe.curve[(size_t) b].offsetDb + probe.targetDb[(size_t) b];
            levels.push_back (threshold);
            levels.push_back (threshold - std::min (probe.maxBoostDb[(size_t) b], drive) / probe.curve[(size_t) b].ratio);
        }

        for (double level : levels)
            for (double relative : { 0.0, 1e-7, -1e-7, 1e-6, -1e-6, 1.2e-6, -1.2e-6, 1e-5, -1e-5 })
                for (int ulps = -3; ulps <= 3; ++ulps)
                {
                    // The first sample's u = release * env + 1e-12 (the input is silent).
                    double u = std::pow (10.0, level / 20.0) * (1.0 + relative);
                    for (int k = 0; k < std::abs (ulps); ++k)
                        u = std::nextafter (u, ulps > 0 ? 1.0 : 0.0);
                    const double env = (u - 1e-12) / release;
                    const double levelEnv = (u - 1e-12) / levelPole;

                    const auto seed = [env, levelEnv] (AirEngine& e)
                    {
                        for (auto& ch : e.channels)
                        {
                            ch.env.fill (env);
                            ch.levelEnv = levelEnv;
                        }
                    };
                    std::vector<float> silence (48, 0.0f);
                    for (bool mod : { false, true })
                        expectSameBits ("seeded at " + std::to_string (level) + " dB, drive " + std::to_string (drive), 48000.0,
                                        { mod, driveDb, 1.0, 0.0 }, silence, silence, { 48 }, {}, seed);
                }
    }
}

// The shortcut decisions against the formula, for u on and next to every
// boundary (the formula's and the shortcuts' own), to the ulp.
TEST (BlockPath, BandShortcutsDecideAsTheFormulaAtTheirBoundaries)
{
    AirEngine engine;
    for (int band = 0; band < AirEngine::numBands; ++band)
        for (double drive : { 0.0, 1.5, 3.0, 4.0, 8.0, 12.25, 20.0 })
        {
            const auto i = (size_t) band;
            const double cap = std::min (engine.maxBoostDb[i], drive);
            const double threshold = engine.curve[i].offsetDb + engine.targetDb[i];

            // A chunk's shortcut may come from a larger ceiling than this sample's.
            for (double largestCap : { cap, std::min (engine.maxBoostDb[i], drive + 0.5) })
            {
                const auto shortcut = engine.bandShortcut (band, largestCap);
                std::vector<double> bounds { shortcut.noBoostFrom, shortcut.capUpTo, shortcut.capFrom, shortcut.silentUpTo };
                for (double level : { threshold, threshold - cap / engine.curve[i].ratio, -72.0, -88.0 })
                    bounds.push_back (std::pow (10.0, level / 20.0));

                for (double bound : bounds)
                    for (double relative : { 0.0, 1e-9, -1e-9, 1e-6, -1e-6, 1e-3, -1e-3 })
                        for (int ulps = -40; ulps <= 40; ++ulps)
                        {
                            double u = bound * (1.0 + relative);
                            for (int k = 0; k < std::abs (ulps); ++k)
                                u = std::nextafter (u, ulps > 0 ? 1.0 : 0.0);

                            for (double b : { 1.0, -0.37, 3e-300 })
                            {
                                const double boost = engine.bandBoostDb (band, 20.0 * std::log10 (u), drive);
                                const double expected = boost == 0.0 ? b : b * std::pow (10.0, boost * 0.05);
                                const double got = engine.boostBand (band, b, u, drive, shortcut);
                                ASSERT_TRUE (sameBits (&got, &expected, sizeof (double)))
                                    << "band " << band << " drive " << drive << " u " << u << ": " << got << " vs " << expected;
                            }
                        }
            }
        }

    // Not a number takes the formula, whatever the shortcut.
    const auto shortcut = engine.bandShortcut (0, 4.0);
    EXPECT_TRUE (std::isnan (engine.boostBand (0, 1.0, notANumber, 8.0, shortcut)));
}
