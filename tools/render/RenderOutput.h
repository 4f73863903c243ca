#pragma once

#include <juce_core/juce_core.h>

// Where a rendered file is written: a seekable stream that keeps the first
// error of any write (the framework's writers write their final header when
// they are destroyed, where nobody looks at the result), and that can read
// back what was written, to carry chunks over once the writer is done.
class RenderOutput : public juce::OutputStream
{
public:
    // Reads bytes already written; false when they are not all there.
    virtual bool readAt (juce::int64 position, void* dest, size_t bytes) = 0;

    // The length of what has been written so far.
    virtual juce::int64 getSize() = 0;

    // Why a write failed; empty while every write has succeeded.
    virtual juce::String getError() const = 0;
};

// A RenderOutput in memory.
class MemoryRenderOutput final : public RenderOutput
{
public:
    bool write (const void* data, size_t bytes) override { return out.write (data, bytes); }
    bool setPosition (juce::int64 position) override { return out.setPosition (position); }
    juce::int64 getPosition() override { return out.getPosition(); }
    void flush() override {}

    bool readAt (juce::int64 position, void* dest, size_t bytes) override
    {
        if (position < 0 || (juce::uint64) position + bytes > out.getDataSize())
            return false;
        std::memcpy (dest, static_cast<const char*> (out.getData()) + position, bytes);
        return true;
    }
    juce::int64 getSize() override { return (juce::int64) out.getDataSize(); }
    juce::String getError() const override { return {}; }

    juce::MemoryBlock getBlock() const { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
};

// Lends a RenderOutput to a writer of the framework, which deletes the
// stream it is given: this alias, not the output.
class LentOutput final : public juce::OutputStream
{
public:
    explicit LentOutput (RenderOutput& o) : output (o) {}
    bool write (const void* data, size_t bytes) override { return output.write (data, bytes); }
    bool setPosition (juce::int64 position) override { return output.setPosition (position); }
    juce::int64 getPosition() override { return output.getPosition(); }
    void flush() override { output.flush(); }

private:
    RenderOutput& output;
};
