#include "modules/CVOutputBuffer.h"

#include "engine/QLJackNode.h"

namespace
{
/** Storage for a buffer of at least one sample, so that the channel pointer is never null. */
constexpr int minimumCapacity = 1;
} // namespace

CVOutputBuffer::CVOutputBuffer()
{
    storage.calloc ((size_t) minimumCapacity);
    capacity = minimumCapacity;
    channels[0] = storage.get();
}

bool CVOutputBuffer::prepare (int numSamples)
{
    numSamples = juce::jmax (0, numSamples);
    bool moved = false;
    if (numSamples > capacity)
    {
        juce::HeapBlock<float> grown;
        grown.calloc ((size_t) numSamples);
        retired.push_back (std::move (storage));
        storage = std::move (grown);
        capacity = numSamples;
        channels[0] = storage.get();
        cleared = true;
        moved = true;
    }
    length = numSamples;
    rebind();
    return moved;
}

void CVOutputBuffer::bind (QLJackNode* jack, int place)
{
    if (jack == nullptr)
        return;

    // The array's address never changes: writing it only when it differs keeps a re-binding
    // on the message thread from touching a record the audio thread is reading.
    if (jack->readPointer != channels.data())
        jack->readPointer = channels.data();

    if (place >= 0 && place < maxBoundJacks)
        boundJacks[(size_t) place] = jack;
}

QLJackNode* CVOutputBuffer::getBoundJack (int place) const noexcept
{
    return (place >= 0 && place < maxBoundJacks) ? boundJacks[(size_t) place] : nullptr;
}

void CVOutputBuffer::rebind()
{
    for (int place = 0; place < maxBoundJacks; ++place)
        if (auto* jack = boundJacks[(size_t) place]; jack != nullptr && jack->name.isNotEmpty())
            bind (jack, place);
}

void CVOutputBuffer::clear() noexcept
{
    if (cleared)
        return;
    juce::FloatVectorOperations::clear (channels[0], length);
    cleared = true;
}
