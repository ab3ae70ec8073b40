#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "dsp/ReciprocalPower.h"

namespace ReciprocalPowerTests
{

// r^-s against the double-precision power over the whole domain the sag uses: every octave of
// normal r down to FLT_MIN, dense near 1 and near the fold at sqrt(2), exponents 0..1.
TEST (ReciprocalPower, WithinAFewUlpsOfTheExactPowerEverywhere)
{
    double worst = 0.0;
    for (const float s : { 0.0f, 1.0e-4f, 0.05f, 0.1f, 0.3f, 0.45f, 0.6f, 0.77f, 1.0f })
    {
        auto check = [&] (float r) {
            const double exact = std::pow ((double) r, -(double) s);
            const float got = reciprocalPower (r, s);
            ASSERT_TRUE (std::isfinite (got)) << "r " << r << " s " << s;
            const double error = std::abs ((double) got - exact) / exact;
            worst = std::max (worst, error);
            ASSERT_LE (error, 2.0e-7) << "r " << r << " s " << s;
        };
        // A geometric sweep from 1 down to FLT_MIN, several points per octave.
        for (float r = 1.0f; r >= FLT_MIN; r *= 0.9173f)
            check (r);
        // Each side of every fold point and of 1, a few ulps apart.
        for (int octave = 0; octave > -126; --octave)
        {
            float r = std::ldexp (1.41421356f, octave - 1);
            for (int k = 0; k < 4; ++k)
            {
                check (r);
                r = std::nextafter (r, 1.0f);
            }
        }
        float r = 1.0f;
        for (int k = 0; k < 64; ++k, r = std::nextafter (r, 0.0f))
            check (r);
        check (FLT_MIN);
    }
    RecordProperty ("worstRelativeError", (testing::Message() << worst).GetString());
}

TEST (ReciprocalPower, ExactAtOneAndAtZeroExponent)
{
    for (const float s : { 0.0f, 0.1f, 0.6f, 1.0f })
        EXPECT_EQ (reciprocalPower (1.0f, s), 1.0f) << s;
    for (const float r : { 1.0f, 0.5f, 1.0e-20f, FLT_MIN })
        EXPECT_EQ (reciprocalPower (r, 0.0f), 1.0f) << r;
}
} // namespace ReciprocalPowerTests
