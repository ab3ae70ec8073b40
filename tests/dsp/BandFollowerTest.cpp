#include <gtest/gtest.h>

#include "dsp/BandFollower.h"

TEST (BandFollower, RisesWithAttackFallsWithReleasePerSample)
{
    BandFollower f;
    EXPECT_EQ (f.envelope, 0.0f);
    f.setTimes (0.2f, 0.86f); // closes 80 % of a rising gap, 14 % of a falling one, per sample

    EXPECT_NEAR (f.process (1.0f), 0.8f, 1e-6f);
    EXPECT_NEAR (f.process (1.0f), 0.96f, 1e-6f);
    EXPECT_NEAR (f.process (0.0f), 0.96f * 0.86f, 1e-6f);
    const float held = f.envelope;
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
