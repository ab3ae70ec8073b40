#include <benchmark/benchmark.h>

#include "modules/LumaroNode.h"

namespace LumaroBenchmarks
{

namespace
{
/** The heaviest settings: longest decay, longest delays and pre-delay, both parts running. */
juce::ValueTree longestReverb()
{
    auto state = LumaroNode::getDefaultState();
    auto params = state.getChildWithName (NodeBase::PARAMS);
    const std::pair<int, double> values[] = { { LumaroNode::preDelay, 500.0 }, { LumaroNode::decay, 18.0 },
                                              { LumaroNode::reverse, 0.5 },    { LumaroNode::vibe, (double) 1.2f },
                                              { LumaroNode::damping, 0.0 },    { LumaroNode::mix, 1.0 } };
    for (auto [k, v] : values)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, v, nullptr);
    return state;
}
} // namespace

/** Reported as time per stereo sample (the "per_stereo_sample" counter, in seconds); argument 1
    picks the settings: 0 the heaviest, 1 the defaults (as the side-by-side peer run has them). */
static void BM_LumaroStereo48k (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    LumaroNode node (nullptr, state.range (1) == 0 ? longestReverb() : LumaroNode::getDefaultState());
    node.prepareToPlay (48000.0, blockSize, 2);

    juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize), side;
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    for (auto _ : state)
    {
        // Fresh input every block (the copy is a few hundred bytes, negligible here).
        buffer.makeCopyOf (input, true);
        node.processBlock (buffer, side, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["per_stereo_sample"] =
        benchmark::Counter ((double) state.iterations() * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_LumaroStereo48k)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 512, 1 });
} // namespace LumaroBenchmarks
