/*
 * Benchmarks the gain module at 48 kHz in two ways: one GainNode called directly, fed from a
 * BenchCVSource when its two CV inputs are cabled, and a board of 21 gain modules run through the
 * whole processor. Both report samples per second as items.
 */
#include <benchmark/benchmark.h>

#include "../support/BenchCVSource.h"
#include "engine/ModuleFactory.h"
#include "engine/PluginProcessor.h"
#include "modules/GainNode.h"

namespace GainBenchmarks
{

namespace
{
void fillNoise (juce::AudioBuffer<float>& b)
{
    // The fixed seed 7 fills every channel with noise in [-1, 1), so the runs repeat.
    juce::Random rng (7);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
}

void reportPerSample (benchmark::State& state, int blockSize)
{
    // items are stereo sample frames: ns per sample = 1e9 / items_per_second
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

// One gain module, stereo at 48 kHz; the second argument connects both CV inputs.
static void BM_GainNodeProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool withCV = state.range (1) != 0;

    QuilletAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    auto source = std::make_unique<BenchCVSource> (&processor);
    source->setSlot (0);
    auto* cv = source.get();
    processor.placeNode (std::move (source));
    // Source in slot 0 and gain module in slot 2; the raw pointer is taken before the module is
    // moved.
    auto node = Quillet::createModule ("Gain", &processor, {});
    node->setSlot (2);
    auto* gain = node.get();
    processor.placeNode (std::move (node));
    if (withCV)
        for (int n = 0; n < 2; ++n)
            cv->connectTo (*gain, n);

    juce::AudioBuffer<float> buffer (2, blockSize);
    // An empty side-chain buffer with zero channels.
    juce::AudioBuffer<float> side;
    juce::MidiBuffer midi;
    fillNoise (buffer);
    for (auto _ : state)
    {
        // Only this node's processBlock is timed, on the same buffer on every iteration.
        gain->processBlock (buffer, side, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
    }
    reportPerSample (state, blockSize);
}
BENCHMARK (BM_GainNodeProcessBlock)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 });

// A whole board: 21 gain modules through the processor.
static void BM_BoardOf21GainModules (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    QuilletAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    // Slots 0, 2, ..., 40 place 21 modules, one in every other slot.
    for (int slot = 0; slot < 42; slot += 2)
    {
        auto node = Quillet::createModule ("Gain", &processor, {});
        node->setSlot (slot);
        processor.placeNode (std::move (node));
    }

    // Four channels, all filled with noise by fillNoise.
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    fillNoise (buffer);
    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
    }
    reportPerSample (state, blockSize);
}
BENCHMARK (BM_BoardOf21GainModules)->Arg (64)->Arg (512);
} // namespace GainBenchmarks
