#include <gtest/gtest.h>

#include <cmath>
#include <cfloat>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/QLJackNode.h"
#include "modules/FendraNode.h"
#include "modules/VantorNode.h"
#include "support/BoardFixture.h"

namespace CompressorSaturatorLayoutTests
{

// A stereo input meeting a mono output hands two channels to modules prepared for one; the
// compressor with side chain and detector low-pass on must process both.
TEST (CompressorSaturatorLayouts, StereoInputMonoOutputIsFullyProcessed)
{
    VantorNode comp (nullptr, {});
    auto params = comp.state.getChildWithName (NodeBase::PARAMS);
    params.getChild (VantorNode::sidechain).setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr);
    params.getChild (VantorNode::useLpf).setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr);
    comp.prepareToPlay (22050.0, 64, 1);

    FendraNode sat (nullptr, {});
    sat.prepareToPlay (22050.0, 64, 1);

    juce::AudioBuffer<float> main (2, 64), side (2, 64);
    juce::MidiBuffer midi;
    for (int b = 0; b < 400; ++b)
    {
        // A steady side chain keys the compressor; the saturator needs a signal that its DC
        // blocker lets through.
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 64; ++i)
                main.setSample (ch, i, 0.5f * (float) std::sin (0.3 * (double) (b * 64 + i)));
            juce::FloatVectorOperations::fill (side.getWritePointer (ch), 1.0f, 64);
        }
        comp.processBlock (main, side, midi);
        sat.processBlock (main, side, midi);
    }
    EXPECT_NEAR (comp.gainReduction[0].load(), comp.gainReduction[1].load(), 1.0e-6f);
    EXPECT_LT (comp.gainReduction[1].load(), -10.0f);
    EXPECT_NEAR (main.getSample (0, 63), main.getSample (1, 63), 1.0e-6f);
    EXPECT_NE (main.getSample (1, 63), 0.0f);
}

// Host automation may arrive on any thread while a block runs. Parameter changes, including
// the compressor's coefficient updates, must reach the audio thread whole (no torn or stale
// filter state, nothing non-finite) without the audio thread waiting for them.
TEST (CompressorSaturatorLayouts, ConcurrentParameterChangesDuringProcessing)
{
    BoardFixture board (44100.0, 64);
    auto* comp = board.place ("Vantor", 0);
    auto* sat = board.place ("Fendra", 5);
    ASSERT_NE (comp, nullptr);
    ASSERT_NE (sat, nullptr);

    std::atomic<bool> done { false };
    std::thread automation ([&] {
        juce::Random rng (5);
        while (! done.load())
        {
            for (auto* node : { comp, sat })
                for (int k = 0; k < node->getNumOfParamsNeeded() - 1; ++k) // all but bypass
                    if (auto* p = node->getParameter (k))
                        p->setValueNotifyingHost (rng.nextFloat());
            if (auto* p = comp->getParameter (VantorNode::bypass))
                p->setValueNotifyingHost (rng.nextBool() ? 1.0f : 0.0f);
        }
    });

    juce::AudioBuffer<float> buffer (4, 64);
    juce::Random rng (9);
    for (int b = 0; b < 2000; ++b)
    {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, rng.nextFloat() - 0.5f);
        board.process (buffer);
        // The processor's safety stage would hide a NaN in the output; the modules' own
        // memories show it.
        auto* v = dynamic_cast<VantorNode*> (comp);
        auto* f = dynamic_cast<FendraNode*> (sat);
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_TRUE (std::isfinite (v->reductionEnvelope[c])) << "block " << b;
            ASSERT_TRUE (std::isfinite (f->toneFilters[c].y1) && std::isfinite (f->dcBlockers[c].y1) && std::isfinite (f->sagFilters[c].y1))
                << "block " << b;
        }
    }
    done = true;
    automation.join();
}
} // namespace CompressorSaturatorLayoutTests
