#include "shared/ParameterIds.h"
#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"

#include <cmath>
#include <limits>

// The state block is the framework's binary XML ("VC2!", length, UTF-8 XML with
// root PARAMS, zero byte). Hosts keep these blocks for years: every build reads
// the blocks of earlier builds, so the layout does not change.

namespace
{
// Reads an integer attribute the way the C library's atoi reads text: leading
// white space, an optional sign, then decimal digits; no leading number gives
// 0. Values beyond the int range saturate instead of overflowing.
int readIntAttribute (const juce::XmlElement& xml, const char* name, int missingValue)
{
    if (! xml.hasAttribute (name))
        return missingValue;

    const auto text = xml.getStringAttribute (name).toStdString();
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min (value * 10 + (text[i] - '0'), (long long) std::numeric_limits<int>::max() + 1);

    if (negative)
        value = -value;

    return (int) juce::jlimit<long long> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

// Whether a value, read as the framework reads a parameter's value, is a
// number that is not finite ("nan", "inf"). A finite number beyond a float's
// range is merely out of range.
bool isNonFinite (const juce::var& value)
{
    return ! std::isfinite ((double) value);
}

float defaultOf (const juce::RangedAudioParameter& param)
{
    return param.convertFrom0to1 (param.getDefaultValue());
}

bool isParameterId (const juce::String& id)
{
    for (const char* parameterId : ParameterIds::all)
        if (id == parameterId)
            return true;
    return false;
}

// The oversampling settings are written only when they are not the default
// (Off; offline the same as in real time), so a state at the defaults is the
// same block as before the settings existed, and a state without them loads
// as Off.
constexpr const char* oversamplingAttribute = "oversampling";
constexpr const char* offlineOversamplingAttribute = "offlineOversampling";

void setUnlessDefault (juce::XmlElement& xml, const char* name, int value, int defaultValue)
{
    if (value == defaultValue)
        xml.removeAttribute (name);
    else
        xml.setAttribute (name, value);
}
} // namespace

juce::StringArray HalcyraAudioProcessor::parametersWithoutAFiniteValue (const juce::XmlElement& stateXml)
{
    // The framework sets a parameter from every child whose "id" names it.
    juce::StringArray ids;
    for (const auto* child : stateXml.getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        if (isParameterId (id) && child->hasAttribute ("value") && isNonFinite (child->getStringAttribute ("value")))
            ids.addIfNotAlreadyThere (id);
    }
    return ids;
}

void HalcyraAudioProcessor::giveNonFiniteValuesTheirDefaults (juce::ValueTree& state) const
{
    // A corrupted project or a hand-edited preset can say "nan" or "inf". Such
    // a value counts as missing: the parameter gets its default, as for a
    // child without a value, and the state saved next carries that default.
    // On a save, this replaces the one value a parameter can still hold that
    // is not a number, the bool's (which reads it as off), before the
    // framework turns it into text, which it cannot do for NaN.
    for (auto child : state)
        if (auto* param = apvts.getParameter (child.getProperty ("id").toString()))
            if (child.hasProperty ("value") && isNonFinite (child.getProperty ("value")))
                child.setProperty ("value", defaultOf (*param), nullptr);
}

void HalcyraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    giveNonFiniteValuesTheirDefaults (state);
    const std::unique_ptr<juce::XmlElement> xml (state.createXml());

    if (xml == nullptr)
        return;

    xml->setAttribute ("editorW", editorWidth.load());
    xml->setAttribute ("editorH", editorHeight.load());
    xml->setAttribute ("preset", presetIndex.load());
    setUnlessDefault (*xml, oversamplingAttribute, oversamplingChoice.load(), 1);
    setUnlessDefault (*xml, offlineOversamplingAttribute, offlineOversamplingChoice.load(), 0);
    copyXmlToBinary (*xml, destData);
}

void HalcyraAudioProcessor::addMissingParameterChildren (juce::XmlElement& stateXml) const
{
    // Left alone, the value-tree state gives a parameter without a child of its
    // own its default, and then saves that child without a value. A parameter
    // the block does not mention keeps its current value instead, and the child
    // added for it carries that value.
    for (const char* id : ParameterIds::all)
    {
        bool found = false;

        for (const auto* child : stateXml.getChildIterator())
            if (child->getStringAttribute ("id") == id)
                found = true;

        if (found)
            continue;

        if (auto* param = apvts.getParameter (id))
        {
            auto* child = stateXml.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            // A bool a host handed NaN reads as off: its default.
            const float value = param->convertFrom0to1 (param->getValue());
            child->setAttribute ("value", (double) (std::isfinite (value) ? value : defaultOf (*param)));
        }
    }
}

std::unique_ptr<juce::XmlElement> HalcyraAudioProcessor::readStateXml (const void* data, int sizeInBytes) const
{
    // A block that could only crash the parser is refused like any other
    // malformed block.
    if (! StateGuard::isSafeToParse (data, sizeInBytes))
        return nullptr;

    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString())
        || StateGuard::hasRepeatedAttributes (*xml))
        return nullptr;

    return xml;
}

void HalcyraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Listening to the difference is for the moment, not part of a sound:
    // a project or preset opens with the normal output.
    deltaListen.store (false);

    const int width = readIntAttribute (*xml, "editorW", 0);
    const int height = readIntAttribute (*xml, "editorH", 0);
    editorWidth.store (width);
    editorHeight.store (height);
    presetIndex.store (readIntAttribute (*xml, "preset", 1));

    // A value that is not a factor reads as the default.
    const int factor = readIntAttribute (*xml, oversamplingAttribute, 1);
    const int offline = readIntAttribute (*xml, offlineOversamplingAttribute, 0);
    const auto choice = OversamplingChoice::from (factor, offline);
    oversamplingChoice.store (choice.playback);
    offlineOversamplingChoice.store (choice.offline);
    // Never from inside the host's restore: the host hears of a new latency
    // afterwards, from the message thread (and only if it changed).
    triggerAsyncUpdate();

    addMissingParameterChildren (*xml);
    auto state = juce::ValueTree::fromXml (*xml);
    giveNonFiniteValuesTheirDefaults (state);
    apvts.replaceState (state);

    // An open editor takes the size at its next timer tick, on the message
    // thread: resizing it here would ask the host to resize its window from
    // inside the host's own restore, and hosts may restore on a thread where
    // no component may be touched.
    if (width > 0 && height > 0)
        editorSizeRestored.store (true);
}
