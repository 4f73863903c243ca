#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the drop-downs' pop-up menus: the framework's own, with the text
// and the rows grown by the user's window scale, so that at 200 % a menu reads
// as well as the window it opens from. A menu holds its look and feel weakly:
// if the drop-down that owns this goes while its menu is open, the menu falls
// back to the framework's default.
class MenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The user's window scale (1 at 100 %); the editor keeps it current.
    float scale = 1.0f;

    // A design length of a menu (its row height, its least width) at the scale.
    int scaled (int length) const { return juce::roundToInt ((float) length * scale); }

    juce::Font getPopupMenuFont() override { return juce::LookAndFeel_V4::getPopupMenuFont().withHeight (17.0f * scale); }

    // A menu of this look for a drop-down of the given width.
    juce::PopupMenu::Options options (juce::Component* target, int boxWidth) const
    {
        return juce::PopupMenu::Options()
            .withTargetComponent (target)
            .withMinimumWidth (juce::jmax (scaled (120), boxWidth))
            .withStandardItemHeight (scaled (22));
    }
};
