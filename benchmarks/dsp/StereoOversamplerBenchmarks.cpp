/*
 * Times an eight-times up- and down-sampling round trip of a 512-sample stereo noise block, once
 * through StereoOversampler and once through juce::dsp::Oversampling. Both benchmarks use the same
 * noise maker and counter helper and follow the same order: prepare once, then on each iteration
 * restore the input, upsample, and downsample back into the same buffer.
 */
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include "dsp/StereoOversampler.h"

namespace StereoOversamplerBenchmarks
{

// Eight-times up- and down-sampling of a stereo block of 512 samples: the saturator's own
// oversampler against the framework's, which gives the same samples.
namespace
{
juce::AudioBuffer<float> noiseBlock (int blockSize)
{
    juce::AudioBuffer<float> input (2, blockSize);
    // The fixed seed gives both benchmarks the same noise, in [-0.5, 0.5), on every run.
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, rng.nextFloat() - 0.5f);
    return input;
}

void setPerStereoSample (benchmark::State& state, int blockSize)
{
    // kIsRate divides the sample count by the elapsed time and kInvert flips it, so the counter
    // reads as seconds per stereo sample.
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_StereoOversamplerUpDown (benchmark::State& state)
{
    const int blockSize = 512;
    StereoOversampler oversampler;
    oversampler.prepare (blockSize);
    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> main (2, blockSize);
    for (auto _ : state)
    {
        // Restoring the noise on each pass keeps every round trip from running on the previous
        // pass's output.
        main.makeCopyOf (input, true);
        oversampler.processUp (main.getReadPointer (0), main.getReadPointer (1), blockSize);
        oversampler.processDown (main.getWritePointer (0), main.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (main.getReadPointer (0));
    }
    setPerStereoSample (state, blockSize);
}
BENCHMARK (BM_StereoOversamplerUpDown);

static void BM_FrameworkOversamplingUpDown (benchmark::State& state)
{
    const int blockSize = 512;
    // Two channels and factor 3, that is 2^3 = 8 times, using half-band polyphase IIR stages at
    // maximum quality and without integer latency.
    juce::dsp::Oversampling<float> oversampler (2, 3, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler.initProcessing ((size_t) blockSize);
    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> main (2, blockSize);
    for (auto _ : state)
    {
        main.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (main);
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
        benchmark::DoNotOptimize (main.getReadPointer (0));
    }
    setPerStereoSample (state, blockSize);
}
BENCHMARK (BM_FrameworkOversamplingUpDown);
} // namespace StereoOversamplerBenchmarks
