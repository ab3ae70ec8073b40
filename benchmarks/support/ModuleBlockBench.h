#pragma once

#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/NodeBase.h"
#include "engine/QLJackNode.h"

/** Runs a prepared module on a block of stereo noise for every benchmark iteration, with a slow
    sine on its first `cvInputs` CV inputs (none when `withCV` is off), and reports the time per
    stereo sample ("70n" is 70 ns). */
inline void runModuleBlockBench (benchmark::State& state, NodeBase& node, int blockSize, bool withCV, int cvInputs)
{
    juce::AudioBuffer<float> cv (1, blockSize);
    for (int i = 0; i < blockSize; ++i)
        cv.setSample (0, i, 0.5f * std::sin (0.01f * (float) i));
    QLJackNode source;
    source.readPointer = cv.getArrayOfWritePointers();
    if (withCV)
        for (size_t n = 0; n < (size_t) cvInputs; ++n)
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
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (size_t n = 0; n < (size_t) cvInputs; ++n)
        node.inputJacks[n].store (nullptr);
}
