#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <juce_dsp/juce_dsp.h>

#include "dsp/SaturatorKernels.h"
#include "dsp/StereoOversampler.h"

namespace StereoOversamplerTests
{

// The stereo oversampler against the framework's oversampler it stands in for (two channels,
// three half-band polyphase IIR stages, maximum quality): the same up-sampled block and the
// same down-sampled output, bit for bit, block after block. Between the two directions the
// up-sampled signal is bent by a nonlinearity (as the saturator does), so the down-sampler sees
// content the up-sampler did not make; runs end in silence, where the memories are snapped to
// zero.

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

void compareRun (int blockSize, int channels, float level)
{
    SCOPED_TRACE (testing::Message() << "block " << blockSize << ", channels " << channels << ", level " << level);
    juce::dsp::Oversampling<float> reference (2, 3, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    reference.initProcessing ((size_t) blockSize);
    StereoOversampler oversampler;
    oversampler.prepare (blockSize);

    juce::AudioBuffer<float> a (channels, blockSize), b (channels, blockSize);
    juce::Random rng (blockSize * 7 + channels);
    const int total = 4000;
    for (int start = 0; start < total; start += blockSize)
    {
        // The last block is a short one; the last quarter of the run is silent.
        const int n = std::min (blockSize, total - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                a.setSample (c, i, start + i < 3 * total / 4 ? level * (rng.nextFloat() * 2.0f - 1.0f) : 0.0f);
        b.makeCopyOf (a, true);

        juce::dsp::AudioBlock<float> block (a.getArrayOfWritePointers(), (size_t) channels, 0, (size_t) n);
        auto up = reference.processSamplesUp (block);
        oversampler.processUp (b.getReadPointer (0), channels > 1 ? b.getReadPointer (1) : nullptr, n);
        float* mine = oversampler.getOversampled();
        for (int j = 0; j < 8 * n; ++j)
            for (int c = 0; c < channels; ++c)
            {
                float& x = up.getChannelPointer ((size_t) c)[j];
                float& y = mine[2 * j + c];
                ASSERT_TRUE (sameBits (x, y)) << "up, block at " << start << ", channel " << c << ", sample " << j << ": " << x << " vs " << y;
                x = std::tanh (3.0f * x);
                y = std::tanh (3.0f * y);
            }
        // Only the host's channels are bent; the framework leaves a missing one as it was.

        reference.processSamplesDown (block);
        oversampler.processDown (b.getWritePointer (0), channels > 1 ? b.getWritePointer (1) : nullptr, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (sameBits (a.getSample (c, i), b.getSample (c, i)))
                    << "down, block at " << start << ", channel " << c << ", sample " << i << ": " << a.getSample (c, i) << " vs " << b.getSample (c, i);
    }
}
} // namespace

// At every instruction set the processor has (the oversampler follows the saturator kernels'
// choice).
TEST (StereoOversampler, MatchesTheFrameworksOversamplerBitForBit)
{
    using SaturatorKernels::Level;
    struct Restore
    {
        ~Restore() { SaturatorKernels::use (SaturatorKernels::widestAvailable()); }
    } restore;
    for (const Level instructions : { Level::portable, Level::avx2, Level::avx512 })
    {
        if ((int) instructions > (int) SaturatorKernels::widestAvailable())
            continue;
        SaturatorKernels::use (instructions);
        SCOPED_TRACE (testing::Message() << "instruction level " << (int) instructions);
        for (const int blockSize : { 1, 17, 64, 512 })
            for (const int channels : { 2, 1 })
                for (const float level : { 1.0f, 1.0e-6f, 1.0e3f })
                {
                    compareRun (blockSize, channels, level);
                    if (HasFatalFailure())
                        return;
                }
    }
}
} // namespace StereoOversamplerTests
