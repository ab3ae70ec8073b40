/*
 * Keeps, per channel, a ring of min/max levels that the audio thread fills through pushSamples and
 * readers take through getLevel and getLevelsInOrder. Each level is two floats packed into one
 * 64-bit atomic, so both halves are loaded together. A channel's running range and countdown
 * persist between calls, so one level can span several pushed blocks. attachTo and detach set and
 * clear a module's visualizer link, detach doing so under the processor's callback lock when there
 * is one.
 */
#include "widgets/AudioVisualizerRing.h"

#include "engine/NodeBase.h"
#include "engine/PluginProcessor.h"

#include <cstring>

// Sizes below 1 become 1, and at least one channel is made even when numChannels is 0.
AudioVisualizerRing::AudioVisualizerRing (int numChannels, int size, int perLevel)
    : bufferSize (juce::jmax (1, size)), samplesPerBlock (juce::jmax (1, perLevel))
{
    for (int c = 0; c < juce::jmax (1, numChannels); ++c)
    {
        auto channel = std::make_unique<Channel>();
        channel->levels.reset (new std::atomic<uint64_t>[(size_t) bufferSize]);
        for (int i = 0; i < bufferSize; ++i)
            channel->levels[(size_t) i].store (pack (0.0f, 0.0f));
        channel->value.store (pack (0.0f, 0.0f));
        channels.push_back (std::move (channel));
    }
}

AudioVisualizerRing::~AudioVisualizerRing()
{
    detach();
}

// memcpy moves the raw float bits unchanged; low fills the lower 32 bits and high the upper 32.
uint64_t AudioVisualizerRing::pack (float low, float high) noexcept
{
    uint32_t a, b;
    std::memcpy (&a, &low, sizeof (float));
    std::memcpy (&b, &high, sizeof (float));
    return (uint64_t) a | ((uint64_t) b << 32);
}

juce::Range<float> AudioVisualizerRing::unpack (uint64_t packed) noexcept
{
    const auto a = (uint32_t) packed, b = (uint32_t) (packed >> 32);
    float low, high;
    std::memcpy (&low, &a, sizeof (float));
    std::memcpy (&high, &b, sizeof (float));
    return { low, high };
}

// Input channels beyond the ring's own are ignored, and a null channel pointer is skipped with its
// counters left as they were.
void AudioVisualizerRing::pushSamples (const float* const* input, int numChannels, int numSamples) noexcept
{
    const int used = juce::jmin (numChannels, (int) channels.size());
    for (int c = 0; c < used; ++c)
    {
        const float* x = input[c];
        if (x == nullptr)
            continue;
        auto& ch = *channels[(size_t) c];
        int next = ch.nextSample.load (std::memory_order_relaxed);
        int sub = ch.subSample.load (std::memory_order_relaxed);
        auto value = unpack (ch.value.load (std::memory_order_relaxed));
        float low = value.getStart(), high = value.getEnd();

        for (int i = 0; i < numSamples; ++i)
        {
            // With samplesPerBlock 4, a stored level resets sub to 4 and the current sample seeds
            // the new range; the next three samples take sub to 3, 2 and 1 and widen it, and the
            // one after takes sub to 0 and stores it, so each level covers four samples.
            if (--sub <= 0)
            {
                if (++next >= bufferSize)
                    next = 0;
                // The level is written before nextSample is released, so a reader that acquires
                // the new index also sees that level.
                ch.levels[(size_t) next].store (pack (low, high), std::memory_order_relaxed);
                ch.nextSample.store (next, std::memory_order_release);
                sub = samplesPerBlock;
                low = high = x[i];
            }
            else
            {
                low = juce::jmin (low, x[i]);
                high = juce::jmax (high, x[i]);
            }
        }

        ch.subSample.store (sub, std::memory_order_relaxed);
        ch.value.store (pack (low, high), std::memory_order_relaxed);
    }
}

// An out-of-range channel yields 0 rather than failing.
int AudioVisualizerRing::getNextSample (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, getNumChannels()) ? channels[(size_t) channel]->nextSample.load (std::memory_order_acquire) : 0;
}

int AudioVisualizerRing::getSubSample (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, getNumChannels()) ? channels[(size_t) channel]->subSample.load (std::memory_order_relaxed) : 0;
}

juce::Range<float> AudioVisualizerRing::getLevel (int channel, int index) const noexcept
{
    if (! juce::isPositiveAndBelow (channel, getNumChannels()) || ! juce::isPositiveAndBelow (index, bufferSize))
        return {};
    return unpack (channels[(size_t) channel]->levels[(size_t) index].load (std::memory_order_relaxed));
}

std::vector<juce::Range<float>> AudioVisualizerRing::getLevelsInOrder (int channel) const
{
    std::vector<juce::Range<float>> out;
    if (! juce::isPositiveAndBelow (channel, getNumChannels()))
        return out;
    out.reserve ((size_t) bufferSize);
    // Starting one past the newest index reaches the oldest: with bufferSize 4 and newest 1, the
    // indices read are 2, 3, 0, 1.
    const int newest = getNextSample (channel);
    for (int k = 1; k <= bufferSize; ++k)
        out.push_back (getLevel (channel, (newest + k) % bufferSize));
    return out;
}

// Entries keep their indices up to the smaller size and new ones become zero ranges; bufferSize is
// a plain int, so this runs only while no module feeds the ring.
void AudioVisualizerRing::setBufferSize (int newSize)
{
    newSize = juce::jmax (1, newSize);
    for (auto& ch : channels)
    {
        std::unique_ptr<std::atomic<uint64_t>[]> resized (new std::atomic<uint64_t>[(size_t) newSize]);
        for (int i = 0; i < newSize; ++i)
            resized[(size_t) i].store (i < bufferSize ? ch->levels[(size_t) i].load() : pack (0.0f, 0.0f));
        ch->levels = std::move (resized);
        if (ch->nextSample.load() >= newSize)
            ch->nextSample.store (0);
    }
    bufferSize = newSize;
}

// Relinking the same module changes nothing; nullptr only ends the current link.
void AudioVisualizerRing::attachTo (NodeBase* node)
{
    if (node == feedingNode)
        return;
    detach();
    if (node == nullptr)
        return;
    feedingNode = node;
    node->visualizer.store (this, std::memory_order_release);
}

void AudioVisualizerRing::detach()
{
    auto* node = feedingNode;
    if (node == nullptr)
        return;
    feedingNode = nullptr;

    // Under the callback lock no block is being processed: once the link is cleared, nothing
    // pushes into this ring any more. Only a link that still points here is cleared.
    auto clear = [this, node] {
        QLSignalDisplay* expected = this;
        node->visualizer.compare_exchange_strong (expected, nullptr, std::memory_order_acq_rel);
    };
    // A module with no processor has its link cleared without taking any lock.
    if (node->processor != nullptr)
    {
        const juce::ScopedLock sl (node->processor->getCallbackLock());
        clear();
    }
    else
    {
        clear();
    }
}
