#pragma once

#include <algorithm>
#include <cmath>

/** The rate delay and reverb lines are built for: the lines need at least a few samples and
    their memory grows with the rate, so anything below 1 kHz or not finite falls back to
    44.1 kHz and the rate stops at 768 kHz. */
inline float usableSampleRate (float rate) noexcept
{
    return (std::isfinite (rate) && rate >= 1000.0f) ? std::min (rate, 768000.0f) : 44100.0f;
}
