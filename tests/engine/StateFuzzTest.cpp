#include <gtest/gtest.h>

#include "modules/GainNode.h"
#include "support/BoardFixture.h"
#include "support/RecordingListener.h"

// Feeds mutated state blobs to the loader: byte-level damage to valid blobs and text-level
// damage to their XML (odd numbers, odd slots, truncation, foreign elements). Whatever arrives,
// the processor must not crash, must keep a consistent board, keep producing finite output and
// keep saving blobs that load again. The run is deterministic and bounded; more rounds can be
// asked for with QUILLET_FUZZ_ROUNDS.

namespace
{
int fuzzRounds()
{
    if (const auto* env = std::getenv ("QUILLET_FUZZ_ROUNDS"))
        return juce::jmax (1, juce::String (env).getIntValue());
    return 1500;
}

juce::MemoryBlock seedBoard (juce::Random& rng)
{
    // Gain modules and control modules with random settings, cabled at random: outputs of the
    // control modules into free inputs of any module.
    BoardFixture board (48000.0, 64);
    const juce::StringArray types { "Gain", "LFO", "EnvFollower", "Adsr", "Regulator", "Dispatcher", "CVWriter" };
    std::vector<NodeBase*> placed;
    for (int slot = rng.nextInt (3); slot < 42; slot += 2 + rng.nextInt (8))
    {
        auto* node = board.place (types[rng.nextInt (types.size())], slot);
        for (int k = 0; k < node->getNumOfParamsNeeded(); ++k)
            if (auto* p = node->getParameter (k))
                p->setValueNotifyingHost (rng.nextFloat());
        placed.push_back (node);
    }
    for (auto* from : placed)
        for (const auto& out : from->state.getChildWithName (NodeBase::IO))
        {
            if ((bool) out.getProperty (NodeBase::IO_IS_INPUT) || rng.nextBool())
                continue;
            auto* to = placed[(size_t) rng.nextInt ((int) placed.size())];
            for (const auto& in : to->state.getChildWithName (NodeBase::IO))
                if ((bool) in.getProperty (NodeBase::IO_IS_INPUT) && in.getProperty (NodeBase::IO_CONNECTED_TO).toString() == "-1")
                {
                    board.processor.connectJacks (in.getProperty (NodeBase::IO_ID).toString(), out.getProperty (NodeBase::IO_ID).toString());
                    break;
                }
        }
    return board.save();
}

const char* const oddValues[] = { "nan", "inf", "-inf", "1e308", "-1e308", "", "-1", "42", "2147483648", "0x10", "abc", "\xff\xfe", "-0" };

juce::MemoryBlock mutateText (const juce::MemoryBlock& blob, juce::Random& rng)
{
    auto text = juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
    const int edits = 1 + rng.nextInt (4);
    for (int e = 0; e < edits; ++e)
    {
        switch (rng.nextInt (6))
        {
            case 0: // replace one attribute value
            {
                const int quote = text.indexOf (rng.nextInt (juce::jmax (1, text.length())), "=\"");
                if (quote < 0)
                    break;
                const int end = text.indexOf (quote + 2, "\"");
                if (end < 0)
                    break;
                text = text.substring (0, quote + 2) + oddValues[rng.nextInt ((int) std::size (oddValues))] + text.substring (end);
                break;
            }
            case 1: // drop a span
            {
                const int start = rng.nextInt (juce::jmax (1, text.length()));
                text = text.substring (0, start) + text.substring (start + rng.nextInt (200));
                break;
            }
            case 2: // duplicate a span
            {
                const int start = rng.nextInt (juce::jmax (1, text.length()));
                text = text.substring (0, start) + text.substring (start, start + rng.nextInt (300)) + text.substring (start);
                break;
            }
            case 3: text = text.replace ("node_slot=\"", "node_slot=\"" + juce::String (rng.nextInt (100) - 50)); break;
            case 4: text = text.replace ("<io>", "<io><x i_id=\"" + juce::Uuid().toString() + "\" i_is_input=\"1\" i_connected_to=\"nan\"/>"); break;
            default: text = text.replace (rng.nextBool() ? "<Gain" : "<Regulator", rng.nextBool() ? "<Quillet" : (rng.nextBool() ? "<nodes" : "<Dispatcher")); break;
        }
    }
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + (rng.nextInt (10) == 0 ? rng.nextInt (1000) - 500 : 0));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock mutateBytes (const juce::MemoryBlock& blob, juce::Random& rng)
{
    juce::MemoryBlock m (blob);
    const int edits = 1 + rng.nextInt (8);
    for (int e = 0; e < edits && m.getSize() > 0; ++e)
    {
        const auto at = (size_t) rng.nextInt ((int) m.getSize());
        switch (rng.nextInt (3))
        {
            case 0: static_cast<uint8_t*> (m.getData())[at] ^= (uint8_t) (1u << rng.nextInt (8)); break;
            case 1: static_cast<uint8_t*> (m.getData())[at] = (uint8_t) rng.nextInt (256); break;
            default: m.setSize (at); break;
        }
    }
    return m;
}

void expectHealthy (BoardFixture& board)
{
    int occupied = 0;
    for (int i = 0; i < 42; ++i)
    {
        auto& node = board.processor.nodes[(size_t) i];
        if (node->isDummy.load())
            continue;
        ++occupied;
        ASSERT_EQ (node->slot.load(), i);
        for (int k = 0; k < node->getNumOfParamsNeeded() && k < NodeBase::maxParams; ++k)
            ASSERT_TRUE (std::isfinite (node->getParamValue (k)));
    }

    juce::AudioBuffer<float> buffer (4, 64);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, std::sin (0.05f * (float) i) * 3.0f);
    board.process (buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

    // Whatever was accepted saves a blob that loads into a fresh processor unchanged.
    const auto saved = board.save();
    BoardFixture again (48000.0, 64);
    again.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    int occupiedAgain = 0;
    for (auto& node : again.processor.nodes)
        occupiedAgain += node->isDummy.load() ? 0 : 1;
    ASSERT_EQ (occupiedAgain, occupied);
}
} // namespace

TEST (StateFuzz, MutatedBlobsNeverBreakTheProcessor)
{
    juce::Random rng (0x5eed);
    std::vector<juce::MemoryBlock> seeds;
    for (int i = 0; i < 6; ++i)
        seeds.push_back (seedBoard (rng));

    BoardFixture board (48000.0, 64);
    RecordingListener panels (board.processor);
    const int rounds = fuzzRounds();
    for (int round = 0; round < rounds; ++round)
    {
        const auto& seed = seeds[(size_t) rng.nextInt ((int) seeds.size())];
        const auto blob = rng.nextBool() ? mutateText (seed, rng) : mutateBytes (seed, rng);
        board.processor.setStateInformation (blob.getData(), (int) blob.getSize());
        if (round % 25 == 0)
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            expectHealthy (board);
            if (HasFatalFailure())
                return;
        }
    }
}
