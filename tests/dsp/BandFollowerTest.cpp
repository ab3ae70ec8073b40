/*
 * Checks BandFollower's envelope step and gate against worked numbers and against a branchy
 * restatement of the same rule. The first test traces single steps through process(), the second
 * runs a table of envelopes through gate(), and the third demands bit-equal results from the
 * static follow() and gateOf() over edge values, NaN input and 100000 random pairs for each of
 * three coefficient settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include <juce_core/juce_core.h>

#include "dsp/BandFollower.h"

namespace BandFollowerTests
{

TEST (BandFollower, RisesWithAttackFallsWithReleasePerSample)
{
    BandFollower f;
    EXPECT_EQ (f.envelope, 0.0f);
    f.setTimes (0.2f, 0.86f); // closes 80 % of a rising gap, 14 % of a falling one, per sample

    // Rising from 0 towards 1 with a rising coefficient of 0.8 gives 0 + 1 * 0.8 = 0.8; the next
    // step closes 80 % of the remaining 0.2, giving 0.96.
    EXPECT_NEAR (f.process (1.0f), 0.8f, 1e-6f);
    EXPECT_NEAR (f.process (1.0f), 0.96f, 1e-6f);
    // Falling to 0 keeps 86 % of the envelope: 0.96 - 0.96 * 0.14 = 0.8256.
    EXPECT_NEAR (f.process (0.0f), 0.96f * 0.86f, 1e-6f);
    const float held = f.envelope;
    // A magnitude equal to the envelope must leave it exactly, hence EXPECT_EQ rather than a
    // tolerance.
    EXPECT_EQ (f.process (held), held);
}

TEST (BandFollower, GateClosesBelowOnePercentAndSaturatesAboveOne)
{
    struct Case { float envelope, gate; };
    const Case cases[] = {
        { 0.0f, 0.0f },
        { 0.005f, 0.0f },
        { 0.01f, 0.0f },        // the float 0.01 lies just below the threshold 0.01
        { 0.0101f, 0.0101f },
        { 0.5f, 0.5f },
        { 1.0f, 1.0f },
        { 1.5f, 1.0f },
        { 1.0e6f, 1.0f },
    };
    for (const auto& c : cases)
    {
        BandFollower f;
        f.envelope = c.envelope;
        EXPECT_EQ (f.gate(), c.gate) << "envelope " << c.envelope;
    }
}

TEST (BandFollower, BranchFreeStepsEqualTheLiteralRule)
{
    // The rule as first stated: close attack of a rising gap, release of a falling one, hold
    // otherwise (NaN magnitudes included); the gate compares in double against 0.01.
    auto literalFollow = [] (float env, float m, float a, float r) {
        if (m > env)
            return env + (m - env) * a;
        if (m < env)
            return env - (env - m) * r;
        return env;
    };
    auto literalGate = [] (float env) {
        if (env > 1.0f)
            return 1.0f;
        if ((double) env < 0.01)
            return 0.0f;
        return env;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = { 0.0f, 1.0e-30f, 0.01f, std::nextafter (0.01f, 1.0f), std::nextafter (0.01f, 0.0f),
                               0.5f, 1.0f, std::nextafter (1.0f, 2.0f), 3.0f, 1.0e6f };
    const std::pair<float, float> times[] = { { 0.2f, 0.86f }, { 0.001f, 0.9999f }, { 0.9f, 0.8f } };

    auto check = [&] (float env, float m, float attack, float release) {
        BandFollower f;
        f.setTimes (attack, release);
        // Both sides get the coefficients that setTimes derived, so only the stepping itself is
        // compared, to the bit.
        const float expected = literalFollow (env, m, f.attackCoeff, f.releaseCoeff);
        const float got = BandFollower::follow (env, m, f.attackCoeff, f.releaseCoeff);
        ASSERT_EQ (got, expected) << "envelope " << env << " magnitude " << m;
        ASSERT_EQ (BandFollower::gateOf (got), literalGate (got)) << got;
    };

    juce::Random rng (5);
    for (const auto& [attack, release] : times)
    {
        for (float env : specials)
        {
            ASSERT_EQ (BandFollower::gateOf (env), literalGate (env)) << env;
            for (float m : specials)
                check (env, m, attack, release);
            BandFollower f;
            f.envelope = env;
            // No setTimes call is needed here, because every comparison with NaN is false and the
            // envelope must come back unchanged whatever the coefficients.
            EXPECT_EQ (f.process (nan), env) << "a NaN magnitude holds the envelope";
        }
        for (int i = 0; i < 100000; ++i)
        {
            // Magnitudes and envelopes over several decades, equal values now and then.
            const float env = std::pow (10.0f, rng.nextFloat() * 6.0f - 4.0f);
            const float m = i % 10 == 0 ? env : std::pow (10.0f, rng.nextFloat() * 6.0f - 4.0f);
            check (env, m, attack, release);
        }
    }
}
} // namespace BandFollowerTests
