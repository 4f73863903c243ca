#include "editor/Palette.h"
#include "editor/PluginEditor.h"
#include "editor/UiScaleSetting.h"

#include "processor/Presets.h"
#include "shared/ParameterIds.h"

namespace
{
constexpr int modeRadioGroup = 1001;
const juce::Colour buttonTextOff = keyTextOffColour;
const juce::Colour buttonTextOn = keyTextOnColour;

// Rotary sweep: 270 degrees from the lower left through the top to the lower right.
constexpr float rotaryStart = 3.926991f; // 1.25 pi
constexpr float rotaryEnd = 8.63938f;    // 2.75 pi

struct DesignRect
{
    int x, y, w, h;
};
} // namespace

HalcyraAudioProcessorEditor::HalcyraAudioProcessorEditor (HalcyraAudioProcessor& p)
    : AudioProcessorEditor (p), processorRef (p), uiScalePercent (UiScaleSetting::load())
{
    setLookAndFeel (&lookAndFeel);
    setResizable (true, true);

    boundsConstrainer.setFixedAspectRatio (aspectRatio);
    boundsConstrainer.setSizeLimits (scaled (minWidth), scaled (minHeight), scaled (maxWidth), scaled (maxHeight));
    setConstrainer (&boundsConstrainer);

    // A stored size (at 100 %) is used as it is, at the user's scale;
    // resized() corrects one outside the limits.
    processorRef.editorSizeRestored.store (false);
    const int storedWidth = processorRef.editorWidth.load(), storedHeight = processorRef.editorHeight.load();
    if (storedWidth > 0 && storedHeight > 0)
        setSize (scaled (storedWidth), scaled (storedHeight));
    else
        setSize (scaled (minWidth), scaled (minHeight));

    addAndMakeVisible (bypassButton);
    bypassButton.setClickingTogglesState (true);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processorRef.apvts, ParameterIds::bypass, bypassButton);
    bypassButton.setColour (juce::TextButton::textColourOffId, buttonTextOff);
    bypassButton.setColour (juce::TextButton::textColourOnId, buttonTextOn);

    // DELTA: listening to what the effect adds, the processor's monitoring
    // switch (not a parameter). Lit while on; the timer follows the processor,
    // which turns it off when a state is restored.
    addAndMakeVisible (deltaButton);
    deltaButton.setClickingTogglesState (true);
    deltaButton.setColour (juce::TextButton::textColourOffId, buttonTextOff);
    deltaButton.setColour (juce::TextButton::textColourOnId, buttonTextOn);
    deltaButton.setToggleState (processorRef.deltaListen.load(), juce::dontSendNotification);
    deltaButton.onClick = [this] { processorRef.deltaListen.store (deltaButton.getToggleState()); };

    for (auto* b : { &recButton, &modButton })
        b->setClickingTogglesState (true);
    for (auto* b : { &recButton, &modButton })
        b->setRadioGroupId (modeRadioGroup, juce::dontSendNotification);
    for (auto* b : { &recButton, &modButton })
    {
        addAndMakeVisible (*b);
        b->setColour (juce::TextButton::textColourOffId, buttonTextOff);
        b->setColour (juce::TextButton::textColourOnId, buttonTextOn);
    }

    // A radio group also "clicks" the button it switches off, before the one
    // that was clicked: only the button that ends up on writes the mode, and
    // only when that changes it, so one click is one gesture with one value.
    auto writeModeFrom = [this] (juce::Button& button, float value)
    {
        auto* mode = processorRef.apvts.getParameter (ParameterIds::mode);
        if (mode != nullptr && button.getToggleState() && mode->getValue() != value)
            setParameterAsUserAction (*mode, value);
    };
    recButton.onClick = [this, writeModeFrom] { writeModeFrom (recButton, 0.0f); };
    modButton.onClick = [this, writeModeFrom] { writeModeFrom (modButton, 1.0f); };

    syncModeButtons();
    processorRef.apvts.addParameterListener (ParameterIds::mode, this);

    configureRotary (driveSlider, 0.0);
    configureRotary (mixSlider, 50.0);
    configureRotary (outputSlider, 0.0);
    driveSlider.setTextValueSuffix (" dB");
    outputSlider.setTextValueSuffix (" dB");
    mixSlider.setTextValueSuffix (" %");

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    driveAttachment = std::make_unique<SliderAttachment> (processorRef.apvts, ParameterIds::drive, driveSlider);
    mixAttachment = std::make_unique<SliderAttachment> (processorRef.apvts, ParameterIds::mix, mixSlider);
    outputAttachment = std::make_unique<SliderAttachment> (processorRef.apvts, ParameterIds::output, outputSlider);

    addAndMakeVisible (meter);

    presetSelector.onChange = [this] (int number) { applyPreset (number); };
    presetSelector.setSelectedIndex (processorRef.presetIndex.load(), false);
    addAndMakeVisible (presetSelector);

    oversamplingSelector.refresh();
    addAndMakeVisible (oversamplingSelector);
    addAndMakeVisible (matchKey);

    scaleSelector.setPercent (uiScalePercent, false);
    scaleMenus();
    scaleSelector.onChange = [this] (int percent) { setUiScale (percent, true); };
    addAndMakeVisible (scaleSelector);

    addAndMakeVisible (bandLiftMeters);

    // The first layout ran when the size was set, before the dials were
    // configured with their provisional text-box size: lay out once more so
    // the boxes get their scaled size from the start.
    resized();

    startTimerHz (30);
}

HalcyraAudioProcessorEditor::~HalcyraAudioProcessorEditor()
{
    // No parameterChanged may reach a half-destroyed editor.
    processorRef.apvts.removeParameterListener (ParameterIds::mode, this);
    // The look and feel member goes before the component base that uses it.
    setLookAndFeel (nullptr);
}

int HalcyraAudioProcessorEditor::scaledLength (int length, int percent)
{
    // Halves round up: 697 at 150 % is 1046. A length from a damaged state
    // stays within range.
    const long long pixels = ((long long) juce::jlimit (0, 1 << 20, length) * percent + 50) / 100;
    return (int) pixels;
}

void HalcyraAudioProcessorEditor::setUiScale (int percent, bool saveChoice)
{
    if (! UiScaleSetting::isChoice (percent))
        return;
    if (saveChoice)
        UiScaleSetting::save (percent); // a failed write still holds for the session

    // The size at 100 % before the change, taken while the old scale holds.
    const int width = juce::jmax (1, processorRef.editorWidth.load()), height = juce::jmax (1, processorRef.editorHeight.load());

    uiScalePercent = percent;
    scaleSelector.setPercent (percent, false);
    scaleMenus();
    boundsConstrainer.setSizeLimits (scaled (minWidth), scaled (minHeight), scaled (maxWidth), scaled (maxHeight));

    // The window grows or shrinks by the ratio of the scales; the host hears of
    // it as of any resize the editor makes.
    setSize (scaled (width), scaled (height));
}

void HalcyraAudioProcessorEditor::scaleMenus()
{
    const float scale = (float) uiScalePercent / 100.0f;
    for (auto* look : { &presetSelector.menuLook, &oversamplingSelector.offlineBox.menuLook, &scaleSelector.menuLook })
        look->scale = scale;
}

void HalcyraAudioProcessorEditor::configureRotary (juce::Slider& slider, double doubleClickValue)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 86, 20);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentBlack);
    slider.setRotaryParameters (rotaryStart, rotaryEnd, true);
    slider.setDoubleClickReturnValue (true, doubleClickValue);
    addAndMakeVisible (slider);
}

void HalcyraAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int loW = scaled (minWidth), hiW = scaled (maxWidth), loH = scaled (minHeight), hiH = scaled (maxHeight);

    if (w < loW || w > hiW || h < loH || h > hiH)
    {
        // Out of range (a host or a restored state asked for it): correct the
        // size; the resized() that setSize makes does the storing and layout.
        if (isClampingSize)
            return;
        const juce::ScopedValueSetter<bool> clamping (isClampingSize, true);
        setSize (juce::jlimit (loW, hiW, w), juce::jlimit (loH, hiH, h));
        return;
    }

    // Saved as the size at 100 %, within the unscaled limits.
    auto unscaled = [this] (int length, int lo, int hi)
    { return juce::jlimit (lo, hi, (int) ((length * 200LL + uiScalePercent) / (2LL * uiScalePercent))); };
    processorRef.editorWidth.store (unscaled (w, minWidth, maxWidth));
    processorRef.editorHeight.store (unscaled (h, minHeight, maxHeight));

    // Every design value is scaled on its own, in single precision, rounded to
    // the nearest pixel (ties to even). The height does not enter the layout.
    const float s = (float) w / (float) designWidth;
    auto px = [s] (int v) { return juce::roundToInt (s * (float) v); };
    auto place = [&px] (juce::Component& c, DesignRect r) { c.setBounds (px (r.x), px (r.y), px (r.w), px (r.h)); };

    place (bypassButton, { 36, 136, 92, 34 });
    place (deltaButton, { 136, 136, 92, 34 });
    place (meter, { 36, 192, 190, 11 });
    place (recButton, { 36, 224, 92, 38 });
    place (modButton, { 136, 224, 92, 38 });
    place (driveSlider, { 306, 146, 130, 146 });
    place (mixSlider, { 452, 146, 130, 146 });
    place (outputSlider, { 598, 146, 130, 146 });

    for (auto* slider : { &driveSlider, &mixSlider, &outputSlider })
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, px (78), px (18));

    place (presetSelector, { 604, 52, 180, 26 });
    place (oversamplingSelector, { 300, 38, 288, 60 });
    place (scaleSelector, { 36, 76, ScaleSelector::designWidth, ScaleSelector::designHeight });
    // Under Output's value box, clear of the signature to its right.
    place (matchKey, { 590, 298, 146, 42 });
    place (bandLiftMeters, { 36, 290, 192, 52 });
}

void HalcyraAudioProcessorEditor::timerCallback()
{
    // -60 dBFS and below show nothing, 0 dBFS and above the full bar.
    const float peak = juce::jmax (processorRef.inputLevel.load(), 0.00001f);
    meter.level = juce::jlimit (0.0f, 1.0f, (juce::Decibels::gainToDecibels (peak) + 60.0f) / 60.0f);
    meter.repaint();

    updateBandLiftMeters();
    syncDeltaButton();
    syncModeButtons();

    // A size restored while the editor is open (on whatever thread the host
    // restored on) is applied here, on the message thread.
    if (processorRef.editorSizeRestored.exchange (false))
    {
        const int w = processorRef.editorWidth.load(), h = processorRef.editorHeight.load();
        if (w > 0 && h > 0)
            setSize (scaled (w), scaled (h));
    }

    const int preset = processorRef.presetIndex.load();
    if (preset != presetSelector.selectedIndex)
        presetSelector.setSelectedIndex (preset, false);

    oversamplingSelector.refresh();
    matchKey.refresh();
}

void HalcyraAudioProcessorEditor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID != ParameterIds::mode)
        return;

    // Hosts deliver automation on the audio thread, where nothing may allocate
    // or lock. Off the message thread nothing is done here: the timer syncs the
    // buttons on every tick, so they follow within one period.
    if (juce::MessageManager::existsAndIsCurrentThread())
        syncModeButtons();
}

void HalcyraAudioProcessorEditor::updateBandLiftMeters()
{
    std::array<float, BandLiftMeters::numBands> lift {};
    for (size_t band = 0; band < lift.size(); ++band)
        lift[band] = processorRef.bandLiftDb[band].load();
    bandLiftMeters.update (lift, 1.0f / 30.0f); // one timer period
    bandLiftMeters.repaint();
}

void HalcyraAudioProcessorEditor::syncDeltaButton()
{
    const bool on = processorRef.deltaListen.load();
    if (deltaButton.getToggleState() != on)
        deltaButton.setToggleState (on, juce::dontSendNotification);
}

void HalcyraAudioProcessorEditor::syncModeButtons()
{
    const bool modOn = processorRef.apvts.getRawParameterValue (ParameterIds::mode)->load() > 0.5f;
    const bool recOn = ! modOn;

    if (recButton.getToggleState() != recOn)
        recButton.setToggleState (recOn, juce::dontSendNotification);
    if (modButton.getToggleState() != modOn)
        modButton.setToggleState (modOn, juce::dontSendNotification);
}

void HalcyraAudioProcessorEditor::applyPreset (int number)
{
    if (number < 1 || number > (int) presetTable.size())
    {
        processorRef.presetIndex.store (1);
        return;
    }

    // The number is stored before any parameter moves; "Custom" writes none.
    processorRef.presetIndex.exchange (number);
    writePresetParameters (processorRef.apvts, number);
}
