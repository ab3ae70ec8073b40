#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dsp/SoftKneeCurve.h"
#include "modules/VantorNode.h"

namespace VantorEquivalenceTests
{

// The compressor's block processing is written for speed: the level and gain curve of a whole
// block vectorised (with its own logarithm), the smoothing recursion of both channels side by
// side, and gain, mix and clip vectorised (with its own exponential). This file keeps the
// per-sample form it replaced and checks that the outputs stay within -120 dB (1e-6) of it over
// rates, block sizes, parameter extremes, layouts and broken samples.

namespace
{
using P = VantorNode::Param;

/** The compressor written out plainly: one channel at a time, one sample at a time. */
struct PlainVantor
{
    float T = -12.0f, R = 4.0f, M = 0.0f, m = 1.0f;
    bool keyFromSide = false, filterDetector = false;
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    float envelope[2] { 0.0f, 0.0f };
    float meter[2] { 0.0f, 0.0f };
    VantorNode::DetectorFilter lowPass1, lowPass2;
    juce::AudioBuffer<float> detector;

    void prepare (double rate, int blockSize, float attackMs, float releaseMs)
    {
        attackCoeff = VantorNode::smoothingCoefficient ((float) rate, attackMs);
        releaseCoeff = VantorNode::smoothingCoefficient ((float) rate, releaseMs);
        const auto cutoff = (float) juce::jmin (VantorNode::detectorCutoffHz, 0.45 * rate);
        const auto sections = juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderButterworthMethod (cutoff, rate, 4);
        *lowPass1.state = *sections[0];
        *lowPass2.state = *sections[1];
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) blockSize, 2 };
        lowPass1.prepare (spec);
        lowPass2.prepare (spec);
        detector.setSize (2, blockSize);
    }

    void process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& side)
    {
        juce::ScopedNoDenormals noDenormals;
        const int numCh = juce::jmin (main.getNumChannels(), 2);
        const int n = main.getNumSamples();
        if (numCh == 0 || n == 0)
            return;

        const bool useSide = keyFromSide && side.getNumChannels() > 0 && side.getNumSamples() >= n;
        const auto& source = useSide ? side : main;
        for (int c = 0; c < numCh; ++c)
            detector.copyFrom (c, 0, source, juce::jmin (c, source.getNumChannels() - 1), 0, n);

        if (filterDetector)
        {
            juce::dsp::AudioBlock<float> block (detector.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) n);
            const juce::dsp::ProcessContextReplacing<float> context (block);
            lowPass1.process (context);
            lowPass2.process (context);
            block.multiplyBy (1.2f);
        }

        constexpr float dbToLog = 0.11512925464970229f;
        for (int c = 0; c < numCh; ++c)
        {
            const float* det = detector.getReadPointer (c);
            float* out = main.getWritePointer (c);
            float s = envelope[c];
            float sum = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const float magnitude = juce::jmin (juce::jmax (1.0e-5f, std::abs (det[i])), 1.0e30f);
                const float L = juce::jmax (-100.0f, 20.0f * std::log10 (magnitude));
                const float g = SoftKneeCurve::reduction (L, T, R, 12.0f);
                const float a = g > s ? attackCoeff : releaseCoeff;
                s = std::sqrt ((1.0f - a) * g * g + a * s * s);
                const float k = std::exp ((M - s) * dbToLog);
                const float u = out[i];
                float v = u * (1.0f - m) + (k * u) * m;
                v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
                out[i] = v;
                sum += s;
            }
            envelope[c] = s;
            meter[c] = -sum / (float) n;
        }
    }
};

struct Settings
{
    const char* name;
    float threshold, ratio, attack, release, makeup, mix;
    bool sidechain, lowPass;
};

const Settings settingsTable[] {
    { "defaults", -12.0f, 4.0f, 5.0f, 30.0f, 0.0f, 1.0f, false, false },
    { "hardest and fastest", -60.0f, 64.0f, 1.0f, 5.0f, 30.0f, 1.0f, false, false },
    { "ratio 1, threshold 0", 0.0f, 1.0f, 120.0f, 1100.0f, -30.0f, 1.0f, false, false },
    { "slowest, half mix", -30.0f, 2.0f, 120.0f, 1100.0f, 12.0f, 0.5f, false, false },
    { "dry only", -40.0f, 8.0f, 3.0f, 50.0f, 30.0f, 0.0f, false, false },
    { "keyed and filtered", -24.0f, 10.0f, 2.0f, 200.0f, 6.0f, 1.0f, true, true },
    { "filtered main", -50.0f, 64.0f, 1.0f, 1100.0f, 30.0f, 0.8f, false, true },
};

/** Noise whose level sweeps from far below the knee to far above full scale and back, so
    every part of the curve, attack and release are met; broken samples here and there. */
void fillSignal (juce::AudioBuffer<float>& b, int seed, bool broken)
{
    juce::Random rng (seed);
    const int n = b.getNumSamples();
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
        {
            const float phase = (float) i / (float) n;
            const float levelDb = -120.0f + 150.0f * (0.5f - 0.5f * std::cos (6.2831853f * 3.0f * phase + (float) c));
            float x = (rng.nextFloat() * 2.0f - 1.0f) * std::pow (10.0f, levelDb / 20.0f);
            if ((i / 997) % 5 == 3)
                x = 0.0f; // stretches of silence
            b.setSample (c, i, x);
        }

    if (broken)
    {
        const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f, 1.0e-40f, -0.0f };
        for (int k = 0; k < 40; ++k)
            b.setSample (k % b.getNumChannels(), (k * 7919) % n, specials[k % 7]);
    }
}

struct Difference
{
    float output = 0.0f, envelope = 0.0f, meter = 0.0f;
};

/** Runs the node and the plain form side by side over the signal in blocks of varying length
    up to maxBlock; returns the largest differences seen. */
Difference compare (const Settings& s, double rate, int maxBlock, int mainChannels, bool broken, bool eightLanes)
{
    VantorNode node (nullptr, {});
    auto params = node.state.getChildWithName (NodeBase::PARAMS);
    const float values[] { s.threshold, s.ratio, s.attack, s.release, s.makeup, s.mix, s.sidechain ? 1.0f : 0.0f,
                           s.lowPass ? 1.0f : 0.0f };
    for (int k = 0; k < 8; ++k)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) values[k], nullptr);
    node.prepareToPlay (rate, maxBlock, mainChannels);
    node.useEightLanes = node.useEightLanes && eightLanes;

    PlainVantor plain;
    plain.T = s.threshold;
    plain.R = s.ratio;
    plain.M = s.makeup;
    plain.m = s.mix;
    plain.keyFromSide = s.sidechain;
    plain.filterDetector = s.lowPass;
    plain.prepare ((double) (float) rate, maxBlock, s.attack, s.release);

    const int total = 3 * (int) rate / 2;
    juce::AudioBuffer<float> input (mainChannels, total), key (2, total);
    fillSignal (input, 11, broken);
    fillSignal (key, 29, false);

    Difference worst;
    juce::MidiBuffer midi;
    juce::Random lengths (3);
    for (int start = 0; start < total;)
    {
        const int n = juce::jmin (total - start, maxBlock == 1 ? 1 : 1 + lengths.nextInt (maxBlock));
        juce::AudioBuffer<float> a (mainChannels, n), b (mainChannels, n), side (2, n);
        for (int c = 0; c < mainChannels; ++c)
        {
            a.copyFrom (c, 0, input, c, start, n);
            b.copyFrom (c, 0, input, c, start, n);
        }
        for (int c = 0; c < 2; ++c)
            side.copyFrom (c, 0, key, c, start, n);

        node.processBlock (a, side, midi);
        plain.process (b, side);

        for (int c = 0; c < mainChannels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const float x = a.getSample (c, i), y = b.getSample (c, i);
                const float d = std::abs (x - y);
                worst.output = std::isfinite (x) && std::isfinite (y) ? juce::jmax (worst.output, d) : 1.0e9f;
            }
            worst.envelope = juce::jmax (worst.envelope, std::abs (node.reductionEnvelope[c] - plain.envelope[c]));
            worst.meter = juce::jmax (worst.meter, std::abs (node.gainReduction[(size_t) c].load() - plain.meter[c]));
        }
        start += n;
    }
    return worst;
}
} // namespace

TEST (VantorEquivalence, StaysWithin120DecibelsOfThePlainFormEverywhere)
{
    struct Run
    {
        double rate;
        int maxBlock, channels;
        bool broken;
    };
    // Where the machine has AVX2 the node runs eight lanes; every other run takes four.
    const Run runs[] { { 48000.0, 512, 2, false }, { 44100.0, 1, 2, false }, { 22050.0, 7, 1, true },
                       { 96000.0, 64, 2, true },   { 192000.0, 1024, 2, false }, { 8000.0, 333, 1, false } };

    int runIndex = 0;
    for (const auto& s : settingsTable)
        for (const auto& run : runs)
        {
            const bool eightLanes = (runIndex++ % 2) == 0;
            SCOPED_TRACE (std::string (s.name) + " at " + std::to_string ((int) run.rate) + " Hz, blocks up to "
                          + std::to_string (run.maxBlock) + ", " + std::to_string (run.channels) + " channel(s)"
                          + (run.broken ? ", broken samples" : "") + (eightLanes ? "" : ", four lanes"));
            const auto d = compare (s, run.rate, run.maxBlock, run.channels, run.broken, eightLanes);
            EXPECT_LE (d.output, 1.0e-6f);
            // The envelope and the meter are in dB; a few units in the last place of the level.
            EXPECT_LE (d.envelope, 1.0e-4f);
            EXPECT_LE (d.meter, 1.0e-4f);
        }
}
} // namespace VantorEquivalenceTests
