// The block path of the engine: the same arithmetic as processSample(), in
// the same order for every value, arranged for speed.
//
// - The block runs in chunks of up to 64 samples, stage by stage: the
//   smoothed controls, the crossovers, the band envelopes, the band gains,
//   the saturators' detectors, all tanh calls, the band sum, the leveller,
//   then the shelf and the output. Loops without calls keep their states in
//   registers and let the recursions of different stages overlap; loops of
//   calls have no call waiting on another.
// - In stereo the two channels run side by side in the two lanes of a Pair
//   (the crossovers in the four lanes of a Quad where the processor has
//   AVX); Lanes.h holds their forms, each giving every lane exactly the bits
//   of the scalar code. Math library calls stay scalar.
// - A band's log10 is skipped where its envelope alone decides the boost
//   (bandShortcut), and pow is skipped where its argument is the one of the
//   last call (GainCache). Every math call that is made is the same function
//   with the same argument as in processSample().
#include "engine/AirEngine.h"
#include "engine/EngineMath.h"
#include "engine/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace engine_math;

namespace
{
using lanes::Pair;

// One channel in a plain double.
struct MonoLanes
{
    using V = double;
    static constexpr int count = 1;

    static V gather (const double* values) noexcept { return values[0]; }
    static void scatter (V v, double* values) noexcept { values[0] = v; }
    static V broadcast (double x) noexcept { return x; }
    static V abs (V x) noexcept { return std::abs (x); }
    static V sqrt (V x) noexcept { return std::sqrt (x); }
    // a > b ? ifGreater : otherwise
    static V pick (V a, V b, V ifGreater, V otherwise) noexcept { return a > b ? ifGreater : otherwise; }
    static V input (const float* left, const float*, int j) noexcept { return (double) left[j]; }
    static void output (V v, float* left, float*, int j) noexcept { left[j] = (float) v; }
};

// Both channels side by side, the left one in lane 0.
struct StereoLanes
{
    using V = Pair;
    static constexpr int count = 2;

    static V gather (const double* values) noexcept { return lanes::load (values); }
    static void scatter (V v, double* values) noexcept { lanes::store (v, values); }
    static V broadcast (double x) noexcept { return lanes::splat (x); }
    static V abs (V x) noexcept { return lanes::abs (x); }
    static V sqrt (V x) noexcept { return lanes::sqrt (x); }
    static V pick (V a, V b, V ifGreater, V otherwise) noexcept
    {
        return lanes::select (lanes::greater (a, b), ifGreater, otherwise);
    }
    static V input (const float* left, const float* right, int j) noexcept { return lanes::fromFloats (left[j], right[j]); }
    static void output (V v, float* left, float* right, int j) noexcept { lanes::toFloats (v, left[j], right[j]); }
};

// A Biquad with its fields in lanes; process() is Biquad::process to the letter.
template <typename V>
struct Stage
{
    V b0, b1, b2, a1, a2, s1, s2;

    V process (V x) noexcept
    {
        const V y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

template <typename V>
using Section = LinkwitzRileyStages<Stage<V>>;

constexpr Biquad CrossoverSection::*sectionStages[] = { &CrossoverSection::lp1, &CrossoverSection::lp2,
                                                        &CrossoverSection::hp1, &CrossoverSection::hp2 };

template <typename Lanes>
void loadStage (Stage<typename Lanes::V>& stage, Biquad* const* source) noexcept
{
    const auto gather = [source] (double Biquad::*field) noexcept
    {
        double values[Lanes::count];
        for (int c = 0; c < Lanes::count; ++c)
            values[c] = source[c]->*field;
        return Lanes::gather (values);
    };
    stage = { gather (&Biquad::b0), gather (&Biquad::b1), gather (&Biquad::b2), gather (&Biquad::a1),
              gather (&Biquad::a2), gather (&Biquad::s1), gather (&Biquad::s2) };
}

template <typename Lanes>
void storeState (const Stage<typename Lanes::V>& stage, Biquad* const* target) noexcept
{
    double values[Lanes::count];
    Lanes::scatter (stage.s1, values);
    for (int c = 0; c < Lanes::count; ++c)
        target[c]->s1 = values[c];
    Lanes::scatter (stage.s2, values);
    for (int c = 0; c < Lanes::count; ++c)
        target[c]->s2 = values[c];
}

// The filters of one block: the six crossover sections and the shelf, for
// every channel that runs.
template <typename Lanes>
struct FilterBank
{
    using V = typename Lanes::V;

    Section<V> sections[6];
    Stage<V> shelf;

    void load (std::array<AirChannel, 2>& channels, bool withSections) noexcept
    {
        for (size_t s = 0; withSections && s < 6; ++s)
            for (size_t k = 0; k < 4; ++k)
            {
                Biquad* source[2] = { &(channels[0].sections[s].*sectionStages[k]),
                                      &(channels[1].sections[s].*sectionStages[k]) };
                loadStage<Lanes> (stageOf (sections[s], k), source);
            }
        Biquad* shelves[2] = { &channels[0].shelf, &channels[1].shelf };
        loadStage<Lanes> (shelf, shelves);
    }

    void store (std::array<AirChannel, 2>& channels, bool withSections) const noexcept
    {
        for (size_t s = 0; withSections && s < 6; ++s)
            for (size_t k = 0; k < 4; ++k)
            {
                Biquad* target[2] = { &(channels[0].sections[s].*sectionStages[k]),
                                      &(channels[1].sections[s].*sectionStages[k]) };
                storeState<Lanes> (stageOf (const_cast<Section<V>&> (sections[s]), k), target);
            }
        Biquad* shelves[2] = { &channels[0].shelf, &channels[1].shelf };
        storeState<Lanes> (shelf, shelves);
    }

    static Stage<V>& stageOf (Section<V>& section, size_t k) noexcept
    {
        Stage<V>* stages[] = { &section.lp1, &section.lp2, &section.hp1, &section.hp2 };
        return *stages[k];
    }
};

// The band dynamics' states of one block, in lanes.
template <typename Lanes>
struct DynamicsState
{
    using V = typename Lanes::V;

    V env[AirEngine::numBands];
    V levelEnv, levellerGainDb, presenceMs, sharedMs;

    template <typename Field>
    static V gather (std::array<AirChannel, 2>& channels, Field field) noexcept
    {
        double values[Lanes::count];
        for (int c = 0; c < Lanes::count; ++c)
            values[c] = field (channels[(size_t) c]);
        return Lanes::gather (values);
    }

    template <typename Field>
    static void scatter (V v, std::array<AirChannel, 2>& channels, Field field) noexcept
    {
        double values[Lanes::count];
        Lanes::scatter (v, values);
        for (int c = 0; c < Lanes::count; ++c)
            field (channels[(size_t) c]) = values[c];
    }

    void load (std::array<AirChannel, 2>& channels) noexcept
    {
        for (size_t i = 0; i < (size_t) AirEngine::numBands; ++i)
            env[i] = gather (channels, [i] (AirChannel& ch) -> double& { return ch.env[i]; });
        levelEnv = gather (channels, [] (AirChannel& ch) -> double& { return ch.levelEnv; });
        levellerGainDb = gather (channels, [] (AirChannel& ch) -> double& { return ch.levellerGainDb; });
        presenceMs = gather (channels, [] (AirChannel& ch) -> double& { return ch.presenceMs; });
        sharedMs = gather (channels, [] (AirChannel& ch) -> double& { return ch.sharedMs; });
    }

    void store (std::array<AirChannel, 2>& channels) const noexcept
    {
        for (size_t i = 0; i < (size_t) AirEngine::numBands; ++i)
            scatter (env[i], channels, [i] (AirChannel& ch) -> double& { return ch.env[i]; });
        scatter (levelEnv, channels, [] (AirChannel& ch) -> double& { return ch.levelEnv; });
        scatter (levellerGainDb, channels, [] (AirChannel& ch) -> double& { return ch.levellerGainDb; });
        scatter (presenceMs, channels, [] (AirChannel& ch) -> double& { return ch.presenceMs; });
        scatter (sharedMs, channels, [] (AirChannel& ch) -> double& { return ch.sharedMs; });
    }
};

// Samples per chunk: small enough that a chunk's buffers stay in the L1 cache.
constexpr int chunkSize = 64;

// Per-chunk buffers, one value per sample (and lane).
template <typename Lanes>
struct Workspace
{
    using V = typename Lanes::V;
    static constexpr int size = chunkSize;

    DynamicsState<Lanes> state;
    V bands[AirEngine::numBands][size];
    V level[AirEngine::numBands][size];
    V curvature[AirEngine::numBands][size];
    V dry[size];
    V sums[size];
};

#if KESTRILL_HAS_QUAD
// The crossovers of both channels four lanes wide: the two stages of a
// section's low path and of its high path, for the left and the right
// channel ([low L, high L, low R, high R]). A split then takes two AVX stage
// steps instead of four SSE2 ones. Stored as plain doubles, so that code
// without AVX can fill and empty it.
struct WideCrossovers
{
    static constexpr int fields = 7; // b0, b1, b2, a1, a2, s1, s2
    alignas (32) double values[6][2][fields][4];

    static Biquad* lane (std::array<AirChannel, 2>& channels, size_t section, size_t step, size_t lane) noexcept
    {
        auto& s = channels[lane / 2].sections[section];
        const bool high = lane % 2 == 1;
        return step == 0 ? (high ? &s.hp1 : &s.lp1) : (high ? &s.hp2 : &s.lp2);
    }

    void load (std::array<AirChannel, 2>& channels) noexcept
    {
        for (size_t s = 0; s < 6; ++s)
            for (size_t t = 0; t < 2; ++t)
                for (size_t k = 0; k < 4; ++k)
                {
                    const Biquad& q = *lane (channels, s, t, k);
                    const double fieldValues[fields] = { q.b0, q.b1, q.b2, q.a1, q.a2, q.s1, q.s2 };
                    for (int f = 0; f < fields; ++f)
                        values[s][t][f][k] = fieldValues[f];
                }
    }

    void store (std::array<AirChannel, 2>& channels) const noexcept
    {
        for (size_t s = 0; s < 6; ++s)
            for (size_t t = 0; t < 2; ++t)
                for (size_t k = 0; k < 4; ++k)
                {
                    Biquad& q = *lane (channels, s, t, k);
                    q.s1 = values[s][t][5][k];
                    q.s2 = values[s][t][6][k];
                }
    }
};

using lanes::Quad;

// A Biquad on four lanes.
struct WideStage
{
    Quad b0, b1, b2, a1, a2, s1, s2;
};

// Biquad::process on four lanes; each lane gets the scalar operations in order.
KESTRILL_QUAD_CODE inline Quad processWide (WideStage& st, Quad x) noexcept
{
    const Quad y = st.b0 * x + st.s1;
    st.s1 = st.b1 * x - st.a1 * y + st.s2;
    st.s2 = st.b2 * x - st.a2 * y;
    return y;
}

// A section's two steps: [low L, high L, low R, high R].
KESTRILL_QUAD_CODE inline Quad sectionWide (WideStage (&steps)[2], Quad x) noexcept
{
    return processWide (steps[1], processWide (steps[0], x));
}

// The band split of a chunk for both channels, as in processSample(), with
// the bands and the dry sum written as [L, R] pairs. Each channel's input
// goes to its low and its high lane; a section's low or high part feeds the
// next section in both lanes of its channel; low + high is the allpass.
KESTRILL_QUAD_CODE void splitWide (WideCrossovers& bank, const float* left, const float* right, int n,
                                   Pair (*bands)[chunkSize], Pair* dry) noexcept
{
    using lanes::evensTwice, lanes::oddsTwice, lanes::neighbourSums;
    WideStage st[6][2];
    for (int s = 0; s < 6; ++s)
        for (int t = 0; t < 2; ++t)
        {
            double (&v)[WideCrossovers::fields][4] = bank.values[s][t];
            st[s][t] = { lanes::loadAligned (v[0]), lanes::loadAligned (v[1]), lanes::loadAligned (v[2]),
                         lanes::loadAligned (v[3]), lanes::loadAligned (v[4]), lanes::loadAligned (v[5]),
                         lanes::loadAligned (v[6]) };
        }

    for (int j = 0; j < n; ++j)
    {
        const Quad x = lanes::eachTwice ((double) left[j], (double) right[j]);
        const Quad split0 = sectionWide (st[0], x);
        const Quad split1 = sectionWide (st[1], oddsTwice (split0));
        const Quad split2 = sectionWide (st[2], oddsTwice (split1));
        const Quad band0 = neighbourSums (sectionWide (st[4], neighbourSums (sectionWide (st[3], evensTwice (split0)))));
        const Quad band1 = neighbourSums (sectionWide (st[5], evensTwice (split1)));

        const Pair b0 = lanes::evens (band0), b1 = lanes::evens (band1);
        const Pair b2 = lanes::evens (split2), b3 = lanes::odds (split2);
        bands[0][j] = b0;
        bands[1][j] = b1;
        bands[2][j] = b2;
        bands[3][j] = b3;
        dry[j] = b0 + b1 + b2 + b3;
    }

    for (int s = 0; s < 6; ++s)
        for (int t = 0; t < 2; ++t)
        {
            lanes::storeAligned (st[s][t].s1, bank.values[s][t][5]);
            lanes::storeAligned (st[s][t].s2, bank.values[s][t][6]);
        }
}
#endif

// tanh (0.3) and the biased saturator's normalisation, evaluated once with the
// same calls and operations as in saturateBiased().
const double biasTanh = std::tanh (0.3);
const double biasNormalisation = 1.0 / (1.0 - biasTanh * biasTanh);

// The relative margin of the level shortcuts; see bandShortcut().
constexpr double shortcutMargin = 1e-6;

// A leveller input at or below this (-22 dBFS less the margin) is certainly
// under -22 dB, so the leveller's target is 0 dB.
const double quietLeveller = std::pow (10.0, -22.0 / 20.0) * (1.0 - shortcutMargin);
} // namespace

// The smoothed controls of one chunk and the values derived from them that
// the two channels share.
struct AirEngine::ChunkControls
{
    static constexpr int size = chunkSize;

    double drive[size];
    double mix[size];
    double dryShare[size];      // 1 - mix
    bool dryOnly[size];
    bool scaleOutput[size];     // the output gain is not 0 dB
    bool saturating[size];      // drive above 0: the tanh saturators run
    double outputGain[size];
    double saturationCurve[size];   // 0.08 + 0.008 d, the tanh saturators' k before the RMS
    double saturationAmount[size];  // a of the tanh saturator at the mode's scale
    double saturationKeep[size];    // 1 - a
    double biasCurve[size];         // 0.22 + 0.015 d
    double biasAmount[size];
    double biasKeep[size];
};

double AirEngine::GainCache::scale (double x, double gainDb) noexcept
{
    return gainDb == 0.0 ? x : x * gainOf (gainDb);
}

double AirEngine::GainCache::gainOf (double gainDb) noexcept
{
    // pow is a pure function: the same argument gives the same bits. Only
    // +0 and -0 compare equal while being different arguments, and 0 dB never
    // gets here.
    if (gainDb != db)
    {
        db = gainDb;
        gain = dbToGain (gainDb);
    }
    return gain;
}

// The margin of the shortcuts. Each bound sits a relative 1e-6 inside the
// boundary it stands for, that is 8.7e-6 dB of level inside. What the formula
// compares is level = 20 * log10 (u) and sums of it with small constants:
// log10 is within 2 ulp of the exact value (glibc), and the product by 20 and
// each later addition round by at most half an ulp of a number below 256 in
// magnitude (3e-14), so the computed level differs from the exact 20 log10 (u)
// by less than 1e-13 dB; the bounds themselves come from pow, within 1 ulp.
// The margin is more than 10^7 times larger than all these errors together, so
// for every u a shortcut accepts, the computed comparison in bandBoostDb()
// falls the same way as the exact one, by a wide distance:
// - u >= noBoostFrom: level > threshold + 8.6e-6, so raw < 0 and the boost is 0.
// - capFrom <= u <= capUpTo: level <= threshold - largestCap / ratio - 8.6e-6
//   and level >= -72 + 8.6e-6, so raw exceeds the ceiling by at least
//   8.6e-6 * ratio (4.3e-6 dB with the band tables' ratio of 0.5), the boost
//   is the ceiling and the low-level fade does not apply.
// - u <= silentUpTo: level < -88 - 8.6e-6, so the fade factor is limited to
//   0 and the boost is 0.
// Between the bounds the formula runs as written. A NaN u fails every test
// and also runs the formula.
AirEngine::BandShortcut AirEngine::bandShortcut (int band, double largestCap) const noexcept
{
    constexpr double margin = shortcutMargin;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto i = (size_t) band;
    const double threshold = curve[i].offsetDb + targetDb[i];
    const double ratio = curve[i].ratio;

    // Only a positive, ordinary ratio has the shape argued above.
    if (! (ratio >= 0.01 && ratio <= 100.0) || ! std::isfinite (threshold) || ! std::isfinite (largestCap))
        return { inf, -inf, inf, -inf };

    BandShortcut s;
    s.noBoostFrom = std::pow (10.0, threshold / 20.0) * (1.0 + margin);
    s.capUpTo = std::pow (10.0, (threshold - largestCap / ratio) / 20.0) * (1.0 - margin);
    s.capFrom = std::pow (10.0, -72.0 / 20.0) * (1.0 + margin);
    s.silentUpTo = std::pow (10.0, -88.0 / 20.0) * (1.0 - margin);
    return s;
}

double AirEngine::boostBand (int band, double b, double u, double drive, const BandShortcut& shortcut) noexcept
{
    const auto i = (size_t) band;

    if (u >= shortcut.noBoostFrom)
        return b;
    if (u <= shortcut.capUpTo && u >= shortcut.capFrom)
        return bandGain[i].scale (b, std::min (maxBoostDb[i], drive));
    if (u <= shortcut.silentUpTo)
        return b;

    return boostByFormula (band, b, u, drive);
}

double AirEngine::boostByFormula (int band, double b, double u, double drive) noexcept
{
    return bandGain[(size_t) band].scale (b, bandBoostDb (band, 20.0 * std::log10 (u), drive));
}

void AirEngine::prepareShortcuts (const ChunkControls& controls, int n) noexcept
{
    // The largest ceiling min (maxBoostDb, drive) of the chunk, as
    // bandBoostDb() forms it, is the band's ceiling at the chunk's largest
    // drive; a drive that is not a number gives the band's maximum.
    double largestDrive = controls.drive[0];
    bool anyNaN = false;
    for (int j = 0; j < n; ++j)
    {
        largestDrive = std::max (largestDrive, controls.drive[j]);
        anyNaN = anyNaN || std::isnan (controls.drive[j]);
    }

    for (size_t i = 0; i < (size_t) numBands; ++i)
    {
        const double largestCap = anyNaN ? maxBoostDb[i] : std::min (maxBoostDb[i], largestDrive);

        if (! (largestCap == shortcutCap[i]))
        {
            shortcutCap[i] = largestCap;
            shortcuts[i] = bandShortcut ((int) i, largestCap);
        }
    }
}

template <typename Lanes, bool modMode, typename Work>
void AirEngine::runDynamics (Work& work, const ChunkControls& controls, int n) noexcept
{
    using V = typename Lanes::V;
    constexpr int laneCount = Lanes::count;
    const auto scalar = [] (V* values, int j, int c) noexcept -> double& { return reinterpret_cast<double*> (values + j)[c]; };
    const auto broadcast = [] (double x) noexcept { return Lanes::broadcast (x); };
    const auto limitLanes = [] (V v, V lo, V hi) noexcept
    {
        // limit(): v < lo ? lo : (v > hi ? hi : v)
        return Lanes::pick (lo, v, lo, Lanes::pick (v, hi, hi, v));
    };

    auto& state = work.state;
    auto& y = work.bands; // the band samples, replaced by their boosted values
    auto& u = work.level; // envelope + 1e-12, later the tanh arguments and results
    auto& k = work.curvature;

    // Envelopes, the four bands' recursions interleaved.
    {
        const V attack = broadcast (attackCoef), release = broadcast (releaseCoef);
        const V attackStep = broadcast (1.0 - attackCoef), releaseStep = broadcast (1.0 - releaseCoef);
        const V floor = broadcast (1e-12);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < numBands; ++i)
            {
                V& e = state.env[i];
                const V magnitude = Lanes::abs (y[i][j]);
                e = Lanes::pick (magnitude, e, attackStep, releaseStep) * magnitude
                  + Lanes::pick (magnitude, e, attack, release) * e;
                u[i][j] = e + floor;
            }
    }

    // Upward gain: mostly decided by comparisons, log10 and pow where needed.
    if constexpr (laneCount == 2)
    {
        // Both channels at once where the shortcuts decide for both: the same
        // tests as in boostBand(), whose regions do not overlap.
        for (int i = 0; i < numBands; ++i)
        {
            const BandShortcut shortcut = shortcuts[(size_t) i];
            const Pair noBoostFrom = lanes::splat (shortcut.noBoostFrom), silentUpTo = lanes::splat (shortcut.silentUpTo);
            const Pair capUpTo = lanes::splat (shortcut.capUpTo), capFrom = lanes::splat (shortcut.capFrom);
            for (int j = 0; j < n; ++j)
            {
                const Pair level = u[i][j];
                const auto none = lanes::greaterOrEqual (level, noBoostFrom) | lanes::lessOrEqual (level, silentUpTo);
                if (lanes::allOf (none))
                    continue;

                const auto atCeiling = lanes::lessOrEqual (level, capUpTo) & lanes::greaterOrEqual (level, capFrom);
                if (lanes::allOf (none | atCeiling))
                {
                    // A 0 dB ceiling leaves the band as it is, as in applyGainDb().
                    const double cap = std::min (maxBoostDb[(size_t) i], controls.drive[j]);
                    if (cap == 0.0)
                        continue;
                    const Pair boosted = y[i][j] * lanes::splat (bandGain[(size_t) i].gainOf (cap));
                    y[i][j] = lanes::select (atCeiling, boosted, y[i][j]);
                    continue;
                }

                for (int c = 0; c < laneCount; ++c)
                {
                    double& b = scalar (y[i], j, c);
                    b = boostBand (i, b, scalar (u[i], j, c), controls.drive[j], shortcut);
                }
            }
        }
    }
    else
    {
        for (int i = 0; i < numBands; ++i)
        {
            const BandShortcut shortcut = shortcuts[(size_t) i];
            for (int j = 0; j < n; ++j)
            {
                double& b = scalar (y[i], j, 0);
                b = boostBand (i, b, scalar (u[i], j, 0), controls.drive[j], shortcut);
            }
        }
    }

    // Saturator detectors and curvatures. Every tanh argument is known before
    // the first tanh is called, so the calls below do not wait on each other.
    // A channel's shared mean square is updated by its saturated bands in band
    // order, as in processSample().
    constexpr bool saturated[numBands] = { modMode, modMode, false, true };
    {
        const V msPole = broadcast (msCoef), msStep = broadcast (1.0 - msCoef);
        const V msFloor = broadcast (1e-20), rmsFloor = broadcast (1e-9);
        const V one = broadcast (1.0), tanhMost = broadcast (60.0), biasMost = broadcast (80.0);
        const V bias = broadcast (0.3);
        for (int j = 0; j < n; ++j)
        {
            if (controls.saturating[j])
                for (int i = 0; i < numBands; ++i)
                    if (saturated[i])
                    {
                        const V in = y[i][j];
                        state.sharedMs = msStep * in * in + msPole * state.sharedMs;
                        const V rms = Lanes::sqrt (state.sharedMs + msFloor) + rmsFloor;
                        k[i][j] = limitLanes (broadcast (controls.saturationCurve[j]) / rms, one, tanhMost);
                        u[i][j] = k[i][j] * in;
                    }

            if (modMode)
            {
                const V in = y[2][j];
                state.presenceMs = msStep * in * in + msPole * state.presenceMs;
                const V rms = Lanes::sqrt (state.presenceMs + msFloor) + rmsFloor;
                k[2][j] = limitLanes (broadcast (controls.biasCurve[j]) / rms, one, biasMost);
                u[2][j] = k[2][j] * in + bias;
            }
        }
    }

    for (int i = 0; i < numBands; ++i)
        if (saturated[i] || (modMode && i == 2))
            for (int j = 0; j < n; ++j)
                if (controls.saturating[j] || i == 2)
                    for (int c = 0; c < laneCount; ++c)
                        scalar (u[i], j, c) = std::tanh (scalar (u[i], j, c));

    // Saturated bands and their sum.
    {
        const V biasShift = broadcast (biasTanh), biasScale = broadcast (biasNormalisation);
        for (int j = 0; j < n; ++j)
        {
            V sum = broadcast (0.0);
            for (int i = 0; i < numBands; ++i)
            {
                V out = y[i][j];
                if (modMode && i == 2)
                    out = (u[i][j] - biasShift) / k[i][j] * biasScale * broadcast (controls.biasAmount[j])
                        + broadcast (controls.biasKeep[j]) * out;
                else if (saturated[i] && controls.saturating[j])
                    out = u[i][j] / k[i][j] * broadcast (controls.saturationAmount[j])
                        + broadcast (controls.saturationKeep[j]) * out;
                sum = sum + out;
            }
            work.sums[j] = sum;
        }
    }

    if (modMode)
    {
        // Leveller: its follower, then the target where the level needs log10,
        // then the gain smoother, then the gain.
        const V levelPole = broadcast (levelCoef), levelStep = broadcast (1.0 - levelCoef);
        const V floor = broadcast (1e-12), gainStep = broadcast (gainCoef);
        auto& target = work.level[0];
        for (int j = 0; j < n; ++j)
        {
            state.levelEnv = Lanes::abs (work.sums[j]) * levelStep + levelPole * state.levelEnv;
            target[j] = state.levelEnv + floor;
        }

        for (int j = 0; j < n; ++j)
            for (int c = 0; c < laneCount; ++c)
            {
                // At or below quietLeveller the level is at least 8.6e-6 dB
                // under -22 dB, far more than log10's and the sum's rounding,
                // so "over" is certainly negative and the target 0 dB (see
                // bandShortcut()).
                double& t = scalar (target, j, c);
                if (t <= quietLeveller)
                {
                    t = 0.0;
                }
                else
                {
                    const double over = 20.0 * std::log10 (t) + 22.0;
                    t = over > 0.0 ? -0.5 * over : 0.0;
                }
            }

        auto& gainDb = work.level[1];
        for (int j = 0; j < n; ++j)
        {
            state.levellerGainDb = state.levellerGainDb + (target[j] - state.levellerGainDb) * gainStep;
            gainDb[j] = state.levellerGainDb;
        }

        for (int c = 0; c < laneCount; ++c)
            for (int j = 0; j < n; ++j)
            {
                double& sum = scalar (work.sums, j, c);
                sum = levellerGain[(size_t) c].scale (sum, scalar (gainDb, j, c));
            }
    }
}

template <typename Lanes>
void AirEngine::processChunked (float* left, float* right, int numSamples) noexcept
{
    using V = typename Lanes::V;
    constexpr int size = ChunkControls::size;

#if KESTRILL_HAS_QUAD
    const bool wide = Lanes::count == 2 && wideFilters;
    WideCrossovers wideBank;
    if (wide)
        wideBank.load (channels);
#else
    constexpr bool wide = false;
#endif
    FilterBank<Lanes> bank;
    bank.load (channels, ! wide);

    Workspace<Lanes> work;
    work.state.load (channels);

    ChunkControls controls;

    const double drive = driveTarget();
    const double mix = mixTarget();
    const double saturationScale = params.modMode ? 1.0 : 0.55;

    for (int start = 0; start < numSamples; start += size)
    {
        const int n = std::min (size, numSamples - start);
        float* const l = left + start;
        float* const r = right != nullptr ? right + start : nullptr;

        // The smoothers, sample by sample as in processReference().
        for (int j = 0; j < n; ++j)
        {
            smoothedDrive += (drive - smoothedDrive) * smoothCoef;
            smoothedMix += (mix - smoothedMix) * smoothCoef;
            smoothedOutputDb += (params.outputDb - smoothedOutputDb) * smoothCoef;

            const double d = smoothedDrive;
            controls.drive[j] = d;
            controls.mix[j] = smoothedMix;
            controls.dryShare[j] = 1.0 - smoothedMix;
            controls.dryOnly[j] = params.bypass || smoothedMix < 1e-6;
            controls.scaleOutput[j] = smoothedOutputDb != 0.0;
            controls.outputGain[j] = outputGain.scale (1.0, smoothedOutputDb);
            controls.saturating[j] = ! (d <= 0.0);
            controls.saturationCurve[j] = 0.08 + 0.008 * d;
            controls.saturationAmount[j] = limit (0.012 * d * saturationScale, 0.0, 0.3);
            controls.saturationKeep[j] = 1.0 - controls.saturationAmount[j];
            controls.biasCurve[j] = 0.22 + 0.015 * d;
            controls.biasAmount[j] = limit (0.28 + 0.016 * d, 0.24, 0.52);
            controls.biasKeep[j] = 1.0 - controls.biasAmount[j];
        }

        prepareShortcuts (controls, n);

        // Band split, as in processSample().
#if KESTRILL_HAS_QUAD
        if constexpr (Lanes::count == 2)
            if (wide)
                splitWide (wideBank, l, r, n, work.bands, work.dry);
#endif
        for (int j = 0; ! wide && j < n; ++j)
        {
            auto& s = bank.sections;
            const V x = Lanes::input (l, r, j);
            V low0, high0, low1, high1, low2, high2;
            s[0].split (x, low0, high0);
            s[1].split (high0, low1, high1);
            s[2].split (high1, low2, high2);

            const V band0 = s[4].allpass (s[3].allpass (low0));
            const V band1 = s[5].allpass (low1);
            work.bands[0][j] = band0;
            work.bands[1][j] = band1;
            work.bands[2][j] = low2;
            work.bands[3][j] = high2;
            work.dry[j] = band0 + band1 + low2 + high2;
        }

        if (params.modMode)
            runDynamics<Lanes, true> (work, controls, n);
        else
            runDynamics<Lanes, false> (work, controls, n);

        // Shelf, blend and output gain.
        for (int j = 0; j < n; ++j)
        {
            const V wet = bank.shelf.process (work.sums[j]);
            V y = Lanes::broadcast (controls.dryShare[j]) * work.dry[j] + Lanes::broadcast (controls.mix[j]) * wet;
            if (controls.scaleOutput[j])
                y = y * Lanes::broadcast (controls.outputGain[j]);
            if (! controls.dryOnly[j])
                Lanes::output (y, l, r, j);
        }
    }

    work.state.store (channels);
    bank.store (channels, ! wide);
#if KESTRILL_HAS_QUAD
    if (wide)
        wideBank.store (channels);
#endif
}

bool AirEngine::supportsWideFilters() noexcept
{
    return lanes::quadSupported();
}

void AirEngine::process (float* left, float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;

    // The per-sample path reads each channel's input after writing the other
    // channel's output of the same sample; for overlapping buffers that order
    // matters, so they take that path.
    if (right != nullptr)
    {
        const auto l = (std::uintptr_t) left, r = (std::uintptr_t) right;
        const auto bytes = (std::uintptr_t) numSamples * sizeof (float);
        if (l < r + bytes && r < l + bytes)
        {
            processReference (left, right, numSamples);
            return;
        }
    }

    recoverNonFiniteSmoothers();
    updateShelf (smoothedDrive);

    if (right != nullptr)
        processChunked<StereoLanes> (left, right, numSamples);
    else
        processChunked<MonoLanes> (left, nullptr, numSamples);

    finishBlock();
}
