#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <vector>

// Loudness as ITU-R BS.1770 / EBU R128 define it, measured by libebur128:
// integrated loudness (gated, LUFS) and true peak (4x oversampled, dBTP).
// Channels are weighted as left and right; a mono file is one channel.
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate, int maxBlockSize);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    // -inf when nothing passed the gate (silence, or under 400 ms of audio).
    double integratedLufs() const;
    double truePeakDb() const;

private:
    ebur128_state* state = nullptr;
    std::vector<float> interleaved;
    int channels;
};
