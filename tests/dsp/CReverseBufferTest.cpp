#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <juce_core/juce_core.h>

#include "dsp/CReverseBuffer.h"

namespace CReverseBufferTests
{

namespace
{
float hann (int i) { return (float) (0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / 128.0))); }

/** With a fixed window W the read head stands on slot (W - 1 - n) mod W at sample n; it returns
    the input last written to that slot (the write head writes slot n mod W at sample n), faded
    over the first and last 64 slots of the window. */
float expectedOutput (int n, int window, float (*input) (int))
{
    const int slot = ((window - 1 - n) % window + window) % window;
    const int written = n - 1 - (((n - 1 - slot) % window) + window) % window;
    float v = written >= 0 ? input (written) : 0.0f;
    if (slot < 64)
        v *= hann (slot);
    if (slot > window - 1 - 64)
        v *= hann (slot - (window - 1) + 128);
    return v;
}

float ramp (int n) { return (float) (n + 1); }
} // namespace

TEST (CReverseBuffer, PlaysEachWindowBackwardsWithFadesAtTheEnds)
{
    for (int halfWindow : { 100, 200, 500 })
    {
        const int window = 2 * halfWindow;
        CReverseBuffer<float> buffer (1000, halfWindow);
        EXPECT_EQ (buffer.getWindow(), (float) window);

        int descending = 0;
        float previous = 0.0f;
        for (int n = 0; n < 5 * window; ++n)
        {
            const float out = buffer.process (ramp (n));
            ASSERT_NEAR (out, expectedOutput (n, window, ramp), 1e-3f * ramp (n)) << "window " << window << ", sample " << n;
            if (out == previous - 1.0f)
                ++descending;
            previous = out;
        }
        // Most of the output is the ramp running backwards.
        EXPECT_GT (descending, 4 * window - 5 * 132) << "window " << window;
    }
}

TEST (CReverseBuffer, WindowChangesKeepBothHeadsInsideTheStorage)
{
    CReverseBuffer<float> buffer (1000, 500);
    for (int n = 0; n < 100; ++n)
        buffer.process (1.0f);
    EXPECT_EQ (buffer.getReadPosition(), 899.0f);

    // Shrinking the window below the read head: that one read is silenced (the fade stays on
    // its closing zero), and both heads are back inside the window afterwards.
    buffer.setWindow (300.0f);
    EXPECT_EQ (buffer.process (1.0f), 0.0f);
    EXPECT_LT (buffer.getReadPosition(), 300.0f);
    EXPECT_LT (buffer.getWritePosition(), 300.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    buffer.setWindow (nan);
    EXPECT_EQ (buffer.getWindow(), 300.0f);
    buffer.setWindow (1e9f);
    EXPECT_EQ (buffer.getWindow(), 1000.0f);
    buffer.setWindow (-5.0f);
    EXPECT_EQ (buffer.getWindow(), 2.0f);

    juce::Random random (5);
    for (int change = 0; change < 2000; ++change)
    {
        const float window = (float) random.nextInt ({ -10, 1500 });
        buffer.setWindow (window);
        const int steps = random.nextInt ({ 1, 200 });
        for (int n = 0; n < steps; ++n)
        {
            const float out = buffer.process (random.nextFloat() * 2.0f - 1.0f);
            ASSERT_TRUE (std::isfinite (out));
            ASSERT_LE (std::abs (out), 1.0f);
            ASSERT_GE (buffer.getReadPosition(), 0.0f);
            ASSERT_LT (buffer.getReadPosition(), buffer.getWindow());
            ASSERT_GE (buffer.getWritePosition(), 0.0f);
            ASSERT_LT (buffer.getWritePosition(), buffer.getWindow());
            ASSERT_LE (buffer.getWindow(), (float) buffer.getLength());
        }
    }
}

TEST (CReverseBuffer, BlockProcessMatchesSampleBySampleThroughWindowChanges)
{
    // The block form skips the per-sample checks between the fade zones; it must give the
    // per-sample result bit for bit, also when the window changes (odd, shrinking below the
    // heads, tiny) between blocks and with the output written over the input.
    CReverseBuffer<float> single (3000, 700), block (3000, 700);
    juce::Random random (11);
    std::vector<float> input (4000), expected (4000), actual (4000);
    for (int round = 0; round < 400; ++round)
    {
        if (round % 3 == 0)
        {
            const float window = round % 6 == 0 ? (float) random.nextInt ({ 2, 3200 }) : 2.0f * (float) random.nextInt ({ 1, 1600 });
            single.setWindow (window);
            block.setWindow (window);
        }
        const int n = random.nextInt ({ 1, 4000 });
        for (int j = 0; j < n; ++j)
            input[(size_t) j] = random.nextFloat() * 2.0f - 1.0f;
        for (int j = 0; j < n; ++j)
            expected[(size_t) j] = single.process (input[(size_t) j]);
        std::copy (input.begin(), input.begin() + n, actual.begin());
        block.process (actual.data(), actual.data(), n);

        for (int j = 0; j < n; ++j)
            ASSERT_EQ (juce::readUnaligned<juce::uint32> (&actual[(size_t) j]), juce::readUnaligned<juce::uint32> (&expected[(size_t) j]))
                << "round " << round << ", sample " << j;
        ASSERT_EQ (block.getReadPosition(), single.getReadPosition());
        ASSERT_EQ (block.getWritePosition(), single.getWritePosition());
    }
}
} // namespace CReverseBufferTests
