#include <benchmark/benchmark.h>

#include "modules/QuindleNode.h"

namespace QuindleBenchmarks
{

namespace
{
/** One stereo block through the equaliser at 48 kHz. Reported: "time_per_stereo_sample" (the
    wall time of one block over its length; both channels processed) and items_per_second in
    stereo samples. The input is refreshed from a noise block before every call. */
void runQuindle (benchmark::State& state, bool changeEveryBlock)
{
    const int blockSize = (int) state.range (0);
    QuindleNode node (nullptr, {});
    node.prepareToPlay (48000.0, blockSize, 2);

    // Every band doing something, so that no section is a trivial pass-through.
    auto setValue = [&node] (int k, float v)
    {
        node.paramValues[(size_t) k].store (v);
        node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);
    };
    setValue (QuindleNode::lowGain, 4.0f);
    setValue (QuindleNode::lowMidGain, -3.0f);
    setValue (QuindleNode::highMidGain, 5.0f);
    setValue (QuindleNode::highGain, -2.0f);
    node.prepareToPlay (48000.0, blockSize, 2);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize), side;
    juce::MidiBuffer midi;
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (ch, i, (rng.nextFloat() * 2.0f - 1.0f) * 0.5f);

    float lowMidFrequency = 220.0f;
    for (auto _ : state)
    {
        if (changeEveryBlock)
        {
            // What host automation of one frequency costs: a band redesign every block.
            lowMidFrequency = lowMidFrequency > 5000.0f ? 30.0f : lowMidFrequency * 1.01f;
            node.paramValues[(size_t) QuindleNode::lowMidFreq].store (lowMidFrequency);
            node.applyParameterChanges(); // no-op unless a notification marked the band
            node.filterbank.bands.getReference (2).frequency = lowMidFrequency;
            node.filterbank.updateBand (2);
        }
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, 0, blockSize);
        node.processBlock (buffer, side, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["time_per_stereo_sample"] = benchmark::Counter (
        (double) blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_QuindleProcess48k (benchmark::State& state) { runQuindle (state, false); }
BENCHMARK (BM_QuindleProcess48k)->Arg (64)->Arg (512);

static void BM_QuindleProcess48kRedesignEveryBlock (benchmark::State& state) { runQuindle (state, true); }
BENCHMARK (BM_QuindleProcess48kRedesignEveryBlock)->Arg (64)->Arg (512);
} // namespace QuindleBenchmarks
