/*
 * Tests DelayLine's per-sample step(). It covers the lag as the distance from the read head
 * forward to the write head, the splitting of fractional lags, glide changing that lag each
 * sample, heads kept inside the line for extreme and non-finite settings, and restart() clearing
 * whatever the reader could still hear. impulseResponse feeds a single 1 followed by zeros and
 * collects what step() returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/DelayLine.h"

namespace DelayLineTests
{

namespace
{
std::vector<float> impulseResponse (DelayLine& line, int length)
{
    std::vector<float> out;
    for (int n = 0; n < length; ++n)
        out.push_back (line.step (n == 0 ? 1.0f : 0.0f));
    return out;
}
} // namespace

TEST (DelayLine, FractionalLagSplitsTheImpulseBetweenNeighbours)
{
    DelayLine line (100);
    // The write head stays at 0, so the lag is 0 - 89.75 wrapped into the 100 samples, which gives
    // 10.25.
    line.setReadPosition (100.0f - 10.25f);
    EXPECT_FLOAT_EQ (line.getLag(), 10.25f);

    const auto out = impulseResponse (line, 40);
    for (int n = 0; n < 40; ++n)
    {
        // The 1 lands between lags 10 and 11, weighted 1 - 0.25 and 0.25.
        const float expected = n == 10 ? 0.75f : n == 11 ? 0.25f : 0.0f;
        EXPECT_FLOAT_EQ (out[(size_t) n], expected) << "sample " << n;
    }
}

TEST (DelayLine, EqualHeadsGiveTheWholeLength)
{
    DelayLine line (32);
    const auto out = impulseResponse (line, 40);
    // Both heads start at 0, which counts as a lag of the full 32 samples, not zero.
    for (int n = 0; n < 40; ++n)
        EXPECT_FLOAT_EQ (out[(size_t) n], n == 32 ? 1.0f : 0.0f) << "sample " << n;
}

TEST (DelayLine, GlideChangesTheLagBySamplesPerSample)
{
    struct Case { float glide; float lagChangePerSample; };
    for (auto c : { Case { 0.5f, 0.5f }, Case { -1.0f, -1.0f }, Case { 3.2f, 3.2f }, Case { 0.0f, 0.0f } })
    {
        DelayLine line (1000);
        line.setReadPosition (500.0f);
        line.setWritePosition (700.0f);
        line.setGlide (c.glide);
        const float before = line.getLag();
        for (int n = 0; n < 10; ++n)
            line.step (0.0f);
        // The lag starts at 700 - 500 = 200; with a glide of 0.5, ten steps bring it to 205.
        EXPECT_NEAR (line.getLag() - before, 10.0f * c.lagChangePerSample, 1e-3f) << "glide " << c.glide;
    }
}

TEST (DelayLine, ExtremePositionsAndGlidesStayInsideTheLine)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = { 0.0f, -0.0f, 99.999999f, 100.0f, -100.0f, 350.5f, -1e-9f, 1e9f, -1e9f,
                             1e30f, -1e30f, std::numeric_limits<float>::max(), inf, -inf, nan };

    for (float v : values)
    {
        DelayLine line (100);
        line.setReadPosition (v);
        line.setWritePosition (v);
        // The same value goes to both heads and the glide, so NaN and the infinities reach every
        // setter at once.
        line.setGlide (v);
        for (int n = 0; n < 300; ++n)
        {
            const float out = line.step (1.0f);
            ASSERT_TRUE (std::isfinite (out)) << "value " << v;
            ASSERT_GE (line.getReadPosition(), 0.0f) << "value " << v;
            ASSERT_LT (line.getReadPosition(), 100.0f) << "value " << v;
            ASSERT_GE (line.getWritePosition(), 0.0f) << "value " << v;
            ASSERT_LT (line.getWritePosition(), 100.0f) << "value " << v;
        }
    }

    for (int size : { -5, 0, 1, 2, 3 })
    {
        DelayLine line (size);
        // Sizes below 1 must still yield a line of at least one sample.
        EXPECT_GE (line.getSize(), 1);
        line.restart (1e9f);
        for (int n = 0; n < 10; ++n)
            ASSERT_TRUE (std::isfinite (line.step (1.0f)));
    }
}

TEST (DelayLine, RestartEmptiesWhatTheReaderWillHear)
{
    const float lags[] = { 2.0f, 2.5f, 17.3f, 250.0f, 998.0f, 999.0f, 5000.0f, 0.0f, -3.0f,
                           std::numeric_limits<float>::quiet_NaN() };
    for (float lag : lags)
    {
        DelayLine line (1000);
        juce::Random random (7);
        line.setGlide (0.37f);
        for (int n = 0; n < 2500; ++n)
            line.step (random.nextFloat() * 2.0f - 1.0f);

        line.restart (lag);
        EXPECT_EQ (line.getGlide(), 0.0f);
        EXPECT_GE (line.getLag(), 2.0f) << "lag " << lag;
        EXPECT_LE (line.getLag(), 999.0f) << "lag " << lag;
        // Out-of-range and NaN lags need only land in [2, 999]; in-range ones must be kept within
        // 1e-3.
        if (lag >= 2.0f && lag <= 999.0f)
        {
            EXPECT_NEAR (line.getLag(), lag, 1e-3f);
        }

        // 2500 silent samples cover the 1000-sample line more than twice, so no earlier input may
        // come back.
        for (int n = 0; n < 2500; ++n)
            ASSERT_EQ (line.step (0.0f), 0.0f) << "lag " << lag << ", sample " << n;
    }
}
} // namespace DelayLineTests
