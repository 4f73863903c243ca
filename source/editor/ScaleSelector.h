#pragma once

#include "editor/MenuLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The window scale drop-down of the header: a "UI SCALE" caption with a box
// beside it showing the choice (100 % ... 200 %) and opening a menu of them
// on a click. Laid out and painted on a design area of 132 x 22, scaled with
// the editor.
class ScaleSelector : public juce::Component
{
public:
    static constexpr int designWidth = 132, designHeight = 22;

    ScaleSelector();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

    // The box, in the component's pixels.
    juce::Rectangle<int> boxBounds() const;

    // Shows a choice; notifies onChange only when asked and only when the
    // choice actually changes.
    void setPercent (int percent, bool notify);

    std::function<void (int)> onChange;
    int percent = 100;
    bool isHovered = false;
    MenuLookAndFeel menuLook;
};
