#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/QLSignalDisplay.h"
#include "widgets/KTVisualizerSource.h"

class NodeBase;

/** The data side of a signal scope: per channel a ring of min/max levels, each summarising
    samplesPerBlock pushed samples. The feeding module pushes from the audio thread; painting
    reads on the message thread, without a lock: the counters and every level are atomics, a
    level (its minimum and maximum) stored and loaded as one 64-bit word, so a reader may see a
    mix of older and newer levels but never a torn one. The widget kit's KTAudioVisualizer draws
    it as its KTVisualizerSource.

    Linking: attachTo() makes a module feed this ring; detach() and the destructor clear the
    module's link under the processor's audio callback lock, so no block is pushed into a ring
    that has gone. */
class AudioVisualizerRing : public QLSignalDisplay, public KTVisualizerSource
{
public:
    static constexpr int defaultBufferSize = 512;
    static constexpr int defaultSamplesPerBlock = 128;

    explicit AudioVisualizerRing (int numChannels = 1, int bufferSize = defaultBufferSize, int samplesPerBlock = defaultSamplesPerBlock);
    ~AudioVisualizerRing() override;

    //==============================================================================
    // Audio thread.
    void pushSamples (const float* const* channels, int numChannels, int numSamples) noexcept override;
    void setActive (bool isActive) noexcept override { active.store (isActive, std::memory_order_relaxed); }

    //==============================================================================
    // Reading (any thread).
    int getNumChannels() const noexcept override { return (int) channels.size(); }
    int getBufferSize() const noexcept override { return bufferSize; }
    int getSamplesPerBlock() const noexcept { return samplesPerBlock; }

    /** Level index of the level written last (the write counter, wrapping at the buffer size). */
    int getNextSample (int channel) const noexcept override;

    /** Samples still to go before the level being gathered is stored. */
    int getSubSample (int channel) const noexcept;

    /** Level at an index of the ring (0 .. bufferSize - 1): its minimum and maximum. */
    juce::Range<float> getLevel (int channel, int index) const noexcept override;

    /** The whole ring of a channel, oldest level first and the level written last at the end. */
    std::vector<juce::Range<float>> getLevelsInOrder (int channel) const;

    /** Whether the feeding module has a signal to show (set by the module; starts true). */
    bool isActive() const noexcept { return active.load (std::memory_order_relaxed); }

    //==============================================================================
    // Configuration and linking (message thread).

    /** Resizes every channel's ring (new entries clear); the write counter restarts at 0 when it
        lies past the new end. Only while no module feeds the ring. */
    void setBufferSize (int newSize);

    /** Makes the module push its blocks into this ring (replacing any earlier link). */
    void attachTo (NodeBase* node);

    /** Ends the link, under the processor's callback lock. Does nothing when not linked. */
    void detach();

    NodeBase* getFeedingNode() const noexcept { return feedingNode; }

private:
    struct Channel
    {
        std::unique_ptr<std::atomic<uint64_t>[]> levels;
        std::atomic<uint64_t> value { 0 };
        std::atomic<int> nextSample { 0 };
        std::atomic<int> subSample { 0 };
    };

    static uint64_t pack (float low, float high) noexcept;
    static juce::Range<float> unpack (uint64_t packed) noexcept;

    std::vector<std::unique_ptr<Channel>> channels;
    int bufferSize;
    const int samplesPerBlock;
    std::atomic<bool> active { true };
    NodeBase* feedingNode = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AudioVisualizerRing)
};
