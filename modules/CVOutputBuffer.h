#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <vector>

class QLJackNode;

/** The one-channel sample buffer behind a control module's output jack(s).

    Readers reach it through the jack record's readPointer, which points at this object's own
    channel-pointer array; that array never moves, so a jack bound once reads whatever storage
    the buffer holds now. The storage only grows: preparing for a longer block allocates a new,
    silent one and keeps the old one alive until the buffer is destroyed, so a sample pointer
    that a reader took earlier (a knob showing the modulation) never points at freed memory.
    Preparing for a shorter block keeps the storage and its samples.

    Sizing and binding run while no block is processed (or, for re-binding, on the message
    thread while the address cannot change); the audio thread only writes samples. */
class CVOutputBuffer
{
public:
    static constexpr int maxBoundJacks = 4;

    CVOutputBuffer();

    /** Sets the buffer's length to numSamples, growing the storage when needed, and binds the
        jacks bound before again. Returns true when the storage moved. Not on the audio thread. */
    bool prepare (int numSamples);

    /** Points the jack's readPointer at this buffer; with a place from 0 to maxBoundJacks - 1
        the jack is also kept there for later re-binding (a negative place keeps nothing). */
    void bind (QLJackNode* jack, int place = 0);

    /** The jack kept at a place, or nullptr. It is only ever bound again, never read from. */
    QLJackNode* getBoundJack (int place = 0) const noexcept;

    /** Binds every kept jack whose name is not empty again. */
    void rebind();

    /** Zeroes the whole length unless the buffer is already marked clear, then marks it clear. */
    void clear() noexcept;

    /** To be called before a block writes samples. */
    void markNotClear() noexcept { cleared = false; }
    bool isClear() const noexcept { return cleared; }

    float* getWritePointer() noexcept { return channels[0]; }
    const float* getReadPointer() const noexcept { return channels[0]; }

    /** The array a jack's readPointer points at: entry 0 is the one channel. */
    float* const* getArrayOfChannels() const noexcept { return channels.data(); }

    /** The prepared length (the maximum block size), 0 before the first preparation. */
    int getNumSamples() const noexcept { return length; }

private:
    std::array<float*, 1> channels {};
    juce::HeapBlock<float> storage;
    std::vector<juce::HeapBlock<float>> retired;
    int capacity = 0;
    int length = 0;
    bool cleared = true;
    std::array<QLJackNode*, maxBoundJacks> boundJacks {};

    JUCE_DECLARE_NON_COPYABLE (CVOutputBuffer)
};
