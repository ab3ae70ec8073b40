#include <benchmark/benchmark.h>

#include "modules/VantorNode.h"

namespace VantorBenchmarks
{

// Compressor at 48 kHz on stereo noise. The module has no CV inputs; the variants are the
// detector sources: the main input, or a side chain through the detector low-pass.
static void BM_VantorProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool keyedAndFiltered = state.range (1) != 0;

    VantorNode node (nullptr, {});
    auto params = node.state.getChildWithName (NodeBase::PARAMS);
    params.getChild (VantorNode::sidechain).setProperty (NodeBase::PARAM_CURRENT_VALUE, keyedAndFiltered ? 1.0 : 0.0, nullptr);
    params.getChild (VantorNode::useLpf).setProperty (NodeBase::PARAM_CURRENT_VALUE, keyedAndFiltered ? 1.0 : 0.0, nullptr);
    node.prepareToPlay (48000.0, blockSize, 2);

    juce::AudioBuffer<float> main (2, blockSize), side (2, blockSize), source (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
        {
            source.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
            side.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
        }

    for (auto _ : state)
    {
        main.makeCopyOf (source, true);
        node.processBlock (main, side, midi);
        benchmark::DoNotOptimize (main.getReadPointer (0));
    }
    // Shown in seconds with an SI prefix: "78n" is 78 ns per stereo sample.
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_VantorProcessBlock)->ArgNames ({ "block", "sidechain_lpf" })->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 });
} // namespace VantorBenchmarks
