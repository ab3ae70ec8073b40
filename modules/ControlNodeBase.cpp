/*
 * Implements the shared control-module behaviour: parameters whose bit is set in roundedParams are
 * stored rounded, and feedScope hands a CV output to the signal display held in visualizer.
 */
#include "modules/ControlNodeBase.h"

#include "engine/QLSignalDisplay.h"

ControlNodeBase::ControlNodeBase (const juce::String& type, QuilletAudioProcessor* owner, uint32_t rounded)
    : NodeBase (type, owner), roundedParams (rounded)
{
}

double ControlNodeBase::toStoredValue (int k, float value) const
{
    // Indices outside 0 to 31 have no bit in the mask and are stored unrounded; with roundedParams
    // 0b10, parameter 1 stored as 2.5 becomes 3.0.
    if (k >= 0 && k < 32 && (roundedParams & (1u << (uint32_t) k)) != 0)
        return (double) roundHalfAwayFromZero (value);
    return (double) value;
}

void ControlNodeBase::feedScope (const CVOutputBuffer& out, bool setsActive, bool inputConnected) noexcept
{
    auto* display = visualizer.load (std::memory_order_acquire);
    if (display == nullptr)
        return;
    if (setsActive)
        display->setActive (inputConnected);
    display->pushSamples (out.getArrayOfChannels(), 1, out.getNumSamples());
}
