/*
 * Window scale drop-down: boxBounds maps the design box into pixels by the component's width over
 * 132, and hitTest, mouseDown and paint all use it, so the clickable, anchored and drawn areas
 * agree. The menu's pick goes through setPercent with notify on, which accepts only listed choices
 * and calls onChange only on a real change.
 */
#include "editor/ScaleSelector.h"

#include "editor/Palette.h"
#include "editor/PluginEditor.h"
#include "editor/UiScaleSetting.h"

namespace
{
// The caption on the left, the box on the right, in design units.
const juce::Rectangle<float> captionArea { 0.0f, 0.0f, 54.0f, 22.0f };
const juce::Rectangle<int> boxArea { 56, 0, 76, 22 };

juce::String percentText (int percent) { return juce::String (percent) + " %"; }
} // namespace

ScaleSelector::ScaleSelector()
{
    setComponentID ("scaleBox");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Rectangle<int> ScaleSelector::boxBounds() const
{
    // At 198 px wide k is 1.5, which turns the design box 56, 0, 76, 22 into 84, 0, 114, 33.
    const float k = (float) getWidth() / (float) designWidth;
    auto px = [k] (int v) { return juce::roundToInt (k * (float) v); };
    return { px (boxArea.getX()), px (boxArea.getY()), px (boxArea.getWidth()), px (boxArea.getHeight()) };
}

bool ScaleSelector::hitTest (int x, int y)
{
    // Only the box takes the pointer; the caption is painted plate.
    return boxBounds().contains (x, y);
}

void ScaleSelector::setPercent (int newPercent, bool notify)
{
    // An unknown percent or the current one leaves both the shown value and onChange untouched.
    if (! UiScaleSetting::isChoice (newPercent) || newPercent == percent)
        return;

    percent = newPercent;
    repaint();

    if (notify && onChange)
        onChange (newPercent);
}

void ScaleSelector::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void ScaleSelector::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void ScaleSelector::mouseDown (const juce::MouseEvent&)
{
    // Item ids are the percentages.
    juce::PopupMenu menu;
    menu.addSectionHeader ("Window scale");
    for (int choice : UiScaleSetting::choices)
        menu.addItem (choice, percentText (choice), true, choice == percent);

    menu.setLookAndFeel (&menuLook);
    // The menu is anchored to the box's screen area rather than the whole component, and is as
    // wide as the box.
    const auto options = menuLook.options (this, boxBounds().getWidth()).withTargetScreenArea (localAreaToGlobal (boxBounds()));

    menu.showMenuAsync (options, [safeThis = juce::Component::SafePointer<ScaleSelector> (this)] (int result)
    {
        // The editor may have closed while the menu was open.
        if (safeThis == nullptr || result <= 0)
            return;
        safeThis->setPercent (result, true);
    });
}

void ScaleSelector::paint (juce::Graphics& g)
{
    using namespace juce;
    {
        // Only the caption is drawn under the design transform; the box is drawn after the saved
        // state ends, since boxBounds is already in pixels and would otherwise be scaled twice.
        Graphics::ScopedSaveState state (g);
        g.addTransform (AffineTransform::scale ((float) getWidth() / (float) designWidth));
        g.setColour (inkColour.withAlpha (0.55f));
        g.setFont (Font (9.0f, Font::bold));
        g.drawText ("UI SCALE", captionArea, Justification::centredLeft, false);
    }
    drawDropDownBox (g, boxBounds(), percentText (percent), isHovered);
}
