#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's shared colours (ARGB). Every other colour is written where it
// is used.
inline const juce::Colour backgroundColour { 0xff0c0e10 };  // behind the faceplate
inline const juce::Colour panelTopColour { 0xffd8dade };    // faceplate gradient, top
inline const juce::Colour panelBottomColour { 0xff94999f }; // faceplate gradient, bottom
inline const juce::Colour inkColour { 0xff1a1c1f };         // title and captions
inline const juce::Colour pointerColour { 0xffdda13f };     // dial pointers
inline const juce::Colour keyTextOffColour { 0xffdfe2e5 };  // text of the keys, off
inline const juce::Colour keyTextOnColour { 0xfffff4ea };   // and on
