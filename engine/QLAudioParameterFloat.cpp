/*
 * Gives a host float parameter a name that can change after construction. getName reports the
 * display name, read under a spin lock, instead of the name fixed when the framework parameter was
 * built.
 */
#include "engine/QLAudioParameterFloat.h"

QLAudioParameterFloat::QLAudioParameterFloat (const juce::ParameterID& id,
                                              const juce::String& frameworkName,
                                              juce::NormalisableRange<float> valueRange,
                                              float frameworkDefault)
    : juce::AudioParameterFloat (id, frameworkName, valueRange, frameworkDefault)
{
}

QLAudioParameterFloat::~QLAudioParameterFloat() = default;

// Example: with the display name "Cutoff" and a limit of 3, this returns "Cut"; a limit of 0 or
// below returns an empty string.
juce::String QLAudioParameterFloat::getName (int maximumStringLength) const
{
    if (maximumStringLength <= 0)
        return {};

    const auto current = getDisplayName();
    return current.length() <= maximumStringLength ? current : current.substring (0, maximumStringLength);
}

void QLAudioParameterFloat::setDisplayName (const juce::String& newName)
{
    // The graph update writes the name on its thread while hosts read it on theirs, so both sides
    // take the same lock and a host never sees a half-assigned string.
    const juce::SpinLock::ScopedLockType sl (nameLock);
    displayName = newName;
}

juce::String QLAudioParameterFloat::getDisplayName() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return displayName;
}
