#include "dsp/VintageViber.h"

void VintageViber::prepare (double sampleRate, int blockSize)
{
    rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? sampleRate : 44100.0;
    maxBlockSize = juce::jmax (1, blockSize);

    highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);

    // Always two channels: the owner may hand a stereo block whatever its output count.
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) maxBlockSize, 2 };
    highPass.prepare (spec);
    lowPass.prepare (spec);
    retune();

    auto fresh = std::make_unique<juce::dsp::Oversampling<float>> (
        2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    fresh->initProcessing ((size_t) maxBlockSize);
    oversampler = std::move (fresh);
}

void VintageViber::setFocus (float newFocus) noexcept
{
    if (! std::isfinite (newFocus))
        return;
    focusValue = newFocus;
    retune();
}

void VintageViber::retune() noexcept
{
    const float f = focusValue;
    const float highCutoff = highPassMin + f * (highPassMax - highPassMin);
    const float resonance = resonanceMin + f * (resonanceMax - resonanceMin);
    const float lowCutoff = lowPassMin + (1.0f - f) * (lowPassMax - lowPassMin);

    const float limit = maxCutoffRatio * (float) rate;
    highPass.setCutoffFrequency (juce::jlimit (1.0f, limit, highCutoff));
    lowPass.setCutoffFrequency (juce::jlimit (1.0f, limit, lowCutoff));
    highPass.setResonance (resonance);
    lowPass.setResonance (resonance);
}

float VintageViber::getLatencyInSamples() const noexcept
{
    return oversampler != nullptr ? oversampler->getLatencyInSamples() : 0.0f;
}

void VintageViber::process (juce::dsp::AudioBlock<float> block) noexcept
{
    if (oversampler == nullptr || block.getNumChannels() == 0)
        return;

    auto channels = block.getSubsetChannelBlock (0, juce::jmin ((size_t) 2, block.getNumChannels()));
    const auto total = channels.getNumSamples();
    for (size_t start = 0; start < total; start += (size_t) maxBlockSize)
        processPiece (channels.getSubBlock (start, juce::jmin ((size_t) maxBlockSize, total - start)));
}

void VintageViber::processPiece (juce::dsp::AudioBlock<float> block) noexcept
{
    const juce::dsp::ProcessContextReplacing<float> context (block);
    highPass.process (context);
    lowPass.process (context);

    auto up = oversampler->processSamplesUp (block);
    const float f = focusValue;
    for (size_t c = 0; c < up.getNumChannels(); ++c)
    {
        float* u = up.getChannelPointer (c);
        for (size_t j = 0; j < up.getNumSamples(); ++j)
            u[j] = shape (u[j], f);
    }
    oversampler->processSamplesDown (block);
}
