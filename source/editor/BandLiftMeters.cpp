/*
 * Smooths the lift of each band and draws it as a row of segmented bars. update() clamps each
 * incoming value to 0 to fullScaleDb. A rise is taken at once, while a fall decays exponentially
 * with releaseSeconds. paint() only reads shownDb, so new values appear only after an update
 * followed by a repaint.
 */
#include "editor/BandLiftMeters.h"
#include "editor/Palette.h"

#include <cmath>

namespace
{
constexpr int numSegments = 20; // 1 dB each
constexpr std::array<float, BandLiftMeters::numBands> ceilingDb { 4.0f, 3.0f, 20.0f, 20.0f };
const std::array<const char*, BandLiftMeters::numBands> bandCaptions { "< 80", "80-3k", "3k-9k", "> 9k" };

// Rows in design units: 9 high, 14 apart. Caption, bar and value side by side.
constexpr float rowPitch = 14.0f, rowHeight = 9.0f;
constexpr float barX = 40.0f, barWidth = 122.0f, valueX = 164.0f, valueWidth = 28.0f;

const juce::Colour recessColour { 0xff17191c };
const juce::Colour unlitColour { 0xff2a2d31 };
const juce::Colour beyondCeilingColour { 0xff1f2124 };
const juce::Colour litColour { 0xffd4572a }; // the accent, as on the dials' arcs and the lit keys
} // namespace

void BandLiftMeters::update (const std::array<float, numBands>& liftDb, float secondsSinceLast)
{
    // keep is the share of the excess over the new lift that survives this step. With one timer
    // tick of 1/30 s and 0.3 s release, keep is about 0.895, so roughly a tenth of the excess goes
    // per tick. A negative interval is clamped to 0, which gives keep 1 and no decay.
    const float keep = std::exp (-juce::jmax (0.0f, secondsSinceLast) / releaseSeconds);
    for (size_t i = 0; i < shownDb.size(); ++i)
    {
        // NaN or infinite input counts as 0; 25 dB is clamped to 20.
        const float lift = std::isfinite (liftDb[i]) ? juce::jlimit (0.0f, fullScaleDb, liftDb[i]) : 0.0f;
        // Falling from 10 toward 0 gives 0 + 10 × 0.895 = 8.95 after one tick.
        shownDb[i] = lift >= shownDb[i] ? lift : lift + (shownDb[i] - lift) * keep;
    }
}

void BandLiftMeters::paint (juce::Graphics& g)
{
    using namespace juce;
    g.addTransform (AffineTransform::scale ((float) getWidth() / designWidth));

    // The segment pitch is (122 − 4) / 20 = 5.9 units, and the gap is max(0.826, 0.8) = 0.826.
    const float pitch = (barWidth - 4.0f) / (float) numSegments;
    const float gap = jmax (0.14f * pitch, 0.8f);
    const Font font (9.0f, Font::bold);
    g.setFont (font);

    for (size_t band = 0; band < shownDb.size(); ++band)
    {
        const float y = (float) band * rowPitch;

        g.setColour (inkColour.withAlpha (0.55f));
        g.drawText (bandCaptions[band], Rectangle<float> (0.0f, y - 1.0f, barX - 3.0f, rowHeight + 2.0f),
                    Justification::centredLeft, false);

        const Rectangle<float> bar (barX, y, barWidth, rowHeight);
        g.setColour (recessColour);
        g.fillRoundedRectangle (bar, 2.0f);
        g.setColour (Colours::white.withAlpha (0.1f));
        g.drawRoundedRectangle (bar, 2.0f, 0.8f);

        // 8.95 rounds to 9 lit segments. std::round takes halves away from zero, so 2.5 lights 3.
        const int lit = (int) std::round (shownDb[band]);
        for (int i = 0; i < numSegments; ++i)
        {
            // For the first band, with a ceiling of 4, segments 0 to 3 are reachable and 4 to 19
            // are drawn darker. For the second band, with a ceiling of 3, segments 0 to 2 are
            // reachable.
            const bool reachable = (float) i < ceilingDb[band];
            // A lit segment wins over the darker beyond-ceiling shade.
            g.setColour (i < lit ? litColour : (reachable ? unlitColour : beyondCeilingColour));
            g.fillRect (Rectangle<float> (barX + 2.0f + (float) i * pitch, y + 2.0f, pitch - gap, rowHeight - 4.0f));
        }

        g.setColour (inkColour.withAlpha (0.7f));
        g.drawText (String (shownDb[band], 1), Rectangle<float> (valueX, y - 1.0f, valueWidth, rowHeight + 2.0f),
                    Justification::centredRight, false);
    }
}
