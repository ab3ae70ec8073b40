#include <gtest/gtest.h>

#include <cmath>

#include <juce_core/juce_core.h>

#include "dsp/AllPass.h"
#include "dsp/Comb.h"

namespace CombAllPassTests
{

TEST (Comb, ImpulseRespondsAfterTheDelayAndSumsToTheFeedbackSeries)
{
    Comb comb;
    comb.prepare (48000.0f, 500.0f);
    EXPECT_EQ (comb.getCapacity(), 24000);
    comb.setLowPassCutoff (4000.0f);
    comb.setGain (0.8f);
    comb.setDelay (10.0f); // 480 samples

    double sum = 0.0;
    for (int n = 0; n < 48000 * 2; ++n)
    {
        const float y = comb.process (n == 0 ? 1.0f : 0.0f);
        if (n < 480)
        {
            ASSERT_EQ (y, 0.0f) << n;
        }
        if (n == 480)
        {
            EXPECT_FLOAT_EQ (y, 1.0f);
        }
        sum += y;
    }
    // The low-pass has unity gain at DC, so the echoes add up to 1 + g + g^2 + ... = 1 / (1 - g).
    EXPECT_NEAR (sum, 1.0 / (1.0 - 0.8), 1e-3);
}

TEST (AllPass, ImpulseResponseOfTheScaledFeedbackStage)
{
    AllPass allPass;
    allPass.prepare (48000.0f, 500.0f);
    allPass.setGain (0.807f);
    allPass.setDelay (10.0f);

    const float g = 0.807f;
    for (int n = 0; n < 900; ++n)
    {
        const float y = allPass.process (n == 0 ? 1.0f : 0.0f);
        // The input passes at once with -g; the line holds 0.23 times the feedback sum.
        const float expected = n == 0 ? -g : n == 480 ? 0.23f * (1.0f - g * g) : 0.0f;
        ASSERT_NEAR (y, expected, 1e-6f) << n;
    }
}

TEST (CombAndAllPass, NewDelayEmptiesTheLine)
{
    for (float ms : { 15.0f, 50.0f, 116.4f, 384.0f, 499.99f, 0.0f, 1e6f, -5.0f })
    {
        juce::Random random (3);
        Comb comb;
        AllPass allPass;
        comb.prepare (44100.0f, 500.0f);
        allPass.prepare (44100.0f, 500.0f);
        comb.setGain (0.9f);
        allPass.setGain (0.8f);
        comb.setDelay (100.0f);
        allPass.setDelay (100.0f);
        for (int n = 0; n < 30000; ++n)
        {
            const float x = random.nextFloat() * 2.0f - 1.0f;
            comb.process (x);
            allPass.process (x);
        }

        comb.setDelay (ms);
        allPass.setDelay (ms);
        const float lag = comb.getLine()->getLag();
        EXPECT_NEAR (lag, allPass.getLine()->getLag(), 1e-3f);
        EXPECT_GE (lag, 2.0f);
        EXPECT_LT (lag, (float) comb.getCapacity());

        // Nothing of the old signal is heard: the all-pass stays silent, and the comb is silent
        // until its low-pass state (which the delay change keeps) comes round the loop.
        for (int n = 0; n < 2 * comb.getCapacity(); ++n)
        {
            ASSERT_EQ (allPass.process (0.0f), 0.0f) << ms << " ms, sample " << n;
            const float y = comb.process (0.0f);
            if ((float) n < lag - 1.0f)
            {
                ASSERT_EQ (y, 0.0f) << ms << " ms, sample " << n;
            }
        }
    }
}
} // namespace CombAllPassTests
