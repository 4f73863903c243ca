#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "engine/EngineMath.h"
#include "shared/ParameterIds.h"
#include "shared/PlainParameters.h"

#include <algorithm>
#include <cmath>

HalcyraAudioProcessor::HalcyraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (ParameterIds::bypass));
    modeParam = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (ParameterIds::mode));
    driveParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIds::drive));
    mixParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIds::mix));
    outputParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIds::output));
    jassert (bypassParam && modeParam && driveParam && mixParam && outputParam);
    clearBandLift();
}

HalcyraAudioProcessor::~HalcyraAudioProcessor()
{
    // Before any member goes: a latency report still queued is dropped, and
    // a measurement under way is applied no more.
    cancelPendingUpdate();
    matchTimer.stopTimer();
}

const juce::String HalcyraAudioProcessor::getName() const { return "Halcyra"; }

void HalcyraAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // The engine starts from the parameters as they are now (a restored
    // project, the renderer's settings), not from the last block it saw:
    // otherwise every start would open with a glide from the old values.
    copyParametersToEngine();
    preparedRate.store (sampleRate);
    preparedOffline.store (isNonRealtime());
    // At Off this prepares the engine at the host's rate, as it always has.
    oversampler.prepare (engine, sampleRate, oversamplingFor (sampleRate));
    setLatencySamples (oversampler.latency());
    inputLevel.store (0.0f);
    clearBandLift();
    engineUnstarted = true;
    // A measurement under way starts again at the new rate.
    loudnessMatch.prepare (sampleRate);
    matchRestartNeeded = true;
}

int HalcyraAudioProcessor::oversamplingFor (double sampleRate) const noexcept
{
    // Whether the host renders offline counts as it said when it prepared
    // playback: a factor, and with it the latency, changes only where the host
    // can be told (an LV2 host's freewheeling comes and goes between blocks).
    return getOversamplingChoice().runs (sampleRate, preparedOffline.load());
}

double HalcyraAudioProcessor::currentRate() const noexcept
{
    // The host's rate as it last said it; until it has given one (a state
    // restored before playback is prepared), that of the usual rates.
    double rate = getSampleRate();
    if (! (rate > 0.0))
        rate = preparedRate.load();
    return rate > 0.0 ? rate : 44100.0;
}

int HalcyraAudioProcessor::getOversamplingInEffect() const noexcept
{
    return oversamplingFor (currentRate());
}

int HalcyraAudioProcessor::getLargestOversampling() const noexcept
{
    return OversamplingChoice::largestFactorFor (currentRate());
}

void HalcyraAudioProcessor::setOversampling (int factor)
{
    if (OversamplingChoice::isFactor (factor) && oversamplingChoice.exchange (factor) != factor)
        reportOversampling (true);
}

void HalcyraAudioProcessor::setOfflineOversampling (int factor)
{
    if (OversamplingChoice::isOfflineChoice (factor) && offlineOversamplingChoice.exchange (factor) != factor)
        reportOversampling (true);
}

void HalcyraAudioProcessor::reportOversampling (bool changedByUser)
{
    // Never called on the audio thread: the host is notified from here, and
    // hosts answer a latency change by restarting the plug-in.
    setLatencySamples (Oversampler::latencyOf (getOversamplingInEffect()));
    if (changedByUser)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void HalcyraAudioProcessor::handleAsyncUpdate()
{
    reportOversampling (false);
}

void HalcyraAudioProcessor::followOversamplingChoice() noexcept
{
    // Every factor's filters are ready, so a change costs no allocation: the
    // output fades out, the engine starts afresh at its new rate, and the
    // output fades back in (the oversampler does it over the next blocks).
    oversampler.change (oversamplingFor (oversampler.hostRate()));
}

void HalcyraAudioProcessor::copyParametersToEngine() noexcept
{
    // Reads the parameters' atomics only: safe on the audio thread.
    engine.params = PlainParameters::engineParamsFor (bypassParam->get(), modeParam->getIndex(), driveParam->get(),
                                                      mixParam->get(), outputParam->get());
}

void HalcyraAudioProcessor::releaseResources() {}

void HalcyraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Audio thread: no allocation, no lock, no logging below this line.
    const int channelsInBuffer = buffer.getNumChannels();
    const int ins = std::min (getTotalNumInputChannels(), channelsInBuffer);
    const int outs = std::min (getTotalNumOutputChannels(), channelsInBuffer);
    const int n = buffer.getNumSamples();

    for (int ch = std::max (ins, 0); ch < outs; ++ch)
        buffer.clear (ch, 0, n);

    if (n <= 0 || ins <= 0)
        return;

    float peak = 0.0f;
    for (int ch = 0; ch < ins; ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, 0, n));

    inputLevel.store (std::max (inputLevel.load() * 0.85f, peak));

    copyParametersToEngine();
    followOversamplingChoice();

    // Hosts may restore a project after preparing playback (Ardour does). The
    // engine then starts from the restored settings, exactly as if they had
    // come first, instead of gliding to them from the prepared ones. Nothing
    // has been processed since the preparation, so with unchanged settings
    // this leaves every bit as it is.
    if (engineUnstarted)
    {
        engineUnstarted = false;
        engine.reset();
    }

    float* left = buffer.getWritePointer (0);
    float* right = ins > 1 ? buffer.getWritePointer (1) : nullptr;
    oversampler.setDelta (deltaListen.load() && ! engine.params.bypass);
    matchBeforeBlock (left, right, n);
    oversampler.process (engine, left, right, n);
    matchAfterBlock (left, right, n);
    publishBandLift (ins);
}

void HalcyraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // As the framework does: outputs without an input are cleared and the
    // inputs pass, here delayed by the latency (none at Off). The meter and
    // the engine rest.
    const int n = buffer.getNumSamples();
    const int channelsInBuffer = buffer.getNumChannels();
    for (int ch = getMainBusNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), channelsInBuffer); ++ch)
        buffer.clear (ch, 0, n);

    const int ins = std::min (getTotalNumInputChannels(), channelsInBuffer);
    if (n <= 0 || ins <= 0)
        return;

    followOversamplingChoice();
    // A measurement hears processed audio only, without a gap: it starts
    // again when processing resumes.
    matchRestartNeeded = true;
    oversampler.processBypassed (engine, buffer.getWritePointer (0), ins > 1 ? buffer.getWritePointer (1) : nullptr, n);
    clearBandLift();
}

// ---- Band lift ----

void HalcyraAudioProcessor::publishBandLift (int numChannels) noexcept
{
    // A band's envelope and the smoothed drive as the block left them give,
    // through the engine's own formula, the boost it applied to the block's
    // last sample (the same level and drive that sample was boosted with).
    // Nothing is lifted while the input passes unprocessed.
    const bool lifting = ! engine.params.bypass && engine.params.mix > 0.0;
    const int channels = std::min (numChannels, (int) engine.channels.size());
    for (int band = 0; band < AirEngine::numBands; ++band)
    {
        double lift = 0.0;
        for (int ch = 0; lifting && ch < channels; ++ch)
        {
            const double level = engine_math::levelDb (engine.channels[(size_t) ch].env[(size_t) band]);
            lift = std::max (lift, engine.bandBoostDb (band, level, engine.smoothedDrive));
        }
        bandLiftDb[(size_t) band].store ((float) lift);
    }
}

void HalcyraAudioProcessor::clearBandLift() noexcept
{
    for (auto& lift : bandLiftDb)
        lift.store (0.0f);
}

//==============================================================================
// MATCH

// The audio thread publishes through these without a lock.
static_assert (std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free
               && std::atomic<std::uint32_t>::is_always_lock_free);

void HalcyraAudioProcessor::toggleLoudnessMatch()
{
    // A second press while measuring cancels: the user has changed their mind
    // (or no audio is playing); a press after that starts afresh.
    const std::uint32_t current = matchRequest.load();
    const bool measuring = (current & 1u) != 0;
    matchRequest.store ((((current >> 1) + 1u) << 1) | (measuring ? 0u : 1u), std::memory_order_release);

    if (measuring)
    {
        matchTimer.stopTimer();
        matchStatus.store (MatchStatus::idle);
        return;
    }
    matchProgress.store (0.0f);
    matchChangeDb.store (0.0f);
    matchStatus.store (MatchStatus::measuring);
    matchTimer.startTimerHz (15);
}

void HalcyraAudioProcessor::followLoudnessMatch()
{
    const std::uint32_t request = matchRequest.load();
    if ((request & 1u) == 0)
    {
        matchTimer.stopTimer();
        return;
    }
    if (matchAnswered.load (std::memory_order_acquire) != request)
        return; // still measuring

    // Settled: the audio thread measures no more.
    matchRequest.store (request + 1u);
    matchTimer.stopTimer();

    const double in = matchInputLufs.load(), out = matchOutputLufs.load();
    if (! std::isfinite (in) || ! std::isfinite (out))
    {
        matchStatus.store (MatchStatus::tooLittleSignal);
        return;
    }

    // Output is the last gain in the chain, so moving it by the difference
    // moves the processed loudness by exactly as much. Kept in its range and
    // on its 0.1 dB steps.
    const float before = outputParam->get();
    const float wanted = PlainParameters::output.settle ((float) ((double) before + (in - out)));
    if (wanted != before)
    {
        outputParam->beginChangeGesture();
        outputParam->setValueNotifyingHost (outputParam->convertTo0to1 (wanted));
        outputParam->endChangeGesture();
    }
    matchChangeDb.store (outputParam->get() - before);
    matchStatus.store (MatchStatus::matched);
}

HalcyraAudioProcessor::MatchSettings HalcyraAudioProcessor::currentMatchSettings() const noexcept
{
    return { bypassParam->get(), modeParam->getIndex(), driveParam->get(), mixParam->get(), outputParam->get(),
             oversampler.factor(), oversampler.deltaInUse() };
}

void HalcyraAudioProcessor::matchBeforeBlock (const float* left, const float* right, int numSamples) noexcept
{
    const std::uint32_t request = matchRequest.load (std::memory_order_acquire);
    if (request != matchRequestSeen)
    {
        matchRequestSeen = request;
        matchMeasuring = (request & 1u) != 0;
        matchRestartNeeded = true;
    }
    if (! matchMeasuring)
        return;

    // A measurement hears one sound: a change to the settings (a turned dial,
    // automation, BYPASS, another oversampling factor) starts it again, and
    // it goes on with the sound as it is then. While BYPASS is on there is
    // nothing to compare, and while DELTA plays the output is not the sound:
    // it waits.
    const auto settings = currentMatchSettings();
    if (matchRestartNeeded || ! (settings == matchSettings))
    {
        matchSettings = settings;
        matchRestartNeeded = false;
        loudnessMatch.start (oversampler.latency());
        matchProgress.store (0.0f);
    }
    if (! settings.waits())
        loudnessMatch.addInput (left, right, numSamples);
}

void HalcyraAudioProcessor::matchAfterBlock (const float* left, const float* right, int numSamples) noexcept
{
    if (! matchMeasuring || matchSettings.waits())
        return;

    loudnessMatch.addOutput (left, right, numSamples);
    matchProgress.store ((float) loudnessMatch.progress());
    if (! loudnessMatch.isComplete())
        return;

    const auto result = loudnessMatch.result();
    matchInputLufs.store (result.inputLufs);
    matchOutputLufs.store (result.outputLufs);
    matchAnswered.store (matchRequestSeen, std::memory_order_release);
    matchMeasuring = false;
}

//==============================================================================
double HalcyraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool HalcyraAudioProcessor::acceptsMidi() const { return false; }
bool HalcyraAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* HalcyraAudioProcessor::createEditor()
{
    return new HalcyraAudioProcessorEditor (*this);
}

bool HalcyraAudioProcessor::hasEditor() const { return true; }

int HalcyraAudioProcessor::getNumPrograms() { return 1; }
int HalcyraAudioProcessor::getCurrentProgram() { return 0; }
void HalcyraAudioProcessor::setCurrentProgram (int) {}

const juce::String HalcyraAudioProcessor::getProgramName (int index)
{
    // VST3 hosts are shown a program list of one entry, and validators reject
    // an entry without a name.
    return index == 0 ? "Default" : juce::String();
}

void HalcyraAudioProcessor::changeProgramName (int, const juce::String&) {}

bool HalcyraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses.getReference (0);
    const auto mainOut = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses.getReference (0);

    if (mainIn != mainOut)
        return false;

    return mainOut == juce::AudioChannelSet::mono() || mainOut == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HalcyraAudioProcessor();
}
