#include <gtest/gtest.h>

#include "dsp/CascadeKernels.h"
#include "dsp/Filterbank.h"
#include "dsp/WaveShaperFunctions.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace FilterbankReferenceTests
{

// Filterbank::process() runs the sections, the makeup gain and the clipper in its own inlined
// loop. These tests hold it against the framework's processors it replaces: a twin bank, set up
// the same way, whose block goes through processorChain (ProcessorDuplicator / IIR::Filter,
// juce::dsp::Gain, juce::dsp::WaveShaper) exactly as process() used to run it. Both must give the
// same samples, block after block, through parameter sweeps, channel-count changes, resets and
// non-finite input, at every instruction level the processor has.

namespace
{
using Band = Filterbank::Band;

/** What process() did before it had its own loop: the chain, stage by stage, on whole blocks. */
void processThroughChain (Filterbank& fb, juce::dsp::AudioBlock<float> block)
{
    fb.applyPendingCoefficients();
    fb.processorChain.get<Filterbank::gainStageIndex>().setGainLinear (fb.getMakeupGain());
    const auto numChannels = juce::jmin (block.getNumChannels(), (size_t) fb.getPreparedChannels());
    if (numChannels == 0 || block.getNumSamples() == 0)
        return;
    auto used = block.getSubsetChannelBlock (0, numChannels);
    fb.processorChain.process (juce::dsp::ProcessContextReplacing<float> (used));
}

float tanhClipper (float x) { return std::tanh (x); }

/** The two banks under test: the same records, sample rate, gain and clipper. */
struct Twins
{
    Filterbank fast, reference;

    Twins (double sr, int blockSize)
    {
        for (auto* fb : { &fast, &reference })
        {
            fb->sampleRate = sr;
            for (size_t b = 0; b < Filterbank::numBands; ++b)
                fb->updateBand (b);
            fb->prepare ({ sr, (juce::uint32) blockSize, 2 });
        }
    }

    void setBand (size_t index, const Band& band)
    {
        for (auto* fb : { &fast, &reference })
        {
            fb->bands.getReference ((int) index) = band;
            fb->updateBand (index);
        }
    }

    void setMakeupGain (float g)
    {
        fast.setMakeupGain (g);
        reference.setMakeupGain (g);
    }

    void setClipper (float (*f) (float))
    {
        fast.setClipper (f);
        reference.setClipper (f);
    }

    void resetState()
    {
        fast.resetState();
        reference.resetState();
    }
};

/** Runs body once at every instruction level this processor has, the widest last; the
    widest stays active afterwards. */
template <typename Body>
void atEveryLevel (Body&& body)
{
    using CascadeKernels::Level;
    struct Restore
    {
        ~Restore() { CascadeKernels::use (CascadeKernels::widestAvailable()); }
    } restore;
    for (const auto level : { Level::portable, Level::avx512 })
    {
        if (level == Level::avx512 && CascadeKernels::widestAvailable() != Level::avx512)
            continue;
        CascadeKernels::use (level);
        SCOPED_TRACE (level == Level::portable ? "portable" : "avx512");
        body();
    }
}

/** Both NaN, or equal (0 and -0 count as equal). */
bool sameSample (float a, float b) { return (std::isnan (a) && std::isnan (b)) || a == b; }

/** Allowed difference: none where the framework's filters are compiled without fused
    multiply-adds (SSE); a few ulps elsewhere, where the compiler may fuse its scalar loop. */
float allowedDeviation (float reference)
{
   #if JUCE_INTEL
    juce::ignoreUnused (reference);
    return 0.0f;
   #else
    return 1.0e-5f * std::abs (reference) + 1.0e-9f;
   #endif
}

/** Processes one block through both banks and checks every sample. Returns false at the first
    mismatch (reported through gtest). `maxDeviation` collects the largest finite difference. */
bool processAndCompare (Twins& t, const juce::AudioBuffer<float>& input, int numChannels, int numSamples,
                        float& maxDeviation, const std::string& where)
{
    juce::AudioBuffer<float> fast (numChannels, numSamples), reference (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        fast.copyFrom (ch, 0, input, ch, 0, numSamples);
        reference.copyFrom (ch, 0, input, ch, 0, numSamples);
    }
    const auto sums = t.fast.processAndMeasure (juce::dsp::AudioBlock<float> (fast));
    processThroughChain (t.reference, juce::dsp::AudioBlock<float> (reference));

    // The sums of squares it gives are those of its output, added in sample order.
    if (! sums.has_value())
    {
        ADD_FAILURE() << where << ": no sums of squares";
        return false;
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        const int source = juce::jmin (ch, numChannels - 1);
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
            sum += (double) fast.getSample (source, i) * (double) fast.getSample (source, i);
        const double given = (*sums)[(size_t) ch];
        if (! ((std::isnan (sum) && std::isnan (given)) || sum == given))
        {
            ADD_FAILURE() << where << ": sum of squares of channel " << ch << ": " << given << " vs " << sum;
            return false;
        }
    }

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const float a = fast.getSample (ch, i), b = reference.getSample (ch, i);
            if (std::isfinite (a) && std::isfinite (b))
            {
                maxDeviation = juce::jmax (maxDeviation, std::abs (a - b));
                if (std::abs (a - b) <= allowedDeviation (b))
                    continue;
            }
            else if (sameSample (a, b))
            {
                continue;
            }
            ADD_FAILURE() << where << ": channel " << ch << " sample " << i << ": " << a << " vs " << b;
            return false;
        }
    return true;
}

enum class BankSetup
{
    equaliser,       ///< the equaliser's layout, its gains and frequencies moving
    randomBands,     ///< any type, order, frequency, q and gain, one band redesigned at a time
    passThroughOnly, ///< every band None: only pass-through sections
    flatBands        ///< the equaliser's layout, its bands mostly at 0 dB, now and then boosted hard
};

Band randomBand (juce::Random& rng)
{
    Band b;
    b.type = static_cast<FilterType> (rng.nextInt (12));
    b.frequency = 10.0f * std::pow (2200.0f, rng.nextFloat());
    b.q = 0.1f * std::pow (100.0f, rng.nextFloat());
    b.order = rng.nextInt ({ -1, 8 });
    b.gainFactor = std::pow (10.0f, (rng.nextFloat() * 2.0f - 1.0f) * 0.9f);
    return b;
}

void applySetup (Twins& t, BankSetup setup, juce::Random& rng, int block)
{
    switch (setup)
    {
        case BankSetup::equaliser:
        {
            // Low cut, low shelf, two bells, high shelf, high cut, then the two flat bands.
            auto gain = [&rng] { return std::pow (10.0f, (rng.nextFloat() * 2.0f - 1.0f) * 0.8f); };
            auto freq = [&rng] (float lo, float hi) { return lo * std::pow (hi / lo, rng.nextFloat()); };
            if (block == 0 || rng.nextInt (4) == 0)
            {
                t.setBand (0, { FilterType::HighPass, freq (12.0f, 360.0f), 2.05f, 6, 1.0f });
                t.setBand (1, { rng.nextBool() ? FilterType::Peak : FilterType::LowShelf, freq (20.0f, 1200.0f), 1.7f, 4, gain() });
                t.setBand (2, { FilterType::Peak, freq (30.0f, 5200.0f), 1.9f, 4, gain() });
                t.setBand (3, { FilterType::Peak, freq (120.0f, 12000.0f), 2.3f, 2, gain() });
                t.setBand (4, { rng.nextBool() ? FilterType::Peak : FilterType::HighShelf, freq (800.0f, 20000.0f), 1.0f, 2, gain() });
                t.setBand (5, { FilterType::LowPass, freq (3000.0f, 22000.0f), 2.05f, 6, 1.0f });
            }
            break;
        }
        case BankSetup::randomBands:
            if (block == 0)
                for (size_t b = 0; b < Filterbank::numBands; ++b)
                    t.setBand (b, randomBand (rng));
            else if (rng.nextInt (3) == 0)
                t.setBand ((size_t) rng.nextInt ((int) Filterbank::numBands), randomBand (rng));
            break;
        case BankSetup::flatBands:
        {
            // Bands at exactly 0 dB pass the signal through unchanged and are skipped while
            // their memories are zero; a band that was active rings down first. A +100 dB
            // band before flat ones drives loud input towards the float range inside the cascade.
            auto gain = [&rng]
            {
                const int pick = rng.nextInt (8);
                return pick < 6 ? 1.0f : (pick == 6 ? Filterbank::maxGainFactor : std::pow (10.0f, (rng.nextFloat() * 2.0f - 1.0f) * 0.8f));
            };
            auto freq = [&rng] (float lo, float hi) { return lo * std::pow (hi / lo, rng.nextFloat()); };
            if (block == 0 || rng.nextInt (6) == 0)
            {
                t.setBand (0, { FilterType::HighPass, freq (12.0f, 360.0f), 0.707f, 2, 1.0f });
                t.setBand (1, { rng.nextBool() ? FilterType::Peak : FilterType::LowShelf, freq (20.0f, 1200.0f), 0.8f, 4, gain() });
                t.setBand (2, { FilterType::Peak, freq (30.0f, 5200.0f), 0.6f, 4, gain() });
                t.setBand (3, { FilterType::Peak, freq (120.0f, 12000.0f), 1.1f, 2, gain() });
                t.setBand (4, { rng.nextBool() ? FilterType::Peak : FilterType::HighShelf, freq (800.0f, 20000.0f), 0.707f, 2, gain() });
                t.setBand (5, { FilterType::LowPass, freq (3000.0f, 22000.0f), 0.707f, 2, 1.0f });
                t.setBand (6, { FilterType::Peak, freq (100.0f, 9000.0f), 0.707f, 2, gain() });
                t.setBand (7, { FilterType::Peak, freq (100.0f, 9000.0f), 0.707f, 2, gain() });
            }
            break;
        }
        case BankSetup::passThroughOnly:
            if (block == 0)
                for (size_t b = 0; b < Filterbank::numBands; ++b)
                    t.setBand (b, { FilterType::None, 1000.0f, 0.707f, 6, 1.0f });
            break;
    }
}

const char* setupName (BankSetup s)
{
    switch (s)
    {
        case BankSetup::equaliser: return "equaliser";
        case BankSetup::randomBands: return "randomBands";
        case BankSetup::passThroughOnly: return "passThroughOnly";
        case BankSetup::flatBands: return "flatBands";
    }
    return "";
}

struct ReferenceCase
{
    double sr;
    int blockSize;
    BankSetup setup;
};

class FilterbankMatchesChain : public ::testing::TestWithParam<ReferenceCase> {};
} // namespace

TEST_P (FilterbankMatchesChain, NoiseThroughSweepsChannelCountsAndResets)
{
    atEveryLevel ([&]
    {
        const auto& c = GetParam();
        Twins t (c.sr, c.blockSize);
        juce::Random rng (1234 + (int) c.sr + c.blockSize);
        juce::AudioBuffer<float> input (3, c.blockSize);
        float maxDeviation = 0.0f;

        float (*const clippers[])(float) = { nullptr, &WaveShaperFunctions::AsymptoticClipper60Percent<float>, &tanhClipper };
        const int numBlocks = juce::jmax (60, 12000 / c.blockSize);
        for (int block = 0; block < numBlocks; ++block)
        {
            applySetup (t, c.setup, rng, block);
            if (block % 20 == 0)
                t.setClipper (clippers[(block / 20) % 3]);
            if (block % 9 == 0)
                t.setMakeupGain (std::pow (10.0f, (rng.nextFloat() * 2.0f - 1.0f) * 0.8f));
            if (block % 37 == 36)
                t.resetState();

            // Mostly stereo; now and then mono (the second channel's memories wait) or three
            // channels (the third is left alone by both).
            const int numChannels = block % 7 == 3 ? 1 : (block % 11 == 5 ? 3 : 2);
            // A shorter block now and then, as hosts send them.
            const int numSamples = block % 5 == 4 ? 1 + rng.nextInt (c.blockSize) : c.blockSize;
            const float level = block % 13 == 6 ? 4.0f : 0.5f; // loud blocks drive the clipper
            for (int ch = 0; ch < 3; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    input.setSample (ch, i, (rng.nextFloat() * 2.0f - 1.0f) * level);
            // Some stretches of silence, so that memories decay to where the snap to zero acts.
            if (block % 17 >= 14)
                input.clear();

            if (! processAndCompare (t, input, numChannels, numSamples, maxDeviation,
                                     std::string (setupName (c.setup)) + " block " + std::to_string (block)))
                return;
        }
       #if JUCE_INTEL
        EXPECT_EQ (maxDeviation, 0.0f);
       #endif
    });
}

namespace
{
std::vector<ReferenceCase> referenceCases()
{
    std::vector<ReferenceCase> cases;
    for (double sr : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int bs : { 1, 17, 64, 512, 1000 })
            for (auto setup : { BankSetup::equaliser, BankSetup::randomBands, BankSetup::passThroughOnly, BankSetup::flatBands })
                cases.push_back ({ sr, bs, setup });
    return cases;
}

std::string referenceName (const ::testing::TestParamInfo<ReferenceCase>& info)
{
    const auto& c = info.param;
    return std::string (setupName (c.setup)) + "_sr" + std::to_string ((int) c.sr) + "_bs" + std::to_string (c.blockSize);
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Table, FilterbankMatchesChain, ::testing::ValuesIn (referenceCases()), referenceName);

//==============================================================================
TEST (FilterbankChainReference, NonFiniteInputPoisonsTheSameWay)
{
    atEveryLevel ([&]
    {
        // The framework's sections take a NaN or an infinity into their memories, pass-through
        // sections included; the snap to zero at the end of a block clears NaN but not infinity.
        // The inlined loop must follow that exactly, also where it skips idle pass-throughs.
        struct Row
        {
            const char* name;
            BankSetup setup;
            float badValue;
            int badSample; ///< where in the poisoned block the value goes, -1 for the whole block
        };
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const Row rows[] = {
            { "pass-through only, one NaN", BankSetup::passThroughOnly, nan, 10 },
            { "pass-through only, one infinity", BankSetup::passThroughOnly, inf, 70 },
            { "pass-through only, NaN block", BankSetup::passThroughOnly, nan, -1 },
            { "equaliser, one NaN", BankSetup::equaliser, nan, 3 },
            { "equaliser, one infinity", BankSetup::equaliser, -inf, 100 },
            { "equaliser, overflow inside the cascade", BankSetup::equaliser, 3.0e38f, 40 },
            { "random bands, one infinity", BankSetup::randomBands, inf, 0 },
            { "flat bands, one NaN", BankSetup::flatBands, nan, 7 },
            { "flat bands, overflow inside the cascade", BankSetup::flatBands, 3.0e38f, 40 },
            { "flat bands, loud enough to overflow behind a boost", BankSetup::flatBands, 1.0e35f, -1 },
        };
        // With 1100 the bad value lands near the block's end, in a later stretch of the loop
        // (it takes up to 512 samples at a time).
        for (const auto& row : rows)
            for (int blockSize : { 1, 48, 200, 1100 })
            {
                const std::string where = std::string (row.name) + ", block size " + std::to_string (blockSize);
                SCOPED_TRACE (where);
                Twins t (48000.0, blockSize);
                t.setClipper (&WaveShaperFunctions::AsymptoticClipper60Percent<float>);
                juce::Random rng (77);
                juce::AudioBuffer<float> input (2, blockSize);
                float maxDeviation = 0.0f;
                bool ok = true;
                for (int block = 0; block < 30 && ok; ++block)
                {
                    applySetup (t, row.setup, rng, block == 0 ? 0 : 1);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                            input.setSample (ch, i, rng.nextFloat() - 0.5f);
                    if (block == 5 || block == 6)
                    {
                        // The second channel only on the second poisoned block.
                        for (int ch = block == 5 ? 0 : 1; ch < 2; ++ch)
                            for (int i = 0; i < blockSize; ++i)
                                if (row.badSample < 0 || i == (blockSize > 512 ? blockSize - 1 - row.badSample : row.badSample % blockSize))
                                    input.setSample (ch, i, row.badValue);
                    }
                    if (block == 20)
                        t.resetState();
                    ok = processAndCompare (t, input, 2, blockSize, maxDeviation, where + " block " + std::to_string (block));
                }
            }
    });
}

TEST (FilterbankChainReference, OverflowOnlyInsideASkippedFlatBandPoisonsTheSameWay)
{
    atEveryLevel ([&]
    {
        // 2e38 is finite, but a flat bell at 40 Hz (b1 = a1, close to -2) overflows x b1 - y a1
        // into NaN in the framework's section. The inlined loop skips every one of these idle
        // sections and must notice the magnitude to poison them the same way.
        Twins t (48000.0, 64);
        for (size_t b = 0; b < Filterbank::numBands; ++b)
            t.setBand (b, { FilterType::Peak, 40.0f, 0.707f, 2, 1.0f });
        ASSERT_EQ (t.fast.getInstalledCoefficients (1)[0][0], 1.0f) << "the flat bell must pass through exactly";

        juce::Random rng (5);
        juce::AudioBuffer<float> input (2, 64);
        float maxDeviation = 0.0f;
        for (int block = 0; block < 8; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    input.setSample (ch, i, block == 3 && i == 20 ? 2.0e38f : rng.nextFloat() - 0.5f);
            if (! processAndCompare (t, input, 2, 64, maxDeviation, "block " + std::to_string (block)))
                return;
        }
    });
}

TEST (FilterbankChainReference, EveryCascadeLengthAndBlockSize)
{
    atEveryLevel ([&]
    {
        // The loop runs the active sections two to a register, the second one sample behind, in
        // passes of several sections: every number of active sections (odd and even, one pass or
        // several), blocks shorter than the pass's lag, blocks that end a stretch early, idle
        // pass-throughs between active bands, and a huge and a NaN sample now and then.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int numActive = 0; numActive <= 24; ++numActive)
            for (int blockSize : { 1, 2, 3, 5, 64, 65, 131 })
            {
                const std::string where = std::to_string (numActive) + " active sections, block size " + std::to_string (blockSize);
                SCOPED_TRACE (where);
                Twins t (44100.0, blockSize);
                // Active sections from band 7 down, so that idle pass-throughs sit before them.
                int left = numActive;
                for (int b = (int) Filterbank::numBands - 1; b >= 0; --b)
                {
                    const int sections = juce::jmin (3, left);
                    left -= sections;
                    const int order = sections == 3 ? 6 : (sections == 2 ? 4 : 2);
                    if (sections == 0)
                        t.setBand ((size_t) b, { FilterType::None, 1000.0f, 0.707f, 6, 1.0f });
                    else
                        t.setBand ((size_t) b, { FilterType::Peak, 60.0f * (float) (b + 1) * (float) (b + 1), 1.3f, order, 1.8f });
                }
                juce::Random rng (numActive * 100 + blockSize);
                juce::AudioBuffer<float> input (2, blockSize);
                float maxDeviation = 0.0f;
                bool ok = true;
                for (int block = 0; block < juce::jmax (12, 600 / blockSize) && ok; ++block)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                            input.setSample (ch, i, rng.nextFloat() - 0.5f);
                    if (block == 7)
                        input.setSample (1, blockSize / 2, 1.0e36f);
                    if (block == 9)
                        input.setSample (0, blockSize - 1, nan);
                    if (block == 10)
                        t.resetState();
                    ok = processAndCompare (t, input, block % 4 == 3 ? 1 : 2, blockSize, maxDeviation, where + " block " + std::to_string (block));
                }
               #if JUCE_INTEL
                EXPECT_EQ (maxDeviation, 0.0f);
               #endif
            }
    });
}
} // namespace FilterbankReferenceTests
