#pragma once

// The parameter values for one block, written by the processor before each
// block and read by the engine. Plain units: dB for drive and output, a 0..1
// fraction for mix.
struct EngineParams
{
    bool bypass = false;
    bool modMode = false; // false: "Rec", true: "Mod"
    double driveDb = 0.0;
    double mix = 0.5;
    double outputDb = 0.0;
};
