#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The band-lift meters: one row per band (below 80 Hz, 80 Hz to 3 kHz, 3 to
// 9 kHz, above 9 kHz), each showing in dB how much the upward lift adds to
// that band now, on 20 segments of 1 dB (0 to 20 dB). Segments beyond a band's
// ceiling (4, 3, 20 and 20 dB) are drawn darker: the band never reaches them.
// A caption names each band and the lift is written out on the right.
//
// Painted in design units on a 192 x 52 area, scaled by the width.
class BandLiftMeters : public juce::Component
{
public:
    static constexpr int numBands = 4;
    static constexpr float designWidth = 192.0f;
    static constexpr float fullScaleDb = 20.0f;
    // How fast a falling lift is followed; a rising one is shown at once.
    static constexpr float releaseSeconds = 0.3f;

    // Takes the lifts the processor published, secondsSinceLast after the
    // previous update. Values that are not finite count as no lift.
    void update (const std::array<float, numBands>& liftDb, float secondsSinceLast);
    void paint (juce::Graphics&) override;

    // What is shown, in dB.
    std::array<float, numBands> shownDb {};
};
