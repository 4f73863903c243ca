#include "StateBlock.h"
#include "processor/PluginProcessor.h"
#include "processor/StateGuard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::String nested (int depth, const juce::String& open = "<a>", const juce::String& close = "</a>")
{
    juce::String s;
    s.preallocateBytes ((size_t) depth * (size_t) (open.length() + close.length()) + 64);
    for (int i = 0; i < depth; ++i)
        s << open;
    for (int i = 0; i < depth; ++i)
        s << close;
    return s;
}

const juce::String params = "<PARAM id=\"drive\" value=\"5\"/>";

struct Outcome
{
    bool restored; // drive moved from 1 to 5
};

Outcome restore (const juce::MemoryBlock& block)
{
    HalcyraAudioProcessor p;
    p.driveParam->setValueNotifyingHost (p.driveParam->convertTo0to1 (1.0f));
    p.setStateInformation (block.getData(), (int) block.getSize());
    const bool restored = p.driveParam->get() == 5.0f;

    // Whatever happened, the instance still saves a state that restores.
    juce::MemoryBlock again;
    p.getStateInformation (again);
    HalcyraAudioProcessor q;
    q.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (q.driveParam->get(), p.driveParam->get());
    return { restored };
}
} // namespace

// Each row is a block handed to setStateInformation; hostile ones must be
// ignored without crashing, everything the plug-in could have written must
// still restore.
TEST (StateGuard, HostileBlocksAreIgnoredAndSaneOnesRestored)
{
    juce::String manyChildren;
    for (int i = 0; i < 5000; ++i)
        manyChildren << "<KEPT n=\"" << i << "\"/>";

    struct Case { const char* name; juce::String xml; bool restored; };
    const Case cases[] = {
        { "30,000 levels deep (would overflow the stack)", "<PARAMS>" + params + nested (30000) + "</PARAMS>", false },
        { "deep and not well-formed", "<PARAMS>" + params + nested (30000, "< a>", "") , false },
        { "deep behind quoted close tags", "<PARAMS>" + params + nested (200, "<a x=\"</a></a>\">") + "</PARAMS>", false },
        { "elements smuggled through an entity name", "<PARAMS>" + params + "&" + nested (500, "<a>", "") + ";</PARAMS>", false },
        { "a document type declaration (its entities expand into elements)",
          "<!DOCTYPE PARAMS [<!ENTITY e \"" + nested (30000, "<a>", "") + "\">]><PARAMS>" + params + "&e;</PARAMS>", false },
        { "over a megabyte of text", "<PARAMS junk=\"" + juce::String::repeatedString ("x", (1 << 20) + 10) + "\">" + params + "</PARAMS>", false },
        { "nesting at the bound", "<PARAMS>" + params + nested (StateGuard::maxNestingDepth - 1) + "</PARAMS>", true },
        { "one level past the bound", "<PARAMS>" + params + nested (StateGuard::maxNestingDepth) + "</PARAMS>", false },
        { "5000 unknown children kept flat", "<PARAMS>" + params + manyChildren + "</PARAMS>", true },
        { "comments, CDATA, references and '>' in values",
          "<?xml version=\"1.0\"?><!-- saved by hand --><PARAMS note=\"a &gt; b &amp; c's\" other='x>y'>" + params
              + "<X><![CDATA[<not><an><element>]]>&#60;&#x3C;&lt;</X></PARAMS>", true },
        { "an attribute named twice (found by the fuzzer)",
          "<PARAMS><PARAM id=\"drive\" id=\"other\" value=\"5\"/></PARAMS>", false },
        { "a processing instruction before text in an element (the parser never returns)",
          "<PARAMS>" + params + "<X><?pi?>text</X></PARAMS>", false },
        { "the same, not well-formed (found by the fuzzer)", "<?\?><PARAMS H=\"\"r=\"\">" + params + "<?\?>/</PARAMS>", false },
        { "lenient but short", "<PARAMS>" + params + "<a x=1></a></PARAMS>", true },
        { "ending inside a hexadecimal reference in text (the parser reads past the end; found by the fuzzer)",
          "<PARAMS>" + params + "<X>&#x", false },
        { "the same with digits, in an attribute value", "<PARAMS>" + params + "<X a=\"&#X3c", false },
        { "hexadecimal references that are closed", "<PARAMS>" + params + "<X a=\"&#X3c;\">&#x3c;</X></PARAMS>", true },
        { "a name starting with a digit, saved again with the missing parameters added (found by the fuzzer)",
          "<PARAMS>" + params + "<20/>" + juce::String::repeatedString ("<K/>", 58) + "</PARAMS>", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (restore (stateBlock (c.xml)).restored, c.restored) << c.name;

    // Text that is not UTF-8, byte for byte: a broken sequence at the very end
    // (found by the fuzzer: the parser stepped past the end of the block), and
    // overlong forms, which the parser reads as other characters, so that the
    // state no longer saves as it was restored (found by the fuzzer).
    for (const char* bad : { "</PARAMS>\xfe", "<P\xc0\xad" "AM/></PARAMS>", "<X>\xe0\x80\xaf</X></PARAMS>",
                             "<X>\xf0\x80\x80\xbc</X></PARAMS>" })
    {
        const auto block = stateBlockFromBytes (("<PARAMS>" + params).toStdString() + bad, {}, false);
        EXPECT_FALSE (restore (block).restored) << juce::String::toHexString (bad, (int) std::strlen (bad));
    }

    // Non-ASCII text that is valid UTF-8 is fine.
    EXPECT_TRUE (restore (stateBlock (juce::String::fromUTF8 ("<PARAMS note=\"caf\xc3\xa9 \xe2\x9c\x93\">") + params + "</PARAMS>")).restored);
}

TEST (StateGuard, EveryPresetAndSavedStatePasses)
{
    HalcyraAudioProcessor p;
    for (float drive : { -12.0f, 0.0f, 7.3f })
    {
        p.driveParam->setValueNotifyingHost (p.driveParam->convertTo0to1 (drive));
        juce::MemoryBlock block;
        p.getStateInformation (block);
        EXPECT_TRUE (StateGuard::isSafeToParse (block.getData(), (int) block.getSize()));
    }
}
