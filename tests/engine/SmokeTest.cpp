/*
 * Places a gain module at slot 4, fed a constant CV of -0.25 through jack 1, and expects 0.5 in to
 * come out as 0.25.
 */
#include <gtest/gtest.h>
#include "support/BoardFixture.h"
#include "modules/GainNode.h"

TEST (Smoke, GainModuleWithCV)
{
    BoardFixture board (48000.0, 64);
    auto* gain = board.place ("Gain", 4);
    auto* cv = board.placeCVSource (0);
    ASSERT_NE (gain, nullptr);
    board.connect (cv, gain, 1);
    cv->setConstant (-0.25f);
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();
    for (int i = 0; i < 64; ++i) { buffer.setSample (0, i, 0.5f); buffer.setSample (1, i, 0.5f); }
    board.process (buffer);
    EXPECT_NEAR (buffer.getSample (0, 10), 0.25f, 1e-6f);
}
