#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "dsp/SaturationCurve.h"

namespace SaturationCurveTests
{

namespace
{
/** The curve in double precision with expm1, which has no cancellation near the singularity. */
double reference (double q, double bend, double k)
{
    auto f = [k] (double d) { return d == 0.0 ? 1.0 / k : d / -std::expm1 (-k * d); };
    return f (q - bend) - f (-bend);
}

// Sharpness runs from 1.1 (drive 1) to 16 (drive 64), the bend from -0.01 to -5 (warmth).
const float sharpnesses[] = { 1.1f, 4.0f, 16.0f };
const float bends[] = { -0.01f, -0.3f, -4.0f, -5.0f };
} // namespace

TEST (SaturationCurve, ZeroMapsToZeroAndShapeIsAsymmetric)
{
    for (const float k : sharpnesses)
        for (const float bend : bends)
        {
            SCOPED_TRACE (testing::Message() << "k " << k << " bend " << bend);
            SaturationCurve c;
            c.setShape (k, bend);
            EXPECT_EQ (c (0.0f), 0.0f);
            // Slope 1 far above, a floor of -f(-Q) far below.
            EXPECT_NEAR (c (1000.0f) - c (999.0f), 1.0f, 1.0e-3f);
            EXPECT_NEAR (c (-1000.0f), -SaturationCurve::term (-bend, k), 1.0e-5f);
        }
}

// Around the removable singularity q = Q the curve must stay finite and continuous; the plain
// quotient divides by zero (or by pure rounding noise) within a few ulps of Q.
TEST (SaturationCurve, FiniteAndAccurateThroughTheSingularity)
{
    for (const float k : sharpnesses)
        for (const float bend : bends)
        {
            SCOPED_TRACE (testing::Message() << "k " << k << " bend " << bend);
            SaturationCurve c;
            c.setShape (k, bend);

            EXPECT_NEAR (c (bend), reference (bend, bend, k), 1.0e-6);
            float q = bend;
            for (int step = 0; step < 200; ++step)
            {
                for (const float x : { q, 2.0f * bend - q })
                {
                    const float z = c (x);
                    ASSERT_TRUE (std::isfinite (z)) << x;
                    EXPECT_NEAR (z, reference (x, bend, k), 2.0e-6 * (1.0 + std::abs (reference (x, bend, k)))) << x;
                }
                q = std::nextafter (q, 0.0f);
                if (step > 20)
                    q *= 0.97f; // then walk away geometrically
            }
        }
}

TEST (SaturationCurve, FiniteForEveryFiniteInput)
{
    const float inputs[] = { FLT_MAX, -FLT_MAX, 1.0e30f, -1.0e30f, 88.0f, -88.0f, 1.0e-30f, -1.0e-30f, FLT_MIN, -FLT_MIN };
    for (const float k : sharpnesses)
        for (const float bend : bends)
        {
            SaturationCurve c;
            c.setShape (k, bend);
            for (const float x : inputs)
            {
                const float z = c (x);
                EXPECT_TRUE (std::isfinite (z)) << "k " << k << " bend " << bend << " x " << x;
                EXPECT_TRUE (std::isfinite (z / (1.0f + std::abs (z))));
            }
        }
}
} // namespace SaturationCurveTests
