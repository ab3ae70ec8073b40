#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

/** A host parameter of the slot bank. It carries the display name, range, skew and default of
    the module parameter assigned to it; an empty name means unassigned. */
class QLAudioParameterFloat : public juce::AudioParameterFloat
{
public:
    QLAudioParameterFloat (const juce::ParameterID& id,
                           const juce::String& frameworkName,
                           juce::NormalisableRange<float> valueRange,
                           float frameworkDefault);
    ~QLAudioParameterFloat() override;

    /** The first maximumStringLength characters of the display name. */
    juce::String getName (int maximumStringLength) const override;

    /** Display name: set by the graph update on its thread, read by hosts on theirs. */
    void setDisplayName (const juce::String& newName);
    juce::String getDisplayName() const;

    std::atomic<float> min { 0.0f };
    std::atomic<float> max { 1.0f };
    float skewFactor = 0.0f;
    float skewMag = 1.0f;
    float defaultValue = 0.0f;

private:
    juce::String displayName;
    mutable juce::SpinLock nameLock;
};
