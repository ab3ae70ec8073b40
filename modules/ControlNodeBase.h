#pragma once

#include "engine/NodeBase.h"
#include "modules/CVOutputBuffer.h"

/** What the control-signal modules share beyond NodeBase: switch-like parameters that take
    rounded values, the reading of a CV input, and the feed of an output into the panel's signal
    display. These modules leave the main and side-chain buffers as they are; their product is
    the content of their CVOutputBuffers. */
class ControlNodeBase : public NodeBase
{
public:
    /** Rounds to the nearest integer, halves away from zero (0.5 -> 1, -2.5 -> -3). */
    static float roundHalfAwayFromZero (float v) noexcept { return std::round (v); }

    /** The number of samples a block writes: the main buffer's sample count, never more than
        an output buffer holds. The main buffer's channels are never touched, so a main buffer
        without channels is fine. */
    static int samplesToWrite (const juce::AudioBuffer<float>& main, const CVOutputBuffer& out) noexcept
    {
        return juce::jlimit (0, out.getNumSamples(), main.getNumSamples());
    }

protected:
    /** roundedParams: bit k set makes parameter k switch-like (rounded live and when stored). */
    ControlNodeBase (const juce::String& type, QuilletAudioProcessor* owner, uint32_t roundedParams);

    double toStoredValue (int k, float value) const override;

    /** Pushes the whole output buffer (its prepared length, not only this block's samples) into
        the attached signal display, if any. With setsActive the display's active flag first
        shows whether the module's input is connected. Audio thread. */
    void feedScope (const CVOutputBuffer& out, bool setsActive, bool inputConnected) noexcept;

private:
    const uint32_t roundedParams;
};
