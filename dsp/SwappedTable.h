#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

/** A table of floats that is rebuilt off the audio thread and taken up by the audio thread as a
    whole at the start of a block.

    Two copies exist: the front one, which the audio thread reads, and the back one, which a
    builder writes. A finished back copy is published and becomes the front at the audio
    thread's next takePending(); until then the builder gets no copy to write into, so the copy
    the audio thread reads is never written. Sizing (allocate) and writing the front copy
    directly (for a build while no block runs) must not overlap a build or a block. */
class SwappedTable
{
public:
    SwappedTable() = default;

    /** Sizes the table (its contents undefined until written) and forgets any published copy. */
    void allocate (int length);

    int getLength() const noexcept { return length; }

    /** The copy the audio thread reads (nullptr before allocate). */
    const float* getFront() const noexcept { return copies[front.load (std::memory_order_relaxed)].get(); }

    /** The front copy, for writing while no block runs and no build is under way. */
    float* getFrontForWriting() noexcept { return copies[front.load (std::memory_order_relaxed)].get(); }

    /** Builder: the copy to write a whole new table into, or nullptr while the last published
        copy has not been taken up yet (or before allocate). Allocates the second copy the first
        time; never call it on the audio thread. */
    float* getBackForWriting();

    /** Builder: hands the copy written since getBackForWriting() to the audio thread. */
    void publish() noexcept;

    /** Audio thread, at a block start: makes a published copy the front one. Returns whether it
        did. Never waits, never allocates. */
    bool takePending() noexcept;

    /** Whether a published copy waits to be taken up. */
    bool hasPending() const noexcept { return pending.load (std::memory_order_acquire); }

private:
    juce::HeapBlock<float> copies[2];
    int length = 0;
    std::atomic<int> front { 0 };
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE (SwappedTable)
};
