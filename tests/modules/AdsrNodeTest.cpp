#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/AdsrNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace AdsrNodeTests
{

namespace
{
void setValue (NodeBase& node, int k, double v)
{
    node.state.getChildWithName (NodeBase::PARAMS).getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, v, nullptr);
}

/** A gate for a bare envelope: a jack record in front of a buffer the test fills. */
struct Gate
{
    explicit Gate (int length)
    {
        buffer.setSize (1, length);
        buffer.clear();
        record.isInput = false;
        record.readPointer = buffer.getArrayOfWritePointers();
    }
    QLJackNode record;
    juce::AudioBuffer<float> buffer;
};

/** Runs the gate pattern (1 open, 0 closed per sample) through a bare envelope in blocks. */
std::vector<float> runGate (AdsrNode& node, Gate& gate, const std::vector<float>& pattern, int blockSize)
{
    std::vector<float> out;
    juce::AudioBuffer<float> side;
    juce::MidiBuffer midi;
    for (size_t start = 0; start < pattern.size(); start += (size_t) blockSize)
    {
        const int n = (int) juce::jmin ((size_t) blockSize, pattern.size() - start);
        for (int i = 0; i < n; ++i)
            gate.buffer.setSample (0, i, pattern[start + (size_t) i]);
        float* none[1] = { nullptr };
        juce::AudioBuffer<float> main (none, 0, n);
        node.processBlock (main, side, midi);
        out.insert (out.end(), node.outputBuffer.getReadPointer(), node.outputBuffer.getReadPointer() + n);
    }
    return out;
}

std::vector<float> pattern (std::initializer_list<std::pair<float, int>> runs)
{
    std::vector<float> p;
    for (const auto& [level, length] : runs)
        p.insert (p.end(), (size_t) length, level);
    return p;
}
} // namespace

TEST (AdsrNode, DefaultState)
{
    const auto s = AdsrNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "Adsr");
    const auto params = s.getChildWithName (NodeBase::PARAMS);
    ASSERT_EQ (params.getNumChildren(), 6);
    const juce::StringArray names { "threshold", "attack", "decay", "sustain", "release", "curve" };
    const double defaults[] = { 0.5, 100.0, 400.0, 1.0, 800.0, 5.0 };
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ (params.getChild (k).getType().toString(), names[k]);
        EXPECT_EQ ((double) params.getChild (k).getProperty (NodeBase::PARAM_CURRENT_VALUE), defaults[k]);
    }
    EXPECT_TRUE (params.getChild (AdsrNode::attack).getProperty (NodeBase::PARAM_MAX).isInt());
    EXPECT_TRUE (params.getChild (AdsrNode::curve).getProperty (NodeBase::PARAM_MAX).isInt());
    EXPECT_TRUE (params.getChild (AdsrNode::curve).getProperty (NodeBase::PARAM_MIN).isDouble());
    EXPECT_EQ ((double) params.getChild (AdsrNode::release).getProperty (NodeBase::PARAM_SKEW_FACTOR), 0.8999999761581421);
    const auto io = s.getChildWithName (NodeBase::IO);
    ASSERT_EQ (io.getNumChildren(), 2);
    EXPECT_EQ (io.getChild (0).getType().toString(), "in");
    EXPECT_EQ (io.getChild (1).getType().toString(), "out");
}

// Table lengths and shapes at 48 kHz.
TEST (AdsrNode, TablesAt48kHz)
{
    EXPECT_NEAR (AdsrNode::curveShape (0.5f, 5.0f), (std::sqrt (5.0f) - 1.0f) / 4.0f, 1.0e-6f);
    EXPECT_LT (AdsrNode::curveShape (0.5f, 1.001f), 0.5f);
    EXPECT_GT (AdsrNode::curveShape (0.5f, 1.001f), 0.499f);
    EXPECT_EQ (AdsrNode::curveShape (0.0f, 7.0f), 0.0f);
    EXPECT_EQ (AdsrNode::curveShape (1.0f, 7.0f), 1.0f);

    AdsrNode node (nullptr, {});
    setValue (node, AdsrNode::sustain, 0.25);
    node.prepareToPlay (48000.0, 512, 2);
    const auto& ad = node.getAttackDecayTable();
    const auto& rel = node.getReleaseTable();
    ASSERT_EQ (ad.getLength(), 480000);
    ASSERT_EQ (rel.getLength(), 240000);
    const float* a = ad.getFront();
    const float* r = rel.getFront();

    // a = 4800, d = 19200, r = 38400 samples.
    struct Point
    {
        const float* table;
        int index;
        float expected;
    };
    const std::vector<Point> points {
        { a, 0, 0.0f },
        { a, 2399, AdsrNode::curveShape (2399.0f / 4799.0f, 5.0f) },
        { a, 4799, 1.0f },             // top of the attack
        { a, 4800, 1.0f },             // and again at the start of the decay
        { a, 4800 + 9600, 0.25f + 0.75f * AdsrNode::curveShape (1.0f - 9600.0f / 19199.0f, 5.0f) },
        { a, 23999, 0.25f },           // end of the decay: the sustain level
        { a, 24000, 0.25f },           // the tail
        { a, 479999, 0.25f },
        { r, 0, 1.0f },
        { r, 38399, 0.0f },
        { r, 19200, AdsrNode::curveShape (1.0f - 19200.0f / 38399.0f, 5.0f) },
        { r, 239999, 0.0f },
    };
    for (const auto& p : points)
        EXPECT_FLOAT_EQ (p.table[p.index], p.expected) << (p.table == a ? "attack-decay " : "release ") << p.index;
    for (int i = 1; i < 4800; ++i)
        ASSERT_GE (a[i], a[i - 1]);
    for (int i = 4801; i < 24000; ++i)
        ASSERT_LE (a[i], a[i - 1]);
}

// Short segments at 48 kHz (10 ms: 480 samples each), sustain 0.5.
TEST (AdsrNode, GateSequence)
{
    AdsrNode node (nullptr, {});
    setValue (node, AdsrNode::attack, 10.0);
    setValue (node, AdsrNode::decay, 10.0);
    setValue (node, AdsrNode::sustain, 0.5);
    setValue (node, AdsrNode::release, 10.0);
    node.prepareToPlay (48000.0, 64, 2);
    const float* ad = node.getAttackDecayTable().getFront();
    const float* rel = node.getReleaseTable().getFront();
    Gate gate (64);
    node.inputJacks[0].store (&gate.record);

    // A closed gate at the start: the module rests at 0 (its first level of 1 is never shown).
    auto out = runGate (node, gate, pattern ({ { 0.0f, 100 }, { 1.0f, 1500 }, { 0.0f, 700 } }), 64);
    EXPECT_EQ (out[99], 0.0f);
    EXPECT_EQ (node.stage, AdsrNode::idle);
    // Attack from 0: the table itself.
    EXPECT_EQ (out[100], ad[0]);
    EXPECT_EQ (out[100 + 479], 1.0f);
    EXPECT_EQ (out[100 + 700], ad[700]);
    EXPECT_EQ (out[100 + 959], 0.5f);  // end of the decay
    EXPECT_EQ (out[100 + 960], 0.5f);  // sustain
    EXPECT_EQ (out[1599], 0.5f);
    // Release from the sustain level down to 0 in 480 samples, then idle.
    EXPECT_EQ (out[1600], 0.5f * rel[0]);
    EXPECT_EQ (out[1600 + 240], 0.5f * rel[240]);
    EXPECT_EQ (out[1600 + 479], 0.0f);
    EXPECT_EQ (out[2299], 0.0f);

    // A gate that closes mid-attack at level L: the release falls from L.
    out = runGate (node, gate, pattern ({ { 1.0f, 200 }, { 0.0f, 100 } }), 64);
    const float level = ad[199];
    EXPECT_EQ (out[199], level);
    EXPECT_EQ (out[200], level * rel[0]);
    EXPECT_EQ (out[299], level * rel[99]);

    // Reopened mid-release at level L2: the new run rises from L2 to 1, decays to
    // L2 + (1 - L2) x s, and the sustain stage then outputs s.
    const float l2 = out[299];
    out = runGate (node, gate, pattern ({ { 1.0f, 1200 }, { 0.0f, 600 } }), 64);
    EXPECT_EQ (out[0], l2 + (1.0f - l2) * ad[0]);
    EXPECT_EQ (out[479], 1.0f);
    EXPECT_FLOAT_EQ (out[959], l2 + (1.0f - l2) * 0.5f);
    EXPECT_EQ (out[960], 0.5f);

    // No cable: the gate is closed, a running release finishes, then 0.
    node.inputJacks[0].store (nullptr);
    out = runGate (node, gate, pattern ({ { 1.0f, 600 } }), 64);
    EXPECT_EQ (out[599], 0.0f);

    // An input exactly at the threshold keeps the gate closed; NaN too.
    node.inputJacks[0].store (&gate.record);
    out = runGate (node, gate, pattern ({ { 0.5f, 64 }, { std::nanf (""), 64 } }), 64);
    for (float v : out)
        ASSERT_EQ (v, 0.0f);
}

// A gate already open at the very first sample starts from the initial level 1.
TEST (AdsrNode, FirstRunStartsFromLevelOne)
{
    AdsrNode node (nullptr, {});
    node.prepareToPlay (48000.0, 256, 2);
    Gate gate (256);
    node.inputJacks[0].store (&gate.record);
    const auto out = runGate (node, gate, pattern ({ { 1.0f, 30000 } }), 256);
    for (float v : out)
        ASSERT_EQ (v, 1.0f);
}

// Preparing again in the middle of a release continues from the current level, at the top of
// the release curve.
TEST (AdsrNode, RepreparationMidRelease)
{
    AdsrNode node (nullptr, {});
    setValue (node, AdsrNode::attack, 5.0);
    setValue (node, AdsrNode::decay, 5.0);
    setValue (node, AdsrNode::sustain, 0.8);
    node.prepareToPlay (48000.0, 128, 2);
    Gate gate (1024);
    node.inputJacks[0].store (&gate.record);
    auto out = runGate (node, gate, pattern ({ { 1.0f, 1024 }, { 0.0f, 5000 } }), 128);
    const float level = out.back();
    ASSERT_EQ (node.stage, AdsrNode::releasing);
    ASSERT_GT (level, 0.0f);
    ASSERT_LT (level, 0.8f);

    node.prepareToPlay (44100.0, 1024, 2);
    out = runGate (node, gate, pattern ({ { 0.0f, 1024 } }), 1024);
    EXPECT_EQ (out[0], level); // the top of the release curve is 1
    EXPECT_EQ (out[1], level * node.getReleaseTable().getFront()[1]);
    EXPECT_EQ (node.stage, AdsrNode::releasing);
}

// Random gate patterns and parameter changes through the host, with the tables rebuilt on the
// builder thread: the output stays in 0..1 and the positions never pass their tables.
TEST (AdsrNode, RandomGatesAndSettingsStayInRange)
{
    BoardFixture board (8000.0, 128);
    auto* source = board.placeCVSource (0);
    auto* adsr = dynamic_cast<AdsrNode*> (board.place ("Adsr", 1));
    board.connect (source, adsr, 0);

    juce::Random rng (77);
    float level = 0.0f;
    source->signal = [&] (int64_t) {
        if (rng.nextInt (200) == 0)
            level = rng.nextFloat() * 1.2f;
        return level;
    };

    juce::AudioBuffer<float> buffer (4, 128);
    for (int b = 0; b < 3000; ++b)
    {
        if (b % 50 == 0)
        {
            juce::Random settings (b);
            for (int k = 0; k < 6; ++k)
                if (auto* p = adsr->getParameter (k))
                    p->setValueNotifyingHost (settings.nextFloat());
        }
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 4, 1 + rng.nextInt (128));
        board.process (block);
        const auto* out = Cables::read (board.processor, adsr, "out");
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_TRUE (out[i] >= 0.0f && out[i] <= 1.0f) << "block " << b << " sample " << i << " " << out[i];
        ASSERT_LE (adsr->adPos, adsr->getAttackDecayTable().getLength());
        ASSERT_LE (adsr->relPos, adsr->getReleaseTable().getLength());
    }
}

// Automation switches the curve (which shapes both tables) between two values while the audio
// thread runs: after every block the tables the audio thread reads are each exactly one curve's,
// never a half-built mix.
TEST (AdsrNode, ConcurrentTableSwapsAreWhole)
{
    BoardFixture board (8000.0, 64);
    auto* adsr = dynamic_cast<AdsrNode*> (board.place ("Adsr", 0));
    board.setParam (adsr, AdsrNode::attack, 2000.0f);
    board.setParam (adsr, AdsrNode::sustain, 0.3f);
    board.setParam (adsr, AdsrNode::release, 3000.0f);
    const int adLength = adsr->getAttackDecayTable().getLength();
    const int relLength = adsr->getReleaseTable().getLength();

    const float curves[] = { 5.0f, 1.5f };
    std::vector<float> adTables[2], relTables[2];
    for (int s = 0; s < 2; ++s)
    {
        adTables[s].resize ((size_t) adLength);
        relTables[s].resize ((size_t) relLength);
        AdsrNode::fillAttackDecay (adTables[s].data(), adLength, 8000.0f, adsr->getParamValue (AdsrNode::attack),
                                   adsr->getParamValue (AdsrNode::decay), adsr->getParamValue (AdsrNode::sustain), curves[s]);
        AdsrNode::fillRelease (relTables[s].data(), relLength, 8000.0f, adsr->getParamValue (AdsrNode::release), curves[s]);
    }

    // Let the builder catch up with the settings above first.
    juce::AudioBuffer<float> buffer (4, 64);
    for (int b = 0; b < 2000 && adsr->isTableUpdatePending(); ++b)
    {
        board.process (buffer);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_FALSE (adsr->isTableUpdatePending());
    ASSERT_TRUE (std::equal (adTables[0].begin(), adTables[0].end(), adsr->getAttackDecayTable().getFront()));
    ASSERT_TRUE (std::equal (relTables[0].begin(), relTables[0].end(), adsr->getReleaseTable().getFront()));

    auto* curveParameter = adsr->getParameter (AdsrNode::curve);
    std::atomic<bool> done { false };
    std::thread automation ([&] {
        for (int round = 1; ! done.load(); ++round)
        {
            // As a host delivers automation: on a thread of its own.
            curveParameter->setValueNotifyingHost ((curves[round % 2] - 1.001f) / (10.0f - 1.001f));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    int swaps = 0;
    const float* lastFront = adsr->getAttackDecayTable().getFront();
    for (int b = 0; b < 1500; ++b)
    {
        board.process (buffer);
        const float* ad = adsr->getAttackDecayTable().getFront();
        const float* rel = adsr->getReleaseTable().getFront();
        swaps += ad != lastFront ? 1 : 0;
        lastFront = ad;
        const bool adWhole = std::equal (ad, ad + adLength, adTables[0].data()) || std::equal (ad, ad + adLength, adTables[1].data());
        const bool relWhole = std::equal (rel, rel + relLength, relTables[0].data()) || std::equal (rel, rel + relLength, relTables[1].data());
        ASSERT_TRUE (adWhole) << "block " << b;
        ASSERT_TRUE (relWhole) << "block " << b;
        if (b % 10 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    done = true;
    automation.join();
    EXPECT_GT (swaps, 5);
}
} // namespace AdsrNodeTests
