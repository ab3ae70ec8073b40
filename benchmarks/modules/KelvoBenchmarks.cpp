#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/QLJackNode.h"
#include "modules/KelvoNode.h"

// Filter at 48 kHz on stereo noise, 24 dB low-pass with some resonance and drive, with and
// without a sine CV on all three inputs.
static void BM_KelvoProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool withCV = state.range (1) != 0;

    auto tree = KelvoNode::getDefaultState();
    auto params = tree.getChildWithName (NodeBase::PARAMS);
    params.getChild (KelvoNode::q).setProperty (NodeBase::PARAM_CURRENT_VALUE, 0.5, nullptr);
    params.getChild (KelvoNode::drive).setProperty (NodeBase::PARAM_CURRENT_VALUE, 2.0, nullptr);
    params.getChild (KelvoNode::slope).setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr);
    KelvoNode node (nullptr, tree);
    node.prepareToPlay (48000.0, blockSize, 2);

    juce::AudioBuffer<float> cv (1, blockSize);
    for (int i = 0; i < blockSize; ++i)
        cv.setSample (0, i, 0.5f * std::sin (0.01f * (float) i));
    QLJackNode source;
    source.readPointer = cv.getArrayOfWritePointers();
    if (withCV)
        for (size_t n = 0; n < 3; ++n)
            node.inputJacks[n].store (&source);

    juce::AudioBuffer<float> main (2, blockSize), input (2, blockSize), side;
    juce::MidiBuffer midi;
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, rng.nextFloat() - 0.5f);

    for (auto _ : state)
    {
        main.makeCopyOf (input, true);
        node.processBlock (main, side, midi);
        benchmark::DoNotOptimize (main.getReadPointer (0));
    }
    // Shown in seconds with an SI prefix: "70n" is 70 ns per stereo sample.
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_KelvoProcessBlock)->ArgNames ({ "block", "cv" })->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 });
