/*
 * Tests how QuilletAudioProcessor gives module parameters host indices in slot order within a bank
 * of 300, with master_bypass at index 300. It also covers how those indices are cleared or handed
 * over when modules are removed, replaced or pushed past the bank. Other tests check how jack
 * records for cables are rebuilt from the modules' IO subtrees, connected, pulled out and
 * notified. BoardFixture places modules and runs blocks, ProbeNode is a module with a chosen
 * parameter count that counts the host changes it hears, and RecordingListener records attach,
 * detach and refresh calls. The last test runs loads, cable edits and audio processing on three
 * threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/QLJackWidget.h"
#include "modules/GainNode.h"
#include "support/BoardFixture.h"
#include "support/ProbeNode.h"
#include "support/RecordingListener.h"

namespace GraphUpdateTests
{

namespace
{
// Ownership of the ProbeNode passes to the processor; the returned pointer is only usable while
// the processor keeps that node in its slot.
ProbeNode* placeProbe (QuilletAudioProcessor& p, int slot, int numParams)
{
    auto probe = std::make_unique<ProbeNode> (&p, numParams);
    probe->setSlot (slot);
    auto* raw = probe.get();
    p.placeNode (std::move (probe));
    return raw;
}

juce::String hostName (QuilletAudioProcessor& p, int index)
{
    // An index that no module uses reads as an empty name.
    return p.getParameters()[index]->getName (100);
}

int paramId (NodeBase* node, int k)
{
    // PARAM_ID is the host index the k-th parameter was given; it reads -1 when the parameter got
    // none.
    return (int) node->state.getChildWithName (NodeBase::PARAMS).getChild (k).getProperty (NodeBase::PARAM_ID);
}

juce::String inputId (NodeBase* node, int n)
{
    // IO_ID is the jack's identifier string, which findJack uses to look up the jack's record.
    return node->state.getChildWithName (NodeBase::IO).getChild (n).getProperty (NodeBase::IO_ID).toString();
}
} // namespace

TEST (GraphUpdate, HostParametersFollowSlotOrder)
{
    BoardFixture board;
    auto& p = board.processor;
    auto* gain = board.place ("Gain", 4);

    // Host names count slots from one, so the Gain in slot 4 shows as "slot5"; it is the only
    // module, so its three parameters take indices 0 to 2.
    const std::vector<std::pair<int, juce::String>> first { { 0, "slot5 - pan" }, { 1, "slot5 - gain" }, { 2, "slot5 - invert" } };
    for (const auto& [index, name] : first)
    {
        EXPECT_EQ (hostName (p, index), name);
        EXPECT_EQ (paramId (gain, index), index);
    }
    EXPECT_EQ (hostName (p, 3), "");
    // Host values are normalised: gain 1 in the range 0 to 2 reads 0.5.
    EXPECT_FLOAT_EQ (p.getParameters()[1]->getValue(), 0.5f); // gain 1 in 0..2
    EXPECT_FLOAT_EQ (p.getParameters()[0]->getValue(), 0.5f); // pan 0 in -1..1

    // A module with nine parameters dropped below shifts the gain module's parameters up.
    placeProbe (p, 0, 9);
    // Slot 0 comes before slot 4, so the probe takes indices 0 to 8 and the Gain moves to 9 to 11,
    // putting its gain parameter at 10.
    EXPECT_EQ (hostName (p, 0), "slot1 - p0");
    EXPECT_EQ (hostName (p, 8), "slot1 - p8");
    EXPECT_EQ (hostName (p, 9), "slot5 - pan");
    EXPECT_EQ (hostName (p, 11), "slot5 - invert");
    EXPECT_EQ (paramId (gain, 1), 10);
    EXPECT_FLOAT_EQ (p.getParameters()[10]->getValue(), 0.5f);
    // master_bypass keeps index 300 however the modules shift.
    EXPECT_EQ (hostName (p, 300), "master_bypass");

    // Host changes reach the module at its new index.
    board.setParam (gain, GainNode::gain, 1.5f);
    EXPECT_FLOAT_EQ (gain->getParamValue (GainNode::gain), 1.5f);
    // The tree stores the plain value 1.5, not the normalised one.
    EXPECT_DOUBLE_EQ ((double) gain->state.getChildWithName (NodeBase::PARAMS).getChild (1).getProperty (NodeBase::PARAM_CURRENT_VALUE), 1.5);
}

TEST (GraphUpdate, RemovalClearsNamesAndAddressesSlotsByColumnAndRow)
{
    BoardFixture board;
    auto& p = board.processor;
    board.place ("Gain", 24);
    board.place ("Gain", 4);
    EXPECT_EQ (hostName (p, 3), "slot25 - pan");

    // removeNode takes a column and a row and addresses slot column + 21 × row: (0, 2) gives 42,
    // (5, 0) gives 5 and (3, 1) gives 24.
    p.removeNode (0, 2); // slot 42: nothing but the record of the attempt
    // removingSlot records the slot even when nothing there is removed.
    EXPECT_EQ (p.removingSlot, 42);
    EXPECT_NE (p.getNodeAtSlot (24), nullptr);

    p.removeNode (5, 0); // an empty slot
    EXPECT_EQ (p.removingSlot, 5);

    p.removeNode (3, 1); // slot 24
    EXPECT_EQ (p.getNodeAtSlot (24), nullptr);
    // The slot's entry in nodes is kept and marked as a dummy rather than cleared.
    EXPECT_TRUE (p.nodes[24]->isDummy.load());
    EXPECT_EQ (hostName (p, 3), "");
    // Removing slot 24 frees index 3, while the Gain in slot 4 keeps index 0.
    EXPECT_EQ (hostName (p, 0), "slot5 - pan");

    p.removeNode (4, 0);
    // With both modules gone, no module index from 0 to 299 has a name left.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (hostName (p, i), "") << i;
    EXPECT_EQ (hostName (p, 300), "master_bypass");
}

TEST (GraphUpdate, RepeatedUpdatesRegisterEachListenerOnce)
{
    BoardFixture board;
    auto& p = board.processor;
    auto* probe = placeProbe (p, 2, 3);
    // Three graph updates in a row must leave the probe registered once, so the single change
    // below counts once.
    for (int i = 0; i < 3; ++i)
        p.updateGraph();

    // The probe is the only module, so host index 1 is its second parameter.
    p.getParameters()[1]->setValueNotifyingHost (0.7f);
    EXPECT_EQ (probe->changes, 1);
    EXPECT_FLOAT_EQ (probe->getParamValue (1), 0.7f);

    // After a release the module stops listening; the next preparation listens again.
    p.releaseResources();
    // Between releaseResources and prepareToPlay, host changes do not reach the module.
    p.getParameters()[1]->setValueNotifyingHost (0.2f);
    EXPECT_EQ (probe->changes, 1);
    p.prepareToPlay (48000.0, 512);
    p.getParameters()[1]->setValueNotifyingHost (0.3f);
    EXPECT_EQ (probe->changes, 2);
}

TEST (GraphUpdate, ParametersPastTheBankGetNoHostParameter)
{
    BoardFixture board;
    auto& p = board.processor;
    std::vector<ProbeNode*> probes;
    // Eleven probes of 30 parameters make 330, but only 300 indices exist. Slots 0 to 9 take
    // indices 0 to 299, and slot 10 gets none.
    for (int slot = 0; slot < 11; ++slot)
        probes.push_back (placeProbe (p, slot, 30)); // 330 parameters

    // Index 299 is the last parameter of the probe in slot 9, named from one as slot10.
    EXPECT_EQ (hostName (p, 299), "slot10 - p29");
    EXPECT_EQ (hostName (p, 300), "master_bypass");
    auto* last = probes.back();
    for (int k = 0; k < 30; ++k)
    {
        // A parameter with no host index has PARAM_ID -1 and no host parameter object.
        EXPECT_EQ (paramId (last, k), -1);
        EXPECT_EQ (last->getParameter (k), nullptr);
    }

    // Moving the master bypass must not reach any module.
    p.masterBypass->setValueNotifyingHost (1.0f);
    // Index 300 belongs to no module, so no probe may count the bypass change.
    for (auto* probe : probes)
        EXPECT_EQ (probe->changes, 0);
}

TEST (GraphUpdate, SharedJackIdentifiersTakeFreshOnesPastTheFirst)
{
    // Two jacks of one identifier would share one record, which only one of their sockets can
    // show: the later one, in slot order, takes a fresh identifier.
    BoardFixture board;
    auto& p = board.processor;
    auto* a = board.place ("Gain", 1);
    auto* b = board.place ("Gain", 6);
    const auto sharedId = inputId (a, 0);
    // Copies the first Gain's input identifier onto the second Gain's first input; the graph
    // update below must resolve the clash.
    b->state.getChildWithName (NodeBase::IO).getChild (0).setProperty (NodeBase::IO_ID, sharedId, nullptr);
    p.updateGraph();

    // Four records for two Gains means the clash did not fold two jacks into one record.
    EXPECT_EQ (p.jacks.size(), 4u);
    EXPECT_EQ (inputId (a, 0), sharedId);
    EXPECT_NE (inputId (b, 0), sharedId);
    // findJack and the records it returns are read under the state lock.
    const StateLock::ScopedLockType sl (p.getStateLock());
    for (auto* node : { a, b })
    {
        auto* record = p.findJack (inputId (node, 0));
        ASSERT_NE (record, nullptr);
        EXPECT_EQ (record->name, "gain");
        EXPECT_EQ (record->owner, node);
    }
}

TEST (Jacks, CablesAreRestoredFromTheTreesAndLagFollowsSlotOrder)
{
    // Slot 2 is processed before the Gain in slot 3, so the Gain sees the CV of the same block;
    // slot 10 comes after, so the Gain sees the previous block's CV.
    struct Case { int sourceSlot; bool lagsOneBlock; };
    for (const auto& c : { Case { 2, false }, Case { 10, true } })
    {
        BoardFixture board (48000.0, 32);
        auto* gain = board.place ("Gain", 3);
        auto* source = board.placeCVSource (c.sourceSlot);
        board.setParam (gain, GainNode::gain, 0.0f);
        board.connect (source, gain, 1);
        // Each block the source emits one more quarter: 0.25, 0.5, ...
        source->signal = [] (int64_t i) { return 0.25f * (float) (i / 32 + 1); };

        // The graph update rebuilds every record from the trees, cables included.
        board.processor.updateGraph();
        {
            const StateLock::ScopedLockType sl (board.processor.getStateLock());
            auto* record = board.processor.findJack (inputId (gain, 1));
            ASSERT_NE (record, nullptr);
            ASSERT_NE (record->connectedTo, nullptr);
            EXPECT_EQ (record->connectedTo->owner, source);
            // The Gain's inputJacks entry must point at the same output record that the rebuilt
            // input record is connected to.
            EXPECT_EQ (gain->inputJacks[1].load(), record->connectedTo);
            EXPECT_EQ (gain->inputJacks[0].load(), nullptr);
        }

        for (int block = 0; block < 3; ++block)
        {
            // Four channels of 32 samples, with channel 1 held at 0.5 as the signal the Gain
            // scales.
            juce::AudioBuffer<float> buffer (4, 32);
            buffer.clear();
            for (int i = 0; i < 32; ++i)
                buffer.setSample (1, i, 0.5f);
            board.process (buffer);
            const int cvBlock = c.lagsOneBlock ? block - 1 : block;
            // Block 0 without lag gives min (2, 2 × 0.25 × 1) = 0.5, so sample 17 reads 0.25. With
            // lag, cvBlock is -1, the gain is 0 and the sample reads 0.
            const float expectedGain = cvBlock < 0 ? 0.0f : juce::jmin (2.0f, 2.0f * 0.25f * (float) (cvBlock + 1));
            EXPECT_FLOAT_EQ (buffer.getSample (1, 17), 0.5f * expectedGain) << "source slot " << c.sourceSlot << " block " << block;
        }
    }
}

namespace
{
struct RecordingJackWidget : QLJackWidget, QLJackWidget::Listener
{
    // Each widget listens to itself and pushes itself onto a shared log, so the log shows which
    // widget heard each event and in what order.
    explicit RecordingJackWidget (std::vector<QLJackWidget*>& log) : events (log) { jackListener = this; }
    void jackConnected (QLJackWidget* own, QLJackWidget*) override { events.push_back (own); }
    void jackDisconnected (QLJackWidget* own) override { events.push_back (own); }
    std::vector<QLJackWidget*>& events;
};
} // namespace

TEST (Jacks, PlugAndPullOut)
{
    BoardFixture board;
    auto* gain = board.place ("Gain", 5);
    auto* source = board.placeCVSource (0);
    auto& p = board.processor;
    // The lock is held for the whole test, around every lookup and every connect and disconnect.
    const StateLock::ScopedLockType sl (p.getStateLock());
    auto* input = p.findJack (inputId (gain, 0));
    auto* output = p.findJack (source->outputId());
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);

    std::vector<QLJackWidget*> events;
    RecordingJackWidget inputWidget (events), outputWidget (events);
    // Attaching widgets to the records is what lets connecting and disconnecting notify them.
    input->jackComponent = &inputWidget;
    output->jackComponent = &outputWidget;

    // connectJacks takes the input's identifier first and the output's second.
    EXPECT_TRUE (p.connectJacks (inputId (gain, 0), source->outputId()));
    EXPECT_EQ (input->connectedTo, output);
    EXPECT_EQ (output->connectedTo, input);
    EXPECT_EQ (gain->inputJacks[0].load(), output);
    // Each end writes the other end's identifier into its IO_CONNECTED_TO.
    EXPECT_EQ (gain->state.getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_CONNECTED_TO).toString(), source->outputId());
    EXPECT_EQ (source->state.getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_CONNECTED_TO).toString(), inputId (gain, 0));
    // A connection notifies only the input's widget.
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0], &inputWidget);

    events.clear();
    EXPECT_TRUE (p.disconnectJack (inputId (gain, 0)));
    EXPECT_EQ (input->connectedTo, nullptr);
    EXPECT_EQ (output->connectedTo, nullptr);
    EXPECT_EQ (gain->inputJacks[0].load(), nullptr);
    // After disconnection both ends read "-1".
    for (auto* node : { (NodeBase*) gain, (NodeBase*) source })
        EXPECT_EQ (node->state.getChildWithName (NodeBase::IO).getChild (0).getProperty (NodeBase::IO_CONNECTED_TO).toString(), "-1");
    // The far end hears first.
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0], &outputWidget);
    EXPECT_EQ (events[1], &inputWidget);

    // Once disconnected, pulling either end again returns false and sends no event.
    EXPECT_FALSE (p.disconnectJack (inputId (gain, 0)));
    EXPECT_FALSE (p.disconnectJack (source->outputId()));
    EXPECT_EQ (events.size(), 2u);

    // Pairs that are not an output and an input of different modules, or unknown identifiers,
    // change nothing.
    const auto otherInput = inputId (gain, 1);
    // These pairs are rejected: output and input swapped, two inputs, and an unknown identifier on
    // either side.
    for (const auto& [in, out] : { std::pair { source->outputId(), inputId (gain, 0) },
                                   std::pair { inputId (gain, 0), otherInput },
                                   std::pair { juce::String ("nope"), source->outputId() },
                                   std::pair { inputId (gain, 0), juce::String ("nope") } })
        EXPECT_FALSE (p.connectJacks (in, out)) << in << " <- " << out;
    EXPECT_EQ (input->connectedTo, nullptr);
    EXPECT_EQ (gain->inputJacks[0].load(), nullptr);
}

TEST (GraphUpdate, PanelsLetGoBeforeModulesAreDestroyed)
{
    BoardFixture board;
    auto& p = board.processor;
    // RecordingListener stands in for the editor's panels, tracking which modules are attached.
    RecordingListener panels (p);
    board.place ("Gain", 4);
    board.place ("Gain", 30);
    ASSERT_EQ (panels.attached.size(), 2u);

    p.removeNode (4, 0);
    EXPECT_EQ (panels.attached.size(), 1u);

    // Loading a state replaces every module; the listener touches the old ones on detach.
    BoardFixture other;
    other.place ("Gain", 9);
    const auto blob = other.save();
    // Loading detaches every panel before the old modules go, and the listener reaches both old
    // Gains while detaching.
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_EQ (panels.attached.size(), 1u);
    EXPECT_EQ (panels.attached[0]->slot.load(), 9);
    EXPECT_GE (panels.touchedTypes.size(), 2);
    EXPECT_GE (panels.refreshes, 4);
}

TEST (GraphUpdate, EmptyBoardStillNotifies)
{
    BoardFixture board;
    RecordingListener panels (board.processor);
    // Even with no modules, a graph update sends one refresh and one detach.
    board.processor.updateGraph();
    EXPECT_EQ (panels.refreshes, 1);
    EXPECT_EQ (panels.detaches, 1);
    EXPECT_TRUE (board.processor.jacks.empty());
}

TEST (GraphUpdate, PlacingOverAnOccupiedSlotRetiresTheOldModule)
{
    BoardFixture board;
    auto& p = board.processor;
    RecordingListener panels (p);
    auto* first = board.place ("Gain", 6);
    // Keeps the host index of the first module's gain parameter, to check that the replacement
    // takes it over.
    const auto hostIndex = paramId (first, GainNode::gain);
    auto* second = board.place ("Gain", 6);

    EXPECT_EQ (p.getNodeAtSlot (6), second);
    // The old module is reached exactly once, on detach, before it is retired.
    EXPECT_EQ (panels.touchedTypes.size(), 1); // the panel let go of the first before it went
    ASSERT_EQ (panels.attached.size(), 1u);
    EXPECT_EQ (panels.attached[0], second);

    // Only the new module follows the slot's host parameters.
    EXPECT_EQ (paramId (second, GainNode::gain), hostIndex);
    p.getParameters()[hostIndex]->setValueNotifyingHost (0.25f);
    // 0.25 of the range 0 to 2 is 0.5, so only the new module hears the change.
    EXPECT_FLOAT_EQ (second->getParamValue (GainNode::gain), 0.5f);
}

TEST (Jacks, ConcurrentLoadsCableEditsAndProcessing)
{
    // A host thread loads boards and places cabled modules while the message thread walks and
    // edits the jack records and the audio thread processes. Run under ThreadSanitizer in CI.
    BoardFixture board (48000.0, 64);
    auto& p = board.processor;
    BoardFixture other;
    other.place ("Gain", 3);
    other.place ("Gain", 9);
    const auto blob = other.save();

    std::atomic<bool> done { false };
    // Forty rounds, each loading the two-Gain board and then cabling a new source in slot 20 to a
    // Gain in slot 25, alternating inputs 0 and 1.
    std::thread host ([&]
    {
        for (int round = 0; round < 40; ++round)
        {
            p.setStateInformation (blob.getData(), (int) blob.getSize());
            auto* source = board.placeCVSource (20);
            auto* gain = board.place ("Gain", 25);
            board.connect (source, gain, round % 2);
        }
        done = true;
    });
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (4, 64);
        while (! done)
        {
            buffer.clear();
            board.process (buffer);
        }
    });

    // A fixed seed picks the same sequence of edit choices each run, though how those edits
    // interleave with the other threads still varies.
    juce::Random rng (5);
    int walks = 0;
    while (! done)
    {
        juce::StringArray inputs, outputs;
        {
            // Identifiers are collected under the lock, and the edits below run after the lock's
            // scope has ended.
            const StateLock::ScopedLockType sl (p.getStateLock());
            for (auto* record : p.getAllJacks())
            {
                // Any record still connected must lead to a live module with a type name.
                if (record->connectedTo != nullptr && record->connectedTo->owner != nullptr)
                {
                    EXPECT_FALSE (record->connectedTo->owner->typeName.isEmpty());
                }
                (record->isInput ? inputs : outputs).add (record->uuid.toString());
            }
        }
        // Indices are drawn from both lists, so both must hold at least one entry.
        if (! inputs.isEmpty() && ! outputs.isEmpty())
        {
            if (rng.nextBool())
                p.connectJacks (inputs[rng.nextInt (inputs.size())], outputs[rng.nextInt (outputs.size())]);
            else
                p.disconnectJack (inputs[rng.nextInt (inputs.size())]);
        }
        ++walks;
    }
    host.join();
    audio.join();
    // At least one walk ran before the host thread finished.
    EXPECT_GT (walks, 0);
}
} // namespace GraphUpdateTests
