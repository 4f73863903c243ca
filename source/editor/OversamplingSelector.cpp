/*
 * Offers a key for each oversampling factor, a drop-down for the offline factor, and a status
 * line. Clicks write to the processor and then call refresh(), which the editor's timer also
 * calls. refresh() lights the factor actually running, disables factors above the largest allowed,
 * syncs the offline choice, and rebuilds the status text. Layout and painting use a 288-unit
 * design width, scaled by the component's width.
 */
#include "editor/Palette.h"
#include "editor/PluginEditor.h"

#include <cmath>

using Selector = HalcyraAudioProcessorEditor::OversamplingSelector;

namespace
{
// Laid out and painted on a design area of 288 x 60, scaled with the editor.
constexpr float areaWidth = 288.0f;
// Key i starts at i × 43 design units, leaving 4 units between 39-wide keys.
constexpr int keyWidth = 39, keyPitch = 43, keyY = 14, keyHeight = 26;
const juce::Rectangle<int> offlineArea { 184, 14, 104, 26 };

juce::String factorText (int factor)
{
    // A factor above 1 shows as its number plus a suffix character; 1 or less shows "Off".
    return factor > 1 ? juce::String (factor) + juce::String::fromUTF8 ("\xc3\x97") : juce::String ("Off");
}
} // namespace

Selector::OversamplingSelector (HalcyraAudioProcessor& p) : processorRef (p)
{
    for (size_t i = 0; i < keys.size(); ++i)
    {
        auto& key = keys[i];
        const int factor = Oversampler::factors[i];
        // The key for a factor of 1 reads "OFF", while the status and menu use factorText's "Off".
        key.setButtonText (factor > 1 ? factorText (factor) : juce::String ("OFF"));
        key.setColour (juce::TextButton::textColourOffId, keyTextOffColour);
        key.setColour (juce::TextButton::textColourOnId, keyTextOnColour);
        // factor is captured by value, so each key writes its own factor.
        key.onClick = [this, factor]
        {
            processorRef.setOversampling (factor);
            refresh();
        };
        addAndMakeVisible (key);
    }

    offlineBox.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    offlineBox.onChange = [this] (int factor)
    {
        processorRef.setOfflineOversampling (factor);
        refresh();
    };
    addAndMakeVisible (offlineBox);
}

Selector::~OversamplingSelector() = default;

void Selector::refresh()
{
    const int chosen = processorRef.getOversampling();
    const int running = processorRef.getOversamplingInEffect();
    const int largest = processorRef.getLargestOversampling();

    for (size_t i = 0; i < keys.size(); ++i)
    {
        const int factor = Oversampler::factors[i];
        auto& key = keys[i];
        // The key lit is the factor that runs, not the one chosen, so a fallback shows on the
        // keys.
        if (key.getToggleState() != (factor == running))
            key.setToggleState (factor == running, juce::dontSendNotification);
        const bool allowed = factor <= largest;
        if (key.isEnabled() != allowed)
        {
            key.setEnabled (allowed);
            // Besides being disabled, a factor above the largest is dimmed to 40 %.
            key.setAlpha (allowed ? 1.0f : 0.4f);
        }
    }

    // The choice is compared first, so an unchanged choice causes no repaint on each timer tick.
    if (offlineBox.choice != processorRef.getOfflineOversampling())
    {
        offlineBox.choice = processorRef.getOfflineOversampling();
        offlineBox.repaint();
    }

    // Latency is reported for the running factor.
    const int latency = Oversampler::latencyOf (running);
    juce::String text = latency > 0 ? "Latency " + juce::String (latency) + " samples" : juce::String ("No latency");

    // A choice the sample rate does not allow says what runs instead.
    const double rate = processorRef.getSampleRate();
    const int usable = OversamplingChoice::usableFactor (chosen, rate);
    // While the sample rate is still 0, no fallback note is added.
    if (rate > 0.0 && usable != chosen)
    {
        // 48000 gives "48" and 44100 gives "44.1"; the rest of the text is lowercased after the
        // comma.
        const double kHz = rate / 1000.0;
        text = factorText (chosen) + " runs as " + factorText (usable) + " at "
             + (kHz == std::floor (kHz) ? juce::String ((int) kHz) : juce::String (kHz, 1)) + " kHz, " + text.toLowerCase();
    }
    if (text != status)
    {
        status = text;
        repaint();
    }
}

void Selector::resized()
{
    const float k = (float) getWidth() / areaWidth;
    auto px = [k] (int v) { return juce::roundToInt (k * (float) v); };

    for (size_t i = 0; i < keys.size(); ++i)
        keys[i].setBounds (px ((int) i * keyPitch), px (keyY), px (keyWidth), px (keyHeight));
    offlineBox.setBounds (px (offlineArea.getX()), px (offlineArea.getY()), px (offlineArea.getWidth()),
                          px (offlineArea.getHeight()));
}

void Selector::paint (juce::Graphics& g)
{
    using namespace juce;
    g.addTransform (AffineTransform::scale ((float) getWidth() / areaWidth));

    g.setColour (inkColour.withAlpha (0.55f));
    g.setFont (Font (9.0f, Font::bold));
    g.drawText ("OVERSAMPLING", Rectangle<float> (0.0f, 0.0f, 170.0f, 12.0f), Justification::centredLeft, false);
    g.drawText ("OFFLINE", Rectangle<float> (184.0f, 0.0f, 104.0f, 12.0f), Justification::centredLeft, false);

    g.setColour (inkColour.withAlpha (0.75f));
    g.setFont (Font (10.0f, Font::plain));
    g.drawText (status, Rectangle<float> (0.0f, 44.0f, areaWidth, 14.0f), Justification::centredLeft, true);
}

void Selector::OfflineBox::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void Selector::OfflineBox::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void Selector::OfflineBox::mouseDown (const juce::MouseEvent&)
{
    // Item ids are the factors; "Same" is 0, which a menu cannot return.
    constexpr int sameId = 100;
    juce::PopupMenu menu;
    menu.addSectionHeader ("When rendering offline");
    menu.addItem (sameId, "Same as playback", true, choice == 0);
    for (int factor : Oversampler::factors)
        if (factor > 1)
            menu.addItem (factor, factorText (factor), true, choice == factor);

    // Uses menuLook so that the menu's text and rows follow the window scale the editor sets.
    menu.setLookAndFeel (&menuLook);
    const auto options = menuLook.options (this, getWidth());

    // The callback runs after mouseDown returns, so this box is reached only through the
    // SafePointer.
    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<OfflineBox> (this)] (int result)
    {
        // The editor may have closed while the menu was open.
        if (safeThis == nullptr || result <= 0 || safeThis->onChange == nullptr)
            return;
        // The id is mapped back to the processor's value: 100 becomes 0, and any other id is the
        // factor itself.
        safeThis->onChange (result == sameId ? 0 : result);
    });
}

void Selector::OfflineBox::paint (juce::Graphics& g)
{
    // A choice of 0 shows "Same"; any other choice shows its factor text.
    drawDropDownBox (g, getLocalBounds(), choice == 0 ? juce::String ("Same") : factorText (choice), isHovered);
}
