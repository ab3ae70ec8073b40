#pragma once

#include <juce_core/juce_core.h>

/** What the scope trace reads of the level ring that a module fills from the audio thread: per
    channel, a ring of summarised ranges (minimum, maximum) and the index of the range written
    last. Implementations load every entry and index atomically, so a paint may mix older and
    newer levels but never sees a torn one. */
class KTVisualizerSource
{
public:
    virtual ~KTVisualizerSource() = default;

    virtual int getNumChannels() const noexcept = 0;

    /** Ranges kept per channel. */
    virtual int getBufferSize() const noexcept = 0;

    /** Index of the range written last in a channel's ring. */
    virtual int getNextSample (int channel) const noexcept = 0;

    /** The range at an index of a channel's ring. */
    virtual juce::Range<float> getLevel (int channel, int index) const noexcept = 0;
};
