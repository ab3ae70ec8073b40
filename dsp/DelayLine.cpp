#include "dsp/DelayLine.h"

#include <algorithm>
#include <cmath>

DelayLine::DelayLine (int numSamples)
    : size (std::clamp (numSamples, 1, maxSize)),
      sizeF ((float) size),
      samples ((size_t) size, 0.0f)
{
    // Floats in [2^e, 2^(e+1)) are spaced 2^(e-23) apart; size lies in that binade.
    int e = 0;
    while ((2 << e) <= size)
        ++e;
    fractionBits = 23 - e;
    gridScale = std::ldexp (1.0f, fractionBits);
    quantum = std::ldexp (1.0f, -fractionBits);
    binadeEnd = std::ldexp (1.0, e + 1);
}

float DelayLine::wrapSlowly (float position) const noexcept
{
    if (! std::isfinite (position))
        return 0.0f;

    // Positions many lengths away (a delay computed from an extreme value) wrap in one step.
    auto r = std::fmod ((double) position, (double) size);
    if (r < 0.0)
        r += (double) size;

    const auto wrapped = (float) r;
    // A remainder a hair below size can round up to size itself, which is position 0.
    return (wrapped >= 0.0f && wrapped < sizeF) ? wrapped : 0.0f;
}

void DelayLine::setGlide (float newGlide) noexcept
{
    glide = std::isfinite (newGlide) ? newGlide : 0.0f;
}

void DelayLine::restart (float lagSamples) noexcept
{
    const float maxLag = (float) (size - 1);
    const float minLag = std::min (2.0f, maxLag);
    float lag = std::isfinite (lagSamples) ? lagSamples : minLag;
    lag = std::clamp (lag, minLag, maxLag);

    writePosition = 0.0f;
    readPosition = wrap (sizeF - lag);
    glide = 0.0f;

    // The reader first passes [readPosition, size), then reads what the writer wrote since the
    // restart, so zeroing that stretch empties the line as far as anything can hear.
    const auto firstStale = std::max (0, index (readPosition) - 1);
    std::fill (samples.begin() + firstStale, samples.end(), 0.0f);
}

void DelayLine::clear() noexcept
{
    std::fill (samples.begin(), samples.end(), 0.0f);
}
