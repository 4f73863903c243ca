/*
 * Draws the input meter as 28 segments over a recessed bar. level, from 0 to 1, is set by the
 * editor's timer before each repaint, and each segment's colour depends only on its position.
 */
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
constexpr int numSegments = 28;

juce::Colour litColour (int segment)
{
    // t = segment / 27, so segments 0 to 16 are green, 17 to 22 amber, and 23 to 27 red.
    const float t = (float) segment / (float) (numSegments - 1);
    if (t < 0.62f) return juce::Colour (0xff7fb069); // green
    if (t < 0.85f) return juce::Colour (0xffd9a13f); // amber
    return juce::Colour (0xffcf4b32);                // red
}
} // namespace

void HalcyraAudioProcessorEditor::Meter::paint (juce::Graphics& g)
{
    using namespace juce;
    const auto b = getLocalBounds().toFloat();

    g.setColour (Colour (0xff17191c));
    g.fillRoundedRectangle (b, 2.0f);
    g.setColour (Colours::white.withAlpha (0.1f));
    g.drawRoundedRectangle (b, 2.0f, 1.0f);

    // A level of 0.5 lights 14 segments; level is not clamped here.
    const int lit = (int) std::round (level * (float) numSegments);
    const float pitch = (b.getWidth() - 4.0f) / (float) numSegments;
    const float gap = jmax (0.12f * pitch, 1.0f);
    const float w = pitch - gap;

    for (int i = 0; i < numSegments; ++i)
    {
        g.setColour (i < lit ? litColour (i) : Colour (0xff2a2d31));
        g.fillRect (Rectangle<float> (2.0f + (float) i * pitch, 2.0f, w, b.getHeight() - 4.0f));
    }
}
