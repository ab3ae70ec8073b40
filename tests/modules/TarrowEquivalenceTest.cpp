/*
 * Runs a TarrowNode and PlainTarrow side by side on identical copies of each block and requires
 * every output sample to be equal. Each pairing of four parameter sets with four rate, block-size
 * and channel layouts starts fresh. Parameter changes are written into both objects' values before
 * the same block. CV buffers are filled once per block and handed to the node through jack records
 * and to the plain loop as raw pointers, so both read the same samples.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "dsp/InputGuard.h"
#include "engine/QLJackNode.h"
#include "modules/TarrowNode.h"

namespace TarrowEquivalenceTests
{

// The delay's block processing is written for speed: while nothing glides, both lines are
// stepped side by side as runs, and a glide runs with the heads in registers. This file keeps
// the straightforward form, every line stepped one sample at a time through its own operations
// with the glide checked at every sample, and checks that the two agree to the bit.

namespace
{
using P = TarrowNode::Param;

/** The delay module's processing written out plainly (transport never playing). */
struct PlainTarrow
{
    // At 48000 Hz the line holds 144000 samples, a glide lasts 14400 samples, and a 0.4 s delay
    // puts the read head at 144000 - 19200 = 124800 with the write head at 0.
    PlainTarrow (double rate, int blockSize, const std::array<float, 6>& v) : values (v)
    {
        sr = (float) rate;
        lineLength = (int) ((double) sr * 3.0);
        glideTime = sr * 0.3f;
        focus.setFocus (values[P::focus]);
        focus.prepare ((double) sr, blockSize);
        // The one-pole coefficient comes from an 8000 Hz cutoff, with the rate cut to whole hertz
        // first; the input and state weights sum to one.
        const auto pole = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 8000.0 / (double) (int) sr);
        inputWeight = 1.0f - pole;
        stateWeight = pole;
        for (auto& line : lines)
        {
            line = std::make_unique<DelayLine> (lineLength);
            line->setWritePosition (0.0f);
            line->setReadPosition ((float) lineLength - values[P::delay] * sr);
        }
        // aimed holds the delay, in samples, that the last glide was started toward, so a new
        // glide starts only when the stored value moves.
        aimed = values[P::delay] * sr;
    }

    static float clamp (float v, float lo, float hi) { return juce::jmin (juce::jmax (lo, v), hi); }

    void process (juce::AudioBuffer<float>& main, const float* delayCV, const float* feedbackCV, const float* mixCV)
    {
        juce::ScopedNoDenormals noDenormals; // as the module runs
        // Focus is compared once per block, so a change made before block b shapes all of block b.
        if (focus.getFocus() != values[P::focus])
            focus.setFocus (values[P::focus]);
        const float stored = values[P::delay] * sr;
        // The glide rate covers the gap in glideTime samples: going from 0.4 s to 1.0 s at 48000
        // Hz gives (48000 - 19200) / 14400 = 2 per sample.
        if (delayCV == nullptr && stored != aimed)
        {
            for (auto& line : lines)
                line->setGlide ((stored - line->getLag()) / glideTime);
            aimed = stored;
        }

        const int numCh = main.getNumChannels(), numSamples = main.getNumSamples();
        // Input is limited before any sample is read; block 7 carries a NaN, so both sides must
        // guard the same way.
        for (int c = 0; c < numCh; ++c)
            InputGuard::limit (main.getWritePointer (c), numSamples);

        // These values hold between reads. Reads fall at block indices 0, 16, 32 and so on, so a
        // 17-sample block reads CV at samples 0 and 16 only.
        float target = stored, feedback = values[P::feedback], mix = values[P::mix];
        for (int n = 0; n < numSamples; ++n)
        {
            const bool reading = n % 16 == 0;
            if (reading)
            {
                if (delayCV != nullptr)
                    target = clamp (values[P::delay] + 0.75f * delayCV[n], 0.0005f, 1.5f) * sr;
                if (feedbackCV != nullptr)
                    feedback = clamp (values[P::feedback] + 0.495f * feedbackCV[n], 0.0f, 0.99f);
                if (mixCV != nullptr)
                    mix = clamp (values[P::mix] + 0.5f * mixCV[n], 0.0f, 1.0f);
            }
            for (int c = 0; c < numCh; ++c)
            {
                auto& line = *lines[(size_t) c];
                const float distance = line.getLag();
                float glide = line.getGlide();
                // With delay CV, the glide is re-aimed from the current distance at every read,
                // not once per stored change.
                if (reading && delayCV != nullptr)
                    glide = (target - distance) / glideTime;
                // The glide stops within one sample of the target, or once the head has passed the
                // target in the glide's direction, so a line never keeps moving beyond it.
                if (std::abs (distance - target) < 1.0f || (glide > 0.0f && distance > target) || (glide < 0.0f && distance < target))
                    glide = 0.0f;
                line.setGlide (glide);

                const float x = main.getSample (c, n);
                const float d = line.read();
                line.advanceRead();
                // Each channel's one-pole state filters input plus fed-back echo before it is
                // written. Gain touches only the output, never the loop.
                states[(size_t) c] = stateWeight * states[(size_t) c] + inputWeight * (feedback * d + x);
                line.write (states[(size_t) c]);
                line.advanceWrite();
                main.setSample (c, n, values[P::gain] * ((1.0f - mix) * x + mix * d));
            }
        }
        // Keeps the last CV target as aimed so a later block without CV glides only if the stored
        // delay differs from it. An empty block leaves aimed untouched.
        if (delayCV != nullptr && numSamples > 0)
            aimed = target;

        // The focus stage runs over the whole mixed block after the loop, not per sample.
        focus.process (juce::dsp::AudioBlock<float> (main));
    }

    std::array<float, 6> values;
    float sr, glideTime, inputWeight, stateWeight, aimed;
    int lineLength;
    std::array<std::unique_ptr<DelayLine>, 2> lines;
    std::array<float, 2> states {};
    VintageViber focus;
};

struct CVFeed
{
    // The record exposes the buffer's channel pointers as an output jack's readPointer.
    CVFeed (int blockSize) : buffer (1, blockSize) { record.isInput = false; record.readPointer = buffer.getArrayOfWritePointers(); }
    juce::AudioBuffer<float> buffer;
    QLJackNode record;
};
} // namespace

TEST (TarrowEquivalence, FastPathsMatchThePlainPerSampleLoop)
{
    struct Config
    {
        const char* name;
        std::array<float, 6> values;
        bool delayCV, feedbackCV, mixCV;
    };
    // Values follow the parameter order delay, feedback, mix, focus, gain, bypass; bypass stays 0
    // throughout.
    const Config configs[] = {
        { "defaults", { 0.4f, 0.05f, 0.15f, 0.2f, 1.0f, 0.0f }, false, false, false },
        { "feedback and mix CV", { 0.21f, 0.9f, 0.5f, 0.7f, 0.6f, 0.0f }, false, true, true },
        { "delay CV", { 0.3f, 0.6f, 0.8f, 0.4f, 0.9f, 0.0f }, true, true, false },
        { "a delay off the whole-sample grid", { 0.01234f, 0.8f, 1.0f, 1.0f, 1.0f, 0.0f }, false, false, false },
    };
    struct Run { double rate; int blockSize; int channels; };
    // Block size 17 puts the 16-sample CV reads off the block grid, and the 22050 Hz run checks
    // the mono path.
    const Run runs[] = { { 48000.0, 512, 2 }, { 44100.0, 17, 2 }, { 22050.0, 64, 1 }, { 96000.0, 100, 2 } };

    juce::MidiBuffer midi;
    for (const auto& config : configs)
        for (const auto& run : runs)
        {
            SCOPED_TRACE (testing::Message() << config.name << ", " << run.rate << " Hz, block " << run.blockSize << ", " << run.channels << " channels");
            auto state = TarrowNode::getDefaultState();
            for (int k = 0; k < 6; ++k)
                state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) config.values[(size_t) k], nullptr);
            TarrowNode node (nullptr, state);
            node.prepareToPlay (run.rate, run.blockSize, run.channels);
            PlainTarrow plain (run.rate, run.blockSize, config.values);

            CVFeed delayFeed (run.blockSize), feedbackFeed (run.blockSize), mixFeed (run.blockSize);
            if (config.delayCV)
                node.inputJacks[TarrowNode::delayInput].store (&delayFeed.record);
            if (config.feedbackCV)
                node.inputJacks[TarrowNode::feedbackInput].store (&feedbackFeed.record);
            if (config.mixCV)
                node.inputJacks[TarrowNode::mixInput].store (&mixFeed.record);

            juce::Random random (5);
            juce::AudioBuffer<float> actual (run.channels, run.blockSize), expected (run.channels, run.blockSize);
            // About 1.5 s of audio in whole blocks, so a 0.3 s glide can finish.
            const int numBlocks = (int) (1.5 * run.rate) / run.blockSize;
            int64_t position = 0;
            for (int b = 0; b < numBlocks; ++b)
            {
                // Delay changes: long and short glides, one of them while another still runs.
                if (b == numBlocks / 5 || b == numBlocks / 4 || b == numBlocks / 2)
                {
                    // At 1/5 and 1/4 of 1.5 s the changes are 0.075 s apart, well inside the 0.3 s
                    // glide.
                    const float delay = b == numBlocks / 2 ? 0.05f : (b == numBlocks / 4 ? 0.77f : 1.2f);
                    // Writing paramValues directly mirrors what a parameter callback stores; the
                    // node acts on it at the next block.
                    node.paramValues[P::delay] = delay;
                    plain.values[P::delay] = delay;
                }
                if (b == numBlocks / 3)
                {
                    node.paramValues[P::focus] = 0.9f;
                    plain.values[P::focus] = 0.9f;
                }

                for (int i = 0; i < run.blockSize; ++i, ++position)
                {
                    delayFeed.buffer.setSample (0, i, 0.8f * (float) std::sin (0.0007 * (double) position));
                    // Feedback CV at amplitude 1.5 reaches past both clamp limits.
                    feedbackFeed.buffer.setSample (0, i, 1.5f * (float) std::sin (0.37 * (double) position));
                    mixFeed.buffer.setSample (0, i, 1.2f * (float) std::sin (0.011 * (double) position));
                }
                for (int c = 0; c < run.channels; ++c)
                    for (int i = 0; i < run.blockSize; ++i)
                        actual.setSample (c, i, b < numBlocks / 2 ? random.nextFloat() - 0.5f : 0.0f);
                if (b == 7)
                    actual.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
                expected.makeCopyOf (actual);

                // The node processes in place, with the same buffer passed as main and side input.
                node.processBlock (actual, actual, midi);
                plain.process (expected, config.delayCV ? delayFeed.buffer.getReadPointer (0) : nullptr,
                               config.feedbackCV ? feedbackFeed.buffer.getReadPointer (0) : nullptr,
                               config.mixCV ? mixFeed.buffer.getReadPointer (0) : nullptr);

                for (int c = 0; c < run.channels; ++c)
                    for (int i = 0; i < run.blockSize; ++i)
                        ASSERT_EQ (actual.getSample (c, i), expected.getSample (c, i)) << "block " << b << ", channel " << c << ", sample " << i;
            }
        }
}
} // namespace TarrowEquivalenceTests
