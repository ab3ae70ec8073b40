/*
 * Applies gain, balance and polarity inversion to the first one or two channels of each block,
 * then copies the processed samples into a two-channel meter buffer and publishes per-channel RMS
 * through atomics. The buffer is sized in prepareToPlay, which must run before processBlock;
 * getRMS reads only the atomics.
 */
#include "modules/GainNode.h"

#include "engine/DefaultStateBuilder.h"

GainNode::GainNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Gain", p)
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

GainNode::~GainNode() = default;

juce::ValueTree GainNode::getDefaultState()
{
    DefaultStateBuilder b ("Gain");
    const auto gainJack = b.jack ("gain", true);
    const auto panJack = b.jack ("pan", true);
    // The jack names pair crosswise with the parameters they drive; routing goes by position.
    b.param ("pan", -1.0, 1.0, 0.0f, panJack)
        .param ("gain", 0, 2, 1.0f, gainJack)
        .param ("invert", 0.0, 1.0, 0.0f);
    return b.build();
}

void GainNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    // Sized to the prepared block length; processBlock never copies more than this many samples
    // into it.
    meterBuffer.setSize (2, blockSize, false, false, false);
    meterBuffer.clear();
    // The buffer was just cleared, so both published levels drop to zero until the next block is
    // processed.
    publishLevels();
}

void GainNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const float blockGain = getParamValue (gain);
    const float blockPan = getParamValue (pan);
    const bool inverted = getParamValue (invert) > 0.5f;
    const float* panCV = getCVInput (0);
    const float* gainCV = getCVInput (1);

    // Limited to the meter buffer's length so the copy into it below cannot overrun it.
    const int n = juce::jmin (main.getNumSamples(), meterBuffer.getNumSamples());
    const int numCh = juce::jmin (main.getNumChannels(), 2);
    if (n <= 0 || numCh == 0)
        return;

    auto* left = main.getWritePointer (0);
    auto* right = numCh == 2 ? main.getWritePointer (1) : nullptr;

    for (int j = 0; j < n; ++j)
    {
        // Gain CV counts double: a gain parameter of 1 with CV 0.3 gives 1.6, and the result is
        // then limited to 0 to 2.
        float f = gainCV != nullptr ? juce::jlimit (0.0f, 2.0f, getParamValue (gain) + 2.0f * gainCV[j]) : blockGain;
        const float p = panCV != nullptr ? juce::jlimit (-1.0f, 1.0f, getParamValue (pan) + panCV[j]) : blockPan;

        if (inverted)
            f = -f;

        if (right != nullptr)
        {
            // Balance only ever attenuates one side: p = 0.5 leaves the right at full gain and
            // scales the left by 0.5. A mono buffer ignores balance entirely.
            left[j] *= juce::jmin (1.0f, 1.0f - p) * f;
            right[j] *= juce::jmin (1.0f, 1.0f + p) * f;
        }
        else
        {
            left[j] *= f;
        }
    }

    for (int ch = 0; ch < numCh; ++ch)
        meterBuffer.copyFrom (ch, 0, main, ch, 0, n);
    publishLevels();
}

void GainNode::publishLevels() noexcept
{
    // Summed where the copy is written, so the meter's reader (the message thread) only loads
    // two atomics and never reads samples being written.
    const int length = meterBuffer.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
    {
        float rms = 0.0f;
        // A cleared buffer reports zero without summing its samples.
        if (length > 0 && ch < meterBuffer.getNumChannels() && ! meterBuffer.hasBeenCleared())
        {
            const auto* x = meterBuffer.getReadPointer (ch);
            double sum = 0.0;
            for (int i = 0; i < length; ++i)
                sum += (double) (x[i] * x[i]);
            rms = (float) std::sqrt (sum / length);
        }
        levels[(size_t) ch].store (rms, std::memory_order_relaxed);
    }
}

float GainNode::getRMS (int channel) const
{
    return channel >= 0 && channel < 2 ? levels[(size_t) channel].load (std::memory_order_relaxed) : 0.0f;
}
