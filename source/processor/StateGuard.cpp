#include "processor/StateGuard.h"

namespace StateGuard
{
namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"

// Names as the framework reads them: any run of these characters, also one
// that starts with a digit, '-' or '.'. It writes such names back as it read
// them, so the scan must take them for a saved state to restore again.
bool isNameChar (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':'
        || c == '-' || c == '.' || c >= 0x80;
}

bool isSpace (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A strict, non-recursive reading of well-formed XML that only tracks how deep
// elements nest. For well-formed text every XML parser agrees on the nesting,
// so the depth found here is the depth the framework's parser will reach.
class NestingScan
{
public:
    explicit NestingScan (const juce::String& text) : p (text.getCharPointer()) {}

    enum class Result { wellFormed, refused, notWellFormed };

    Result run()
    {
        while (! p.isEmpty())
        {
            if (*p == '<')
            {
                if (const auto r = markup(); r != Result::wellFormed)
                    return r;
            }
            else if (*p == '&')
            {
                if (! reference())
                    return Result::notWellFormed;
            }
            else
            {
                ++p;
            }
        }
        return Result::wellFormed;
    }

private:
    bool startsWith (const char* s) const
    {
        auto q = p;
        for (; *s != 0; ++s, ++q)
            if (*q != (juce::juce_wchar) (unsigned char) *s)
                return false;
        return true;
    }

    // Moves past the next occurrence of s; false when there is none.
    bool skipPast (const char* s)
    {
        const auto index = p.indexOf (juce::CharPointer_ASCII (s));
        if (index < 0)
            return false;
        p += index + (int) strlen (s);
        return true;
    }

    void skipSpace()
    {
        while (isSpace (*p))
            ++p;
    }

    bool name()
    {
        if (! isNameChar (*p))
            return false;
        while (isNameChar (*p))
            ++p;
        return true;
    }

    bool reference()
    {
        ++p; // '&'
        if (*p == '#')
        {
            ++p;
            const bool hex = *p == 'x';
            if (hex)
                ++p;
            int digits = 0;
            while ((*p >= '0' && *p <= '9') || (hex && juce::CharacterFunctions::getHexDigitValue (*p) >= 0))
                ++p, ++digits;
            if (digits == 0)
                return false;
        }
        else if (! name())
        {
            return false;
        }
        if (*p != ';')
            return false;
        ++p;
        return true;
    }

    Result markup()
    {
        // The framework's parser loops for ever on a processing instruction
        // followed by text inside an element; the plug-in writes none there.
        if (startsWith ("<?"))
            return depth > 0 ? Result::refused : (skipPast ("?>") ? Result::wellFormed : Result::notWellFormed);

        if (startsWith ("<!--"))
            return skipPast ("-->") ? Result::wellFormed : Result::notWellFormed;

        if (startsWith ("<![CDATA["))
            return depth > 0 && skipPast ("]]>") ? Result::wellFormed : Result::notWellFormed;

        if (startsWith ("<!"))
            return Result::refused; // a document type or other declaration

        ++p; // '<'
        if (*p == '/')
        {
            ++p;
            if (! name())
                return Result::notWellFormed;
            skipSpace();
            if (*p != '>' || --depth < 0)
                return Result::notWellFormed;
            ++p;
            return Result::wellFormed;
        }

        if (! name())
            return Result::notWellFormed;

        for (;;)
        {
            const bool spaced = isSpace (*p);
            skipSpace();

            if (*p == '/' && p[1] == '>')
            {
                p += 2;
                return Result::wellFormed;
            }

            if (*p == '>')
            {
                ++p;
                return ++depth > maxNestingDepth ? Result::refused : Result::wellFormed;
            }

            if (! spaced || ! name())
                return Result::notWellFormed;

            skipSpace();
            if (*p != '=')
                return Result::notWellFormed;
            ++p;
            skipSpace();

            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return Result::notWellFormed;
            ++p;

            while (*p != quote)
            {
                if (p.isEmpty() || *p == '<')
                    return Result::notWellFormed;
                if (*p == '&')
                {
                    if (! reference())
                        return Result::notWellFormed;
                }
                else
                {
                    ++p;
                }
            }
            ++p;
        }
    }

    juce::String::CharPointerType p;
    int depth = 0;
};

// After the framework's own check (well-formed sequences, nothing above
// U+10FFFF): no overlong forms. The framework decodes those to the shorter
// character they spell, so such text would not save again as it was read.
// Continuation bytes are 0x80..0xBF, so each byte tested here is a lead byte.
bool hasOverlongForm (const unsigned char* text, int length)
{
    for (int i = 0; i < length && text[i] != 0; ++i)
    {
        const unsigned char next = i + 1 < length ? text[i + 1] : 0;
        if (text[i] == 0xC0 || text[i] == 0xC1 || (text[i] == 0xE0 && next < 0xA0) || (text[i] == 0xF0 && next < 0x90))
            return true;
    }
    return false;
}

// The framework's parser steps over the end of the text when the text ends
// inside a hexadecimal character reference ("&#x" and hex digits, no ';').
bool endsInsideHexReference (const juce::String& text)
{
    const auto rest = text.trimCharactersAtEnd ("0123456789abcdefABCDEF");
    return rest.endsWith ("&#x") || rest.endsWith ("&#X");
}
} // namespace

bool isSafeToParse (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t) maxTextBytes || endsInsideHexReference (text))
        return false;

    switch (NestingScan (text).run())
    {
        case NestingScan::Result::wellFormed:
            return true;
        case NestingScan::Result::refused:
            return false;
        case NestingScan::Result::notWellFormed:
            break;
    }

    // Text that is not well-formed is read by the framework's lenient parser in
    // ways a strict scan cannot follow. Every element it could open needs a '<'
    // of its own, so a few of them cannot nest deeply; and without a strict
    // reading, only a declaration at the very start is a safe place for "<?".
    int opens = 0;
    auto q = text.getCharPointer();
    q.incrementToEndOfWhitespace();
    const auto start = q;
    for (; ! q.isEmpty(); ++q)
    {
        if (*q != '<')
            continue;
        if (++opens > maxNestingDepth || (q[1] == '?' && q != start))
            return false;
    }
    return true;
}

bool hasRepeatedAttributes (const juce::XmlElement& root)
{
    juce::Array<const juce::XmlElement*> pending { &root };

    while (! pending.isEmpty())
    {
        const auto* element = pending.removeAndReturn (pending.size() - 1);
        const int n = element->getNumAttributes();

        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                if (element->getAttributeName (i) == element->getAttributeName (j))
                    return true;

        for (const auto* child : element->getChildIterator())
            pending.add (child);
    }
    return false;
}

bool isSafeToParse (const void* data, int sizeInBytes)
{
    // The framework reads the text the same way: after the 8-byte header, up to
    // the stated length or the end of the block, whichever comes first.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return true;

    const auto statedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (statedLength <= 0)
        return true;

    const int length = juce::jmin (sizeInBytes - 8, statedLength);
    if (length > maxTextBytes)
        return false;

    // The framework walks the text as UTF-8 without checking it: a broken
    // sequence at the end makes it step over the terminator and read past the
    // block. The plug-in only ever writes valid UTF-8.
    const auto* text = static_cast<const char*> (data) + 8;
    if (! juce::CharPointer_UTF8::isValidString (text, length)
        || hasOverlongForm (reinterpret_cast<const unsigned char*> (text), length))
        return false;

    return isSafeToParse (juce::String::fromUTF8 (text, length));
}
} // namespace StateGuard
