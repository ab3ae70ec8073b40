#include "dsp/Comb.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** Stability bound of the feedback loop (the low-pass has unity gain at DC). */
constexpr float maxFeedback = 0.9999f;
} // namespace

Comb::Comb() = default;
Comb::~Comb() = default;

void Comb::prepare (float newSampleRate, float capacityMilliseconds)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 1.0f) ? newSampleRate : 44100.0f;
    const double samples = (double) capacityMilliseconds * (double) sampleRate * 0.001;
    capacity = std::isfinite (samples) ? (int) std::clamp (samples, 4.0, (double) DelayLine::maxSize) : 4;
    line = std::make_unique<DelayLine> (capacity);
}

void Comb::setDelay (float milliseconds) noexcept
{
    if (line != nullptr)
        line->restart (milliseconds * sampleRate * 0.001f);
}

void Comb::setLowPassCutoff (float hz) noexcept
{
    if (! (hz > 0.0f) || ! std::isfinite (hz))
        return;
    // The pole of a one-pole low-pass, exp(-2 pi fc / fs): below 1 for any positive cut-off, so
    // the filter stays stable whether or not fc lies below Nyquist.
    const double rate = std::max (1.0, std::trunc ((double) sampleRate));
    const auto b = (float) std::exp (-twoPi * (double) hz / rate);
    lowPassCoefficients[0] = 1.0f - b;
    lowPassCoefficients[1] = b;
}

void Comb::setGain (float newGain) noexcept
{
    gain = std::isfinite (newGain) ? std::clamp (newGain, -maxFeedback, maxFeedback) : 0.0f;
}

void Comb::reset() noexcept
{
    if (line != nullptr)
        line->clear();
    lowPassState = 0.0f;
}
