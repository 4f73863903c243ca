/*
 * Drop-down for choosing a preset by number: setSelectedIndex is the one place the number is
 * stored, and the menu opened by mouseDown feeds its pick back through it with notify on, so
 * onChange fires only for a real change. paint looks the name up by number, and drawDropDownBox
 * draws the face at any height; the scale selector draws its box with it too.
 */
#include "editor/PluginEditor.h"
#include "processor/Presets.h"

using Selector = HalcyraAudioProcessorEditor::PresetSelector;

Selector::PresetSelector()
{
    setComponentID ("presetBox");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

Selector::~PresetSelector() = default;

void Selector::setSelectedIndex (int number, bool notify)
{
    // Clamps to the number of preset names, so an out-of-range number lands on the first or last
    // preset.
    const int clamped = juce::jlimit (1, getPresetNames().size(), number);
    if (clamped == selectedIndex)
        return;

    selectedIndex = clamped;
    repaint();

    if (notify && onChange)
        onChange (clamped);
}

void Selector::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void Selector::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void Selector::mouseDown (const juce::MouseEvent&)
{
    juce::PopupMenu menu;
    const auto& names = getPresetNames();
    // Menu ids are the preset numbers themselves, starting at 1, because a result of 0 means the
    // menu was dismissed.
    for (int number = 1; number <= names.size(); ++number)
        menu.addItem (number, names[number - 1], true, number == selectedIndex);

    // No parent: the menu is a window of its own, drawn in the framework's
    // style at the user's window scale.
    menu.setLookAndFeel (&menuLook);
    const auto options = menuLook.options (this, getWidth());

    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<Selector> (this)] (int result)
    {
        // The editor may have closed while the menu was open.
        if (safeThis == nullptr || result <= 0)
            return;
        safeThis->setSelectedIndex (result, true);
    });
}

void Selector::paint (juce::Graphics& g)
{
    // selectedIndex is kept in 1..size, so the name sits one index below it.
    drawDropDownBox (g, getLocalBounds(), getPresetNames()[selectedIndex - 1], isHovered);
}

void drawDropDownBox (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& text, bool hovered)
{
    using namespace juce;
    // k is the box height over a design height of 26, so the sizes below are in design units; at
    // 39 px high k is 1.5 and the corner radius is 4.5.
    const float k = (float) bounds.getHeight() / 26.0f;
    const auto r = bounds.toFloat().reduced (0.5f);

    g.setColour (Colour (hovered ? 0xff2c3034 : 0xff212427));
    g.fillRoundedRectangle (r, 3.0f * k);
    g.setColour (Colours::white.withAlpha (hovered ? 0.22f : 0.14f));
    g.drawRoundedRectangle (r, 3.0f * k, k);

    const float right = r.getRight(), cy = r.getCentreY();
    Path arrow;
    arrow.addTriangle (right - 18.0f * k, cy - 2.0f * k, right - 10.0f * k, cy - 2.0f * k, right - 14.0f * k, cy + 3.0f * k);
    g.setColour (Colour (0xffb9bdc2));
    g.fillPath (arrow);

    g.setColour (Colour (0xffe9eaec));
    g.setFont (Font (jlimit (9.0f, 18.0f, (float) bounds.getHeight() * 0.5f), Font::plain));
    const auto textArea = r.reduced (10.0f * k, 0.0f).withTrimmedRight (16.0f * k);
    g.drawText (text, textArea, Justification::centredLeft, true);
}
