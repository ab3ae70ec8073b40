#include <gtest/gtest.h>

#include "dsp/StereoLadderFilter.h"

#include <cmath>
#include <limits>

namespace StereoLadderFilterTests
{

// The two-channel ladder against the framework's ladder filter it computes: the same settings
// per segment (segments of 1 to 16 samples and now and then a long one), cut-off, resonance
// and drive at their extremes (drive exactly 1 has a path of its own) and in between, loud
// input that drives the feedback lookup past its table, mode switches, mono and stereo,
// several rates; the outputs must be the same to the bit.
TEST (StereoLadderFilter, MatchesTheFrameworkLadderToTheBit)
{
    using Mode = juce::dsp::LadderFilterMode;
    const Mode modes[] = { Mode::LPF12, Mode::HPF12, Mode::BPF12, Mode::LPF24, Mode::HPF24, Mode::BPF24 };

    juce::ScopedNoDenormals noDenormals;
    for (const double rate : { 22050.0, 44100.0, 48000.0, 192000.0 })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            juce::dsp::LadderFilter<float> framework;
            StereoLadderFilter fast;
            framework.prepare ({ rate, 512, 2 });
            fast.prepare (rate);

            juce::Random rng (23);
            constexpr int maxBlock = 700;
            juce::AudioBuffer<float> a (channels, maxBlock), b (channels, maxBlock);
            for (int segment = 0; segment < 6000; ++segment)
            {
                // Settings move now and then (some segments keep them, as an unmodulated
                // filter does); the mode switches rarely.
                if (segment % 7 == 0)
                {
                    const int extremes = rng.nextInt (4);
                    const float cutoff = extremes == 0 ? (rng.nextBool() ? 60.0f : 20000.0f) : 60.0f + 19940.0f * rng.nextFloat() * rng.nextFloat();
                    const float resonance = extremes == 1 ? (rng.nextBool() ? 0.0f : 1.0f) : rng.nextFloat();
                    const float drive = rng.nextInt (3) == 0 ? 1.0f : (extremes == 2 ? 4.0f : 1.0f + 3.0f * rng.nextFloat());
                    framework.setCutoffFrequencyHz (cutoff);
                    fast.setCutoffFrequencyHz (cutoff);
                    framework.setResonance (resonance);
                    fast.setResonance (resonance);
                    framework.setDrive (drive);
                    fast.setDrive (drive);
                }
                if (segment % 501 == 0)
                {
                    const auto mode = modes[rng.nextInt (6)];
                    framework.setMode (mode);
                    fast.setMode (mode);
                }

                const int n = segment % 97 == 0 ? 1 + rng.nextInt (maxBlock) : 1 + rng.nextInt (16);
                const float level = segment % 1000 < 900 ? 1.5f : 1.0e-3f;
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        a.setSample (c, i, level * (2.0f * rng.nextFloat() - 1.0f));
                b.makeCopyOf (a);

                auto block = juce::dsp::AudioBlock<float> (b).getSubBlock (0, (size_t) n);
                framework.process (juce::dsp::ProcessContextReplacing<float> (block));
                fast.process (a.getArrayOfWritePointers(), channels, n);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "segment " << segment << " channel " << c << " sample " << i;
            }

            // A NaN sample poisons both filters' memories alike; the feedback lookup then takes
            // its out-of-range path and must neither read outside its table nor differ.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 40; ++i)
                    a.setSample (c, i, i == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.5f);
            b.makeCopyOf (a);
            auto block = juce::dsp::AudioBlock<float> (b).getSubBlock (0, 40);
            framework.process (juce::dsp::ProcessContextReplacing<float> (block));
            fast.process (a.getArrayOfWritePointers(), channels, 40);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 40; ++i)
                    ASSERT_TRUE (a.getSample (c, i) == b.getSample (c, i) || (std::isnan (a.getSample (c, i)) && std::isnan (b.getSample (c, i)))) << "channel " << c << " sample " << i;
        }
}
} // namespace StereoLadderFilterTests
