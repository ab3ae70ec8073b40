#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "dsp/SaturationCurve.h"
#include "engine/QLJackNode.h"
#include "modules/FendraNode.h"

namespace FendraEquivalenceTests
{

// The saturator's block processing is written for speed: both channels interleaved through its
// own oversampler and vectorised kernels, the filters' state in registers. This file keeps the
// straightforward per-channel form it replaced, built on JUCE's oversampler and the library's
// exponential and power functions, and checks that the two agree over noise, parameter sweeps,
// CV, layouts, block sizes and sample rates.

namespace
{
/** The saturator written out plainly: one channel and one stage at a time. */
struct PlainFendra
{
    float drive = 3.0f, warmth = 4.0f, sag = 0.1f, gain = 1.0f, mix = 1.0f;
    /** Drive, warmth and sag as read at the block start (step -1) and at each CV step; unset,
        the values above. */
    std::function<float (int param, int step)> valueAtStep;
    const float* driveCV = nullptr;
    const float* warmthCV = nullptr;
    const float* sagCV = nullptr;

    juce::AudioBuffer<float> wetBuffer, envelopeBuffer, dryBuffer;
    /** DC blocker in double precision: a double zero at DC and a double pole at dcPole. */
    struct PlainDCBlocker
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    OnePoleLowPass toneFilters[2];
    PlainDCBlocker dcBlockers[2];
    double dcPole = 0.999;
    Biquad sagFilters[2];
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int blockSize = 0;

    static float clampModulated (float v, float lo, float hi) { return juce::jmin (juce::jmax (lo, v), hi); }

    float read (int param, int step) const
    {
        if (valueAtStep)
            return valueAtStep (param, step);
        return param == FendraNode::drive ? drive : (param == FendraNode::warmth ? warmth : sag);
    }

    void prepare (double rate, int maximumBlockSize)
    {
        blockSize = maximumBlockSize;
        for (auto* b : { &wetBuffer, &envelopeBuffer, &dryBuffer })
        {
            b->setSize (2, 8 * blockSize);
            b->clear();
        }
        oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, 3, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler->initProcessing ((size_t) blockSize);
        // 0.999 at 48 kHz; at other rates the pole keeps the corner frequency.
        dcPole = std::pow (0.999, 48000.0 / rate);
    }

    float compensationFor (float d) const
    {
        const float logDriveMax = std::log10 (64.0f);
        return 0.85f + (4.0f - 0.85f) * (std::log10 (d) - 0.0f) / (logDriveMax - 0.0f);
    }

    float saturateChannel (int ch, int N, float dist, float tonePole)
    {
        const float* x = dryBuffer.getReadPointer (ch);
        float* w = wetBuffer.getWritePointer (ch);
        auto& tone = toneFilters[ch];
        auto& dc = dcBlockers[ch];
        tone.setPole (tonePole);
        float workingDrive = 0.0f;
        SaturationCurve curve;
        for (int start = 0; start < N; start += 128)
        {
            // The parameters are read afresh at every step, CV or not.
            const float driveNow = read (FendraNode::drive, start / 128);
            const float warmthNow = read (FendraNode::warmth, start / 128);
            workingDrive = driveCV != nullptr ? clampModulated (driveNow + driveCV[start / 8] * 32.0f, 1.0f, 64.0f) : driveNow;
            curve.setShape (dist, -(warmthCV != nullptr ? clampModulated (warmthNow + warmthCV[start / 8] * 2.5f, 0.01f, 5.0f) : warmthNow));
            for (int j = start; j < juce::jmin (N, start + 128); ++j)
            {
                const float z = curve (x[j] * workingDrive);
                const float y = z / (1.0f + std::abs (z));
                const double l = tone.process (y);
                const double h = l - 2.0 * dc.x1 + dc.x2 + (2.0 * dcPole) * dc.y1 - (dcPole * dcPole) * dc.y2;
                dc.x2 = dc.x1;
                dc.x1 = l;
                dc.y2 = dc.y1;
                dc.y1 = h;
                w[j] = (float) h * gain;
            }
        }
        return workingDrive;
    }

    void applySag (int ch, int N, float finalDrive)
    {
        float* w = wetBuffer.getWritePointer (ch);
        float* e = envelopeBuffer.getWritePointer (ch);
        const float tf = (finalDrive - 1.0f) / 63.0f;
        const float s = 0.6f + (0.9f - 0.6f) * tf;
        auto& smoother = sagFilters[ch];
        smoother.setCoefficients ((1.0f - s) * (1.0f - s), 0.0f, 0.0f, -2.0f * s, s * s);
        float peak = 0.0f, envelopePeak = 0.0f;
        for (int j = 0; j < N; ++j)
        {
            e[j] = smoother.process (std::abs (w[j]));
            peak = juce::jmax (peak, e[j]);
            envelopePeak = juce::jmax (envelopePeak, std::abs (e[j]));
        }
        if (peak <= 0.0f)
            peak = 1.0f;
        if (envelopePeak <= 0.0f)
            envelopePeak = 1.0f;
        float wetPeak = 0.0f;
        for (int start = 0; start < N; start += 128)
        {
            const float sagNow = read (FendraNode::sag, start / 128);
            const float workingSag = sagCV != nullptr ? clampModulated (sagNow + sagCV[start / 8] * 0.3f, 0.0f, 0.6f) : sagNow;
            for (int j = start; j < juce::jmin (N, start + 128); ++j)
            {
                const float r = e[j] / peak;
                w[j] = r > 0.0f ? w[j] * std::pow (r, -workingSag) : 0.0f;
                wetPeak = juce::jmax (wetPeak, std::abs (w[j]));
            }
        }
        if (wetPeak <= 0.0f)
            wetPeak = 1.0f;
        const float rescale = envelopePeak / wetPeak;
        for (int j = 0; j < N; ++j)
            w[j] *= rescale;
    }

    void process (juce::AudioBuffer<float>& main)
    {
        juce::ScopedNoDenormals noDenormals;
        const int numCh = juce::jmin (main.getNumChannels(), 2);
        const int n = juce::jmin (main.getNumSamples(), blockSize);
        const int N = 8 * n;
        for (int c = 0; c < numCh; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float v = main.getSample (c, i);
                if (! (std::abs (v) <= FendraNode::inputLimit))
                    main.setSample (c, i, v > 0.0f ? FendraNode::inputLimit : (v < 0.0f ? -FendraNode::inputLimit : 0.0f));
            }
        juce::dsp::AudioBlock<float> hostBlock (main.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) n);
        auto up = oversampler->processSamplesUp (hostBlock);
        for (int c = 0; c < 2; ++c)
        {
            if (c < numCh)
                dryBuffer.copyFrom (c, 0, up.getChannelPointer ((size_t) c), N);
            else
                dryBuffer.clear (c, 0, N);
        }
        // The block start's drive sets the curve's sharpness and the tone; its sag switches the
        // sag stage on or off.
        const float blockDrive = read (FendraNode::drive, -1);
        const float t = (blockDrive - 1.0f) / 63.0f;
        const float dist = 14.9f * (blockDrive - 1.0f) / 63.0f + 1.1f;
        const float tonePole = 0.75f + (0.89f - 0.75f) * t;
        const bool sagOn = read (FendraNode::sag, -1) > 0.0f;
        float finalDrive = blockDrive;
        for (int c = 0; c < 2; ++c)
            finalDrive = saturateChannel (c, N, dist, tonePole);
        if (sagOn)
            for (int c = 0; c < 2; ++c)
                applySag (c, N, finalDrive);
        const float compensation = compensationFor (finalDrive);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < N; ++j)
                wetBuffer.getWritePointer (c)[j] /= compensation;
        for (int c = 0; c < numCh; ++c)
        {
            float* u = up.getChannelPointer ((size_t) c);
            const float* w = wetBuffer.getReadPointer (c);
            for (int j = 0; j < N; ++j)
                u[j] = u[j] * (1.0f - mix) + w[j] * mix;
        }
        oversampler->processSamplesDown (hostBlock);
    }
};

enum class CVKind { none, slowSine, fastSine, large };

struct Setting
{
    float drive, warmth, sag, gain, mix;
};

struct RunCase
{
    double rate;
    int blockSize;
    int channels;
    Setting setting;
    CVKind cv;
};

float cvValue (CVKind kind, int input, int64_t i)
{
    switch (kind)
    {
        case CVKind::slowSine: return 0.6f * (float) std::sin (0.003 * (double) i + input);
        case CVKind::fastSine: return 1.5f * (float) std::sin (2.7 * (double) i + input);
        case CVKind::large: return input == 1 ? -1.0e6f : 1.0e6f;
        case CVKind::none: break;
    }
    return 0.0f;
}

/** Noise with a level that wanders over 60 dB, a 220 Hz sine under it and stretches of silence,
    so that the curve's series branch, the sag's zero envelope and large levels all occur. */
float inputValue (juce::Random& rng, int c, int64_t i, double rate)
{
    const int64_t segment = i / 997;
    if (segment % 7 == 3)
        return 0.0f;
    const float level = std::pow (10.0f, -3.0f * (float) ((segment * 37 + c * 11) % 10) / 10.0f) * 2.0f;
    return level * (rng.nextFloat() - 0.5f) + 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) i / rate);
}

/** Largest output difference between the module and the plain form over one run. */
float maxDeviation (const RunCase& rc)
{
    FendraNode node (nullptr, {});
    const Setting& s = rc.setting;
    const float values[] = { s.drive, s.warmth, s.sag, s.gain, s.mix };
    auto params = node.state.getChildWithName (NodeBase::PARAMS);
    for (int k = 0; k < 5; ++k)
    {
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) values[k], nullptr);
        node.paramValues[(size_t) k].store (values[k]);
    }
    node.prepareToPlay (rc.rate, rc.blockSize, rc.channels);

    PlainFendra plain;
    plain.drive = s.drive;
    plain.warmth = s.warmth;
    plain.sag = s.sag;
    plain.gain = s.gain;
    plain.mix = s.mix;
    plain.prepare (rc.rate, rc.blockSize);

    juce::AudioBuffer<float> cv (3, rc.blockSize);
    QLJackNode sources[3];
    if (rc.cv != CVKind::none)
        for (int n = 0; n < 3; ++n)
        {
            sources[n].readPointer = cv.getArrayOfWritePointers() + n;
            node.inputJacks[(size_t) n].store (&sources[n]);
        }
    plain.driveCV = rc.cv != CVKind::none ? cv.getReadPointer (0) : nullptr;
    plain.warmthCV = rc.cv != CVKind::none ? cv.getReadPointer (1) : nullptr;
    plain.sagCV = rc.cv != CVKind::none ? cv.getReadPointer (2) : nullptr;

    juce::AudioBuffer<float> a (rc.channels, rc.blockSize), b (rc.channels, rc.blockSize), side;
    juce::MidiBuffer midi;
    juce::Random rng (7);
    float deviation = 0.0f;
    const int total = 6000;
    for (int64_t start = 0; start < total; start += rc.blockSize)
    {
        // The last block of the run is a short one.
        const int n = (int) juce::jmin ((int64_t) rc.blockSize, total - start);
        for (int c = 0; c < rc.channels; ++c)
            for (int i = 0; i < n; ++i)
                a.setSample (c, i, inputValue (rng, c, start + i, rc.rate));
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < n; ++i)
                cv.setSample (k, i, cvValue (rc.cv, k, start + i));
        b.makeCopyOf (a, true);

        juce::AudioBuffer<float> viewA (a.getArrayOfWritePointers(), rc.channels, n), viewB (b.getArrayOfWritePointers(), rc.channels, n);
        node.processBlock (viewA, side, midi);
        plain.process (viewB);
        for (int c = 0; c < rc.channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float x = viewA.getSample (c, i), y = viewB.getSample (c, i);
                if (! std::isfinite (x))
                    return std::numeric_limits<float>::infinity();
                deviation = juce::jmax (deviation, std::abs (x - y));
            }
    }
    return deviation;
}

std::string describe (const RunCase& rc)
{
    static const char* cvs[] = { "no CV", "slow CV", "fast CV", "CV +-1e6" };
    const auto& s = rc.setting;
    return std::to_string ((int) rc.rate) + " Hz block " + std::to_string (rc.blockSize) + " channels " + std::to_string (rc.channels) + " drive "
           + std::to_string (s.drive) + " warmth " + std::to_string (s.warmth) + " sag " + std::to_string (s.sag) + " gain "
           + std::to_string (s.gain) + " mix " + std::to_string (s.mix) + " " + cvs[(int) rc.cv];
}
} // namespace

// The optimised block matches the plain form to within -120 dB of full scale. The arithmetic
// is the same, in the same order, except for the exponential of the curve and the sag's power
// function, which are evaluated differently (within a few parts in 1e7); the filters pass such
// differences on without gain (the DC blocker runs in double precision).
TEST (FendraEquivalence, OptimisedBlockMatchesPlainForm)
{
    const Setting settings[] = {
        { 3.0f, 4.0f, 0.1f, 1.0f, 1.0f },   // default
        { 1.0f, 0.01f, 0.0f, 0.2f, 0.0f },  // all minimum
        { 64.0f, 5.0f, 0.6f, 1.2f, 1.0f },  // all maximum
        { 20.0f, 0.3f, 0.0f, 0.7f, 0.5f },  // sag off, half mix
        { 8.0f, 1.0f, 0.35f, 1.0f, 0.8f },
        { 1.5f, 2.5f, 0.6f, 0.5f, 0.25f },
        { 64.0f, 0.01f, 0.05f, 1.2f, 1.0f },
    };
    float worst = 0.0f;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int blockSize : { 1, 17, 64, 512 })
            for (const auto& s : settings)
                for (const CVKind cv : { CVKind::none, CVKind::slowSine, CVKind::fastSine, CVKind::large })
                    for (const int channels : { 2, 1 })
                    {
                        if (blockSize == 1 && (cv == CVKind::large || channels == 1))
                            continue; // the per-block path is covered by the other cases
                        const RunCase rc { rate, blockSize, channels, s, cv };
                        SCOPED_TRACE (describe (rc));
                        const float deviation = maxDeviation (rc);
                        ASSERT_LE (deviation, 1.0e-6f);
                        worst = juce::jmax (worst, deviation);
                    }
    RecordProperty ("worstDeviation", juce::String (worst, 3, true).toStdString());
}

// A parameter changed from another thread while a block runs lands at the next CV step, not at
// the next block: the module's output equals the plain form's with the change made at one step
// inside the block. Warmth only bends the curve from that step on; drive, with the sag on, also
// changes the envelope's speed and the loudness compensation of the whole block. (The moment of
// the change is aimed at the middle of the block; a run where it falls before the first step or
// after the block is repeated.)
TEST (FendraEquivalence, ParameterChangeFromAnotherThreadLandsAtTheNextStep)
{
    struct Case
    {
        const char* name;
        int param;
        float before, after, sag;
    };
    const Case cases[] = {
        { "warmth", FendraNode::warmth, 1.0f, 4.0f, 0.0f },
        { "drive with the sag on", FendraNode::drive, 8.0f, 30.0f, 0.3f },
    };
    const int blockSize = 1024, steps = blockSize / 16;

    juce::AudioBuffer<float> input (2, blockSize), side;
    juce::MidiBuffer midi;
    juce::Random rng (11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, rng.nextFloat() - 0.5f);

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        auto valueOf = [&] (int param, bool changed) {
            if (param == tc.param)
                return changed ? tc.after : tc.before;
            return param == FendraNode::drive ? 8.0f : (param == FendraNode::warmth ? 1.0f : tc.sag);
        };
        auto makeNode = [&] {
            auto node = std::make_unique<FendraNode> (nullptr, juce::ValueTree());
            auto params = node->state.getChildWithName (NodeBase::PARAMS);
            for (int k : { FendraNode::drive, FendraNode::warmth, FendraNode::sag })
                params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) valueOf (k, false), nullptr);
            node->prepareToPlay (48000.0, blockSize, 2);
            return node;
        };
        auto reference = [&] (int landingStep) {
            PlainFendra plain;
            plain.valueAtStep = [&] (int param, int step) { return valueOf (param, step >= landingStep); };
            plain.prepare (48000.0, blockSize);
            juce::AudioBuffer<float> out;
            out.makeCopyOf (input);
            plain.process (out);
            return out;
        };
        // Landing -1: before the block start; 0 to steps - 1: at that step (after the block
        // start's reading); steps: after the block.
        std::vector<juce::AudioBuffer<float>> references;
        for (int step = -1; step <= steps; ++step)
            references.push_back (reference (step));

        // How long one block takes in this build, so that the changes can be aimed into it.
        std::chrono::nanoseconds blockTime {};
        {
            auto node = makeNode();
            juce::AudioBuffer<float> scratch;
            scratch.makeCopyOf (input);
            const auto t0 = std::chrono::steady_clock::now();
            node->processBlock (scratch, side, midi);
            blockTime = std::chrono::steady_clock::now() - t0;
        }

        // A busy machine can hold either thread back for a whole block: the attempts go on until
        // one change lands inside (the first usually does). The block starts only once the other
        // thread runs, so that both are on a core when it does.
        bool landedInside = false;
        int attempt = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (90);
        for (; ! landedInside && std::chrono::steady_clock::now() < deadline; ++attempt)
        {
            auto node = makeNode();
            juce::AudioBuffer<float> output;
            output.makeCopyOf (input);
            std::atomic<bool> running { false }, started { false };
            std::thread editor ([&] {
                running = true;
                while (! started.load())
                    ;
                // Somewhere in the block, at another point in every attempt.
                const auto until = std::chrono::steady_clock::now() + blockTime * (10 + (attempt * 7) % 10 * 8) / 100;
                while (std::chrono::steady_clock::now() < until)
                    ;
                node->paramValues[(size_t) tc.param].store (tc.after);
            });
            while (! running.load())
                std::this_thread::yield();
            started = true;
            node->processBlock (output, side, midi);
            editor.join();

            int landing = -2;
            for (int step = -1; step <= steps && landing < -1; ++step)
            {
                float d = 0.0f;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        d = juce::jmax (d, std::abs (output.getSample (c, i) - references[(size_t) (step + 1)].getSample (c, i)));
                if (d <= 1.0e-6f)
                    landing = step;
            }
            ASSERT_GE (landing, -1) << "the change did not land on a CV step";
            landedInside = landing > 0 && landing < steps;
            if (landedInside)
                RecordProperty (std::string (tc.name) + " landing step", landing);
        }
        EXPECT_TRUE (landedInside) << "no change landed inside a block in " << attempt << " runs";
    }
}
} // namespace FendraEquivalenceTests
