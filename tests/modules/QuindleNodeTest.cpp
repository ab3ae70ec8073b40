/*
 * Tests the Quindle equaliser node: its default parameter tree, factory registration, bell-q
 * formulas, band layout after preparation, how each parameter rewrites filterbank bands, measured
 * against analytic response, makeup, bypass, output levels, range clamping and concurrent
 * automation. Most tests place a node on a BoardFixture and push values with board.setParam. They
 * then call applyParameterChanges before reading node.filterbank.bands, or drive processBlock with
 * synthetic sine or noise blocks. measureGain recovers a steady-state gain by correlating channel
 * 0 with a sine and a cosine. analyticGain multiplies the installed coefficient magnitudes, so the
 * two can be compared band by band.
 */
#include <gtest/gtest.h>

#include "dsp/WaveShaperFunctions.h"
#include "engine/ModuleFactory.h"
#include "modules/QuindleNode.h"
#include "support/BoardFixture.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace QuindleNodeTests
{

namespace
{
using Q = QuindleNode;
constexpr double pi = juce::MathConstants<double>::pi;

// Returns null if the fixture's "Quindle" module is not a QuindleNode, so every caller checks the
// result with ASSERT_NE before using it.
Q* placeEq (BoardFixture& board, int slot = 0)
{
    return dynamic_cast<Q*> (board.place ("Quindle", slot));
}

// processBlock works in place on buffer; the side-chain and MIDI buffers are left empty because
// these tests feed only the main input.
void runBlock (Q& node, juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> side;
    juce::MidiBuffer midi;
    node.processBlock (buffer, side, midi);
}

// Writes the same sine to every channel. start is the absolute index of the block's first sample,
// so phase stays continuous across blocks: with 256-sample blocks, block 3 starts at sample 768.
void fillSine (juce::AudioBuffer<float>& buffer, double freq, double sr, long long start, float amplitude)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * pi * freq * (double) (start + i) / sr));
}

/** Steady-state gain of the module for a small sine (the clipper is all but linear there). */
double measureGain (Q& node, double sr, int blockSize, double freq, float amplitude = 1.0e-3f)
{
    // The first 0.4 s lets filter transients die out before measuring; at 48 kHz that is 19200
    // samples.
    const int settle = (int) (0.4 * sr);
    // Measures about half a second of whole periods, at least one. For 1000 Hz at 48 kHz this
    // gives 500 periods and a measure of 24000 samples. Whole periods keep the sine and cosine
    // sums free of leakage.
    const int periods = juce::jmax (1, (int) std::round (0.5 * freq));
    const int measure = (int) std::round (periods * sr / freq);
    juce::AudioBuffer<float> buffer (2, blockSize);
    double s = 0.0, c = 0.0;
    // Steps one block at a time. Samples of the last block that fall past settle + measure are
    // skipped below, so blockSize need not divide the span.
    for (long long n = 0; n < settle + measure; n += blockSize)
    {
        fillSine (buffer, freq, sr, n, amplitude);
        runBlock (node, buffer);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto t = n + i;
            if (t < settle || t >= settle + measure)
                continue;
            const double phase = 2.0 * pi * freq * (double) t / sr;
            // Only channel 0 is correlated; the other channel is processed but ignored here.
            s += buffer.getSample (0, i) * std::sin (phase);
            c += buffer.getSample (0, i) * std::cos (phase);
        }
    }
    // For an output A·sin(phase+φ) over whole periods, s and c sum to A·N/2·cos φ and A·N/2·sin φ.
    // So 2·sqrt(s²+c²)/N gives A, and dividing by the input amplitude gives the linear gain.
    return 2.0 * std::sqrt (s * s + c * c) / measure / amplitude;
}

/** The analytic response of the whole equaliser at a frequency: every band's installed sections. */
double analyticGain (Q& node, double freq)
{
    // Uses the sample rate the filterbank was prepared with, so the analytic result matches the
    // coefficients actually installed.
    const double sr = node.filterbank.sampleRate.load();
    double m = node.filterbank.getMakeupGain();
    for (size_t b = 0; b < Filterbank::numBands; ++b)
        m *= Filterbank::magnitudeOf (node.filterbank.getInstalledCoefficients (b), freq, sr);
    return m;
}

// A magnitude of 0.1585 maps to about −16 dB; zero or negative input gives no finite result.
double toDb (double m) { return 20.0 * std::log10 (m); }

// Exact float comparison is intended: bands a change must not touch are expected to keep their
// stored fields unchanged.
bool sameBand (const Filterbank::Band& a, const Filterbank::Band& b)
{
    return a.type == b.type && a.frequency == b.frequency && a.q == b.q && a.order == b.order && a.gainFactor == b.gainFactor;
}

// Used only in failure messages and traces.
std::string describe (const Filterbank::Band& b)
{
    return "{type " + std::to_string ((int) b.type) + ", f " + std::to_string (b.frequency) + ", q " + std::to_string (b.q)
           + ", order " + std::to_string (b.order) + ", gain " + std::to_string (b.gainFactor) + "}";
}
} // namespace

//==============================================================================
TEST (QuindleNode, DefaultState)
{
    const auto state = Q::getDefaultState();
    EXPECT_EQ (state.getType().toString(), "Quindle");
    EXPECT_EQ ((int) state.getProperty (NodeBase::NODE_SLOT), -1);
    EXPECT_FALSE (state.getChildWithName (NodeBase::IO).isValid());

    // value is the current value, which can differ from the default: the hcf_freq row expects
    // 18000 as default but 20000 as current.
    struct Row { const char* id; double min, max, def; float skewF, skewM; double value; };
    const Row rows[] = {
        { "lcf_freq", 12, 360, 20, 0.6f, 0.4f, 20 },          { "low_type", 0, 1, 0, 0, 1, 0 },
        { "low_freq", 20, 1200, 60, 0.9f, 0.1f, 60 },         { "low_gain", -16, 16, 0, 0, 1, 0 },
        { "low_mid_freq", 30, 5200, 220, 0.9f, 0.1f, 220 },   { "low_mid_gain", -16, 16, 0, 0, 1, 0 },
        { "high_mid_freq", 120, 12000, 1500, 0.9f, 0.1f, 1500 }, { "high_mid_gain", -16, 16, 0, 0, 1, 0 },
        { "high_type", 0, 1, 0, 0, 1, 0 },                    { "high_freq", 800, 20000, 5000, 0.3f, 0.7f, 5000 },
        { "high_gain", -16, 16, 0, 0, 1, 0 },                 { "hcf_freq", 3000, 22000, 18000, 0.2f, 0.8f, 20000 },
        { "makeup", -16, 16, 0, 0, 1, 0 },                    { "bypass", 0, 1, 0, 0, 1, 0 },
    };
    // The rows are matched by child index, so both the count and the order of the parameter
    // children are pinned.
    const auto params = state.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), 14);
    for (int k = 0; k < 14; ++k)
    {
        const auto rec = params.getChild (k);
        const auto& r = rows[k];
        SCOPED_TRACE (r.id);
        EXPECT_EQ (rec.getType().toString(), r.id);
        EXPECT_EQ ((int) rec.getProperty (NodeBase::PARAM_ID), -1);
        EXPECT_EQ (rec.getProperty (NodeBase::PARAM_MODIFIER_ID).toString(), "");
        EXPECT_EQ ((int) rec.getProperty (NodeBase::PARAM_MIDI_NUMBER), -1);
        EXPECT_EQ ((int) rec.getProperty (NodeBase::PARAM_MIDI_EVT_TYPE), -1);
        for (auto id : { NodeBase::PARAM_MIN, NodeBase::PARAM_MAX, NodeBase::PARAM_DEFAULT, NodeBase::PARAM_SKEW_FACTOR,
                         NodeBase::PARAM_SKEW_MAG, NodeBase::PARAM_CURRENT_VALUE })
            EXPECT_TRUE (rec.getProperty (id).isDouble()) << id.toString();
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MIN), r.min);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MAX), r.max);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_DEFAULT), r.def);
        // The skews in Row are floats widened to double, so the stored value must equal the
        // float-rounded number, which the check after the loop pins for lcf_freq.
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_SKEW_FACTOR), (double) r.skewF);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_SKEW_MAG), (double) r.skewM);
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_CURRENT_VALUE), r.value);
    }
    EXPECT_EQ ((double) params.getChild (0).getProperty (NodeBase::PARAM_SKEW_FACTOR), 0.6000000238418579);
}

TEST (QuindleNode, FactoryCreatesItAtIndexSix)
{
    // The factory is given no processor and an empty state, and must still build a real, non-dummy
    // node.
    EXPECT_EQ (Quillet::getUnitIndex ("Quindle"), 6);
    auto node = Quillet::createModule ("Quindle", nullptr, {});
    ASSERT_NE (dynamic_cast<Q*> (node.get()), nullptr);
    EXPECT_EQ (node->typeName, "Quindle");
    EXPECT_FALSE (node->isDummy.load());

    // Constructing straight from an empty state must give the default current values, including
    // 20000 for the high cut.
    Q fresh (nullptr, {});
    EXPECT_FLOAT_EQ (fresh.getParamValue (Q::lcfFreq), 20.0f);
    EXPECT_FLOAT_EQ (fresh.getParamValue (Q::hcfFreq), 20000.0f);
    for (int k : { Q::lowGain, Q::lowMidGain, Q::highMidGain, Q::highGain, Q::makeup, Q::bypass, Q::lowType, Q::highType })
        EXPECT_EQ (fresh.getParamValue (k), 0.0f);
    // Both level meters start at zero before any block is processed.
    EXPECT_EQ (fresh.outputLevel[0].load(), 0.0f);
    EXPECT_EQ (fresh.outputLevel[1].load(), 0.0f);
}

TEST (QuindleNode, BellQ)
{
    // bellQ takes a gain in dB and a frequency; these pin its output at several gain and frequency
    // pairs.
    EXPECT_NEAR (Q::bellQ (0.0f, 220.0f), 2.0575f, 1.0e-4f);
    EXPECT_NEAR (Q::bellQ (6.0f, 220.0f), 1.8987f, 1.0e-4f);
    EXPECT_NEAR (Q::bellQ (-6.0f, 220.0f), 2.7724f, 1.0e-4f);
    EXPECT_NEAR (Q::bellQ (16.0f, 1500.0f), 1.5355f, 1.0e-4f);
    EXPECT_NEAR (Q::bellQ (-16.0f, 1500.0f), 2.7298f, 1.0e-4f);
    // The base q depends on the sign of the gain: just above 0 dB it is near 1.7, just below near
    // 2.225, and at ±16 dB it reaches 1.35 and 2.4.
    EXPECT_NEAR (Q::bellBaseQ (0.001f), 1.69998f, 1.0e-5f);
    EXPECT_NEAR (Q::bellBaseQ (-0.001f), 2.22501f, 1.0e-5f);
    EXPECT_FLOAT_EQ (Q::bellBaseQ (16.0f), 1.35f);
    EXPECT_FLOAT_EQ (Q::bellBaseQ (-16.0f), 2.4f);
    // Dividing by 1.7 isolates a frequency factor that shrinks as frequency rises: about 1.356 at
    // 20 Hz, 1.149 at 1 kHz and 1.091 at 20 kHz.
    EXPECT_NEAR (Q::bellQ (0.0f, 20.0f) / 1.7f, 1.356f, 1.0e-3f);
    EXPECT_NEAR (Q::bellQ (0.0f, 1000.0f) / 1.7f, 1.149f, 1.0e-3f);
    EXPECT_NEAR (Q::bellQ (0.0f, 20000.0f) / 1.7f, 1.091f, 1.0e-3f);
    // dB converts decibels to a linear factor, and −100 dB is floored to exactly zero; −16 dB
    // gives 10^(−16/20), about 0.1585.
    EXPECT_EQ (Q::dB (-100.0f), 0.0f);
    EXPECT_NEAR (Q::dB (-16.0f), 0.1585f, 1.0e-4f);
}

TEST (QuindleNode, BandLayoutAfterPrepare)
{
    auto state = Q::getDefaultState();
    auto params = state.getChildWithName (NodeBase::PARAMS);
    // Gains that would change the bell q are stored, yet the layout q stays 1.7.
    params.getChildWithName ("low_mid_gain").setProperty (NodeBase::PARAM_CURRENT_VALUE, 9.0, nullptr);
    params.getChildWithName ("high_gain").setProperty (NodeBase::PARAM_CURRENT_VALUE, -4.0, nullptr);
    params.getChildWithName ("low_type").setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr);
    params.getChildWithName ("makeup").setProperty (NodeBase::PARAM_CURRENT_VALUE, 12.0, nullptr);

    // Values are edited in the state before construction, so prepareToPlay lays out bands from
    // them.
    Q node (nullptr, state);
    node.prepareToPlay (44100.0, 256, 2);
    EXPECT_EQ (node.filterbank.sampleRate.load(), 44100.0);

    // Eight bands: the two cut filters of order 6 with q 2.05, four tone bands and two extra
    // unity-gain peaks. low_type 1 gives a peak, and the default high_type 0 gives a shelf. Only
    // the gains, not the q, follow the stored values.
    const Filterbank::Band expected[] = {
        { FilterType::HighPass, 20.0f, 2.05f, 6, 1.0f },
        { FilterType::Peak, 60.0f, 1.7f, 4, 1.0f },
        { FilterType::Peak, 220.0f, 1.7f, 4, Q::dB (9.0f) },
        { FilterType::Peak, 1500.0f, 1.7f, 2, 1.0f },
        { FilterType::HighShelf, 5000.0f, 1.7f, 2, Q::dB (-4.0f) },
        { FilterType::LowPass, 20000.0f, 2.05f, 6, 1.0f },
        { FilterType::Peak, 1549.80f, 0.707f, 2, 1.0f },
        { FilterType::Peak, 3200.0f, 0.707f, 2, 1.0f },
    };
    for (int b = 0; b < 8; ++b)
    {
        const auto& rec = node.filterbank.bands.getReference (b);
        SCOPED_TRACE ("band " + std::to_string (b) + " " + describe (rec));
        EXPECT_EQ (rec.type, expected[b].type);
        // Frequency is compared within 0.01 Hz because band 6's 1549.80 is not a round figure.
        EXPECT_NEAR (rec.frequency, expected[b].frequency, 0.01f);
        EXPECT_FLOAT_EQ (rec.q, expected[b].q);
        EXPECT_EQ (rec.order, expected[b].order);
        EXPECT_FLOAT_EQ (rec.gainFactor, expected[b].gainFactor);
    }
    // The makeup gain is unity after preparation whatever "makeup" holds.
    EXPECT_EQ (node.filterbank.getMakeupGain(), 1.0f);
    // Bands 6 and 7 are flat.
    for (double f : { 100.0, 1549.8, 3200.0, 10000.0 })
    {
        // Flat at each tested frequency to 1e-5, so the two extra bands add nothing to the
        // analytic product.
        EXPECT_NEAR (Filterbank::magnitudeOf (node.filterbank.getInstalledCoefficients (6), f, 44100.0), 1.0, 1.0e-5);
        EXPECT_NEAR (Filterbank::magnitudeOf (node.filterbank.getInstalledCoefficients (7), f, 44100.0), 1.0, 1.0e-5);
    }
}
// One table row: a parameter index and value, the band it must rewrite with its expected record,
// and the makeup gain expected afterwards.
struct ParamRow
{
    int k;
    float value;
    int band;                 ///< the band the change rewrites, -1 for none
    Filterbank::Band expected; ///< that band's record afterwards
    float makeup;             ///< the makeup gain afterwards
};

class QuindleParams : public ::testing::TestWithParam<ParamRow> {};

TEST_P (QuindleParams, ChangeRewritesOneBand)
{
    const auto& row = GetParam();
    // A fresh board per row, so no row sees another row's changes.
    BoardFixture board (48000.0, 64);
    auto* node = placeEq (board);
    ASSERT_NE (node, nullptr);

    // Snapshot of all eight bands, to check that only the band named in the row moves.
    std::array<Filterbank::Band, 8> before;
    for (int b = 0; b < 8; ++b)
        before[(size_t) b] = node->filterbank.bands[b];

    board.setParam (node, row.k, row.value);
    // The stored value must match within a relative 1e-6, so setParam must not quantise or remap
    // in-range values.
    EXPECT_NEAR (node->getParamValue (row.k), row.value, std::abs (row.value) * 1.0e-6f + 1.0e-6f);
    // Band records are read only after pending parameter changes are applied.
    node->applyParameterChanges();

    for (int b = 0; b < 8; ++b)
    {
        const auto& rec = node->filterbank.bands.getReference (b);
        // Every other band must be unchanged field for field; rows with band −1 require all eight
        // to stay as they were.
        if (b != row.band)
        {
            EXPECT_TRUE (sameBand (rec, before[(size_t) b])) << "band " << b << " changed to " << describe (rec);
            continue;
        }
        SCOPED_TRACE (describe (rec));
        EXPECT_EQ (rec.type, row.expected.type);
        // Relative tolerance on frequency and absolute 1e-4 on q, since bell q values come from
        // bellQ.
        EXPECT_NEAR (rec.frequency, row.expected.frequency, row.expected.frequency * 1.0e-5f);
        EXPECT_NEAR (rec.q, row.expected.q, 1.0e-4f);
        EXPECT_EQ (rec.order, row.expected.order);
        EXPECT_NEAR (rec.gainFactor, row.expected.gainFactor, 1.0e-5f);
    }
    EXPECT_NEAR (node->filterbank.getMakeupGain(), row.makeup, 1.0e-6f);
}

namespace
{
const auto peak = FilterType::Peak;
// Rows with band −1 (makeup, bypass) leave the expected record default-constructed. The table pins
// several rules. low_type at 0.5 or below is a shelf. A switch to the low shelf gives q 1.2, even
// when the value is already 0, while any later shelf change gives 1.0. The high shelf always gets
// q 1.0. A peak's q is bellQ of its current gain and frequency.
const ParamRow paramRows[] = {
    { Q::lcfFreq, 100.0f, 0, { FilterType::HighPass, 100.0f, 2.05f, 6, 1.0f }, 1.0f },
    { Q::lowType, 1.0f, 1, { peak, 60.0f, Q::bellQ (0.0f, 60.0f), 4, 1.0f }, 1.0f },
    { Q::lowType, 0.5f, 1, { FilterType::LowShelf, 60.0f, 1.2f, 4, 1.0f }, 1.0f }, // exactly 0.5: shelf
    { Q::lowType, 0.0f, 1, { FilterType::LowShelf, 60.0f, 1.2f, 4, 1.0f }, 1.0f },
    { Q::lowFreq, 300.0f, 1, { FilterType::LowShelf, 300.0f, 1.0f, 4, 1.0f }, 1.0f },
    { Q::lowGain, 6.0f, 1, { FilterType::LowShelf, 60.0f, 1.0f, 4, Q::dB (6.0f) }, 1.0f },
    { Q::lowMidFreq, 1000.0f, 2, { peak, 1000.0f, Q::bellQ (0.0f, 1000.0f), 4, 1.0f }, 1.0f },
    { Q::lowMidGain, -6.0f, 2, { peak, 220.0f, 2.7724f, 4, Q::dB (-6.0f) }, 1.0f },
    { Q::highMidFreq, 3000.0f, 3, { peak, 3000.0f, Q::bellQ (0.0f, 3000.0f), 2, 1.0f }, 1.0f },
    { Q::highMidGain, 16.0f, 3, { peak, 1500.0f, 1.5355f, 2, Q::dB (16.0f) }, 1.0f },
    { Q::highMidGain, -16.0f, 3, { peak, 1500.0f, 2.7298f, 2, Q::dB (-16.0f) }, 1.0f },
    { Q::highType, 1.0f, 4, { peak, 5000.0f, Q::bellQ (0.0f, 5000.0f), 2, 1.0f }, 1.0f },
    { Q::highType, 0.0f, 4, { FilterType::HighShelf, 5000.0f, 1.0f, 2, 1.0f }, 1.0f },
    { Q::highFreq, 8000.0f, 4, { FilterType::HighShelf, 8000.0f, 1.0f, 2, 1.0f }, 1.0f },
    { Q::highGain, -16.0f, 4, { FilterType::HighShelf, 5000.0f, 1.0f, 2, Q::dB (-16.0f) }, 1.0f },
    { Q::hcfFreq, 10000.0f, 5, { FilterType::LowPass, 10000.0f, 2.05f, 6, 1.0f }, 1.0f },
    { Q::makeup, -16.0f, -1, {}, Q::dB (-16.0f) },
    { Q::makeup, 6.0f, -1, {}, Q::dB (6.0f) },
    { Q::bypass, 1.0f, -1, {}, 1.0f },
};
} // namespace

// Runs ChangeRewritesOneBand once per row of paramRows.
INSTANTIATE_TEST_SUITE_P (Table, QuindleParams, ::testing::ValuesIn (paramRows));

TEST (QuindleNode, ShelfQSequences)
{
    BoardFixture board (48000.0, 64);
    auto* node = placeEq (board);
    ASSERT_NE (node, nullptr);
    // Applies whatever changes are pending, then reads band b's q, so each call sees the latest
    // setParam.
    auto q = [node] (int b) { node->applyParameterChanges(); return node->filterbank.bands[b].q; };

    board.setParam (node, Q::lowType, 1.0f);
    board.setParam (node, Q::lowGain, 6.0f);
    // The bell q follows the 6 dB gain at 60 Hz, not the 1.7 layout value.
    EXPECT_NEAR (q (1), Q::bellQ (6.0f, 60.0f), 1.0e-5f);
    board.setParam (node, Q::lowType, 0.0f);
    EXPECT_FLOAT_EQ (q (1), 1.2f); // switching to the shelf
    board.setParam (node, Q::lowFreq, 90.0f);
    EXPECT_FLOAT_EQ (q (1), 1.0f); // any later change of the shelf
    board.setParam (node, Q::lowType, 1.0f);
    // Back to a bell: q is recomputed from the kept 6 dB gain and the new 90 Hz frequency.
    EXPECT_NEAR (q (1), Q::bellQ (6.0f, 90.0f), 1.0e-4f);

    board.setParam (node, Q::highType, 1.0f);
    board.setParam (node, Q::highType, 0.0f);
    // The high band gives 1.0 even right after switching to the shelf, unlike the low band's 1.2.
    EXPECT_FLOAT_EQ (q (4), 1.0f);
    // The other bands keep the layout q.
    EXPECT_FLOAT_EQ (q (2), 1.7f);
    EXPECT_FLOAT_EQ (q (3), 1.7f);

    // A new preparation resets the bell q values and the makeup gain.
    board.setParam (node, Q::makeup, 6.0f);
    // Preparing again rebuilds the layout: q goes back to 1.7 and the makeup gain to unity, while
    // the makeup parameter keeps 6 dB.
    node->prepareToPlay (48000.0, 64, 2);
    EXPECT_FLOAT_EQ (node->filterbank.bands[1].q, 1.7f);
    EXPECT_EQ (node->filterbank.getMakeupGain(), 1.0f);
    EXPECT_FLOAT_EQ (node->getParamValue (Q::makeup), 6.0f);
}
TEST (QuindleNode, MeasuredResponseMatchesAnalytic)
{
    // closedFormDb of 0.0 marks rows checked only against the analytic product, not against a
    // closed-form figure.
    struct Row { int k; float value; double freq; double closedFormDb; };
    // closedFormDb: the band's gain at its own centre (peak) or far side (shelf), other bands ~flat there.
    const Row rows[] = {
        { Q::lowMidGain, 12.0f, 220.0, 12.0 },  { Q::lowMidGain, -9.0f, 220.0, -9.0 },
        { Q::highMidGain, 16.0f, 1500.0, 16.0 }, { Q::highMidGain, -16.0f, 1500.0, -16.0 },
        { Q::lowGain, 10.0f, 40.0, 0.0 },        { Q::highGain, -10.0f, 15000.0, 0.0 },
        { Q::lcfFreq, 360.0f, 300.0, 0.0 },      { Q::hcfFreq, 3000.0f, 4000.0, 0.0 },
    };
    const double sr = 48000.0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("param " + std::to_string (row.k) + " = " + std::to_string (row.value));
        // A new board and node per row, so each measurement starts from the default layout with
        // one parameter changed.
        BoardFixture board (sr, 256);
        auto* node = placeEq (board);
        ASSERT_NE (node, nullptr);
        board.setParam (node, row.k, row.value);
        node->applyParameterChanges();

        const double analytic = analyticGain (*node, row.freq);
        const double measured = measureGain (*node, sr, 256, row.freq);
        // Within 0.05 dB: the processed signal must follow the installed coefficients. The 1e-3
        // test amplitude keeps the clipper near linear.
        EXPECT_NEAR (toDb (measured), toDb (analytic), 0.05);
        // Peak rows also check that the analytic product reaches the set gain at the band centre,
        // within 0.15 dB.
        if (row.closedFormDb != 0.0)
        {
            EXPECT_NEAR (toDb (analytic), row.closedFormDb, 0.15);
        }
    }
}

TEST (QuindleNode, MakeupScalesBeforeTheClipper)
{
    BoardFixture board (48000.0, 256);
    auto* node = placeEq (board);
    ASSERT_NE (node, nullptr);
    // Both measurements use the small default amplitude, so their ratio reflects the makeup factor
    // alone; −16 dB should give about 0.1585.
    const double unity = measureGain (*node, 48000.0, 256, 1000.0);
    board.setParam (node, Q::makeup, -16.0f);
    const double cut = measureGain (*node, 48000.0, 256, 1000.0);
    EXPECT_NEAR (cut / unity, 0.1585, 0.0005);

    // At 0 dB everywhere the module is not transparent: a full-scale sine comes out near 0.7.
    board.setParam (node, Q::makeup, 0.0f);
    juce::AudioBuffer<float> buffer (2, 256);
    float peak = 0.0f;
    // 200 blocks of a full-scale 1 kHz sine; the peak of channel 0 is taken only after block 100,
    // once transients have passed.
    for (int block = 0; block < 200; ++block)
    {
        fillSine (buffer, 1000.0, 48000.0, block * 256, 1.0f);
        runBlock (*node, buffer);
        if (block > 100)
            peak = juce::jmax (peak, buffer.getMagnitude (0, 0, 256));
    }
    EXPECT_NEAR (peak, 0.7f, 0.01f);
}

TEST (QuindleNode, BypassLeavesTheBufferBitIdenticalAndKeepsMemories)
{
    BoardFixture board (48000.0, 64);
    // Two nodes with identical settings in separate slots. One is bypassed later and the other
    // serves as the reference for its filter memories.
    auto* a = placeEq (board, 0);
    auto* b = placeEq (board, 10);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    for (auto* n : { a, b })
    {
        board.setParam (n, Q::lowMidGain, 12.0f);
        board.setParam (n, Q::lcfFreq, 200.0f);
    }

    // Fixed seeds make the noise and every comparison below reproducible.
    juce::Random rng (11);
    auto noise = [&rng] (juce::AudioBuffer<float>& x)
    {
        for (int ch = 0; ch < x.getNumChannels(); ++ch)
            for (int i = 0; i < x.getNumSamples(); ++i)
                x.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
    };

    juce::AudioBuffer<float> x (2, 64), y (2, 64);
    // Ten identical noise blocks bring both nodes' internal memories to the same state.
    for (int block = 0; block < 10; ++block)
    {
        noise (x);
        y.makeCopyOf (x);
        runBlock (*a, x);
        runBlock (*b, y);
    }

    board.setParam (a, Q::bypass, 1.0f);
    for (int block = 0; block < 5; ++block)
    {
        noise (x);
        y.makeCopyOf (x);
        runBlock (*a, x);
        // While bypassed the output must equal the input copy exactly, and both meters read zero.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (x.getSample (ch, i), y.getSample (ch, i));
        EXPECT_EQ (a->outputLevel[0].load(), 0.0f);
        EXPECT_EQ (a->outputLevel[1].load(), 0.0f);
    }

    // Released: processing resumes from the memories the bypass left alone.
    board.setParam (a, Q::bypass, 0.0f);
    // During the bypass b processed nothing, so identical output from a and b now shows a's
    // memories did not advance while bypassed.
    for (int block = 0; block < 5; ++block)
    {
        noise (x);
        y.makeCopyOf (x);
        runBlock (*a, x);
        runBlock (*b, y);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (x.getSample (ch, i), y.getSample (ch, i));
    }
}

TEST (QuindleNode, OutputLevels)
{
    BoardFixture board (48000.0, 128);
    auto* node = placeEq (board);
    ASSERT_NE (node, nullptr);
    // The transport is stopped, the case in which levels are still expected to be published.
    ASSERT_FALSE (board.processor.posInfo.isPlaying);

    // RMS of one channel of the processed block, compared for exact equality with the node's
    // meter.
    auto rms = [] (const juce::AudioBuffer<float>& b, int ch)
    {
        double sum = 0.0;
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double) (b.getSample (ch, i) * b.getSample (ch, i));
        return (float) std::sqrt (sum / b.getNumSamples());
    };

    // Stereo: left and right separately, published while the transport is stopped.
    juce::AudioBuffer<float> stereo (2, 128);
    for (int block = 0; block < 20; ++block)
    {
        fillSine (stereo, 1000.0, 48000.0, block * 128, 0.5f);
        // Right channel at a quarter of the left's amplitude; after processing the left level must
        // still exceed three times the right.
        stereo.applyGain (1, 0, 128, 0.25f);
        runBlock (*node, stereo);
    }
    EXPECT_EQ (node->outputLevel[0].load(), rms (stereo, 0));
    EXPECT_EQ (node->outputLevel[1].load(), rms (stereo, 1));
    EXPECT_GT (node->outputLevel[0].load(), 3.0f * node->outputLevel[1].load());

    // Mono: both entries are the first channel's level.
    juce::AudioBuffer<float> mono (1, 128);
    // A single-channel buffer: both meter entries must equal that channel's RMS.
    fillSine (mono, 500.0, 48000.0, 0, 0.3f);
    runBlock (*node, mono);
    EXPECT_EQ (node->outputLevel[0].load(), rms (mono, 0));
    EXPECT_EQ (node->outputLevel[1].load(), rms (mono, 0));

    // No channel: the levels keep what they held (the stopped transport zeroed them).
    juce::AudioBuffer<float> none (0, 128);
    runBlock (*node, none);
    EXPECT_EQ (node->outputLevel[0].load(), 0.0f);

    // No sample: level 0.
    juce::AudioBuffer<float> empty (2, 0);
    runBlock (*node, empty);
    EXPECT_EQ (node->outputLevel[0].load(), 0.0f);
    EXPECT_EQ (node->outputLevel[1].load(), 0.0f);
}

TEST (QuindleNode, MonoOutputHostStillFiltersBothBufferChannels)
{
    // Prepared for one output channel, yet fed a two-channel buffer.
    Q node (nullptr, {});
    node.prepareToPlay (48000.0, 64, 1);
    juce::AudioBuffer<float> buffer (2, 64);
    for (int block = 0; block < 50; ++block)
    {
        fillSine (buffer, 1000.0, 48000.0, block * 64, 1.0f);
        runBlock (node, buffer);
        // Equal inputs must stay bit-identical on both channels, so the second channel is filtered
        // just like the first.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
    }
    // A full-scale sine again comes out with a peak near 0.7.
    EXPECT_NEAR (buffer.getMagnitude (0, 0, 64), 0.7f, 0.02f);
}

TEST (QuindleNode, LoadedValuesAreClampedToTheModulesOwnRanges)
{
    auto state = Q::getDefaultState();
    auto params = state.getChildWithName (NodeBase::PARAMS);
    // Writes one property of one parameter child straight into the state tree before the node is
    // built.
    auto set = [&params] (const char* id, juce::Identifier key, double v) { params.getChildWithName (id).setProperty (key, v, nullptr); };
    // A tampered state: values outside the ranges, and ranges widened to match.
    set ("hcf_freq", NodeBase::PARAM_CURRENT_VALUE, 1.0e6);
    set ("hcf_freq", NodeBase::PARAM_MAX, 1.0e6);
    set ("lcf_freq", NodeBase::PARAM_CURRENT_VALUE, -50.0);
    set ("lcf_freq", NodeBase::PARAM_MIN, -100.0);
    set ("low_gain", NodeBase::PARAM_CURRENT_VALUE, std::numeric_limits<double>::quiet_NaN());
    set ("makeup", NodeBase::PARAM_CURRENT_VALUE, 400.0);
    set ("makeup", NodeBase::PARAM_MAX, 1000.0);
    set ("high_freq", NodeBase::PARAM_CURRENT_VALUE, 90000.0);

    BoardFixture board (22050.0, 64);
    // Built from the edited state with the board's processor, given slot 0, then placed.
    auto created = Quillet::createModule ("Quindle", &board.processor, state);
    ASSERT_NE (created, nullptr);
    created->setSlot (0);
    // The raw pointer is taken before created is moved into placeNode.
    auto* node = dynamic_cast<Q*> (created.get());
    board.processor.placeNode (std::move (created));

    // Loading clamps to the module's own ranges, not the widened ones in the state. The high cut
    // falls to 22000 and the low cut rises to 12, makeup goes to 16, high_freq to 20000, and NaN
    // becomes 0.
    EXPECT_EQ (node->getParamValue (Q::hcfFreq), 22000.0f);
    EXPECT_EQ (node->getParamValue (Q::lcfFreq), 12.0f);
    EXPECT_EQ (node->getParamValue (Q::lowGain), 0.0f);
    EXPECT_EQ (node->getParamValue (Q::makeup), 16.0f);
    EXPECT_EQ (node->getParamValue (Q::highFreq), 20000.0f);
    EXPECT_LE (node->filterbank.bands[5].frequency, 22000.0f);
    EXPECT_GE (node->filterbank.bands[0].frequency, 12.0f);

    // Host changes through the widened ranges are clamped too.
    board.setParam (node, Q::hcfFreq, 900000.0f);
    board.setParam (node, Q::makeup, 1000.0f);
    board.setParam (node, Q::lcfFreq, -100.0f);
    EXPECT_EQ (node->getParamValue (Q::hcfFreq), 22000.0f);
    EXPECT_EQ (node->getParamValue (Q::makeup), 16.0f);
    EXPECT_EQ (node->getParamValue (Q::lcfFreq), 12.0f);
    // The makeup gain already reflects the clamped 16 dB before applyParameterChanges is called.
    EXPECT_NEAR (node->filterbank.getMakeupGain(), Q::dB (16.0f), 1.0e-5f);
    node->applyParameterChanges();
    // The clamped high-cut frequency reaches band 5 once changes are applied.
    EXPECT_EQ (node->filterbank.bands[5].frequency, 22000.0f);

    // On a 22.05 kHz host the 22 kHz cut-off is designed below Nyquist and stays stable.
    juce::Random rng (5);
    juce::AudioBuffer<float> buffer (2, 64);
    // 500 blocks of full-range noise at 22.05 kHz: output must stay finite and below 200 in every
    // block.
    for (int block = 0; block < 500; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
        runBlock (*node, buffer);
        ASSERT_TRUE (std::isfinite (buffer.getMagnitude (0, 64)));
        ASSERT_LT (buffer.getMagnitude (0, 64), 200.0f);
    }
}

TEST (QuindleNode, ConcurrentParameterChangesWhileProcessing)
{
    BoardFixture board (48000.0, 64);
    auto* node = placeEq (board);
    ASSERT_NE (node, nullptr);

    std::atomic<bool> stop { false };
    // Automation thread: sets random normalised values on parameters 0 to 12 while the main thread
    // processes audio, racing updates against processBlock.
    std::thread automation ([&]
    {
        juce::Random rng (21);
        while (! stop.load())
        {
            const int k = rng.nextInt (13); // everything but bypass
            auto* p = node->getParameter (k);
            p->setValueNotifyingHost (rng.nextFloat());
        }
    });

    juce::Random rng (4);
    juce::AudioBuffer<float> buffer (2, 64);
    bool finite = true;
    // 3000 noise blocks in [−0.5, 0.5); finite turns false for good if any block yields a
    // non-finite magnitude.
    for (int block = 0; block < 3000; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, rng.nextFloat() - 0.5f);
        runBlock (*node, buffer);
        finite = finite && std::isfinite (buffer.getMagnitude (0, 64));
    }
    // The thread is stopped and joined before the check, so it never outlives the node or the
    // board.
    stop = true;
    automation.join();
    EXPECT_TRUE (finite);
}
} // namespace QuindleNodeTests
