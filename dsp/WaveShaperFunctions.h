#pragma once

#include <cmath>

/** Transfer curves for juce::dsp::WaveShaper stages. */
namespace WaveShaperFunctions
{
/** Soft clipper: y = 0.4 x + 0.6 x / (|x| + 1). Odd and rising, slope 1 at 0 and tending to
    slope 0.4, so it softens peaks without bounding them (1 -> 0.7, 2 -> 1.2, 10 -> 4.545).
    The quotient is formed in single precision, the blend in double precision, and the result is
    rounded to single precision. */
template <typename FloatType>
FloatType AsymptoticClipper60Percent (FloatType x)
{
    const FloatType a = x / (std::abs (x) + FloatType (1));
    return static_cast<FloatType> (0.4 * static_cast<double> (x) + 0.6 * static_cast<double> (a));
}
} // namespace WaveShaperFunctions
