/*
 * Draws the editor's dials, toggle keys and combo boxes and picks their fonts, as a look-and-feel
 * nested in the editor. Each drawing method scales with its component by deriving a unit from the
 * width or height against a design size (130 for dials, 34 for keys, 26 for combo boxes) and
 * multiplying every length by it. The constructor sets the framework colours the drawing methods
 * do not paint themselves, such as text and popup-menu colours.
 */
#include "editor/Palette.h"
#include "editor/PluginEditor.h"

#include <cmath>

using Editor = HalcyraAudioProcessorEditor;

namespace
{
// A point at angle a (radians clockwise from 12 o'clock) on a circle.
juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    // Sine for x and minus cosine for y because screen y grows downward: angle π/2 gives (cx +
    // radius, cy), the 3 o'clock point.
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

juce::Font plainFont (float height, float lo, float hi)
{
    // The height is clamped before the font is made: a 12-pixel label asks 0.62 × 12 = 7.44 and
    // gets 9.
    return juce::Font (juce::jlimit (lo, hi, height), juce::Font::plain);
}
} // namespace

Editor::AirLookAndFeel::AirLookAndFeel()
    : signatureTypeface (makeSignatureTypeface()), signatureFont (makeSignatureFont (signatureTypeface))
{
    using namespace juce;
    setColour (Slider::rotarySliderFillColourId, accent);
    // Text boxes have no fill or outline, so the value text sits straight on the panel.
    setColour (Slider::textBoxTextColourId, Colour (0xffe9eaec));
    setColour (Slider::textBoxBackgroundColourId, Colours::transparentBlack);
    setColour (Slider::textBoxOutlineColourId, Colours::transparentBlack);
    setColour (ComboBox::backgroundColourId, Colour (0xff24272b));
    setColour (ComboBox::textColourId, Colour (0xffe9eaec));
    setColour (ComboBox::outlineColourId, Colours::transparentBlack);
    setColour (PopupMenu::backgroundColourId, Colour (0xff1c1f22));
    setColour (PopupMenu::textColourId, Colour (0xffe9eaec));
    setColour (PopupMenu::highlightedBackgroundColourId, accent);
}

// A dark cap with an amber pointer inside a ring of ticks and a value arc. All
// lengths are in units of s = width / 130, the dial's design width.
void Editor::AirLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                               float sliderPosProportional, float rotaryStartAngle,
                                               float rotaryEndAngle, juce::Slider&)
{
    using namespace juce;
    // A 130-pixel dial gives s = 1; a 65-pixel one gives s = 0.5, so the 3-unit track is 1.5
    // pixels wide.
    const float s = (float) width / 130.0f;
    const auto area = Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (6.0f * s);
    // R fits the reduced square; the ticks reach out to R + 2s, inside the 6s margin taken off the
    // bounds.
    const float R = jmin (area.getWidth(), area.getHeight()) * 0.5f;
    const float cx = area.getCentreX(), cy = area.getCentreY();
    // Linear between the end angles: with ends −2.4 and 2.4 radians and position 0.25, the pointer
    // sits at −1.2.
    const float toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    Path track;
    track.addCentredArc (cx, cy, R - 3.0f * s, R - 3.0f * s, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (Colour (0xff2c3034).withAlpha (0.55f));
    g.strokePath (track, PathStrokeType (3.0f * s));

    Path value;
    // Same radius as the track and a little thicker, so the value arc fully covers the track it is
    // drawn over.
    value.addCentredArc (cx, cy, R - 3.0f * s, R - 3.0f * s, 0.0f, rotaryStartAngle, toAngle, true);
    g.setColour (accent);
    g.strokePath (value, PathStrokeType (3.4f * s));

    g.setColour (Colour (0xff3a3f44).withAlpha (0.55f));
    // Eleven ticks, one at each tenth of the sweep, both ends included.
    for (int i = 0; i <= 10; ++i)
    {
        const float a = rotaryStartAngle + ((float) i / 10.0f) * (rotaryEndAngle - rotaryStartAngle);
        const float inward = (i == 0 || i == 10) ? 10.0f : 6.0f; // the end ticks reach further in
        g.drawLine (Line<float> (onCircle (cx, cy, R - inward * s, a), onCircle (cx, cy, R + 2.0f * s, a)), s);
    }

    const float k = 0.68f * R;
    g.setColour (Colour (0xff2e3237));
    g.fillEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k);

    Path rim; // light on the cap's left half
    // From 1.05π to 1.95π clockwise from 12 o'clock, roughly the 7 to 11 o'clock span.
    rim.addCentredArc (cx, cy, k - s, k - s, 0.0f, 1.05f * MathConstants<float>::pi, 1.95f * MathConstants<float>::pi, true);
    g.setColour (Colours::white.withAlpha (0.12f));
    g.strokePath (rim, PathStrokeType (1.4f * s));

    g.setColour (Colours::black.withAlpha (0.4f));
    g.drawEllipse (Rectangle<float> (cx - k, cy - k, 2.0f * k, 2.0f * k).expanded (1.2f * s), s);

    Path pointer;
    // Built pointing up from the origin, from −0.62R to −0.20R, then rotated to toAngle and moved
    // to the centre; it stays inside the cap of radius 0.68R.
    pointer.addRoundedRectangle (-1.6f * s, -0.62f * R, 3.2f * s, 0.42f * R, 1.6f * s);
    pointer.applyTransform (AffineTransform::rotation (toAngle).translated (cx, cy));
    g.setColour (pointerColour);
    g.fillPath (pointer);
}

// A dark rounded key that turns to an accent gradient while on. Only the toggle
// and hover states matter; the colour the framework passes is not used.
void Editor::AirLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    using namespace juce;
    const auto r = button.getLocalBounds().toFloat().reduced (1.0f);
    // A 34-pixel key gives k = 1, the unit for corner radius and outline width.
    const float k = (float) button.getHeight() / 34.0f;
    const bool on = button.getToggleState();

    g.setGradientFill (ColourGradient (on ? accent.brighter (0.12f) : Colour (0xff2b2f33), r.getX(), r.getY(),
                                       on ? accent.darker (0.18f) : Colour (0xff15181a), r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, 3.0f * k);

    g.setColour (on ? accent.brighter (0.35f) : Colours::white.withAlpha (0.12f));
    g.drawRoundedRectangle (r, 3.0f * k, k);

    // The hover wash is skipped while pressed.
    if (shouldDrawButtonAsHighlighted && ! shouldDrawButtonAsDown)
    {
        g.setColour (Colours::white.withAlpha (0.07f));
        g.fillRoundedRectangle (r, 3.0f * k);
    }
}

juce::Font Editor::AirLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Bold at 0.4 of the height, clamped to 9–22: a 30-pixel key gets 12.
    return juce::Font (juce::jlimit (9.0f, 22.0f, 0.4f * (float) buttonHeight), juce::Font::bold);
}

void Editor::AirLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                           juce::ComboBox&)
{
    using namespace juce;
    const float k = (float) height / 26.0f;
    // Inset by half a pixel so the outline sits inside the bounds; jmax keeps the size from going
    // negative when width or height is below 1.
    const Rectangle<float> r (0.5f, 0.5f, jmax (0.0f, (float) width - 1.0f), jmax (0.0f, (float) height - 1.0f));

    g.setColour (Colour (0xff212427));
    g.fillRoundedRectangle (r, 3.0f * k);
    g.setColour (Colours::white.withAlpha (0.14f));
    g.drawRoundedRectangle (r, 3.0f * k, k);

    // The downward triangle is 8k wide, centred 14k from the right edge and on the vertical
    // middle.
    const float ax = (float) width - 14.0f * k, my = (float) height / 2.0f;
    Path arrow;
    arrow.addTriangle (ax - 4.0f * k, my - 2.0f * k, ax + 4.0f * k, my - 2.0f * k, ax, my + 3.0f * k);
    g.setColour (Colour (0xffb9bdc2));
    g.fillPath (arrow);
}

juce::Font Editor::AirLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // A 26-pixel box gets 0.52 × 26 = 13.52, within the 9–22 clamp.
    return plainFont (0.52f * (float) box.getHeight(), 9.0f, 22.0f);
}

juce::Font Editor::AirLookAndFeel::getLabelFont (juce::Label& label)
{
    return plainFont (0.62f * (float) label.getHeight(), 9.0f, 26.0f);
}
