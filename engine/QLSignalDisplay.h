#pragma once

/** What a module sees of the signal display in its panel: the audio thread pushes each
    processed block into it. The widget kit's visualiser derives from this. */
class QLSignalDisplay
{
public:
    virtual ~QLSignalDisplay() = default;
    virtual void pushSamples (const float* const* channels, int numChannels, int numSamples) noexcept = 0;

    /** Whether the module feeding the display has its input connected (the display draws an
        idle trace otherwise). Audio thread. */
    virtual void setActive (bool /*isActive*/) noexcept {}
};
