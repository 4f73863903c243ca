#include "EditorTestAccess.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

namespace
{
juce::Image paintInto (juce::Component& c, int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    c.paint (g);
    return image;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, std::function<bool (juce::Colour)> test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

bool darkerThan (juce::Colour c, float brightness) { return c.getBrightness() < brightness; }

const juce::uint32 green = 0xff7fb069, amber = 0xffd9a13f, red = 0xffcf4b32, unlit = 0xff2a2d31;
} // namespace

TEST (MeterDrawing, SegmentColoursByLevel)
{
    HalcyraAudioProcessorEditor::Meter meter;
    meter.setSize (190, 11);
    const float pitch = 186.0f / 28.0f;

    struct Case { float level; int greens, ambers, reds; };
    for (const auto& c : { Case { 0.0f, 0, 0, 0 }, Case { 0.5f, 14, 0, 0 }, Case { 1.0f, 17, 6, 5 },
                           Case { 16.5f / 28.0f, 17, 0, 0 }, Case { 17.5f / 28.0f, 17, 1, 0 } })
    {
        meter.level = c.level;
        const auto image = paintInto (meter, 190, 11);
        const int lit = c.greens + c.ambers + c.reds;
        for (int i = 0; i < 28; ++i)
        {
            const auto centre = image.getPixelAt ((int) (2.0f + (float) i * pitch + 2.5f), 5).getARGB();
            const juce::uint32 expected = i >= lit ? unlit : (i < 17 ? green : (i < 23 ? amber : red));
            EXPECT_EQ (centre, expected) << "level " << c.level << " segment " << i;
        }
        // Body and outline are drawn whatever the level.
        EXPECT_EQ (image.getPixelAt (95, 1).getARGB() != 0, true);
    }
}

// Each band's row lights one accent segment per dB of lift, from the left;
// the segments a band cannot reach (beyond 4 and 3 dB for the two lower
// bands) stay darker than the unlit ones.
TEST (BandLiftDrawing, SegmentsPerDecibelAndCeilings)
{
    BandLiftMeters meters;
    meters.setSize (192, 52); // scale 1: design units are pixels
    meters.shownDb = { 4.0f, 1.4f, 12.6f, 20.0f };
    const auto image = paintInto (meters, 192, 52);

    const int lit[] = { 4, 1, 13, 20 }, ceiling[] = { 4, 3, 20, 20 };
    const float pitch = 118.0f / 20.0f;
    for (int band = 0; band < 4; ++band)
        for (int i = 0; i < 20; ++i)
        {
            const auto centre = image.getPixelAt ((int) (42.0f + (float) i * pitch + 2.5f), band * 14 + 4);
            const juce::uint32 expected = i < lit[band] ? 0xffd4572a : (i < ceiling[band] ? unlit : 0xff1f2124);
            EXPECT_EQ (centre.getARGB(), expected) << "band " << band << " segment " << i;
        }

    // The captions and the values on either side put ink on the image.
    auto inked = [] (juce::Colour c) { return c.getAlpha() > 60; };
    for (int band = 0; band < 4; ++band)
    {
        EXPECT_GT (countPixels (image, { 0, band * 14, 36, 9 }, inked), 10) << band;
        EXPECT_GT (countPixels (image, { 166, band * 14, 26, 9 }, inked), 10) << band;
    }
}

TEST (EditorDrawing, FaceplateCaptionsRecessesAndSignature)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    editor.setSize (820, 380); // scale 1: design units are pixels
    const auto image = paintInto (editor, 820, 380);
    if (auto dir = juce::SystemStats::getEnvironmentVariable ("KESTRILL_SNAPSHOT_DIR", {}); dir.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (dir).getChildFile ("editor-paint-820.png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    EXPECT_EQ (image.getPixelAt (2, 2), backgroundColour);
    EXPECT_EQ (image.getPixelAt (3, 190), backgroundColour);
    EXPECT_EQ (image.getPixelAt (817, 377), backgroundColour);

    // The faceplate gradient runs from light grey at the top to darker below.
    const auto top = image.getPixelAt (400, 10), bottom = image.getPixelAt (400, 369);
    EXPECT_NEAR (top.getBrightness(), panelTopColour.getBrightness(), 0.03f);
    EXPECT_NEAR (bottom.getBrightness(), panelBottomColour.getBrightness(), 0.03f);

    // Value-box recesses behind the three dials.
    for (int x0 : { 306, 452, 598 })
        EXPECT_EQ (image.getPixelAt (x0 + 26 + 4, 283).getARGB(), 0xff17191cu) << x0;

    // Text renders (fonts are installed): the title and the dial captions put ink on the plate.
    EXPECT_GT (countPixels (image, { 36, 28, 420, 40 }, [] (auto c) { return darkerThan (c, 0.3f); }), 300);
    EXPECT_GT (countPixels (image, { 306, 129, 130, 14 }, [] (auto c) { return darkerThan (c, 0.4f); }), 20);

    // The signature inks its area and ends at x = 788.
    const auto plate = image.getPixelAt (700, 315).getBrightness();
    auto signatureInk = [plate] (juce::Colour c) { return c.getBrightness() < plate - 0.2f; };
    EXPECT_GT (countPixels (image, { 618, 320, 171, 24 }, signatureInk), 30);
    EXPECT_EQ (countPixels (image, { 790, 316, 20, 30 }, signatureInk), 0);
}

// The whole face with its controls, as a host shows it, at the default size,
// the design size and the largest: DELTA lit with the accent while on, the
// band-lift rows lit by the published lifts. With KESTRILL_SNAPSHOT_DIR set,
// the images are written there (editor-697.png and so on) to look at.
TEST (EditorDrawing, DeltaKeyLitAndBandLiftRowsInTheWholeFace)
{
    HalcyraAudioProcessor processor;
    HalcyraAudioProcessorEditor editor (processor);
    EditorTestAccess a (editor);
    processor.deltaListen = true;
    const float lift[] = { 4.0f, 2.0f, 12.0f, 18.0f };
    for (size_t band = 0; band < 4; ++band)
        processor.bandLiftDb[band] = lift[band];
    a.tick();

    const juce::Colour accent = a.lookAndFeel().accent;
    auto accentLike = [accent] (juce::Colour c)
    {
        return std::abs (c.getHue() - accent.getHue()) < 0.03f && c.getSaturation() > 0.5f && c.getBrightness() > 0.5f;
    };

    for (int width : { 697, 820, 1640 })
    {
        SCOPED_TRACE (width);
        editor.setSize (width, juce::roundToInt (width / HalcyraAudioProcessorEditor::aspectRatio));
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        if (auto dir = juce::SystemStats::getEnvironmentVariable ("KESTRILL_SNAPSHOT_DIR", {}); dir.isNotEmpty())
        {
            juce::FileOutputStream out (juce::File (dir).getChildFile ("editor-" + juce::String (width) + ".png"));
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }

        const auto delta = a.deltaButton().getBounds().reduced (width / 100);
        const auto bypass = a.bypassButton().getBounds().reduced (width / 100);
        EXPECT_GT (countPixels (image, delta, accentLike), delta.getWidth() * delta.getHeight() / 2) << "DELTA lit";
        EXPECT_EQ (countPixels (image, bypass, accentLike), 0) << "BYPASS off";

        // Lit segments in each row, more for a larger lift.
        const auto meters = a.bandLiftMeters().getBounds();
        const float s = (float) width / 820.0f;
        int previous = 0;
        for (int band : { 1, 0, 2, 3 })
        {
            const juce::Rectangle<int> row (meters.getX(), meters.getY() + juce::roundToInt ((float) band * 14.0f * s),
                                            meters.getWidth(), juce::roundToInt (9.0f * s));
            const int lit = countPixels (image, row, accentLike);
            EXPECT_GT (lit, previous) << "band " << band;
            previous = lit;
        }
    }
}
