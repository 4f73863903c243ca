#pragma once

#include "engine/AirChannel.h"
#include "engine/EngineParams.h"

#include <array>
#include <limits>

// The "air" engine: four phase-aligned bands per channel, upward dynamics per
// band capped by the drive, saturation by mode, a leveller on the band sum in
// "Mod" mode, a 12 kHz shelf that follows the drive, then blend and output gain.
//
// All arithmetic is double precision and follows a fixed order of operations:
// the results are defined to the last bit, so do not reorder expressions.
// Nothing here allocates, locks or throws; process() is safe on the audio thread.
class AirEngine
{
public:
    static constexpr int numBands = 4;

    // Corner frequencies of the six crossover sections of a channel.
    static constexpr std::array<double, 6> sectionFrequencies { 80.0, 3000.0, 9000.0, 3000.0, 9000.0, 9000.0 };
    static constexpr double shelfFrequency = 12000.0;

    // At 24 kHz and below, the 12 kHz shelf (and, below 20 kHz, the 9 kHz
    // crossovers) would sit at or too close to Nyquist, where the filter
    // formulas stop giving stable stages. At those rates every corner is held
    // at 90 % of Nyquist. Above 24 kHz every corner is used as designed.
    static constexpr double lowRateLimit = 24000.0;
    static constexpr double maxCornerFractionOfRate = 0.45;
    static double usableCorner (double frequency, double sampleRate) noexcept;

    // Sets the engine up for a sample rate and resets it. A rate that is not a
    // finite positive number is ignored: the current rate is kept.
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // Processes one block in place. right may be null (mono); then only
    // channel state 0 runs.
    //
    // process() works through the block in short chunks, stage by stage, runs
    // the two channels' filters side by side and skips math calls whose
    // result is already known; it gives exactly the bits of
    // processReference(), which calls processSample() for every sample as
    // the algorithm reads. The reference is kept as the baseline for the
    // exactness tests and the benchmark.
    void process (float* left, float* right, int numSamples) noexcept;
    void processReference (float* left, float* right, int numSamples) noexcept;

    double processSample (AirChannel& channel, double x, double drive) noexcept;
    // Upward boost in dB of band i for an envelope level and an engine drive.
    double bandBoostDb (int band, double levelDb, double drive) const noexcept;
    double saturate (double y, double drive, AirChannel& channel, double scale) noexcept;
    double saturateBiased (double y, double drive, AirChannel& channel) noexcept;
    void updateShelf (double drive) noexcept;

    // Where a band's boost is known from its envelope without the level in dB.
    // u is the envelope plus 1e-12, the argument of the level's log10; see
    // bandShortcut() in AirEngineBlock.cpp for the margin that makes each
    // decision the one the formula makes.
    struct BandShortcut
    {
        double noBoostFrom;  // u at or above: the band is above its threshold, no boost
        double capUpTo;      // capFrom <= u <= capUpTo: the boost is the ceiling
        double capFrom;      // (above the low-level fade)
        double silentUpTo;   // u at or below: faded out completely, no boost
    };
    // For the band's thresholds and the largest ceiling min (maxBoostDb, drive)
    // of the samples it will be used for.
    BandShortcut bandShortcut (int band, double largestCap) const noexcept;
    // The band sample b after its upward gain, for u = env + 1e-12 and the
    // sample's drive; the same bits as b scaled by bandBoostDb (levelDb (u - 1e-12)).
    double boostBand (int band, double b, double u, double drive, const BandShortcut& shortcut) noexcept;

    std::array<AirChannel, 2> channels {};

    // Per-band constants, fixed for the life of the engine.
    const std::array<double, numBands> targetDb { -30.0, -34.0, -24.0, -30.0 };
    const std::array<double, numBands> maxBoostDb { 4.0, 3.0, 20.0, 20.0 };
    const std::array<BandCurve, numBands> curve { BandCurve { 4.0, 0.5 }, BandCurve { 0.0, 0.5 },
                                                  BandCurve { 0.0, 0.5 }, BandCurve { -2.0, 0.5 } };

    double sampleRate = 48000.0;
    EngineParams params;

    // In stereo, process() runs the crossovers four lanes wide where the
    // processor has AVX, else two lanes wide. The bits are the same either
    // way; tests switch this off to check the narrower path as well.
    bool wideFilters = supportsWideFilters();
    static bool supportsWideFilters() noexcept;

    double smoothedDrive = 8.0;     // engine drive in dB, 0..20
    double smoothedMix = 0.5;       // wet share, 0..1
    double smoothedOutputDb = 0.0;
    double lastShelfGainDb = -1.0;

    // One-pole coefficients. The detectors store the pole, the smoothers the
    // step (1 - pole). These are the values before the first prepare().
    double attackCoef = 0.9;   // band envelopes rising, 4 ms
    double releaseCoef = 0.99; // band envelopes falling, 30 ms
    double smoothCoef = 0.001; // drive, mix and output smoothing, 12 ms
    double msCoef = 0.99;      // saturator mean-square detectors, 60 ms
    double levelCoef = 0.99;   // leveller level follower, 12 ms
    double gainCoef = 0.01;    // leveller gain smoothing, 150 ms

private:
    // pow (10, db * 0.05) for the last argument asked for, so that a steady
    // gain costs no math call. The argument must match exactly.
    struct GainCache
    {
        double db = std::numeric_limits<double>::quiet_NaN();
        double gain = 1.0;

        // x * pow (10, gainDb * 0.05), or x itself at 0 dB.
        double scale (double x, double gainDb) noexcept;
        // pow (10, gainDb * 0.05) for a gain other than 0 dB.
        double gainOf (double gainDb) noexcept;
    };

    struct ChunkControls;
    template <typename Lanes> void processChunked (float* left, float* right, int numSamples) noexcept;
    void prepareShortcuts (const ChunkControls& controls, int n) noexcept;
    double boostByFormula (int band, double b, double u, double drive) noexcept;
    template <typename Lanes, bool modMode, typename Work>
    void runDynamics (Work& work, const ChunkControls& controls, int n) noexcept;

    std::array<GainCache, numBands> bandGain {};
    std::array<GainCache, 2> levellerGain {};
    GainCache outputGain;
    // The ceiling each band's shortcut was made for; not a number until the first.
    static constexpr double noCap = std::numeric_limits<double>::quiet_NaN();
    std::array<double, numBands> shortcutCap { noCap, noCap, noCap, noCap };
    std::array<BandShortcut, numBands> shortcuts {};

    double driveTarget() const noexcept;
    double mixTarget() const noexcept;
    void recoverNonFiniteSmoothers() noexcept;
    void recoverNonFiniteState (AirChannel& channel) noexcept;
    void finishBlock() noexcept;
};
