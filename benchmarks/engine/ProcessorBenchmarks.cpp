/*
 * Measures processBlock of a prepared processor with no modules placed, at 48 kHz with 64- and
 * 512-sample blocks; the items counted are samples.
 */
#include <benchmark/benchmark.h>

#include "engine/PluginProcessor.h"

namespace ProcessorBenchmarks
{

static void BM_EmptyBoardProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    QuilletAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    // Four channels, with noise in the first two only; the buffer is processed in place, so later
    // iterations run on earlier output.
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (BM_EmptyBoardProcessBlock)->Arg (64)->Arg (512);
} // namespace ProcessorBenchmarks
