/*
 * Shows the MATCH key and a status line beneath it. A click toggles the processor's loudness
 * match, then refresh() reads back the status, progress and change, repainting only what differs.
 * paint() draws the status text, and paintOverChildren() draws the progress rule on top of the key
 * child, which would otherwise cover it. resized() and paint() both scale by width / 146.
 */
#include "editor/MatchKey.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
constexpr float areaWidth = 146.0f;
constexpr int keyX = 36, keyY = 0, keyWidth = 74, keyHeight = 24;
constexpr float statusY = 29.0f, statusHeight = 12.0f;
} // namespace

MatchKey::MatchKey (HalcyraAudioProcessor& p) : processorRef (p)
{
    key.setColour (juce::TextButton::textColourOffId, keyTextOffColour);
    key.setColour (juce::TextButton::textColourOnId, keyTextOnColour);
    key.onClick = [this]
    {
        processorRef.toggleLoudnessMatch();
        refresh();
    };
    addAndMakeVisible (key);
    refresh();
}

// An idle state gives an empty string, so the line is blank.
juce::String MatchKey::statusText (HalcyraAudioProcessor::MatchStatus s, float changeDb, float outputDb)
{
    using Status = HalcyraAudioProcessor::MatchStatus;
    switch (s)
    {
        case Status::measuring:
            return juce::String::fromUTF8 ("Measuring\xe2\x80\xa6");
        case Status::tooLittleSignal:
            return "Too little signal";
        case Status::matched:
        {
            // Output at an end of its range may not have gone as far as wanted.
            const bool atLimit = std::abs (outputDb) >= 12.0f && changeDb != 0.0f;
            // The sign is written apart from the magnitude. Zero shows as "+0.0", and −0.04 shows
            // as "-0.0".
            return "Output " + juce::String (changeDb < 0.0f ? "-" : "+") + juce::String (std::abs (changeDb), 1) + " dB"
                 + (atLimit ? ", at its limit" : "");
        }
        case Status::idle:
            break;
    }
    return {};
}

void MatchKey::refresh()
{
    const auto s = processorRef.getMatchStatus();
    const bool measuring = s == HalcyraAudioProcessor::MatchStatus::measuring;
    // dontSendNotification keeps this sync from running onClick and toggling the match again.
    if (key.getToggleState() != measuring)
        key.setToggleState (measuring, juce::dontSendNotification);

    // Progress is treated as 0 whenever no measurement is running.
    const float p = measuring ? processorRef.getMatchProgress() : 0.0f;
    if (p != progress)
    {
        progress = p;
        // Only the key's area needs repainting, because the progress rule is drawn over the key.
        repaint (key.getBounds());
    }

    const auto text = statusText (s, processorRef.getMatchChangeDb(), processorRef.outputParam->get());
    if (text != status)
    {
        status = text;
        // The status line spans the whole width, so the whole component is repainted.
        repaint();
    }
}

void MatchKey::resized()
{
    const float k = (float) getWidth() / areaWidth;
    // Each design value is scaled and rounded on its own.
    auto px = [k] (int v) { return juce::roundToInt (k * (float) v); };
    key.setBounds (px (keyX), px (keyY), px (keyWidth), px (keyHeight));
}

void MatchKey::paint (juce::Graphics& g)
{
    using namespace juce;
    g.addTransform (AffineTransform::scale ((float) getWidth() / areaWidth));
    // As the oversampling line says what runs.
    g.setColour (inkColour.withAlpha (0.75f));
    g.setFont (Font (10.0f, Font::plain));
    g.drawText (status, Rectangle<float> (0.0f, statusY, areaWidth, statusHeight), Justification::centred, true);
}

void MatchKey::paintOverChildren (juce::Graphics& g)
{
    if (! key.getToggleState())
        return;

    // The progress, as a bright rule along the foot of the lit key.
    const auto r = key.getBounds().toFloat().reduced (4.0f, 0.0f);
    // k is the key's size relative to its design height of 24. The rule is 2k thick (at least 1
    // pixel), sits 4k above the key's foot, and is inset 4 pixels at each side.
    const float k = (float) key.getHeight() / (float) keyHeight;
    const float h = juce::jmax (1.0f, 2.0f * k);
    const juce::Rectangle<float> track (r.getX(), r.getBottom() - 4.0f * k, r.getWidth(), h);
    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.fillRect (track);
    g.setColour (keyTextOnColour.withAlpha (0.9f));
    // A progress of 0.5 fills half the track; values outside 0 to 1 are clamped.
    g.fillRect (track.withWidth (track.getWidth() * juce::jlimit (0.0f, 1.0f, progress)));
}
