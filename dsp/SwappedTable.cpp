#include "dsp/SwappedTable.h"

void SwappedTable::allocate (int newLength)
{
    // Only the front copy now: the back one is made by the builder when it first needs it.
    // Every build writes a whole table, so neither copy needs clearing.
    newLength = juce::jmax (0, newLength);
    if (newLength != length || copies[0] == nullptr)
        copies[0].malloc ((size_t) juce::jmax (1, newLength));
    copies[1].free();
    length = newLength;
    front.store (0, std::memory_order_relaxed);
    pending.store (false, std::memory_order_release);
}

float* SwappedTable::getBackForWriting()
{
    if (length == 0 || pending.load (std::memory_order_acquire))
        return nullptr;
    auto& back = copies[1 - front.load (std::memory_order_relaxed)];
    if (back == nullptr)
        back.malloc ((size_t) length);
    return back.get();
}

void SwappedTable::publish() noexcept
{
    pending.store (true, std::memory_order_release);
}

bool SwappedTable::takePending() noexcept
{
    if (! pending.load (std::memory_order_acquire))
        return false;
    front.store (1 - front.load (std::memory_order_relaxed), std::memory_order_relaxed);
    pending.store (false, std::memory_order_release);
    return true;
}
