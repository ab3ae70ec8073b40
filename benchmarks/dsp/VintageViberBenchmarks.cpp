#include <benchmark/benchmark.h>

#include "dsp/VintageViber.h"

namespace VintageViberBenchmarks
{

// The focus stage alone at 48 kHz on a stereo block of noise, focus 0.2, with the four-lane
// kernel (wide 0) or the eight-lane one (wide 1, where the processor has it).
static void BM_VintageViberStereo48k (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool startedWide = VintageViber::usesWideKernel();
    if (! VintageViber::useWideKernel (state.range (1) != 0))
    {
        state.SkipWithError ("no eight-lane kernel on this processor");
        return;
    }
    VintageViber stage;
    stage.prepare (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, rng.nextFloat() - 0.5f);

    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        stage.process (juce::dsp::AudioBlock<float> (buffer));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    VintageViber::useWideKernel (startedWide);
}
BENCHMARK (BM_VintageViberStereo48k)->ArgNames ({ "block", "wide" })->ArgsProduct ({ { 64, 512 }, { 0, 1 } });
} // namespace VintageViberBenchmarks
