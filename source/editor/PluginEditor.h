#pragma once

#include "editor/MenuLookAndFeel.h"
#include "editor/ScaleSelector.h"
#include "editor/MatchKey.h"
#include "editor/BandLiftMeters.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

// The plug-in window: three dials (Lift, Blend, Output), the BYPASS and DELTA
// keys, the REC/MOD switch, the input meter, the band-lift meters and the
// preset selector on a grey faceplate.
// Everything is laid out and painted on an 820 x 380 design canvas scaled by
// width / 820, so the look keeps its proportions at every size.
//
// The user's window scale (UiScaleSetting, chosen in the header) multiplies the
// size range and the opening size: at 150 % the window is 1.5 times as many
// pixels each way. A host's own content scale applies on top of it. The size
// saved with a project is the size at 100 %, so a project opens at the scale
// of whoever opens it.
//
// The editor only reads and writes parameters and the processor's published
// values (inputLevel, bandLiftDb, deltaListen, the MATCH status, presetIndex,
// editor size); it runs on the message thread and polls the processor 30 times
// a second.
class HalcyraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer,
                                    private juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int designWidth = 820;
    static constexpr int designHeight = 380;
    static constexpr int minWidth = 697, minHeight = 323;
    static constexpr int maxWidth = 1640, maxHeight = 760;
    static constexpr double aspectRatio = 2.1578947368421053; // 820 / 380

    // A length in pixels at 100 %, at a window scale in percent.
    static int scaledLength (int length, int percent);

    class AirLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        AirLookAndFeel();

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Font getLabelFont (juce::Label&) override;

        const juce::Colour accent { 0xffd4572a };

        // The signature's embedded typeface and font. They live as long as the
        // editor: a static would outlive the framework when a host unloads the
        // module, and be destroyed after the font machinery it belongs to.
        const juce::Typeface::Ptr signatureTypeface;
        const juce::Font signatureFont;
    };

    // A row of 28 segments, green, amber and red, showing level (0..1, linear in
    // dB from -60 to 0 dBFS).
    class Meter : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;

        float level = 0.0f;
    };

    // The preset drop-down: shows the preset number's name and opens a menu of
    // all presets on a click.
    class PresetSelector : public juce::Component
    {
    public:
        PresetSelector();
        ~PresetSelector() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        // The only way the number changes. Clamped to 1..8; notifies onChange
        // only when asked and only when the number actually changes.
        void setSelectedIndex (int number, bool notify);

        std::function<void (int)> onChange;
        int selectedIndex = 1;
        bool isHovered = false;
        MenuLookAndFeel menuLook;
    };

    // Oversampling: four keys (OFF, 2x, 4x, 8x) for playback, a drop-down for
    // offline rendering ("Same" or a factor) and a line saying what runs and
    // its latency. The keys light the factor in effect; one the sample rate
    // does not allow is dimmed and cannot be chosen. Writes the processor's
    // settings; refresh() brings it in line with them (the editor's timer
    // calls it).
    class OversamplingSelector : public juce::Component
    {
    public:
        explicit OversamplingSelector (HalcyraAudioProcessor&);
        ~OversamplingSelector() override;

        void refresh();
        void paint (juce::Graphics&) override;
        void resized() override;

        // The offline drop-down, drawn like the preset selector.
        class OfflineBox : public juce::Component
        {
        public:
            void mouseEnter (const juce::MouseEvent&) override;
            void mouseExit (const juce::MouseEvent&) override;
            void mouseDown (const juce::MouseEvent&) override;
            void paint (juce::Graphics&) override;

            std::function<void (int)> onChange; // 0 for "Same", or a factor
            int choice = 0;
            bool isHovered = false;
            MenuLookAndFeel menuLook;
        };

        std::array<juce::TextButton, 4> keys; // in the order of Oversampler::factors
        OfflineBox offlineBox;
        juce::String status;

    private:
        HalcyraAudioProcessor& processorRef;
    };

    explicit HalcyraAudioProcessorEditor (HalcyraAudioProcessor&);
    ~HalcyraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    friend struct EditorTestAccess;

    void timerCallback() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void syncModeButtons();
    void updateBandLiftMeters();
    void syncDeltaButton();
    void applyPreset (int number);
    void configureRotary (juce::Slider&, double doubleClickValue);
    // Takes a window scale: new limits, and the same size at 100 % at the new
    // scale. saveChoice writes it to the user's settings.
    void setUiScale (int percent, bool saveChoice);
    // The drop-downs' menus follow the window scale.
    void scaleMenus();
    int scaled (int length) const { return scaledLength (length, uiScalePercent); }

    HalcyraAudioProcessor& processorRef;
    int uiScalePercent;
    // Before everything the editor base may still point at while it goes.
    juce::ComponentBoundsConstrainer boundsConstrainer;
    AirLookAndFeel lookAndFeel;
    Meter meter;
    juce::TextButton bypassButton { "BYPASS" };
    juce::TextButton deltaButton { "DELTA" };
    juce::TextButton recButton { "REC" };
    juce::TextButton modButton { "MOD" };
    juce::Slider driveSlider, mixSlider, outputSlider;
    PresetSelector presetSelector;
    OversamplingSelector oversamplingSelector { processorRef };
    ScaleSelector scaleSelector;
    MatchKey matchKey { processorRef };
    BandLiftMeters bandLiftMeters;

    // Declared after the controls so that they are destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> driveAttachment, mixAttachment, outputAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    bool isClampingSize = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalcyraAudioProcessorEditor)
};

// The face of a drop-down (the preset selector's look): a dark rounded box
// with the text and an arrow (see PresetSelector.cpp).
void drawDropDownBox (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& text, bool hovered);

// Signature drawing and its typeface and font (see EditorPainting.cpp).
void drawSignature (juce::Graphics& g, const juce::Font& font, juce::Rectangle<float> area);
juce::Typeface::Ptr makeSignatureTypeface();
juce::Font makeSignatureFont (const juce::Typeface::Ptr& typeface);
