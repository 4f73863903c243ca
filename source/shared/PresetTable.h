#pragma once

#include <array>
#include <cstddef>

// Factory presets: processor data, saved in the state as a number and read by
// the editor, the renderer and KESTRILL Live, without the framework. Numbers
// run 1..8 in table order; 1 is "Custom", which writes nothing. Values are
// plain parameter units.
//
// KESTRILL Live's LV2 presets are written from these rows at build time
// (cmake/LiveTurtle.cmake reads this file): keep one preset per line, in the
// form { "Name", { drive, mix, output, mode } }.
struct PresetValues
{
    float drive;  // dB
    float mix;    // percent
    float output; // dB
    int mode;     // 0 "Rec", 1 "Mod"
};

struct FactoryPreset
{
    const char* name;
    PresetValues values;
};

inline constexpr std::array<FactoryPreset, 8> factoryPresets { {
    { "Custom", { 0.0f, 0.0f, 0.0f, 0 } }, // never applied
    { "Vocal Air", { 4.0f, 65.0f, 0.0f, 1 } },
    { "Pop Lead", { 2.0f, 55.0f, 0.0f, 1 } },
    { "Whisper", { 6.0f, 75.0f, 0.0f, 0 } },
    { "Narration", { 2.0f, 45.0f, 0.0f, 0 } },
    { "Acoustic", { -2.0f, 35.0f, 0.0f, 1 } },
    { "Mix Bus", { 1.0f, 25.0f, 0.0f, 0 } },
    { "Soft Touch", { -6.0f, 30.0f, 0.0f, 0 } },
} };

// The values alone, indexed by preset number minus one.
inline constexpr std::array<PresetValues, factoryPresets.size()> presetTable = [] {
    std::array<PresetValues, factoryPresets.size()> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = factoryPresets[i].values;
    return values;
}();
