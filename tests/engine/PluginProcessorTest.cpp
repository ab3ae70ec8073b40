/*
 * Checks the audio processor's outward behaviour: its host parameters, buses and identity, the
 * safety stage every processed block goes through, master bypass, and the chunking of long host
 * blocks. It also checks how channel layouts, null channel pointers and bad sample rates reach the
 * modules. Tests drive either a bare processor or a BoardFixture. placeProbe puts a ProbeNode on
 * the board and returns a raw pointer while the processor keeps owning the node. The last test
 * checks that preparation under the callback lock does not wait for a state lock that another
 * thread holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modules/GainNode.h"

#include "support/BoardFixture.h"
#include "support/ProbeNode.h"

namespace PluginProcessorTests
{

namespace
{
// Makes a buffer with every sample of every channel set to value. The expected output after a
// probe's offset is then a single number.
juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
    return b;
}

// Creates a ProbeNode at the given slot and hands it to the processor through placeNode. The raw
// pointer is taken before the move, since the unique_ptr is empty afterwards. It stays usable for
// as long as the processor holds the node.
ProbeNode* placeProbe (QuilletAudioProcessor& p, int slot)
{
    auto probe = std::make_unique<ProbeNode> (&p);
    probe->setSlot (slot);
    auto* raw = probe.get();
    p.placeNode (std::move (probe));
    return raw;
}
} // namespace

TEST (Processor, HostParametersAndIdentity)
{
    QuilletAudioProcessor p;
    const auto& params = p.getParameters();
    // 300 slot parameters followed by the master bypass, 301 in all.
    ASSERT_EQ (params.size(), 301);
    for (int n = 0; n < 300; ++n)
    {
        auto* slotParam = dynamic_cast<QLAudioParameterFloat*> (params[n]);
        ASSERT_NE (slotParam, nullptr);
        // Slot parameters are identified by their index as text, "0" to "299", and carry no name
        // until a module takes them.
        EXPECT_EQ (slotParam->getParameterID(), juce::String (n));
        EXPECT_EQ (slotParam->getName (100), "");
        EXPECT_EQ (params[n]->getValue(), 0.0f);
    }
    auto* bypass = dynamic_cast<QLAudioParameterFloat*> (params[300]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "master_bypass");
    EXPECT_EQ (bypass->getName (100), "master_bypass");
    EXPECT_EQ (params[300]->getValue(), 0.0f);
    // The bypass defaults to 0.5 but starts at 0; the bypass test below treats both values as
    // processing.
    EXPECT_EQ (bypass->defaultValue, 0.5f);
    EXPECT_EQ (p.masterBypass, bypass);

    EXPECT_EQ (p.getName(), "Quillet");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");

    // A fresh processor fills every entry of nodes with a placeholder at slot -1 rather than
    // leaving entries empty.
    for (auto& node : p.nodes)
    {
        EXPECT_TRUE (node->isDummy.load());
        EXPECT_EQ (node->typeName, "dummy");
        EXPECT_EQ (node->slot.load(), -1);
    }
    EXPECT_TRUE (p.parameterState.state.getChildWithName ("nodes").isValid());
}

TEST (Processor, ConstructorCreatesThePresetAndScreenshotFolders)
{
    QuilletAudioProcessor p;
    // All three folders exist right after construction, before anything is saved.
    for (auto path : { Quillet::PRESET_DIR_PATH + "/User", Quillet::PRESET_DIR_PATH + "/Factory", Quillet::SCREENSHOT_DIR_PATH })
        EXPECT_TRUE (juce::File (path).isDirectory()) << path;
}

TEST (QLAudioParameterFloat, NameIsTruncatedToTheHostsLength)
{
    QLAudioParameterFloat p ({ "7", 1 }, {}, { 0.0f, 1.0f }, 0.0f);
    p.setDisplayName ("slot5 - gain");
    // Lengths at or below zero give an empty name and a shorter length cuts the name, so 3 gives
    // "slo". Any length of 12 characters or more gives the whole name.
    const std::vector<std::pair<int, juce::String>> cases { { -1, "" }, { 0, "" }, { 3, "slo" }, { 12, "slot5 - gain" }, { 100, "slot5 - gain" } };
    for (const auto& [length, expected] : cases)
        EXPECT_EQ (p.getName (length), expected) << length;
}

TEST (Processor, BusLayouts)
{
    using CS = juce::AudioChannelSet;
    struct Case { CS in, out; bool ok; };
    const std::vector<Case> cases {
        { CS::mono(), CS::stereo(), true },     { CS::stereo(), CS::stereo(), true },  { CS::stereo(), CS::mono(), true },
        { CS::disabled(), CS::stereo(), true }, { CS::stereo(), CS::disabled(), true }, { CS::mono(), CS::mono(), true },
        { CS::canonicalChannelSet (3), CS::stereo(), false },
        { CS::stereo(), CS::canonicalChannelSet (3), false },
        { [] { CS s; s.addChannel (CS::left); return s; }(), CS::stereo(), false },
    };
    QuilletAudioProcessor p;
    for (const auto& c : cases)
    {
        // Each case is tried with four side chain layouts, because acceptance depends only on the
        // main input and output. Each of those may be mono, stereo or disabled; three channels or
        // a lone left channel are refused.
        for (auto side : { CS::disabled(), CS::mono(), CS::stereo(), CS::create5point1() })
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses = { c.in, side };
            layout.outputBuses = { c.out };
            EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
        }
    }
}

TEST (Processor, SafetyStage)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Expected mapping: magnitudes up to 2 pass unchanged and larger ones become x / (|x| + 1). So
    // 2.5 gives 2.5 / 3.5 ≈ 0.714 and -3 gives -0.75. Infinities go to ±1 and NaN goes to 0.
    const std::vector<std::pair<float, float>> cases {
        { 0.3f, 0.3f }, { 2.0f, 2.0f }, { -2.0f, -2.0f }, { 2.5f, 2.5f / 3.5f }, { -3.0f, -0.75f },
        { inf, 1.0f }, { -inf, -1.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    // The fixture's four channels hold the main input in 0 and 1 and the side chain in 2 and 3.
    BoardFixture board (48000.0, 16);
    juce::AudioBuffer<float> buffer (4, (int) cases.size());
    buffer.clear();
    for (int i = 0; i < (int) cases.size(); ++i)
        buffer.setSample (0, i, cases[(size_t) i].first);
    board.process (buffer);
    for (int i = 0; i < (int) cases.size(); ++i)
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), cases[(size_t) i].second) << "input " << cases[(size_t) i].first;

    // Each case alone in a block of tame samples, at every position: the block-wide look that
    // lets tame blocks through must never miss one sample (just above 2 included).
    auto alone = cases;
    // A value just above 2 must already be squashed: nextafter (2, 3) maps to about 2/3, not to
    // itself.
    alone.push_back ({ std::nextafter (2.0f, 3.0f), std::nextafter (2.0f, 3.0f) / (std::nextafter (2.0f, 3.0f) + 1.0f) });
    // A NaN with its sign bit set must become 0, like a plain NaN.
    alone.push_back ({ -std::numeric_limits<float>::quiet_NaN(), 0.0f });
    for (const auto& [in, out] : alone)
        for (int at = 0; at < 16; ++at)
        {
            juce::AudioBuffer<float> block (4, 16);
            block.clear();
            for (int i = 0; i < 16; ++i)
                block.setSample (1, i, i == at ? in : 0.25f);
            board.process (block);
            for (int i = 0; i < 16; ++i)
                ASSERT_FLOAT_EQ (block.getSample (1, i), i == at ? out : 0.25f) << "input " << in << " at " << at;
        }
}

TEST (Processor, MasterBypassAboveHalfLeavesEverythingUntouched)
{
    BoardFixture board (48000.0, 32);
    auto* probe = placeProbe (board.processor, 3);
    probe->offset = 1.0f;

    struct Case { float bypass; bool processed; };
    // 0.5 still counts as processing; only values above it bypass.
    for (const auto& c : { Case { 0.0f, true }, Case { 0.5f, true }, Case { 0.51f, false }, Case { 1.0f, false } })
    {
        board.processor.masterBypass->setValueNotifyingHost (c.bypass);
        const int callsBefore = probe->calls;
        auto buffer = constantBuffer (4, 32, 5.0f);
        board.process (buffer);
        EXPECT_EQ (probe->calls > callsBefore, c.processed) << c.bypass;
        // Processed: 5 plus the probe's offset of 1 gives 6, which the safety stage turns into 6 /
        // (6 + 1) = 6/7. Bypassed: the 5 is left as it was, so the safety stage is skipped too.
        EXPECT_FLOAT_EQ (buffer.getSample (1, 7), c.processed ? 6.0f / 7.0f : 5.0f) << c.bypass;
    }
}

TEST (Processor, LongHostBlocksReachModulesInPreparedChunks)
{
    BoardFixture board (48000.0, 64);
    auto* probe = placeProbe (board.processor, 0);
    probe->offset = 0.25f;

    // Against a prepared 64, a length of 1000 makes 15 full chunks and one of 40, and 65 makes one
    // of 64 and one of 1. A block of 0 samples must be handled as well.
    for (int length : { 1000, 64, 65, 0 })
    {
        auto buffer = constantBuffer (4, length, 0.5f);
        board.process (buffer);
        EXPECT_LE (probe->largestBlock, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.75f) << length << " " << i;
    }
}

TEST (Processor, MonoInputIsWidenedForModulesAndWrittenToBothOutputs)
{
    QuilletAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() };
    layout.outputBuses = { juce::AudioChannelSet::stereo() };
    // A mono main input with a mono side chain and a stereo output, so the host's two channels are
    // shared by inputs and outputs.
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 16);
    auto* probe = placeProbe (p, 0);
    probe->offset = 0.125f;

    // Host buffer: channel 0 main input, channel 1 side chain input and second output.
    juce::AudioBuffer<float> buffer (2, 16);
    for (int i = 0; i < 16; ++i)
    {
        buffer.setSample (0, i, 0.5f);
        // The ramp marks the side chain, so a widened copy of it can be told apart from the main
        // input.
        buffer.setSample (1, i, (float) i / 16.0f);
    }
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // Both mono inputs are widened to two channels for the module, and the two side chain copies
    // are equal.
    EXPECT_EQ (probe->mainChannels, 2);
    EXPECT_EQ (probe->sideChannels, 2);
    EXPECT_TRUE (probe->sideCopiesMatch);
    for (int i = 0; i < 16; ++i)
    {
        // 0.5 plus the 0.125 offset is written to both outputs.
        EXPECT_EQ (buffer.getSample (0, i), 0.625f);
        EXPECT_EQ (buffer.getSample (1, i), 0.625f);
    }
}

TEST (Processor, StereoInMonoOutHandsModulesTwoChannels)
{
    QuilletAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled() };
    layout.outputBuses = { juce::AudioChannelSet::mono() };
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 16);
    auto* probe = placeProbe (p, 0);
    // The probe is prepared with the single output channel, yet it is handed both input channels
    // while processing.
    EXPECT_EQ (probe->numChannels, 1);

    auto buffer = constantBuffer (2, 16, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (probe->mainChannels, 2);
    EXPECT_EQ (probe->sideChannels, 0);
}

TEST (NodeBase, PrepareLimitsChannelsAndPlaceholdersDoNothing)
{
    // Channel counts above 2 are cut to 2; 1 and 2 stay as they are.
    for (auto [requested, expected] : { std::pair { 1, 1 }, { 2, 2 }, { 6, 2 } })
    {
        NodeBase placeholder;
        placeholder.prepareToPlay (96000.0, 333, requested);
        EXPECT_EQ (placeholder.numChannels, expected);
        EXPECT_EQ (placeholder.sampleRate, 96000.0f);
        EXPECT_EQ (placeholder.blockSize, 333);
        EXPECT_EQ (placeholder.getNumOfParamsNeeded(), 0);
    }

    NodeBase placeholder;
    auto buffer = constantBuffer (2, 8, 0.3f);
    juce::AudioBuffer<float> side;
    juce::MidiBuffer midi;
    // A placeholder's processBlock leaves the audio untouched, even with an empty side chain
    // buffer.
    placeholder.processBlock (buffer, side, midi);
    EXPECT_EQ (buffer.getSample (1, 7), 0.3f);
}

TEST (NodeBase, SetSlotIgnoresValuesOffTheBoard)
{
    ProbeNode node (nullptr);
    node.setSlot (5);
    // 42 is one past the last slot, 41, and -1 and 100 are off the board. Each is ignored, both in
    // the atomic and in the state tree.
    for (int bad : { 42, -1, 100 })
    {
        node.setSlot (bad);
        EXPECT_EQ (node.slot.load(), 5);
        EXPECT_EQ ((int) node.state.getProperty (NodeBase::NODE_SLOT), 5);
    }
    node.setSlot (41);
    EXPECT_EQ (node.slot.load(), 41);
}

TEST (Processor, UnconnectedPortsNeverReachModules)
{
    BoardFixture board (48000.0, 16);
    auto* probe = placeProbe (board.processor, 0);
    probe->offset = 0.5f;

    std::vector<float> left (16, 0.25f), right (16, 0.25f);
    // Null channel pointers are how a host presents an unconnected bus, here the side chain.
    float* withoutSideChain[] = { left.data(), right.data(), nullptr, nullptr };
    juce::AudioBuffer<float> buffer (withoutSideChain, 4, 16);
    board.process (buffer);
    EXPECT_EQ (probe->sideChannels, 0);
    // 0.25 + 0.5 offset: the module ran on the main channels without a side chain.
    EXPECT_EQ (left[3], 0.75f);

    float* withoutMain[] = { nullptr, nullptr, left.data(), right.data() };
    juce::AudioBuffer<float> noMain (withoutMain, 4, 16);
    const int calls = probe->calls;
    // With the main input's pointers null, the modules are skipped altogether.
    board.process (noMain);
    EXPECT_EQ (probe->calls, calls);
}

TEST (Processor, OddHostInputIsHandledWithoutReachingModules)
{
    BoardFixture board (48000.0, 16);
    auto* probe = placeProbe (board.processor, 0);

    // Fewer channels than the buses need: only the safety stage runs.
    juce::AudioBuffer<float> narrow (1, 16);
    juce::FloatVectorOperations::fill (narrow.getWritePointer (0), 3.0f, 16);
    // One channel is fewer than the buses need, so modules are skipped. The safety stage still
    // turns 3 into 3 / 4 = 0.75.
    board.process (narrow);
    EXPECT_EQ (probe->calls, 0);
    EXPECT_FLOAT_EQ (narrow.getSample (0, 5), 0.75f);

    // A rate the host could not report still prepares modules for a usable one.
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        // Zero, negative and NaN rates each fall back to 44100 for the modules.
        board.processor.prepareToPlay (rate, 16);
        EXPECT_EQ (probe->sampleRate, 44100.0f);
    }
}

TEST (Processor, DisabledMainInputWithSideChainRunsEveryModuleType)
{
    // A host may disable the main input and feed only the side chain: modules then get a main
    // buffer without channels and must never reach for one.
    using CS = juce::AudioChannelSet;
    QuilletAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { CS::disabled(), CS::stereo() };
    layout.outputBuses = { CS::stereo() };
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 128);

    int slot = 0;
    int placed = 0;
    for (const auto& type : Quillet::orderedUnitNames)
    {
        // Each registered type is created and placed right after the one before, advancing by its
        // width. A type the factory returns null for is skipped.
        auto node = Quillet::createModule (type, &p, {});
        if (node == nullptr)
            continue;
        node->setSlot (slot);
        p.placeNode (std::move (node));
        slot += Quillet::getUnitWidth (type);
        ++placed;
    }
    ASSERT_GT (placed, 0);

    // The buffer must be as wide as the larger of the input and output channel counts, as a host
    // provides it.
    juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 128);
    juce::Random rng (11);
    juce::MidiBuffer midi;
    for (int block = 0; block < 4; ++block)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, rng.nextFloat() - 0.5f);
        // Held around processing as a host holds it.
        const juce::ScopedLock sl (p.getCallbackLock());
        p.processBlock (buffer, midi);
    }
    // Random input through every module type with no main channels must give only finite output.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
}

TEST (Processor, PreparationInsideProcessingNeverWaitsOnTheStateLock)
{
    // Some wrappers call prepareToPlay from inside processing with the callback lock held,
    // while another thread may hold the state lock and wait for the callback lock.
    BoardFixture board (48000.0, 64);
    // The gain's range is 0 to 2, which the normalised values below are scaled by.
    auto* gain = board.place ("Gain", 2);

    std::atomic<bool> holding { false }, release { false };
    // Holds the state lock until release is set, so no state tree write can take the lock
    // meanwhile.
    std::thread loader ([&]
    {
        const StateLock::ScopedLockType sl (board.processor.getStateLock());
        holding = true;
        while (! release)
            std::this_thread::yield();
    });
    // Spins until the loader really holds the lock, so the steps below meet a held lock.
    while (! holding)
        std::this_thread::yield();

    // A host change off the message thread while the tree cannot be written.
    gain->getParameter (GainNode::gain)->setValueNotifyingHost (0.25f);
    {
        // The callback lock is taken as a wrapper takes it before calling prepareToPlay. If
        // preparation waited on the state lock, the test would hang here.
        const juce::ScopedLock audio (board.processor.getCallbackLock());
        board.processor.prepareToPlay (96000.0, 128); // returns: it does not wait on the loader
    }
    release = true;
    loader.join();

    // The live value survived preparation and reaches the tree at the next sync.
    EXPECT_FLOAT_EQ (gain->getParamValue (GainNode::gain), 0.5f);
    // Normalised 0.25 over 0 to 2 gives 0.5, and that live value is kept through preparation at
    // the new rate.
    EXPECT_EQ (gain->sampleRate, 96000.0f);
    // The value reaches the tree only at this sync, now that the state lock is free.
    board.processor.syncParamValuesToState();
    const auto rec = gain->state.getChildWithName (NodeBase::PARAMS).getChild (GainNode::gain);
    EXPECT_FLOAT_EQ ((float) (double) rec.getProperty (NodeBase::PARAM_CURRENT_VALUE), 0.5f);

    // The module still follows its host parameter after such a preparation.
    gain->getParameter (GainNode::gain)->setValueNotifyingHost (1.0f);
    // A normalised 1.0 is the top of the range, 2.
    EXPECT_FLOAT_EQ (gain->getParamValue (GainNode::gain), 2.0f);
}
} // namespace PluginProcessorTests
