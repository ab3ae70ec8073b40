#include "modules/TarrowNode.h"

#include <cmath>

#include "dsp/InputGuard.h"
#include "engine/DefaultStateBuilder.h"
#include "engine/PluginProcessor.h"

namespace
{
/** Rates the lines can be built for; anything else falls back to 44.1 kHz. */
float saneRate (float rate) noexcept
{
    return (std::isfinite (rate) && rate >= 1000.0f) ? std::min (rate, 768000.0f) : 44100.0f;
}
} // namespace

TarrowNode::TarrowNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Tarrow", p)
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

TarrowNode::~TarrowNode() = default;

juce::ValueTree TarrowNode::getDefaultState()
{
    DefaultStateBuilder b ("Tarrow");
    const auto delayJack = b.jack ("delay", true);
    const auto feedbackJack = b.jack ("feedback", true);
    const auto mixJack = b.jack ("mix", true);
    b.param ("delay", 0.0005, 1.5, 0.4f, delayJack, 0.8f, 0.1f)
        .param ("feedback", 0.0, 0.99, 0.05f, feedbackJack)
        .param ("mix", 0.0, 1.0, 0.15f, mixJack)
        .param ("focus", 0.0, 1.0, 0.2f, {}, 0.5f, 0.5f)
        .param ("gain", 0.4, 1.0, 1.0f)
        .param ("bypass", 0.0, 1.0, 0.0f);
    return b.build();
}

const DelayLine* TarrowNode::getDelayLine (int channel) const noexcept
{
    return channel >= 0 && channel < 2 ? delayLines[(size_t) channel].get() : nullptr;
}

bool TarrowNode::isHostPlaying() const noexcept
{
    return processor != nullptr && processor->posInfo.isPlaying;
}

void TarrowNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    const float sr = saneRate (sampleRate);
    sampleRate = sr;

    // Everything is built from one snapshot of the values; a change arriving meanwhile differs
    // from the snapshot and is taken up at the first block.
    const float delaySamples = getParamValue (delay) * sr;

    lineLength = (int) ((double) sr * lineSeconds);
    glideTime = sr * glideSeconds;

    auto stage = std::make_unique<VintageViber>();
    stage->setFocus (getParamValue (focus));
    stage->prepare ((double) sr, blockSize);
    vintageViber = std::move (stage);

    // The pole is computed from the rate in whole hertz.
    const auto pole = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * feedbackCutoffHz / (double) (int) sr);
    for (auto& f : feedbackFilter)
    {
        f.inputWeight = 1.0f - pole;
        f.stateWeight = pole;
    }

    for (auto& line : delayLines)
    {
        line = std::make_unique<DelayLine> (lineLength);
        line->setWritePosition (0.0f);
        line->setReadPosition ((float) lineLength - delaySamples);
    }
    aimedTarget = delaySamples;
    prepared = true;
}

void TarrowNode::restartLine (DelayLine& line, float delaySamples) noexcept
{
    line.clear();
    line.setGlide (0.0f);
    line.setWritePosition (0.0f);
    line.setReadPosition ((float) lineLength - delaySamples);
}

void TarrowNode::aimGlides (float targetSamples) noexcept
{
    // The distance arrives at the target after glideTime samples.
    for (auto& line : delayLines)
        line->setGlide ((targetSamples - line->getLag()) / glideTime);
}

float TarrowNode::modulatedTarget (const BlockSettings& s, int n) const noexcept
{
    return clampModulated (s.delaySeconds + s.delayCV[n] * delayCVScale, delayMin, delayMax) * sampleRate;
}

void TarrowNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (! prepared)
        return;

    const BlockSettings s { getParamValue (delay), getParamValue (feedback), getParamValue (mix), getParamValue (gain),
                            getCVInput (delayInput), getCVInput (feedbackInput), getCVInput (mixInput) };
    const float storedTarget = s.delaySeconds * sampleRate;

    // The first block found stopped after playback empties the lines and passes untouched.
    const bool playing = isHostPlaying();
    if (wasPlaying && ! playing)
    {
        wasPlaying = false;
        for (auto& line : delayLines)
            restartLine (*line, storedTarget);
        aimedTarget = storedTarget;
        return;
    }
    wasPlaying = playing;

    if (getParamValue (bypass) > 0.5f)
        return;

    // Changes stored since the last block take effect here, on the audio thread.
    const float focusValue = getParamValue (focus);
    if (focusValue != vintageViber->getFocus())
        vintageViber->setFocus (focusValue);

    if (s.delayCV == nullptr && storedTarget != aimedTarget)
    {
        aimGlides (storedTarget);
        aimedTarget = storedTarget;
    }

    const int numCh = juce::jmin (main.getNumChannels(), 2);
    const int numSamples = main.getNumSamples();
    if (numCh == 0 || numSamples <= 0)
        return;

    for (int c = 0; c < numCh; ++c)
    {
        float* io = main.getWritePointer (c);
        // NaN or absurd levels would circulate in the loop for good.
        InputGuard::limit (io, numSamples);
        runChannel (c, io, numSamples, s);
    }

    if (s.delayCV != nullptr)
        aimedTarget = modulatedTarget (s, (numSamples - 1) / cvInterval * cvInterval);

    vintageViber->process (juce::dsp::AudioBlock<float> (main.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) numSamples));
}

void TarrowNode::runChannel (int c, float* io, int numSamples, const BlockSettings& s) noexcept
{
    auto& line = *delayLines[(size_t) c];
    auto& filter = feedbackFilter[(size_t) c];

    float target = s.delaySeconds * sampleRate;
    float feedbackAmount = s.feedbackAmount;
    float mixAmount = s.mixAmount;
    float memory = filter.filterState;
    const float inputWeight = filter.inputWeight, stateWeight = filter.stateWeight;

    for (int n = 0; n < numSamples; ++n)
    {
        const bool reading = n % cvInterval == 0;
        if (reading)
        {
            if (s.delayCV != nullptr)
                target = modulatedTarget (s, n);
            if (s.feedbackCV != nullptr)
                feedbackAmount = clampModulated (s.feedbackAmount + s.feedbackCV[n] * feedbackCVScale, feedbackMin, feedbackMax);
            if (s.mixCV != nullptr)
                mixAmount = clampModulated (s.mixAmount + s.mixCV[n] * mixCVScale, mixMin, mixMax);
        }

        const bool reAim = reading && s.delayCV != nullptr;
        float glide = line.getGlide();
        if (reAim || glide != 0.0f)
        {
            const float distance = line.getLag();
            if (reAim)
                glide = (target - distance) / glideTime;
            // A glide ends within one sample of its target, and also once it has passed it: a
            // large step can cross the one-sample window, and the glide would otherwise run on
            // around the whole line.
            if (std::abs (distance - target) < 1.0f || (glide > 0.0f && distance > target) || (glide < 0.0f && distance < target))
                glide = 0.0f;
            line.setGlide (glide);
        }

        const float x = io[n];
        const float d = line.read();
        line.advanceRead();
        memory = stateWeight * memory + inputWeight * (feedbackAmount * d + x);
        line.write (memory);
        line.advanceWrite();
        io[n] = s.gainValue * ((1.0f - mixAmount) * x + mixAmount * d);
    }

    filter.filterState = memory;
}
