/*
 * Sets up and tunes an all-pass stage around a DelayLine. prepare fixes the rate and allocates the
 * line; before that, setDelay and reset do nothing.
 */
#include "dsp/AllPass.h"

#include <algorithm>
#include <cmath>

AllPass::AllPass() = default;
AllPass::~AllPass() = default;

void AllPass::prepare (float newSampleRate, float capacityMilliseconds)
{
    // A rate that is not finite or is below 1 falls back to 44100.
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 1.0f) ? newSampleRate : 44100.0f;
    const double samples = (double) capacityMilliseconds * (double) sampleRate * 0.001;
    // For example, 100 ms at 48000 gives 4800 samples, clamped to between 4 and
    // DelayLine::maxSize.
    capacity = std::isfinite (samples) ? (int) std::clamp (samples, 4.0, (double) DelayLine::maxSize) : 4;
    line = std::make_unique<DelayLine> (capacity);
}

void AllPass::setDelay (float milliseconds) noexcept
{
    // For example, 10 ms at 48 kHz is 480 samples.
    if (line != nullptr)
        line->restart (milliseconds * sampleRate * 0.001f);
}

void AllPass::setGain (float newGain) noexcept
{
    // The stored feedback is 0.23 * gain * d, so any |gain| < 1 keeps the loop stable.
    gain = std::isfinite (newGain) ? std::clamp (newGain, -0.9999f, 0.9999f) : 0.0f;
}

void AllPass::reset() noexcept
{
    if (line != nullptr)
        line->clear();
}
