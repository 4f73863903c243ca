/*
 * Paints the editor's fixed face beneath its child components: the background, the faceplate with
 * its grain and edges, the title and captions, the recesses behind the dial value boxes, and a
 * signature word. makeSignatureTypeface loads a typeface from embedded font data, and
 * makeSignatureFont turns it into a 64-unit font. drawSignature takes that font's outlined glyphs
 * and fits them into a rectangle. The recesses and captions are placed at the same design
 * coordinates that the editor's resized() gives the sliders and other controls.
 */
#include "editor/Palette.h"
#include "editor/PluginEditor.h"

#include <BinaryData.h>

namespace
{
// Draws bold text at the given design height; text that does not fit is not shortened with an
// ellipsis.
void caption (juce::Graphics& g, const juce::String& text, float height, juce::Rectangle<float> area,
              juce::Justification justification)
{
    g.setFont (juce::Font (height, juce::Font::bold));
    g.drawText (text, area, justification, false);
}
} // namespace

juce::Typeface::Ptr makeSignatureTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::PlayfairDisplayItalic_ttf,
                                                    (size_t) BinaryData::PlayfairDisplayItalic_ttfSize);
}

juce::Font makeSignatureFont (const juce::Typeface::Ptr& typeface)
{
    // Without a usable typeface the signature still draws, in the default face.
    juce::Font font = typeface != nullptr ? juce::Font (typeface).withHeight (64.0f) : juce::Font (64.0f);
    // The font is 64 units tall only as a source outline; drawSignature rescales the resulting
    // path.
    return font.withExtraKerningFactor (0.02f);
}

// The signature word, fitted into the bottom right of area, with a pale edge
// under its letters and a thin crescent flourish through it.
void drawSignature (juce::Graphics& g, const juce::Font& font, juce::Rectangle<float> area)
{
    using namespace juce;

    GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "Talvaro", 0.0f, 0.0f); // y = 0 is the baseline
    Path word;
    glyphs.createPath (word);

    const auto b = word.getBounds();
    // An empty path (no glyphs) has zero bounds. The negated comparisons also reject NaN, and
    // returning here keeps the divisions on the next line from dividing by zero.
    if (! (b.getWidth() > 0.0f) || ! (b.getHeight() > 0.0f))
        return;

    // f takes the smaller of two fits: the width leaving 26 units to the left, or a height of 19
    // units. In the 170 × 24 area this is min(144 / width, 19 / height).
    const float f = jmin ((area.getWidth() - 26.0f) / b.getWidth(), 19.0f / b.getHeight());
    const float W = f * b.getWidth(), H = f * b.getHeight();
    // The word is right-aligned in the area, with its bottom 9 units above the area's bottom.
    const float X = area.getX() + area.getWidth() - W;
    const float Y = area.getY() + area.getHeight() - H - 9.0f;

    // Scaled about the origin as laid out: the baseline lands at Y.
    word.applyTransform (AffineTransform::scale (f).translated (X, Y));
    g.setColour (Colour (0x45ffffff));
    // A pale copy, shifted 1.1 units down, is filled before the dark fill, so only a light rim
    // shows below the letters.
    g.fillPath (word, AffineTransform::translation (0.0f, 1.1f));
    g.setColour (Colour (0xc2242a32));
    g.fillPath (word);

    // The flourish runs at 76 % of the word's height down from its top, with its control points at
    // 40 % of its width.
    const float fy = Y + 0.76f * H, qx = X + 0.4f * W;
    Path flourish;
    flourish.startNewSubPath (X - 2.0f, fy);
    // The two curves share their ends, 2 units left of the word and 4 units right of it, but bend
    // by different amounts (3.6 versus 0.9), so the closed path is a thin crescent.
    flourish.quadraticTo (qx, fy + 3.6f, X + W + 4.0f, fy - 2.6f);
    flourish.quadraticTo (qx, fy + 0.9f, X - 2.0f, fy);
    flourish.closeSubPath();
    g.setColour (Colour (0x45ffffff));
    g.fillPath (flourish, AffineTransform::translation (0.0f, 1.0f));
    g.setColour (Colour (0xb0242a32));
    g.fillPath (flourish);
}

// Painted in design units: the context is scaled by width / 820 first.
void HalcyraAudioProcessorEditor::paint (juce::Graphics& g)
{
    using namespace juce;
    // After this scale, every coordinate below is in the 820-wide design space.
    g.addTransform (AffineTransform::scale ((float) getWidth() / (float) designWidth));

    g.fillAll (backgroundColour);

    const Rectangle<float> faceplate (6.0f, 6.0f, 808.0f, 368.0f);
    g.setGradientFill (ColourGradient (panelTopColour, 6.0f, 6.0f, panelBottomColour, 6.0f, 374.0f, false));
    g.fillRoundedRectangle (faceplate, 6.0f);

    g.setColour (Colours::black.withAlpha (0.018f)); // grain: 122 lines, 3 units apart
    // Each grain line spans x 8 to 812, two units inside the faceplate's sides.
    for (int y = 8; y < 374; y += 3)
        g.drawHorizontalLine (y, 8.0f, 812.0f);

    g.setColour (Colours::white.withAlpha (0.6f));
    // A one-unit highlight just inside the faceplate's top edge.
    g.drawHorizontalLine (7, 9.0f, 811.0f);

    g.setColour (Colours::black.withAlpha (0.22f));
    g.drawRoundedRectangle (faceplate, 6.0f, 1.0f);

    g.setColour (inkColour);
    caption (g, "KESTRILL", 34.0f, { 36.0f, 28.0f, 420.0f, 40.0f }, Justification::centredLeft);

    g.setColour (inkColour.withAlpha (0.55f));
    caption (g, "PRESET", 9.0f, { 604.0f, 38.0f, 180.0f, 12.0f }, Justification::centredLeft);

    g.setColour (Colours::black.withAlpha (0.16f));
    g.drawHorizontalLine (104, 36.0f, 784.0f);

    g.setColour (inkColour.withAlpha (0.55f));
    caption (g, "INPUT", 9.0f, { 36.0f, 178.0f, 190.0f, 12.0f }, Justification::centredLeft);
    caption (g, "MODE", 9.0f, { 36.0f, 212.0f, 190.0f, 12.0f }, Justification::centredLeft);
    caption (g, "BAND LIFT", 9.0f, { 36.0f, 276.0f, 190.0f, 12.0f }, Justification::centredLeft);

    g.setColour (inkColour);
    caption (g, "LIFT", 10.0f, { 306.0f, 129.0f, 130.0f, 14.0f }, Justification::centred);
    caption (g, "BLEND", 10.0f, { 452.0f, 129.0f, 130.0f, 14.0f }, Justification::centred);
    caption (g, "OUTPUT", 10.0f, { 598.0f, 129.0f, 130.0f, 14.0f }, Justification::centred);

    // The recess behind each dial's value box, exactly where the box sits.
    for (float x0 : { 306.0f, 452.0f, 598.0f })
    {
        // The slider sits at x0 and is 130 wide and 146 tall from y 146. Its 78 × 18 text box lies
        // centred at its foot: x0 + (130 − 78) / 2 = x0 + 26, and y = 146 + 146 − 18 = 274.
        const Rectangle<float> recess (x0 + 26.0f, 274.0f, 78.0f, 18.0f);
        g.setColour (Colour (0xff17191c));
        g.fillRoundedRectangle (recess, 3.0f);
        g.setColour (Colours::white.withAlpha (0.1f));
        g.drawRoundedRectangle (recess, 3.0f, 1.0f);
    }

    // The signature box spans x 618 to 788 and y 320 to 344.
    drawSignature (g, lookAndFeel.signatureFont, { 618.0f, 320.0f, 170.0f, 24.0f });
}
