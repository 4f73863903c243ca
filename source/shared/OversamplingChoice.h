#pragma once

// Which oversampling factor runs: the one rule that the processor, its
// editor, KESTRILL Live and the renderer all ask. Plain C++ without the
// framework, beside the oversampler.
//
// A user chooses a factor for playback (1 = Off, 2, 4 or 8) and one for
// offline renders (0 = the same as playback). An offline render asks for the
// offline choice when there is one. What runs is the factor asked for, or the
// largest that keeps the engine within its range at the host's rate.
struct OversamplingChoice
{
    int playback = 1;
    int offline = 0;

    // A factor the oversampler runs: 1, 2, 4 or 8.
    static bool isFactor (int factor) noexcept;
    // A choice for offline renders: 0 (the same as playback), 2, 4 or 8.
    static bool isOfflineChoice (int choice) noexcept;
    // The choice a saved or sent value stands for: the value when it is one,
    // otherwise the default (1, Off, for playback; 0, the same, offline).
    static OversamplingChoice from (int playbackValue, int offlineValue) noexcept;
    // The factor a control value asks for: the nearest of 1, 2, 4 and 8 (a
    // generic LV2 host may send any number in the port's range).
    static int nearestFactor (float value) noexcept;

    // The largest factor that keeps the engine within its range at a host
    // rate; 1 for a rate that is not a positive number.
    static int largestFactorFor (double hostRate) noexcept;
    // The factor that runs when factor is asked for at a host rate: the same,
    // or the largest within range; 1 for anything that is not a factor.
    static int usableFactor (int factor, double hostRate) noexcept;

    // The factor asked for when the host plays (offlineRender false) or
    // renders offline.
    int asked (bool offlineRender) const noexcept;
    // The factor that runs at a host rate in that mode.
    int runs (double hostRate, bool offlineRender) const noexcept;
};
