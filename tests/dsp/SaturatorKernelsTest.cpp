#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/ReciprocalPower.h"
#include "dsp/SaturationCurve.h"
#include "dsp/SaturatorKernels.h"

namespace SaturatorKernelsTests
{

namespace
{
int64_t orderedBits (float x)
{
    int32_t i;
    std::memcpy (&i, &x, sizeof (i));
    return i < 0 ? (int64_t) INT32_MIN - i : i;
}

int64_t ulpDistance (float a, float b) { return std::abs (orderedBits (a) - orderedBits (b)); }

/** Restores the widest kernels when a test that switched levels ends. */
struct LevelGuard
{
    ~LevelGuard() { SaturatorKernels::use (SaturatorKernels::widestAvailable()); }
};
} // namespace

// The vectorised exponential gives the library's single-precision exponential (the two differ by
// one unit in the last place in rare near-ties), 0 where the true value is subnormal or smaller
// and infinity where it overflows.
TEST (SaturatorKernels, ExponentialMatchesTheLibrary)
{
    std::vector<float> x, y;
    for (double v = -87.3; v <= 88.7; v += 1.0e-4)
        x.push_back ((float) v);
    y.resize (x.size());
    SaturatorKernels::exponential (x.data(), y.data(), (int) x.size());

    int64_t worst = 0, differing = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const auto d = ulpDistance (y[i], std::exp (x[i]));
        worst = std::max (worst, d);
        differing += d != 0 ? 1 : 0;
    }
    EXPECT_LE (worst, 1);
    EXPECT_LT ((double) differing, 1.0e-3 * (double) x.size());

    const float edges[] = { -1000.0f, -87.4f, 88.8f, 1000.0f, 0.0f };
    float out[5];
    SaturatorKernels::exponential (edges, out, 5);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);
    EXPECT_TRUE (std::isinf (out[2]) && out[2] > 0.0f);
    EXPECT_TRUE (std::isinf (out[3]) && out[3] > 0.0f);
    EXPECT_EQ (out[4], 1.0f);
}

// The curve kernel is the saturation curve and the soft limiter, to the rounding of the
// exponential, on both of its branches (the series near the bend and the quotient away from it)
// and out where the exponential overflows.
TEST (SaturatorKernels, ShapeIsTheCurveAndTheLimiter)
{
    juce::Random rng (5);
    for (const float k : { 1.1f, 4.3f, 16.0f })
        for (const float bend : { -0.01f, -1.0f, -5.0f })
        {
            SaturationCurve curve;
            curve.setShape (k, bend);
            std::vector<float> x (4000), w (x.size());
            for (auto& v : x)
                v = (rng.nextFloat() * 2.0f - 1.0f) * std::pow (10.0f, rng.nextFloat() * 6.0f - 4.0f);
            x[0] = 0.0f;
            x[1] = bend / 3.0f; // on the bend at drive 3
            const float drive = 3.0f;
            SaturatorKernels::shape (x.data(), w.data(), (int) x.size(), drive, curve.getSharpness(), curve.getBend(), curve.getOffset());
            for (size_t i = 0; i < x.size(); ++i)
            {
                const float z = curve (x[i] * drive);
                const float expected = z / (1.0f + std::abs (z));
                // The curve subtracts its offset, so its rounding is relative to that.
                ASSERT_NEAR (w[i], expected, 3.0e-7f * (1.0f + curve.getOffset())) << "k " << k << " bend " << bend << " x " << x[i];
            }
            EXPECT_EQ (w[0], 0.0f);
        }
}

// Every instruction set's kernels give the portable kernels' results bit for bit.
TEST (SaturatorKernels, EveryLevelGivesThePortableResult)
{
    using SaturatorKernels::Level;
    LevelGuard guard;
    const int pairs = 1000;
    juce::Random rng (9);
    std::vector<float> x (2 * pairs), e (2 * pairs), u (2 * pairs), w0 (2 * pairs);
    for (int i = 0; i < 2 * pairs; ++i)
    {
        x[(size_t) i] = (rng.nextFloat() * 2.0f - 1.0f) * 3.0f;
        e[(size_t) i] = rng.nextFloat() * 0.8f + (i % 97 == 0 ? -0.5f : 0.0f);
        u[(size_t) i] = rng.nextFloat() - 0.5f;
        w0[(size_t) i] = rng.nextFloat() - 0.5f;
    }

    struct Results
    {
        std::vector<float> exponential, shaped, sagged, mixed, mixedLeft;
        float peaks[2];
    };
    auto run = [&] (Level level) {
        SaturatorKernels::use (level);
        Results r;
        r.exponential.resize (x.size());
        SaturatorKernels::exponential (x.data(), r.exponential.data(), (int) x.size());
        r.shaped.resize (x.size());
        SaturatorKernels::shape (x.data(), r.shaped.data(), (int) x.size(), 7.0f, 3.3f, -0.8f, 0.4f);
        r.sagged = w0;
        float sagMagnitudes[2] = { 0.0f, 0.0f };
        SaturatorKernels::sag (r.sagged.data(), e.data(), pairs, 0.8f, 0.7f, 0.45f, sagMagnitudes);
        SaturatorKernels::peakMagnitudes (r.sagged.data(), pairs, r.peaks[0], r.peaks[1]);
        // The sag's own maxima are those of its result.
        EXPECT_EQ (sagMagnitudes[0], r.peaks[0]);
        EXPECT_EQ (sagMagnitudes[1], r.peaks[1]);
        r.mixed = u;
        SaturatorKernels::mix (r.mixed.data(), r.sagged.data(), pairs, 1.3f, 0.9f, 2.2f, 0.3f, 0.7f, false);
        r.mixedLeft = u;
        SaturatorKernels::mix (r.mixedLeft.data(), r.sagged.data(), pairs, 1.3f, 0.9f, 2.2f, 0.3f, 0.7f, true);
        return r;
    };

    const auto portable = run (Level::portable);
    for (int j = 0; j < pairs; ++j)
        ASSERT_EQ (portable.mixedLeft[(size_t) (2 * j + 1)], u[(size_t) (2 * j + 1)]);

    for (const Level level : { Level::avx2, Level::avx512 })
    {
        if ((int) level > (int) SaturatorKernels::widestAvailable())
            continue;
        SCOPED_TRACE ((int) level);
        const auto r = run (level);
        EXPECT_EQ (std::memcmp (r.exponential.data(), portable.exponential.data(), x.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (r.shaped.data(), portable.shaped.data(), x.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (r.sagged.data(), portable.sagged.data(), x.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (r.mixed.data(), portable.mixed.data(), x.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (r.mixedLeft.data(), portable.mixedLeft.data(), x.size() * sizeof (float)), 0);
        EXPECT_EQ (r.peaks[0], portable.peaks[0]);
        EXPECT_EQ (r.peaks[1], portable.peaks[1]);
    }
}
} // namespace SaturatorKernelsTests
