#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/LookupTables.h"
#include "modules/FendraNode.h"
#include "modules/GainNode.h"
#include "modules/LFONode.h"
#include "modules/RegulatorNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace ControlSignalBoardTests
{

// Control signals on a real board: slot order, LFO modulation of the effect modules, and the
// jacks' read pointers across a new block size.

// A dispatcher in slot 5 (copying a source in slot 0 within the block) feeds a reader in slot 3
// and one in slot 7: the earlier one sees its output a block late, the later one at once.
TEST (ControlSignalBoard, SlotOrderDecidesWhichBlockAReaderSees)
{
    BoardFixture board (48000.0, 64);
    auto* source = board.placeCVSource (0);
    source->signal = [] (int64_t i) { return (float) i; };
    auto* dispatcher = board.place ("Dispatcher", 5);
    board.connect (source, dispatcher, 0);
    auto* early = board.place ("Regulator", 3);
    auto* late = board.place ("Regulator", 7);
    ASSERT_TRUE (Cables::connect (board.processor, dispatcher, "out1", early, "in"));
    ASSERT_TRUE (Cables::connect (board.processor, dispatcher, "out2", late, "in"));

    juce::AudioBuffer<float> buffer (4, 64);
    for (int b = 0; b < 4; ++b)
    {
        board.process (buffer);
        const auto* seenEarly = Cables::read (board.processor, early, "out");
        const auto* seenLate = Cables::read (board.processor, late, "out");
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ (seenLate[i], (float) (64 * b + i)) << "block " << b;
            ASSERT_EQ (seenEarly[i], b == 0 ? 0.0f : (float) (64 * (b - 1) + i)) << "block " << b;
        }
    }
}

// The gain module's jacks pair crosswise: the jack named "pan" drives the gain, which moves by
// twice the CV at every sample.
TEST (ControlSignalBoard, LFOModulatesTheGainSampleForSample)
{
    BoardFixture board (48000.0, 128);
    auto* lfo = board.place ("LFO", 0);
    auto* gain = board.place ("Gain", 2);
    Cables::connect (board.processor, lfo, "normalRate", gain, "pan");

    const float inc = 3.0f * 1024.0f / 48000.0f;
    float phase = 0.0f;
    juce::AudioBuffer<float> buffer (4, 128);
    for (int b = 0; b < 200; ++b)
    {
        for (int ch = 0; ch < 4; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 128);
        board.process (buffer);
        for (int i = 0; i < 128; ++i)
        {
            phase += inc;
            if (phase >= 1024.0f)
                phase -= 1024.0f;
            const float cv = 0.5f * LookupTables::sin_lut.getUnchecked (phase);
            const float expected = 0.25f * juce::jlimit (0.0f, 2.0f, 1.0f + 2.0f * cv);
            ASSERT_NEAR (buffer.getSample (0, i), expected, 1.0e-6f) << "block " << b << " sample " << i;
            ASSERT_NEAR (buffer.getSample (1, i), expected, 1.0e-6f);
        }
    }
}

// A slow LFO on the saturator's drive: the level of the saturated tone follows the LFO, where
// the same board without the cable holds it steady.
TEST (ControlSignalBoard, LFOModulatesTheSaturatorDrive)
{
    auto windowLevels = [] (bool cabled, std::vector<float>& lfoAtWindow) {
        BoardFixture board (48000.0, 480);
        auto* lfo = board.place ("LFO", 0);
        board.setParam (lfo, LFONode::rate, 2.0f);
        board.setParam (lfo, LFONode::amp, 1.0f);
        auto* sat = board.place ("Fendra", 2);
        board.setParam (sat, FendraNode::drive, 20.0f);
        if (cabled)
            Cables::connect (board.processor, lfo, "normalRate", sat, "drive");

        std::vector<float> levels;
        juce::AudioBuffer<float> buffer (4, 480);
        int64_t t = 0;
        for (int b = 0; b < 100; ++b) // one second, one window (two cycles of 200 Hz) per 10 ms block
        {
            for (int i = 0; i < 480; ++i, ++t)
                for (int ch = 0; ch < 4; ++ch)
                    buffer.setSample (ch, i, 0.1f * std::sin (2.0f * juce::MathConstants<float>::pi * (float) (t % 240) / 240.0f));
            board.process (buffer);
            levels.push_back (buffer.getRMSLevel (0, 0, 480));
            lfoAtWindow.push_back (Cables::read (board.processor, lfo, "normalRate")[240]);
        }
        return levels;
    };

    std::vector<float> lfoPlain, lfoCabled;
    const auto plain = windowLevels (false, lfoPlain);
    const auto modulated = windowLevels (true, lfoCabled);

    auto spreadDb = [] (const std::vector<float>& v) {
        const auto [lo, hi] = std::minmax_element (v.begin() + 5, v.end());
        return 20.0f * std::log10 (*hi / *lo);
    };
    EXPECT_LT (spreadDb (plain), 0.1f);
    EXPECT_GT (spreadDb (modulated), 3.0f);

    // The level rises and falls with the LFO: windows at its peaks against windows at its troughs.
    float high = 0.0f, low = 0.0f;
    int highCount = 0, lowCount = 0;
    for (size_t w = 5; w < modulated.size(); ++w)
    {
        if (lfoCabled[w] > 0.7f) { high += modulated[w]; ++highCount; }
        if (lfoCabled[w] < -0.7f) { low += modulated[w]; ++lowCount; }
    }
    ASSERT_GT (highCount, 0);
    ASSERT_GT (lowCount, 0);
    EXPECT_NE (high / (float) highCount, low / (float) lowCount);
    EXPECT_GT (std::abs (20.0f * std::log10 ((high / (float) highCount) / (low / (float) lowCount))), 3.0f);
}

// A new block size moves no jack: a cable bound before reads the new, longer buffer, and a
// sample pointer taken before still points at live memory.
TEST (ControlSignalBoard, RepreparationKeepsCablesReadingTheNewBuffers)
{
    BoardFixture board (48000.0, 64);
    auto* lfo = dynamic_cast<LFONode*> (board.place ("LFO", 0));
    auto* reg = dynamic_cast<RegulatorNode*> (board.place ("Regulator", 2));
    auto* dispatcher = board.place ("Dispatcher", 4);
    Cables::connect (board.processor, lfo, "doubleRate", dispatcher, "in");
    Cables::connect (board.processor, dispatcher, "out1", reg, "in");

    juce::AudioBuffer<float> small (4, 64);
    board.process (small);
    auto* jack = Cables::jack (board.processor, lfo, "doubleRate");
    const auto* const* readPointerBefore = jack->readPointer;
    const float* samplesBefore = jack->readPointer[0];

    for (const int newSize : { 1024, 32, 4096 })
    {
        SCOPED_TRACE (newSize);
        board.processor.prepareToPlay (48000.0, newSize);
        EXPECT_EQ (jack->readPointer, readPointerBefore);
        EXPECT_EQ (jack->readPointer[0], lfo->doubleRateBuffer.getReadPointer());
        EXPECT_EQ (lfo->doubleRateBuffer.getNumSamples(), newSize);

        juce::AudioBuffer<float> big (4, newSize);
        board.process (big);
        const std::vector<float> firstBlock (lfo->doubleRateBuffer.getReadPointer(), lfo->doubleRateBuffer.getReadPointer() + newSize);
        EXPECT_NE (firstBlock.back(), 0.0f);
        board.process (big);
        // The regulator sits before the dispatcher: it sees the LFO's previous block, all of it.
        const auto* regOut = reg->outputBuffer.getReadPointer();
        for (int i = 0; i < newSize; ++i)
            ASSERT_EQ (regOut[i], firstBlock[(size_t) i]) << i;
        EXPECT_TRUE (std::isfinite (samplesBefore[0])); // retired storage is still allocated
    }
}
} // namespace ControlSignalBoardTests
