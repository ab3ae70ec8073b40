#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/LookupTables.h"
#include "modules/LFONode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace LFONodeTests
{

namespace
{
struct Outputs
{
    std::vector<float> half, normal, dbl;
};

void setValue (NodeBase& node, int k, double v)
{
    node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, v, nullptr);
}

/** A bare LFO (no processor, so no transport) prepared with the given settings. */
std::unique_ptr<LFONode> makeLFO (double sampleRate, int blockSize, double waveform, double rate, double amp)
{
    auto lfo = std::make_unique<LFONode> (nullptr, juce::ValueTree());
    setValue (*lfo, LFONode::waveform, waveform);
    setValue (*lfo, LFONode::rate, rate);
    setValue (*lfo, LFONode::amp, amp);
    lfo->prepareToPlay (sampleRate, blockSize, 2);
    return lfo;
}

/** Runs total samples in blocks of blockSize and appends what the three outputs wrote. */
void run (LFONode& lfo, int total, int blockSize, Outputs& out)
{
    juce::AudioBuffer<float> main (2, blockSize), side;
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += blockSize)
    {
        const int n = juce::jmin (blockSize, total - done);
        juce::AudioBuffer<float> view (main.getArrayOfWritePointers(), 2, n);
        lfo.processBlock (view, side, midi);
        out.half.insert (out.half.end(), lfo.halfRateBuffer.getReadPointer(), lfo.halfRateBuffer.getReadPointer() + n);
        out.normal.insert (out.normal.end(), lfo.normalRateBuffer.getReadPointer(), lfo.normalRateBuffer.getReadPointer() + n);
        out.dbl.insert (out.dbl.end(), lfo.doubleRateBuffer.getReadPointer(), lfo.doubleRateBuffer.getReadPointer() + n);
    }
}

/** A host play head the test moves by hand. */
struct FakePlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};
} // namespace

TEST (LFONode, DefaultStateAndRoundedWaveform)
{
    const auto s = LFONode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "LFO");
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    const auto io = s.getChildWithName (NodeBase::IO);
    ASSERT_EQ (params.getNumChildren(), 3);
    EXPECT_EQ (params.getChild (0).getType().toString(), "waveform");
    EXPECT_EQ ((double) params.getChild (1).getProperty (NodeBase::PARAM_CURRENT_VALUE), 3.0);
    ASSERT_EQ (io.getNumChildren(), 3);
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ (io.getChild (j).getType().toString(), juce::StringArray ({ "halfRate", "normalRate", "doubleRate" })[j]);
        EXPECT_FALSE ((bool) io.getChild (j).getProperty (NodeBase::IO_IS_INPUT));
    }

    // Host values map linearly; the waveform is rounded live and when stored.
    BoardFixture board (48000.0, 64);
    auto* lfo = board.place ("LFO", 0);
    for (const auto& [value, rounded] : std::vector<std::pair<float, float>> { { 2.4f, 2.0f }, { 2.6f, 3.0f }, { 0.5f, 1.0f }, { 3.5f, 4.0f } })
    {
        board.setParam (lfo, LFONode::waveform, value);
        board.processor.syncParamValuesToState();
        EXPECT_EQ (lfo->getParamValue (LFONode::waveform), rounded) << value;
        EXPECT_EQ ((double) lfo->state.getChildWithName (NodeBase::PARAMS).getChild (0).getProperty (NodeBase::PARAM_CURRENT_VALUE),
                   (double) rounded)
            << value;
    }
}

// At 1024 Hz and rate 1 the normal output moves one table point per sample, the half output
// half a point and the double output two: sample n sits at a known phase.
TEST (LFONode, TableWaveformsAtKnownPhases)
{
    enum Out { half, normal, dbl };
    struct Case
    {
        int waveform;
        Out output;
        int sample;
        float expected; // at amp 0.5
    };
    const float sin256 = 0.5f * std::sin (256.0f * 6.2831855f / 1023.0f);
    const std::vector<Case> cases {
        { LFONode::sine, normal, 255, sin256 },             // phase 256
        { LFONode::sine, half, 511, sin256 },               // phase 256
        { LFONode::sine, dbl, 127, sin256 },                // phase 256
        { LFONode::triangle, normal, 255, 0.5f },           // 1 at point 256
        { LFONode::triangle, normal, 767, -0.5f },          // -1 at point 768
        { LFONode::triangle, half, 0, 0.5f / 512.0f },      // phase 0.5: halfway to 1/256
        { LFONode::square, normal, 510, 0.5f },             // point 511
        { LFONode::square, half, 1022, 0.0f },              // phase 511.5: halfway from 1 to -1
        { LFONode::square, normal, 1022, -0.5f },           // point 1023 (the guard repeats it)
        { LFONode::square, half, 2046, -0.5f },             // phase 1023.5, between 1023 and the guard
        { LFONode::square, normal, 1023, 0.5f },            // phase 1024 wraps to 0
        { LFONode::saw, normal, 511, 0.5f },                // 1 at point 512
        { LFONode::saw, normal, 512, 0.5f * (1.0f + 1.0f / 512.0f) },
        { LFONode::saw, normal, 513, -0.5f },               // -1 at point 514
        { LFONode::saw, dbl, 255, 0.5f },                   // phase 512
        { LFONode::saw, half, 1026, 0.5f / 1024.0f },      // phase 513.5: halfway from 1 + 1/512 to -1
    };
    for (const auto& c : cases)
    {
        auto lfo = makeLFO (1024.0, 256, c.waveform, 1.0, 0.5);
        Outputs out;
        run (*lfo, 2100, 256, out);
        const auto& v = c.output == half ? out.half : (c.output == normal ? out.normal : out.dbl);
        EXPECT_NEAR (v[(size_t) c.sample], c.expected, 1.0e-6f) << "waveform " << c.waveform << " output " << c.output << " sample " << c.sample;
    }

    // Values outside the table range read the sine table.
    EXPECT_EQ (LFONode::tableFor (7), LFONode::tableFor (LFONode::sine));
    EXPECT_EQ (LFONode::tableFor (-1), LFONode::tableFor (LFONode::sine));
}

// Sine at 3 Hz and 48 kHz: the normal phase grows by 0.064 points per sample; the double output
// runs through its period twice while the normal output runs through once, the half output once
// while the normal output runs through twice.
TEST (LFONode, HalfAndDoubleRatesRunAtHalfAndTwiceTheSpeed)
{
    auto lfo = makeLFO (48000.0, 512, LFONode::sine, 3.0, 1.0);
    Outputs out;
    run (*lfo, 48000, 512, out);

    EXPECT_NEAR (out.normal[0], std::sin (0.064f * 6.2831855f / 1023.0f), 1.0e-6f);
    // Phase after sample n: half 0.032 (n + 1), normal 0.064 (n + 1), double 0.128 (n + 1).
    // (Single-precision phases drift apart slowly, hence the tolerance.)
    for (size_t n = 0; 2 * n + 1 < out.normal.size(); n += 7)
    {
        ASSERT_NEAR (out.dbl[n], out.normal[2 * n + 1], 5.0e-3f) << n;
        ASSERT_NEAR (out.normal[n], out.half[2 * n + 1], 5.0e-3f) << n;
    }

    auto risingZeroCrossings = [] (const std::vector<float>& v) {
        int count = 0;
        for (size_t i = 1; i < v.size(); ++i)
            count += (v[i - 1] < 0.0f && v[i] >= 0.0f) ? 1 : 0;
        return count;
    };
    // One second at 3 Hz: 3, 1.5 and 6 periods.
    EXPECT_EQ (risingZeroCrossings (out.normal), 3);
    EXPECT_EQ (risingZeroCrossings (out.half), 1);
    EXPECT_EQ (risingZeroCrossings (out.dbl), 6);
}

// Random at 3 Hz and 48 kHz: period 4000 samples; starting from a counter of 0 the normal output
// takes a new value at its 4001st sample and then every 4000, the half output every 8000, the
// double output every 2000.
TEST (LFONode, RandomSampleAndHoldChangesAtItsPeriod)
{
    auto lfo = makeLFO (48000.0, 500, LFONode::random, 3.0, 0.5);
    Outputs out;
    run (*lfo, 24000, 500, out);

    auto changes = [] (const std::vector<float>& v) {
        std::vector<int> at;
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i] != v[i - 1])
                at.push_back ((int) i);
        return at;
    };
    EXPECT_EQ (changes (out.normal), (std::vector<int> { 4000, 8000, 12000, 16000, 20000 }));
    EXPECT_EQ (changes (out.half), (std::vector<int> { 8000, 16000 }));
    EXPECT_EQ (changes (out.dbl), (std::vector<int> { 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 22000 }));
    EXPECT_EQ (out.normal[3999], 0.0f); // the held value starts at 0

    for (const auto* v : { &out.half, &out.normal, &out.dbl })
        for (float x : *v)
            ASSERT_TRUE (x >= -0.5f && x <= 0.5f) << x;

    // Two modules made side by side do not repeat each other's sequence.
    auto other = makeLFO (48000.0, 500, LFONode::random, 3.0, 0.5);
    Outputs out2;
    run (*other, 24000, 500, out2);
    EXPECT_NE (out.normal, out2.normal);
}

TEST (LFONode, RateZeroSilencesAndFreezesThePhases)
{
    for (const int waveform : { (int) LFONode::sine, (int) LFONode::square, (int) LFONode::random })
    {
        auto lfo = makeLFO (48000.0, 256, waveform, 3.0, 1.0);
        Outputs warm;
        run (*lfo, 5000, 256, warm);
        const float phases[] = { lfo->halfRatePhase, lfo->normalRatePhase, lfo->doubleRatePhase };

        lfo->paramValues[LFONode::rate].store (0.0f);
        Outputs frozen;
        run (*lfo, 1024, 256, frozen);
        for (const auto* v : { &frozen.half, &frozen.normal, &frozen.dbl })
            for (float x : *v)
                ASSERT_EQ (x, 0.0f) << waveform;
        EXPECT_EQ (lfo->halfRatePhase, phases[0]);
        EXPECT_EQ (lfo->normalRatePhase, phases[1]);
        EXPECT_EQ (lfo->doubleRatePhase, phases[2]);
        EXPECT_TRUE (lfo->normalRateBuffer.isClear());

        // Raising the rate again continues from the frozen phases.
        lfo->paramValues[LFONode::rate].store (3.0f);
        Outputs resumed;
        run (*lfo, 256, 256, resumed);
        if (waveform != LFONode::random)
        {
            const float next = LFONode::wrapPhase (phases[1] + 3.0f * 1024.0f / 48000.0f);
            const int i = (int) next;
            const auto* t = LFONode::tableFor (waveform);
            EXPECT_FLOAT_EQ (resumed.normal[0], t[i] + (next - (float) i) * (t[i + 1] - t[i]));
        }
        else
        {
            EXPECT_EQ (lfo->normalRatePhase, phases[1] + 256.0f - (phases[1] + 256.0f > 4000.0f ? 4000.0f : 0.0f));
        }
    }
}

TEST (LFONode, ResyncPhaseAndWrap)
{
    struct Case
    {
        double ppq;
        float sampleRate, restart, wrapped;
    };
    const std::vector<Case> cases {
        { 100.5, 44100.0f, 100.5f - 100.0f * 1024.0f / 44100.0f, 100.5f - 100.0f * 1024.0f / 44100.0f }, // about 98.2
        { 5000.0, 44100.0f, 5000.0f - 5000.0f * 1024.0f / 44100.0f, 5000.0f - 5000.0f * 1024.0f / 44100.0f - 4096.0f },
        { -0.5, 44100.0f, -0.5f + 1024.0f / 44100.0f, 1024.0f - 0.5f + 1024.0f / 44100.0f }, // just below 1024
        { 0.0, 48000.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const float restart = LFONode::resyncPhase (c.ppq, c.sampleRate);
        EXPECT_FLOAT_EQ (restart, c.restart) << c.ppq;
        EXPECT_NEAR (LFONode::wrapPhase (restart), c.wrapped, 1.0e-3f) << c.ppq;
    }
    EXPECT_NEAR (LFONode::resyncPhase (100.5, 44100.0f), 98.178f, 1.0e-3f);

    // Whatever comes in, the wrapped phase is a valid table position.
    for (const float p : { 1.0e9f, -1.0e9f, 3.0e38f, -1.0e-7f, 1024.0f, -1024.0f, 2048.0f, std::nanf (""), INFINITY, -INFINITY })
    {
        const float w = LFONode::wrapPhase (p);
        EXPECT_TRUE (w >= 0.0f && w < 1024.0f) << p << " -> " << w;
    }
    EXPECT_EQ (LFONode::wrapPhase (-1.0e-7f), 0.0f); // 1024 - 1e-7 rounds to 1024: reads as 0
}

// Through the real processor with a host play head: phases restart from the host position on
// the first playing block after a stopped one, and only then.
TEST (LFONode, TransportStartResynchronisesThePhases)
{
    for (const double ppq : { 100.5, 5000.0, -0.5, 1.0e7, -3.0e6 })
    {
        SCOPED_TRACE (ppq);
        BoardFixture board (44100.0, 64);
        FakePlayHead head;
        board.processor.setPlayHead (&head);
        auto* lfo = dynamic_cast<LFONode*> (board.place ("LFO", 0));
        board.setParam (lfo, LFONode::amp, 1.0f);
        juce::AudioBuffer<float> buffer (4, 64);

        head.info.setIsPlaying (false);
        board.process (buffer);
        head.info.setIsPlaying (true);
        head.info.setPpqPosition (ppq);
        board.process (buffer);

        const float inc = 3.0f * 1024.0f / 44100.0f;
        const float restart = LFONode::resyncPhase (ppq, 44100.0f);
        const auto* t = LFONode::tableFor (LFONode::sine);
        auto at = [t] (float phase) {
            const int i = (int) phase;
            return t[i] + (phase - (float) i) * (t[i + 1] - t[i]);
        };
        const auto* normal = Cables::read (board.processor, lfo, "normalRate");
        const auto* half = Cables::read (board.processor, lfo, "halfRate");
        const auto* dbl = Cables::read (board.processor, lfo, "doubleRate");
        EXPECT_FLOAT_EQ (normal[0], at (LFONode::wrapPhase (restart + inc)));
        EXPECT_FLOAT_EQ (half[0], at (LFONode::wrapPhase (0.5f * restart + 0.5f * inc)));
        EXPECT_FLOAT_EQ (dbl[0], at (LFONode::wrapPhase (2.0f * restart + 2.0f * inc)));
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::abs (normal[i]) <= 1.0f && std::abs (dbl[i]) <= 1.0f && std::abs (half[i]) <= 1.0f);

        // Playing on: no second restart, even when the host jumps.
        const float before = lfo->normalRatePhase;
        head.info.setPpqPosition (ppq + 1000.0);
        board.process (buffer);
        EXPECT_NEAR (lfo->normalRatePhase, LFONode::wrapPhase (before + 64.0f * inc), 5.0e-3f);
    }

    // A module created while the transport plays restarts only after a stop and a start.
    BoardFixture board (44100.0, 64);
    FakePlayHead head;
    board.processor.setPlayHead (&head);
    head.info.setIsPlaying (true);
    head.info.setPpqPosition (100.5);
    auto* lfo = dynamic_cast<LFONode*> (board.place ("LFO", 0));
    juce::AudioBuffer<float> buffer (4, 64);
    board.process (buffer);
    EXPECT_NEAR (lfo->normalRatePhase, 64.0f * 3.0f * 1024.0f / 44100.0f, 1.0e-4f);
    head.info.setIsPlaying (false);
    board.process (buffer);
    head.info.setIsPlaying (true);
    board.process (buffer);
    EXPECT_NEAR (lfo->normalRatePhase, LFONode::wrapPhase (LFONode::resyncPhase (100.5, 44100.0f) + 64.0f * 3.0f * 1024.0f / 44100.0f), 1.0e-3f);
}

// A host change of the waveform restarts all three phases at 0, even when the rounded value is
// the one already set; the held random values stay.
TEST (LFONode, WaveformChangeRestartsThePhases)
{
    BoardFixture board (48000.0, 128);
    auto* lfo = dynamic_cast<LFONode*> (board.place ("LFO", 0));
    board.setParam (lfo, LFONode::amp, 1.0f);
    juce::AudioBuffer<float> buffer (4, 128);
    for (int b = 0; b < 300; ++b)
        board.process (buffer);
    EXPECT_GT (lfo->normalRatePhase, 10.0f);

    for (const float w : { 2.4f, 2.0f, 1.6f })
    {
        for (int b = 0; b < 7; ++b)
            board.process (buffer);
        board.setParam (lfo, LFONode::waveform, w);
        board.process (buffer);
        const int rounded = (int) std::round (w);
        const auto* t = LFONode::tableFor (rounded);
        const float inc = 3.0f * 1024.0f / 48000.0f;
        const auto* normal = Cables::read (board.processor, lfo, "normalRate");
        const auto* dbl = Cables::read (board.processor, lfo, "doubleRate");
        EXPECT_FLOAT_EQ (normal[0], t[0] + inc * (t[1] - t[0])) << w;
        EXPECT_FLOAT_EQ (dbl[0], t[0] + 2.0f * inc * (t[1] - t[0])) << w;
        EXPECT_NEAR (lfo->normalRatePhase, 128.0f * inc, 1.0e-4f) << w;
    }
}
} // namespace LFONodeTests
