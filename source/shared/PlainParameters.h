#pragma once

#include "engine/EngineParams.h"
#include "shared/ParameterIds.h"

#include <array>
#include <cmath>

// The parameters in plain units (dB, percent, choice index), without the
// framework: their names, ranges and defaults, the values they settle on when
// set, and what the engine is handed for them. The processor builds its
// parameter layout from these and copies its parameters into the engine with
// engineParamsFor(); KESTRILL Live, which has no framework, settles its control
// values with the same arithmetic, so both give the engine the same numbers.
//
// cmake/LiveTurtle.cmake reads the names, ranges and choices below when it
// writes KESTRILL Live's port descriptions: keep each on one line in this form.
struct ContinuousRange
{
    const char* id;
    const char* name;
    float start;
    float end;
    float step;
    float defaultValue;
    const char* unit;

    // The value the framework's parameter holds after it is set to `value` in
    // plain units (as the renderer's flags and the editor set it): snapped to
    // the step counted from the start and clamped to the range, carried
    // through its 0..1 form and snapped again. Single precision in the
    // framework's order of operations, so the result is the parameter's to the
    // bit (tested against it). Not a number stays not a number here; the
    // parameter itself keeps its value instead (ParameterLayout.cpp).
    float settle (float value) const noexcept
    {
        return snap (start + (end - start) * clamp01 ((snap (value) - start) / (end - start)));
    }

    float snap (float v) const noexcept
    {
        v = start + step * std::floor ((v - start) / step + 0.5f);
        return (v <= start || end <= start) ? start : (v >= end ? end : v);
    }

    static float clamp01 (float v) noexcept { return v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v); }
};

namespace PlainParameters
{
// The step is the single-precision value nearest 0.1.
inline constexpr ContinuousRange drive { ParameterIds::drive, "Lift", -12.0f, 12.0f, 0.1f, 0.0f, "dB" };
inline constexpr ContinuousRange mix { ParameterIds::mix, "Blend", 0.0f, 100.0f, 0.1f, 50.0f, "%" };
inline constexpr ContinuousRange output { ParameterIds::output, "Output", -12.0f, 12.0f, 0.1f, 0.0f, "dB" };

inline constexpr const char* modeName = "Mode";
inline constexpr std::array<const char*, 2> modeChoices { "Rec", "Mod" };

// The choice index a value selects, as the framework's choice parameter picks
// it: clamped to the choices, then the nearest index, halves going to the even
// one (so exactly 0.5 selects "Rec").
inline int modeIndexFor (float value) noexcept
{
    const float last = (float) modeChoices.size() - 1.0f;
    return (int) std::nearbyint (value < 0.0f ? 0.0f : (last < value ? last : value));
}

// The engine's inputs for one block, from the parameters' plain values.
inline EngineParams engineParamsFor (bool bypass, int modeIndex, float driveDb, float mixPercent, float outputDb) noexcept
{
    return { bypass, modeIndex == 1, driveDb, (double) mixPercent * 0.01, outputDb };
}
} // namespace PlainParameters
