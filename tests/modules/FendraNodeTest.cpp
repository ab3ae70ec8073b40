#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "modules/FendraNode.h"
#include "support/BoardFixture.h"

namespace FendraNodeTests
{

namespace
{
using P = FendraNode::Param;

void setStored (NodeBase& node, int k, float v)
{
    node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);
    node.paramValues[(size_t) k].store (v);
}

/** Runs a signal through a bare module in blocks and returns channel ch of the output. */
std::vector<float> runBare (FendraNode& node, int channels, int blockSize, int total, const std::function<float (int, int)>& in, int ch = 0)
{
    std::vector<float> out;
    juce::AudioBuffer<float> main (channels, blockSize), side;
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                main.setSample (c, i, in (c, start + i));
        node.processBlock (main, side, midi);
        for (int i = 0; i < blockSize; ++i)
            out.push_back (main.getSample (ch, i));
    }
    return out;
}

/** Share of the signal's energy above the fundamental: harmonics 2..15 over all of 1..15. */
double harmonicShare (const std::vector<float>& x, size_t from, size_t length, double f0, double rate)
{
    double fundamental = 0.0, harmonics = 0.0;
    for (int h = 1; h <= 15; ++h)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * f0 * h * (double) i / rate;
            re += x[from + i] * std::cos (phase);
            im += x[from + i] * std::sin (phase);
        }
        (h == 1 ? fundamental : harmonics) += re * re + im * im;
    }
    return harmonics / (fundamental + harmonics);
}

float noiseSample (int c, int i)
{
    // Deterministic, channel-dependent noise in -0.5..0.5.
    auto h = ((uint32_t) i * 2654435761u) ^ ((uint32_t) c * 40503u + 12345u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (float) (h & 0xffffu) / 65535.0f - 0.5f;
}
} // namespace

TEST (FendraNode, DefaultStatePairsThreeInputsWithTheirParameters)
{
    const auto s = FendraNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "Fendra");
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    const auto io = s.getChildWithName (NodeBase::IO);
    const char* ids[] = { "drive", "warmth", "sag", "gain", "mix", "bypass" };
    ASSERT_EQ (params.getNumChildren(), 6);
    ASSERT_EQ (io.getNumChildren(), 3);
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ (params.getChild (k).getType().toString(), ids[k]);
        const auto mod = params.getChild (k).getProperty (NodeBase::PARAM_MODIFIER_ID).toString();
        EXPECT_EQ (mod, k < 3 ? io.getChild (k).getProperty (NodeBase::IO_ID).toString() : juce::String());
    }
    for (int n = 0; n < 3; ++n)
    {
        EXPECT_EQ (io.getChild (n).getType().toString(), ids[n]);
        EXPECT_TRUE ((bool) io.getChild (n).getProperty (NodeBase::IO_IS_INPUT));
        EXPECT_EQ (io.getChild (n).getProperty (NodeBase::IO_ID).toString().length(), 32);
    }
    EXPECT_EQ ((double) params.getChild (P::warmth).getProperty (NodeBase::PARAM_MIN), (double) 0.01f);
    EXPECT_EQ ((double) params.getChild (P::sag).getProperty (NodeBase::PARAM_MAX), (double) 0.6f);
}

TEST (FendraNode, SilenceInSilenceOut)
{
    FendraNode node (nullptr, {});
    setStored (node, P::drive, 64.0f);
    node.prepareToPlay (48000.0, 64, 2);
    for (const float v : runBare (node, 2, 64, 4096, [] (int, int) { return 0.0f; }))
        ASSERT_EQ (v, 0.0f);
}

// More drive, more harmonics; the loudness compensation keeps the level in range.
TEST (FendraNode, HarmonicContentRisesWithDrive)
{
    for (const float sagValue : { 0.0f, 0.1f })
    {
        double previous = -1.0;
        for (const float driveValue : { 1.0f, 4.0f, 16.0f, 64.0f })
        {
            SCOPED_TRACE (testing::Message() << "sag " << sagValue << " drive " << driveValue);
            FendraNode node (nullptr, {});
            setStored (node, P::drive, driveValue);
            setStored (node, P::sag, sagValue);
            node.prepareToPlay (48000.0, 480, 2);
            const auto out = runBare (node, 2, 480, 24000, [] (int, int i) {
                return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0);
            });
            float peak = 0.0f;
            for (size_t i = 19200; i < out.size(); ++i)
                peak = juce::jmax (peak, std::abs (out[i]));
            EXPECT_GT (peak, 0.05f);
            EXPECT_LT (peak, 1.5f);

            const double share = harmonicShare (out, 19200, 4800, 1000.0, 48000.0);
            EXPECT_GT (share, previous);
            previous = share;
        }
        EXPECT_GT (previous, 0.05); // clearly distorted at full drive
    }
}

// The tone does not depend on the host rate: the wet path keeps its bass whether the host runs
// at 44.1 or at 192 kHz. (The DC blocker works at eight times the host rate; with fixed poles its
// corner would move up with the rate and take the bass away.)
TEST (FendraNode, WetLevelAt100HzIsTheSameAtEveryRate)
{
    for (const float sagValue : { 0.0f, 0.1f })
    {
        SCOPED_TRACE (testing::Message() << "sag " << sagValue);
        std::vector<double> levels;
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            FendraNode node (nullptr, {});
            setStored (node, P::sag, sagValue);
            node.prepareToPlay (rate, 512, 2);
            const int total = (int) rate; // one second: the blocker settles within a tenth
            const auto out = runBare (node, 2, 512, total, [rate] (int, int i) {
                return 0.05f * (float) std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / rate);
            });

            // Amplitude at 100 Hz over the last half second (50 whole periods).
            const size_t length = (size_t) (rate / 2), from = (size_t) total - length;
            double re = 0.0, im = 0.0;
            for (size_t i = 0; i < length; ++i)
            {
                const double phase = juce::MathConstants<double>::twoPi * 100.0 * (double) i / rate;
                re += out[from + i] * std::cos (phase);
                im += out[from + i] * std::sin (phase);
            }
            levels.push_back (20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / (double) length));
        }
        for (size_t r = 0; r < levels.size(); ++r)
            EXPECT_NEAR (levels[r], levels[1], 0.1) << "rate " << r << " against 48 kHz";
    }
}

// Both oversampled channels are processed independently, so a mono buffer gives exactly the
// left channel of a stereo one.
TEST (FendraNode, MonoBufferMatchesLeftChannelOfStereo)
{
    FendraNode mono (nullptr, {}), stereo (nullptr, {});
    mono.prepareToPlay (44100.0, 128, 1);
    stereo.prepareToPlay (44100.0, 128, 2);
    const auto a = runBare (mono, 1, 128, 4096, noiseSample);
    const auto b = runBare (stereo, 2, 128, 4096, noiseSample);
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << i;
}

TEST (FendraNode, BypassLeavesBufferBitIdenticalAndResumes)
{
    BoardFixture board (48000.0, 64);
    auto* node = board.place ("Fendra", 2);
    ASSERT_NE (node, nullptr);
    juce::AudioBuffer<float> buffer (4, 64);
    auto fillNoise = [&] (int block) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, noiseSample (c, block * 64 + i) * 3.0f);
    };
    fillNoise (0);
    board.process (buffer);
    const auto memory = node->getParamValue (P::bypass);
    EXPECT_EQ (memory, 0.0f);

    auto* fendra = dynamic_cast<FendraNode*> (node);
    board.setParam (node, P::bypass, 1.0f);
    const float toneMemory = fendra->toneFilters[0].y1;
    for (int b = 1; b < 6; ++b)
    {
        fillNoise (b);
        juce::AudioBuffer<float> before;
        before.makeCopyOf (buffer);
        board.process (buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
            {
                if (std::abs (before.getSample (c, i)) <= 2.0f) // the processor's own safety stage shapes the rest
                {
                    ASSERT_EQ (std::memcmp (buffer.getReadPointer (c) + i, before.getReadPointer (c) + i, sizeof (float)), 0);
                }
            }
    }
    EXPECT_EQ (fendra->toneFilters[0].y1, toneMemory);

    board.setParam (node, P::bypass, 0.0f);
    fillNoise (7);
    board.process (buffer);
    EXPECT_NE (fendra->toneFilters[0].y1, toneMemory);
}

namespace
{
struct CVRun
{
    int input = -1;                         // CV input number, -1 for none
    std::function<float (int64_t)> signal;  // CV as a function of the host sample index
    std::vector<std::pair<int, float>> params;
};

/** Runs noise through a Fendra on a real board, optionally with a CV source cabled to one input
    (the source sits in a lower slot so it is read in the same block). */
std::vector<float> runOnBoard (const CVRun& run, int blockSize = 64, int blocks = 24)
{
    BoardFixture board (48000.0, blockSize);
    auto* node = board.place ("Fendra", 6);
    auto* cv = board.placeCVSource (1);
    for (const auto& [k, v] : run.params)
        board.setParam (node, k, v);
    if (run.input >= 0)
    {
        cv->signal = run.signal;
        board.connect (cv, node, run.input);
    }

    std::vector<float> out;
    juce::AudioBuffer<float> buffer (4, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, noiseSample (c, b * blockSize + i));
        board.process (buffer);
        for (int i = 0; i < blockSize; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = juce::jmax (d, std::abs (a[i] - b[i]));
    return d;
}
} // namespace

// The CV is sampled at host samples 0, 16, 32, ... of each block and held in between: values
// between the reading points make no difference, values at them do.
TEST (FendraNode, CVIsReadEvery16HostSamples)
{
    const std::vector<std::pair<int, float>> base { { P::drive, 8.0f }, { P::warmth, 1.0f }, { P::sag, 0.3f } };
    for (int input = 0; input < 3; ++input)
    {
        SCOPED_TRACE (input);
        auto held = [] (int64_t i) { return 0.4f * (float) std::sin (0.37 * (double) (i / 16)); };
        auto noisyBetween = [held] (int64_t i) { return i % 16 == 0 ? held (i) : 0.9f * noiseSample (3, (int) i) * 2.0f; };
        auto movedAtReads = [held] (int64_t i) { return i % 16 == 0 ? -held (i) : held (i); };

        const auto reference = runOnBoard ({ input, held, base });
        EXPECT_EQ (maxDifference (reference, runOnBoard ({ input, noisyBetween, base })), 0.0f);
        EXPECT_GT (maxDifference (reference, runOnBoard ({ input, movedAtReads, base })), 1.0e-3f);
    }
}

namespace
{
struct BareCV
{
    int input = -1; // -1: nothing plugged in
    float value = 0.0f;
    std::vector<std::pair<int, float>> params;
};

/** Noise through a bare module whose CV input is fed a constant through a jack record; the
    parameters are stored exactly, without the host parameter's normalised round trip. */
std::vector<float> runWithCV (const BareCV& run)
{
    FendraNode node (nullptr, {});
    for (const auto& [k, v] : run.params)
        setStored (node, k, v);
    node.prepareToPlay (48000.0, 64, 2);

    QLJackNode source;
    juce::AudioBuffer<float> cv (1, 64);
    juce::FloatVectorOperations::fill (cv.getWritePointer (0), run.value, 64);
    source.readPointer = cv.getArrayOfWritePointers();
    if (run.input >= 0)
        node.inputJacks[(size_t) run.input].store (&source);
    return runBare (node, 2, 64, 2048, noiseSample);
}
} // namespace

// Each input moves its own parameter by half the parameter's maximum per unit of CV, clamped to
// the parameter's range. (Exact comparisons: the DC blocker's poles sit so close to 1 that
// single-precision rounding differences of one ulp in a parameter grow to ~1e-3 at the output.)
TEST (FendraNode, CVMovesItsOwnParameterWithScalingAndClamp)
{
    struct Case
    {
        const char* name;
        BareCV modulated, equivalent;
    };
    const Case cases[] = {
        { "warmth 1 + 0.4 x 2.5", { 1, 0.4f, { { P::warmth, 1.0f } } }, { -1, 0.0f, { { P::warmth, 1.0f + 0.4f * 2.5f } } } },
        { "warmth clamps at 0.01", { 1, -1.0f, { { P::warmth, 1.0f } } }, { -1, 0.0f, { { P::warmth, 0.01f } } } },
        { "warmth clamps at 5", { 1, 3.0f, { { P::warmth, 1.0f } } }, { -1, 0.0f, { { P::warmth, 5.0f } } } },
        { "sag 0.25 + 0.5 x 0.3", { 2, 0.5f, { { P::sag, 0.25f } } }, { -1, 0.0f, { { P::sag, 0.25f + 0.5f * 0.3f } } } },
        { "sag clamps at 0", { 2, -1.0f, { { P::sag, 0.2f } } }, { 2, -0.7f, { { P::sag, 0.2f } } } },
        { "sag clamps at 0.6", { 2, 2.0f, { { P::sag, 0.2f } } }, { -1, 0.0f, { { P::sag, 0.6f } } } },
        { "sag input ignored while sag is 0", { 2, 1.0f, { { P::sag, 0.0f } } }, { -1, 0.0f, { { P::sag, 0.0f } } } },
        { "drive 40 + 1 x 32 clamps at 64", { 0, 1.0f, { { P::drive, 40.0f } } }, { 0, 0.75f, { { P::drive, 40.0f } } } },
        { "drive clamps at 1", { 0, -1.0f, { { P::drive, 20.0f } } }, { 0, -0.6f, { { P::drive, 20.0f } } } },
        { "a zero drive CV changes nothing", { 0, 0.0f, { { P::drive, 20.0f } } }, { -1, 0.0f, { { P::drive, 20.0f } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (maxDifference (runWithCV (c.modulated), runWithCV (c.equivalent)), 0.0f);
    }

    // Within range the CV does move the sound, each input its own way.
    const auto plain = runWithCV ({ -1, 0.0f, { { P::drive, 8.0f }, { P::sag, 0.3f } } });
    for (int input = 0; input < 3; ++input)
        EXPECT_GT (maxDifference (runWithCV ({ input, 0.2f, { { P::drive, 8.0f }, { P::sag, 0.3f } } }), plain), 1.0e-3f) << input;
    // Drive CV scales by 32: 8 + 0.25 x 32 = 16 is not the clamp.
    EXPECT_GT (maxDifference (runWithCV ({ 0, 0.25f, { { P::drive, 8.0f } } }), runWithCV ({ 0, 1.0f, { { P::drive, 8.0f } } })), 1.0e-2f);
}

// Out-of-range values in a loaded state (drive 0 would take the logarithm of 0, warmth 0 puts
// the curve's bend on its singularity) are clamped before anything reads them.
TEST (FendraNode, LoadedStateValuesAreClampedToTheModuleRanges)
{
    auto s = FendraNode::getDefaultState();
    auto params = s.getChildWithName (NodeBase::PARAMS);
    const std::pair<int, const char*> stored[] = {
        { P::drive, "0" }, { P::warmth, "-3" }, { P::sag, "7" }, { P::gain, "nan" }, { P::mix, "-1" },
    };
    for (const auto& [k, text] : stored)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, juce::String (text), nullptr);

    FendraNode node (nullptr, s);
    node.prepareToPlay (48000.0, 64, 2);
    EXPECT_EQ (node.getParamValue (P::drive), 1.0f);
    EXPECT_EQ (node.getParamValue (P::warmth), 0.01f);
    EXPECT_EQ (node.getParamValue (P::sag), 0.6f);
    EXPECT_EQ (node.getParamValue (P::gain), 1.0f);
    EXPECT_EQ (node.getParamValue (P::mix), 0.0f);
    for (const float v : runBare (node, 2, 64, 1024, noiseSample))
        ASSERT_TRUE (std::isfinite (v));
}
} // namespace FendraNodeTests
