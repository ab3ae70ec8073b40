/*
 * Checks that the decimator keeps the first of each three samples, doubled and capped at +1 but
 * not at −1, zeroes the other two, and that reset restarts this pattern.
 */
#include <gtest/gtest.h>

#include "dsp/RetroDecimator.h"

namespace RetroDecimatorTests
{

TEST (RetroDecimator, KeepsOneInThreeDoubledAndCappedAtPlusOne)
{
    struct Case { float in, kept; };
    // 0.7 doubles to 1.4 and is capped at 1.0, while −0.7 keeps −1.4.
    const Case cases[] = { { 0.3f, 0.6f }, { 0.7f, 1.0f }, { -0.7f, -1.4f }, { 0.0f, 0.0f } };

    for (const auto& c : cases)
    {
        RetroDecimator r;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ (r.process (c.in), i % 3 == 0 ? c.kept : 0.0f) << "input " << c.in << " sample " << i;
    }
}

TEST (RetroDecimator, ResetRestartsOnAKeptSample)
{
    RetroDecimator r;
    r.process (0.25f);
    r.process (0.25f); // mid-pattern
    r.reset();
    EXPECT_EQ (r.process (0.25f), 0.5f);
    EXPECT_EQ (r.process (0.25f), 0.0f);
}
} // namespace RetroDecimatorTests
