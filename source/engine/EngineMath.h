#pragma once

#include <cmath>

// The engine's conversions, shared by the per-sample path and the block path
// so that both evaluate exactly the same expressions.
namespace engine_math
{
inline double limit (double v, double lo, double hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline double levelDb (double v) noexcept
{
    return 20.0 * std::log10 (v + 1e-12); // silence reads -240 dB, never -inf
}

inline double dbToGain (double db) noexcept
{
    return std::pow (10.0, db * 0.05);
}

// x scaled by a gain in dB. At 0 dB the math call is skipped: pow (10, 0) is
// exactly 1 and x * 1 is exactly x, so the result is the same to the bit.
inline double applyGainDb (double x, double db) noexcept
{
    return db == 0.0 ? x : x * dbToGain (db);
}

inline double rmsOf (double meanSquare) noexcept
{
    return std::sqrt (meanSquare + 1e-20) + 1e-9; // never zero
}
} // namespace engine_math
