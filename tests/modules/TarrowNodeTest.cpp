#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "engine/ModuleFactory.h"
#include "engine/QLJackNode.h"
#include "modules/TarrowNode.h"
#include "support/BoardFixture.h"
#include "support/ModuleTestKit.h"

namespace TarrowNodeTests
{

namespace
{
using P = TarrowNode::Param;

juce::ValueTree stateWith (std::initializer_list<std::pair<int, float>> values)
{
    return ModuleTestKit::withValues (TarrowNode::getDefaultState(), values);
}

using ModuleTestKit::CVFeed;

/** The loop written out plainly, in double precision, for a whole-sample delay: each line
    returns what was written delaySamples earlier; the line takes the input plus the fed-back
    echo through the one-pole low-pass; the output mixes dry and echo and applies the gain. */
struct ReferenceLoop
{
    ReferenceLoop (int delaySamples, double rate)
        : pole (std::exp (-2.0 * juce::MathConstants<double>::pi * 8000.0 / (double) (int) rate))
    {
        for (auto& l : lines)
            l.assign ((size_t) delaySamples, 0.0);
    }

    float step (int c, float x, double feedback, double mix, double gain)
    {
        auto& line = lines[(size_t) c];
        auto& p = positions[(size_t) c];
        const double d = line[p];
        states[(size_t) c] = pole * states[(size_t) c] + (1.0 - pole) * (feedback * d + x);
        line[p] = states[(size_t) c];
        p = (p + 1) % line.size();
        lastEcho = d;
        return (float) (gain * ((1.0 - mix) * x + mix * d));
    }

    double pole;
    std::array<std::vector<double>, 2> lines;
    std::array<size_t, 2> positions {};
    std::array<double, 2> states {};
    double lastEcho = 0.0;
};

/** Every sample a line holds, read back through a copy of it. */
float largestStoredMagnitude (const DelayLine& line)
{
    DelayLine copy (line);
    copy.setGlide (0.0f);
    float largest = 0.0f;
    for (int i = 0; i < copy.getSize(); ++i)
        largest = std::max (largest, std::abs (copy.step (0.0f)));
    return largest;
}

/** A host transport whose playing flag the test sets. */
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (120.0);
        return info;
    }

    bool playing = false;
};
} // namespace

//==============================================================================
TEST (TarrowNode, DefaultStateHoldsSixParametersAndThreeCVInputs)
{
    const auto s = TarrowNode::getDefaultState();
    EXPECT_EQ (s.getChild (0).getType(), NodeBase::PARAMS);
    EXPECT_EQ (s.getChild (1).getType(), NodeBase::IO);
    ModuleTestKit::expectDefaultState (s, "Tarrow", { "delay", "feedback", "mix" },
        {
            { "delay", 0.0005f, 1.5, 0.4f, 0.4f, 0.8f, 0.1f, "delay" }, { "feedback", 0, 0.99f, 0.05f, 0.05f, 0, 1, "feedback" },
            { "mix", 0, 1, 0.15f, 0.15f, 0, 1, "mix" },                  { "focus", 0, 1, 0.2f, 0.2f, 0.5, 0.5, "" },
            { "gain", 0.4f, 1, 1, 1, 0, 1, "" },                         { "bypass", 0, 1, 0, 0, 0, 1, "" },
        });
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    EXPECT_EQ ((double) params.getChild (P::delay).getProperty (NodeBase::PARAM_DEFAULT), 0.4000000059604645);
    EXPECT_EQ ((double) params.getChild (P::delay).getProperty (NodeBase::PARAM_MIN), 0.0005000000237487257);

    auto made = Quillet::createModule ("Tarrow", nullptr, {});
    auto* tarrow = dynamic_cast<TarrowNode*> (made.get());
    ASSERT_NE (tarrow, nullptr);
    EXPECT_FALSE (tarrow->isDummy.load());
    EXPECT_EQ (tarrow->getDelayLine (0), nullptr); // nothing before the first preparation

    tarrow->prepareToPlay (48000.0, 256, 2);
    EXPECT_EQ (tarrow->lineLength, 144000);
    EXPECT_EQ (tarrow->glideTime, 48000.0f * 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        const auto* line = tarrow->getDelayLine (c);
        ASSERT_NE (line, nullptr);
        EXPECT_EQ (line->getSize(), 144000);
        EXPECT_EQ (line->getLag(), 0.4f * 48000.0f);
        EXPECT_EQ (line->getGlide(), 0.0f);
        EXPECT_NEAR (tarrow->feedbackFilter[(size_t) c].stateWeight, std::exp (-2.0 * juce::MathConstants<double>::pi * 8000.0 / 48000.0), 1.0e-7);
        EXPECT_EQ (tarrow->feedbackFilter[(size_t) c].inputWeight, 1.0f - tarrow->feedbackFilter[(size_t) c].stateWeight);
    }
    EXPECT_FLOAT_EQ (tarrow->getFocusStage()->getFocus(), 0.2f);
}

TEST (TarrowNode, ImpulseEchoesAsTheLoopPrescribes)
{
    // A fresh module, transport never playing: echoes every 0.4 s, each 0.05 of the one before
    // and low-passed once more, at 0.15 of their level in the output, all through the focus stage.
    constexpr double rate = 48000.0;
    constexpr int block = 512, total = 60000;
    TarrowNode node (nullptr, {});
    node.prepareToPlay (rate, block, 2);
    ReferenceLoop reference (19200, rate);
    VintageViber focus;
    focus.setFocus (0.2f);
    focus.prepare (rate, block);

    juce::AudioBuffer<float> buffer (2, block), expected (2, block);
    juce::MidiBuffer midi;
    std::vector<double> echoes;
    for (int start = 0; start < total; start += block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const float x = start + i == 0 ? (c == 0 ? 1.0f : -0.5f) : 0.0f;
                buffer.setSample (c, i, x);
                expected.setSample (c, i, reference.step (c, x, 0.05, 0.15, 1.0));
                if (c == 0)
                    echoes.push_back (reference.lastEcho);
            }
        node.processBlock (buffer, buffer, midi);
        focus.process (juce::dsp::AudioBlock<float> (expected));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR (buffer.getSample (c, i), expected.getSample (c, i), 1.0e-6f) << "channel " << c << " sample " << start + i;
    }

    // The loop itself: silent until 0.4 s, the first echo low-passed once, the second scaled by
    // the feedback and low-passed again.
    const double a = reference.pole, b = 1.0 - a;
    for (int i = 0; i < 19200; ++i)
        ASSERT_EQ (echoes[(size_t) i], 0.0);
    EXPECT_NEAR (echoes[19200], b, 1.0e-12);
    EXPECT_NEAR (echoes[19201], a * b, 1.0e-12);
    EXPECT_NEAR (echoes[38400], b * 0.05 * b, 1.0e-12);
}

TEST (TarrowNode, FeedbackAndMixCVAreReadEverySixteenSamplesAndClamped)
{
    // Blocks of 20 samples: the CV counts at samples 0 and 16 of each block only. A fast CV
    // swinging far past both ends checks the clamps (feedback never above 0.99).
    constexpr double rate = 44100.0;
    constexpr int block = 20, total = 44100;
    TarrowNode node (nullptr, stateWith ({ { P::delay, 0.01f }, { P::feedback, 0.9f }, { P::mix, 0.5f }, { P::focus, 0.7f }, { P::gain, 0.6f } }));
    node.prepareToPlay (rate, block, 2);
    CVFeed feedbackCV (node, TarrowNode::feedbackInput, block), mixCV (node, TarrowNode::mixInput, block);
    const int delaySamples = (int) (0.01f * (float) rate);
    ASSERT_EQ ((float) delaySamples, 0.01f * (float) rate);
    ReferenceLoop reference (delaySamples, rate);
    VintageViber focus;
    focus.setFocus (0.7f);
    focus.prepare (rate, block);

    auto cvAt = [] (int i, double speed) { return (float) (1.5 * std::sin (speed * i)); };
    juce::Random rng (2);
    juce::AudioBuffer<float> buffer (2, block), expected (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        for (int i = 0; i < block; ++i)
        {
            feedbackCV.buffer.setSample (0, i, cvAt (start + i, 0.37));
            mixCV.buffer.setSample (0, i, cvAt (start + i, 0.11));
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const float x = start < 2000 ? 0.3f * (rng.nextFloat() - 0.5f) : 0.0f;
                const int reading = start + i - i % 16;
                const double fb = juce::jlimit (0.0, 0.99, 0.9 + 0.495 * cvAt (reading, 0.37));
                const double mix = juce::jlimit (0.0, 1.0, 0.5 + 0.5 * cvAt (reading, 0.11));
                buffer.setSample (c, i, x);
                expected.setSample (c, i, reference.step (c, x, fb, mix, 0.6));
            }
        node.processBlock (buffer, buffer, midi);
        focus.process (juce::dsp::AudioBlock<float> (expected));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_NEAR (buffer.getSample (c, i), expected.getSample (c, i), 2.0e-6f) << "channel " << c << " sample " << start + i;
    }
}

TEST (TarrowNode, DelayChangesGlideTheReadHead)
{
    // 0.4 s to 1.0 s: for 0.3 s the read head runs backwards at normal speed (the distance grows
    // by 2 a sample), then the echoes sit at 1.0 s. 0.4 s to 0.1 s: double speed for 0.3 s.
    struct Row { float to; float readStep; };
    const Row rows[] = { { 1.0f, -1.0f }, { 0.1f, 2.0f } };
    constexpr double rate = 48000.0;
    constexpr int block = 480;

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.to);
        TarrowNode node (nullptr, stateWith ({ { P::mix, 1.0f }, { P::feedback, 0.0f } }));
        node.prepareToPlay (rate, block, 2);
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        juce::MidiBuffer midi;
        node.processBlock (buffer, buffer, midi);

        // What a parameter callback does: store the value. The next block aims the glide.
        node.paramValues[P::delay] = r.to;
        const float from = 19200.0f, to = r.to * 48000.0f;
        const float perSample = (to - from) / node.glideTime;
        const auto& line = *node.getDelayLine (0);
        for (int b = 1; b <= 40; ++b)
        {
            const float readBefore = line.getReadPosition();
            buffer.clear();
            node.processBlock (buffer, buffer, midi);
            const float elapsed = (float) (b * block);
            if (elapsed < node.glideTime)
            {
                ASSERT_NEAR (line.getLag(), from + perSample * elapsed, 0.01f) << "block " << b;
                ASSERT_NEAR (line.getGlide(), 1.0f - r.readStep, 1.0e-6f);
                const float moved = line.getReadPosition() - readBefore;
                ASSERT_NEAR (std::fmod (moved + 144000.0f, 144000.0f), std::fmod (r.readStep * block + 144000.0f, 144000.0f), 0.01f);
            }
            else
            {
                // The glide ends within one sample of the target.
                ASSERT_NEAR (line.getLag(), to, 1.0f) << "block " << b;
                ASSERT_EQ (line.getGlide(), 0.0f);
            }
            ASSERT_EQ (node.getDelayLine (1)->getLag(), line.getLag());
        }

        // Echoes now sit at the new delay: an impulse comes back exactly that many samples later.
        int firstEcho = -1;
        for (int start = 0; start < 60000 && firstEcho < 0; start += block)
        {
            buffer.clear();
            if (start == 0)
                buffer.setSample (0, 0, 1.0f);
            node.processBlock (buffer, buffer, midi);
            for (int i = 0; i < block && firstEcho < 0; ++i)
                if (buffer.getSample (0, i) != 0.0f)
                    firstEcho = start + i;
        }
        // (A distance a hair short of the target lets the impulse leak one sample early.)
        EXPECT_GE (firstEcho, (int) to - 1);
        EXPECT_LE (firstEcho, (int) to);
    }
}

TEST (TarrowNode, DelayChangedFromAnotherThreadIsNeverLost)
{
    // Automation keeps moving the delay while blocks run; whatever it last stored is where the
    // delay ends up. (Within a few milliseconds: a glide toward a nearby target is slowed
    // down by the float read head, whose steps round to whole samples high up in the line.)
    BoardFixture board (48000.0, 64);
    auto* node = dynamic_cast<TarrowNode*> (board.place ("Tarrow", 0));
    ASSERT_NE (node, nullptr);
    auto* parameter = node->getParameter (P::delay);
    ASSERT_NE (parameter, nullptr);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int round = 0; round < 5; ++round)
    {
        std::atomic<bool> done { false };
        std::thread automation ([&] {
            juce::Random rng (round);
            while (! done.load())
                parameter->setValueNotifyingHost (rng.nextFloat());
        });
        for (int b = 0; b < 200; ++b)
        {
            buffer.clear();
            board.process (buffer);
        }
        done = true;
        automation.join();

        // 0.6 s: far more than one glide.
        for (int b = 0; b < 450; ++b)
        {
            buffer.clear();
            board.process (buffer);
        }
        const float target = node->getParamValue (P::delay) * 48000.0f;
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (node->getDelayLine (c)->getLag(), target, 150.0f) << "round " << round;
    }
}

TEST (TarrowNode, DelayCVFollowsWithinItsRange)
{
    struct Row { float stored, cv, target; };
    const Row rows[] = { { 1.0f, 1.0f, 1.5f }, { 0.2f, -1.0f, 0.0005f }, { 0.2f, 0.4f, 0.5f } };
    constexpr double rate = 22050.0;
    constexpr int block = 256;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.stored) + " + CV " + juce::String (r.cv));
        TarrowNode node (nullptr, stateWith ({ { P::delay, r.stored } }));
        node.prepareToPlay (rate, block, 2);
        CVFeed delayCV (node, TarrowNode::delayInput, block);
        for (int i = 0; i < block; ++i)
            delayCV.buffer.setSample (0, i, r.cv);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // The delay closes in on the target with the glide's time constant (0.3 s), to within
        // the float read head's resolution (a glide that small rounds away high up in the line).
        for (int b = 0; b < (int) (6.0 * rate / block); ++b)
        {
            buffer.clear();
            node.processBlock (buffer, buffer, midi);
        }
        EXPECT_NEAR (node.getDelayLine (0)->getLag(), r.target * (float) rate, 15.0f);

        // Unplugged, the delay glides back to the stored value.
        node.inputJacks[TarrowNode::delayInput] = nullptr;
        for (int b = 0; b < (int) (rate / block); ++b)
        {
            buffer.clear();
            node.processBlock (buffer, buffer, midi);
        }
        EXPECT_NEAR (node.getDelayLine (0)->getLag(), r.stored * (float) rate, 15.0f);
    }
}

TEST (TarrowNode, TransportStopPassesOneBlockAndEmptiesTheLines)
{
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "running");
        BoardFixture board (48000.0, 256);
        FakePlayHead head;
        board.processor.setPlayHead (&head);
        auto* node = dynamic_cast<TarrowNode*> (board.place ("Tarrow", 0));
        ASSERT_NE (node, nullptr);
        board.setParam (node, P::mix, 1.0f);
        board.setParam (node, P::feedback, 0.9f);

        juce::Random rng (6);
        juce::AudioBuffer<float> buffer (2, 256), input (2, 256);
        auto noise = [&] {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    input.setSample (c, i, 0.5f * (rng.nextFloat() - 0.5f));
            buffer.makeCopyOf (input);
        };

        head.playing = true;
        for (int b = 0; b < 200; ++b)
        {
            noise();
            board.process (buffer);
        }
        ASSERT_GT (largestStoredMagnitude (*node->getDelayLine (0)), 0.01f);
        if (bypassed)
            board.setParam (node, P::bypass, 1.0f);

        // The first stopped block: untouched, and both lines empty and back at the stored delay.
        head.playing = false;
        noise();
        board.process (buffer);
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));
            const auto& line = *node->getDelayLine (c);
            EXPECT_EQ (largestStoredMagnitude (line), 0.0f);
            EXPECT_EQ (line.getWritePosition(), 0.0f);
            EXPECT_FLOAT_EQ (line.getLag(), node->getParamValue (P::delay) * 48000.0f);
            EXPECT_EQ (line.getGlide(), 0.0f);
        }

        // Later stopped blocks are processed again (once the module is on).
        if (bypassed)
            board.setParam (node, P::bypass, 0.0f);
        noise();
        board.process (buffer);
        EXPECT_NE (buffer.getSample (0, 100), input.getSample (0, 100));
        EXPECT_FALSE (node->wasPlaying);
        board.processor.setPlayHead (nullptr);
    }
}

TEST (TarrowNode, BypassKeepsTheLinesWhereTheyStood)
{
    TarrowNode node (nullptr, {});
    node.prepareToPlay (44100.0, 128, 2);
    juce::AudioBuffer<float> buffer (2, 128), input (2, 128);
    juce::MidiBuffer midi;
    juce::Random rng (1);
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (c, i, rng.nextFloat() - 0.5f);
        node.processBlock (buffer, buffer, midi);
    }

    node.paramValues[P::bypass] = 0.6f;
    node.paramValues[P::delay] = 1.0f; // stored while bypassed; no glide runs yet
    const float read = node.getDelayLine (0)->getReadPosition();
    input.makeCopyOf (buffer);
    node.processBlock (buffer, buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));
    EXPECT_EQ (node.getDelayLine (0)->getReadPosition(), read);
    EXPECT_EQ (node.getDelayLine (0)->getGlide(), 0.0f);

    // Back on, the glide to the stored delay starts from where the line stood.
    node.paramValues[P::bypass] = 0.5f;
    node.processBlock (buffer, buffer, midi);
    EXPECT_GT (node.getDelayLine (0)->getGlide(), 0.0f);
}

TEST (TarrowNode, FocusChangesReachTheStageAtTheNextBlock)
{
    BoardFixture board (44100.0, 128);
    auto* node = dynamic_cast<TarrowNode*> (board.place ("Tarrow", 0));
    ASSERT_NE (node, nullptr);
    board.setParam (node, P::focus, 0.8f);
    EXPECT_FLOAT_EQ (node->getFocusStage()->getFocus(), 0.2f); // the callback only stores it
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    board.process (buffer);
    EXPECT_FLOAT_EQ (node->getFocusStage()->getFocus(), 0.8f);
    EXPECT_FLOAT_EQ (node->getFocusStage()->getLowPassCutoff(), 8000.0f);

    // A restored board runs its stage at the stored focus from the first block on; stored
    // values outside the type's ranges are brought inside.
    const auto blob = board.save();
    BoardFixture restored (44100.0, 128);
    restored.processor.setStateInformation (blob.getData(), (int) blob.getSize());
    auto* loaded = dynamic_cast<TarrowNode*> (restored.processor.getNodeAtSlot (0));
    ASSERT_NE (loaded, nullptr);
    EXPECT_FLOAT_EQ (loaded->getFocusStage()->getFocus(), 0.8f);

    TarrowNode clamped (nullptr, stateWith ({ { P::delay, 5.0f }, { P::feedback, 2.0f }, { P::focus, -1.0f }, { P::gain, 3.0f } }));
    clamped.prepareToPlay (44100.0, 128, 2);
    EXPECT_EQ (clamped.getParamValue (P::delay), 1.5f);
    EXPECT_EQ (clamped.getParamValue (P::feedback), 0.99f);
    EXPECT_EQ (clamped.getFocusStage()->getFocus(), 0.0f);
    EXPECT_EQ (clamped.getParamValue (P::gain), 1.0f);
    EXPECT_EQ (clamped.getDelayLine (0)->getLag(), 1.5f * 44100.0f);
}

TEST (TarrowNode, PreparingAgainAtANewRateStartsFromSilence)
{
    TarrowNode node (nullptr, stateWith ({ { P::mix, 1.0f }, { P::feedback, 0.0f } }));
    node.prepareToPlay (48000.0, 256, 2);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random rng (3);
    for (int b = 0; b < 100; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, rng.nextFloat() - 0.5f);
        node.processBlock (buffer, buffer, midi);
    }
    // A new delay stored in the state (as a parameter change is before a preparation).
    node.state.getChildWithName (NodeBase::PARAMS).getChild (P::delay).setProperty (NodeBase::PARAM_CURRENT_VALUE, 0.25, nullptr);

    node.prepareToPlay (96000.0, 512, 2);
    EXPECT_EQ (node.lineLength, 288000);
    EXPECT_EQ (node.glideTime, 96000.0f * 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        const auto& line = *node.getDelayLine (c);
        EXPECT_EQ (line.getSize(), 288000);
        EXPECT_EQ (largestStoredMagnitude (line), 0.0f);
        EXPECT_EQ (line.getLag(), 24000.0f);
        EXPECT_EQ (line.getGlide(), 0.0f);
        EXPECT_NEAR (node.feedbackFilter[(size_t) c].stateWeight, std::exp (-2.0 * juce::MathConstants<double>::pi * 8000.0 / 96000.0), 1.0e-7);
    }

    // The first echo of an impulse comes 0.25 s later at the new rate, and nothing before it.
    juce::AudioBuffer<float> bigger (2, 512);
    int firstSound = -1;
    for (int start = 0; start < 30000 && firstSound < 0; start += 512)
    {
        bigger.clear();
        if (start == 0)
            bigger.setSample (0, 0, 1.0f);
        node.processBlock (bigger, bigger, midi);
        for (int i = 0; i < 512 && firstSound < 0; ++i)
            if (bigger.getSample (0, i) != 0.0f)
                firstSound = start + i;
    }
    EXPECT_EQ (firstSound, 24000);
}

TEST (TarrowNode, MonoAndChannelFreeBuffers)
{
    juce::MidiBuffer midi;
    TarrowNode node (nullptr, {});
    node.prepareToPlay (44100.0, 64, 1);
    juce::AudioBuffer<float> mono (1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.5f);
    node.processBlock (mono, mono, midi);
    EXPECT_EQ (node.getDelayLine (0)->getWritePosition(), 64.0f);
    EXPECT_EQ (node.getDelayLine (1)->getWritePosition(), 0.0f); // only line 0 serves a mono buffer
    EXPECT_NE (node.feedbackFilter[0].filterState, 0.0f);
    EXPECT_EQ (node.feedbackFilter[1].filterState, 0.0f);

    // A host with its main input off hands over no channels at all; nothing is touched.
    juce::AudioBuffer<float> none (0, 64);
    node.processBlock (none, none, midi);
    EXPECT_EQ (node.getDelayLine (0)->getWritePosition(), 64.0f);
}
} // namespace TarrowNodeTests
