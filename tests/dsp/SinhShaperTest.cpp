/*
 * Tests the sinh shaper. Inside its input range it returns exactly the framework's fast sinh
 * approximation. For any input at or above 9 in magnitude, up to ±infinity, it returns that
 * approximation's value at inputLimit, with the input's sign. NaN gives 0. The output never falls
 * anywhere across −20 to 20.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "dsp/SinhShaper.h"

namespace SinhShaperTests
{

TEST (SinhShaper, IsTheFastSinhWithinItsRange)
{
    for (float x : { -7.9f, -3.0f, -1.0f, 0.0f, 0.25f, 1.0f, 5.0f, 7.9f })
        EXPECT_EQ (SinhShaper::process (x), juce::dsp::FastMathApproximations::sinh (x)) << x;

    // Small signals pass nearly unchanged: x + x^3/6.
    EXPECT_NEAR (SinhShaper::process (0.1f), 0.1f + 0.001f / 6.0f, 1e-7f);
}

TEST (SinhShaper, StaysFiniteMonotonicAndBoundedThroughThePole)
{
    const float ceiling = juce::dsp::FastMathApproximations::sinh (SinhShaper::inputLimit);
    const float inf = std::numeric_limits<float>::infinity();

    for (float x : { 9.0f, 9.03f, 9.04f, 9.0401f, 9.05f, 10.0f, 100.0f, 1.0e10f, 1.0e30f, FLT_MAX, inf })
    {
        for (float sign : { 1.0f, -1.0f })
        {
            const float y = SinhShaper::process (sign * x);
            EXPECT_TRUE (std::isfinite (y)) << sign * x;
            EXPECT_EQ (y, sign * ceiling) << sign * x;
        }
    }

    EXPECT_EQ (SinhShaper::process (std::numeric_limits<float>::quiet_NaN()), 0.0f);

    float previous = SinhShaper::process (-20.0f);
    // A 0.001 step over ±20 crosses both clamp edges, so any dip or backward jump where the clamp
    // takes over fails here.
    for (float x = -20.0f; x <= 20.0f; x += 0.001f)
    {
        const float y = SinhShaper::process (x);
        ASSERT_GE (y, previous) << "not monotonic at " << x;
        previous = y;
    }
}
} // namespace SinhShaperTests
