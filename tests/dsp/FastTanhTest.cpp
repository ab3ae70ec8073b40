/*
 * Tests fastTanh against std::tanh in double over [-20, 20] in steps of 5e-5, and checks exact
 * oddness, relative accuracy near zero and saturation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/FastTanh.h"

namespace FastTanhTests
{

// Within -120 dB of tanh everywhere (absolute error below 1e-6), odd, and saturating at +-1.
TEST (FastTanh, MatchesTanhWithinAMillionth)
{
    double worst = 0.0;
    for (int i = -400000; i <= 400000; ++i)
    {
        const float x = (float) i * 5.0e-5f;
        worst = std::max (worst, std::abs ((double) fastTanh (x) - std::tanh ((double) x)));
        ASSERT_EQ (fastTanh (-x), -fastTanh (x));
    }
    EXPECT_LT (worst, 1.0e-6);
    // Near zero, tanh x is about x, so the ratio tests relative accuracy where the absolute bound
    // says little.
    for (const float x : { 1.0e-30f, 1.0e-7f, 3.0e-4f })
        EXPECT_NEAR (fastTanh (x) / x, 1.0f, 1.0e-6f) << x;
    for (const float x : { 9.0f, 100.0f, 3.0e38f, INFINITY })
    {
        EXPECT_NEAR (fastTanh (x), 1.0f, 1.0e-7f) << x;
        EXPECT_LE (fastTanh (x), 1.0f);
        EXPECT_NEAR (fastTanh (-x), -1.0f, 1.0e-7f) << x;
    }
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
}
} // namespace FastTanhTests
