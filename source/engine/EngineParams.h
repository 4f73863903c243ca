#pragma once

// The parameter values for one block, written by the processor before each
// block and read by the engine. Plain units: dB for drive and output, a 0..1
// fraction for mix.
//
// The processor passes finite values only. Should a block get a value that is
// not finite anyway, that block's output is undefined, but nothing of it stays:
// the engine sounds as designed again from the next block with finite values.
struct EngineParams
{
    bool bypass = false;
    bool modMode = false; // false: "Rec", true: "Mod"
    double driveDb = 0.0;
    double mix = 0.5;
    double outputDb = 0.0;
};
