/*
 * Checks the gain reduction in dB with a 12 dB knee: none below threshold − 6, a quadratic blend
 * inside the knee, and (level − threshold)(1 − 1/ratio) above it, with the output level continuous
 * at both knee edges.
 */
#include <gtest/gtest.h>

#include "dsp/SoftKneeCurve.h"

namespace SoftKneeCurveTests
{

TEST (SoftKneeCurve, ReductionAcrossTheKnee)
{
    struct Case
    {
        float level, threshold, ratio, expected;
    };
    // At the threshold, halfway into the knee, 0.75 × 6² / (2 × 12) = 1.125. At 0 dB, 12 × 0.75 =
    // 9, and 60 × 63/64 = 59.0625.
    const Case cases[] = {
        { -40.0f, -12.0f, 4.0f, 0.0f },  { -18.0f, -12.0f, 4.0f, 0.0f },   { -12.0f, -12.0f, 4.0f, 1.125f },
        { -6.0f, -12.0f, 4.0f, 4.5f },   { 0.0f, -12.0f, 4.0f, 9.0f },      { 0.0f, -12.0f, 1.0f, 0.0f },
        { 0.0f, -60.0f, 64.0f, 59.0625f }, { -100.0f, -60.0f, 64.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (SoftKneeCurve::reduction (c.level, c.threshold, c.ratio, 12.0f), c.expected, 1.0e-4f)
            << c.level << " dB, T " << c.threshold << ", R " << c.ratio;

    // Continuous at both knee edges, for every ratio.
    for (const float ratio : { 1.0f, 2.0f, 4.0f, 64.0f })
        for (const float edge : { -18.0f, -6.0f })
            EXPECT_NEAR (SoftKneeCurve::outputLevel (edge - 1.0e-3f, -12.0f, ratio, 12.0f),
                         SoftKneeCurve::outputLevel (edge + 1.0e-3f, -12.0f, ratio, 12.0f), 2.0e-3f);
}
} // namespace SoftKneeCurveTests
