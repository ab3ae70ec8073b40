#include <gtest/gtest.h>

#include "HostedQuillet.h"
#include "support/WindowedTestKit.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>
#include <set>
#include <stdexcept>

using namespace QuilletHosting;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numSlotParameters = 300;

struct FormatCase
{
    Format format;

    /** Whether the host shows parameter names the plug-in sets while running. An LV2 host reads
        names from the TTL written at build time, so it never sees a module's parameter names. */
    bool hostSeesRuntimeNames;
};

void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << formatName (c.format);
}

class QuilletHosting : public ::testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        host = std::make_unique<Host> (format());
        ASSERT_TRUE (host->getError().isEmpty()) << host->getError();
        plugin = createInstance();
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        plugin.reset();
        host.reset();
    }

    Format format() const { return GetParam().format; }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = host->createInstance (sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error.toStdString();
        return instance;
    }

    juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, const juce::String& pluginID)
    {
        auto* p = findParameter (instance, format(), pluginID);
        if (p == nullptr)
            throw std::runtime_error ("no hosted parameter for \"" + pluginID.toStdString() + "\"");
        return *p;
    }

    juce::AudioProcessorParameter& slotParameter (juce::AudioPluginInstance& instance, int n)
    {
        return parameter (instance, slotParameterID (format(), n));
    }

    /** Lets the host and the plug-in deliver what they queued for the message thread. */
    static void settle()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    std::unique_ptr<Host> host;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

void expectSame (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual, float leftGain,
                 float rightGain, const char* what)
{
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto gain = ch == 0 ? leftGain : rightGain;
        for (int i = 0; i < expected.getNumSamples() && mismatches < 5; ++i)
        {
            const auto want = gain * expected.getSample (ch, i);
            const auto got = actual.getSample (ch, i);
            if (! (std::abs (got - want) <= 1.0e-6f))
            {
                ++mismatches;
                ADD_FAILURE() << what << ": channel " << ch << " sample " << i << " is " << got << ", expected " << want;
            }
        }
    }
}

//==============================================================================
TEST_P (QuilletHosting, ShowsNameAndBusesOfTheBuiltPlugIn)
{
    EXPECT_EQ (host->getDescription().name, "Quillet");
    EXPECT_EQ (host->getDescription().manufacturerName, "Tolvane");
    EXPECT_EQ (plugin->getName(), "Quillet");

    ASSERT_EQ (plugin->getBusCount (true), 2) << "main input and side chain";
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getChannelCountOfBus (true, 1), 2) << "the side chain";
    EXPECT_TRUE (plugin->getBus (true, 1)->isEnabled()) << "the host could not connect the side chain";
}

TEST_P (QuilletHosting, FindsEverySlotParameterAndTheMasterBypassByIdentifier)
{
    std::set<juce::AudioProcessorParameter*> found;
    for (int n = 0; n < numSlotParameters; ++n)
    {
        auto* p = findParameter (*plugin, format(), slotParameterID (format(), n));
        ASSERT_NE (p, nullptr) << "slot parameter " << n;
        found.insert (p);
    }

    auto* bypass = findParameter (*plugin, format(), "master_bypass");
    ASSERT_NE (bypass, nullptr);
    found.insert (bypass);
    EXPECT_EQ (found.size(), (size_t) numSlotParameters + 1) << "two identifiers led to one parameter";
    EXPECT_EQ (bypass->getName (100), "master_bypass");
    EXPECT_FLOAT_EQ (bypass->getValue(), 0.0f);

    // Each build names its slot parameters one way only.
    const auto otherStyle = format() == Format::vst3 ? juce::String ("p0") : juce::String ("0");
    EXPECT_EQ (findParameter (*plugin, format(), otherStyle), nullptr);
}

TEST_P (QuilletHosting, EmptyBoardPassesAudioThroughUnchanged)
{
    const auto input = makeSine (4 * blockSize + 100, 0.8f, sampleRate);
    const auto output = process (*plugin, input, blockSize);
    expectSame (input, output, 1.0f, 1.0f, "empty board");
}

TEST_P (QuilletHosting, SafetyStageTamesLoudAndBrokenSamplesUnlessBypassed)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in, out;
    };
    const Case cases[] { { 3.0f, 0.75f }, { -3.0f, -0.75f }, { 5.0f, 5.0f / 6.0f }, { 2.0f, 2.0f }, { -2.0f, -2.0f },
                         { 0.5f, 0.5f },  { inf, 1.0f },     { -inf, -1.0f },        { std::nanf (""), 0.0f } };

    // Every case sits in the middle of a block of quiet sine on both channels.
    auto input = makeSine (2 * blockSize, 0.25f, sampleRate);
    const auto positionOf = [] (size_t k) { return 37 + 41 * (int) k; };
    for (size_t k = 0; k < std::size (cases); ++k)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, positionOf (k) + ch * blockSize, cases[k].in);

    auto& bypass = parameter (*plugin, "master_bypass");
    const auto expectCases = [&] (const juce::AudioBuffer<float>& output, bool bypassed)
    {
        for (size_t k = 0; k < std::size (cases); ++k)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto got = output.getSample (ch, positionOf (k) + ch * blockSize);
                const auto in = cases[k].in;
                if (bypassed)
                    EXPECT_TRUE (got == in || (std::isnan (got) && std::isnan (in)))
                        << "bypassed: " << in << " became " << got << " on channel " << ch;
                else
                    EXPECT_NEAR (got, cases[k].out, 1.0e-6f) << in << " on channel " << ch;
            }
        // The quiet sine around the cases is never touched.
        EXPECT_FLOAT_EQ (output.getSample (0, 36), input.getSample (0, 36));
        EXPECT_FLOAT_EQ (output.getSample (1, blockSize + 36), input.getSample (1, blockSize + 36));
    };

    expectCases (process (*plugin, input, blockSize), false);

    bypass.setValue (1.0f);
    expectCases (process (*plugin, input, blockSize), true);

    bypass.setValue (0.0f);
    expectCases (process (*plugin, input, blockSize), false);
}

TEST_P (QuilletHosting, LoadsAHandWrittenBoardAndCarriesItToASecondInstance)
{
    const auto blob = makeStateBlob (twoGainBoard());
    {
        // The hand-written blob is byte for byte what the plug-in's framework writes for it.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        juce::MemoryBlock rewritten;
        juce::AudioProcessor::copyXmlToBinary (*xml, rewritten);
        ASSERT_EQ (rewritten, blob);
    }

    std::vector<juce::String> namesBefore;
    for (int n = 0; n < 7; ++n)
        namesBefore.push_back (slotParameter (*plugin, n).getName (100));

    const auto error = host->setPluginState (*plugin, blob);
    ASSERT_TRUE (error.isEmpty()) << error;
    settle();

    // Slot 4 balances by 0.5 (the left channel at half), slot 7 halves both channels.
    const auto input = makeSine (3 * blockSize, 0.5f, sampleRate);
    const auto output = process (*plugin, input, blockSize);
    expectSame (input, output, 0.25f, 0.5f, "two gain modules");
    settle();

    // The modules' parameters take slot parameters 0..5 in slot order.
    const char* expectedNames[] { "slot5 - pan", "slot5 - gain", "slot5 - invert",
                                  "slot8 - pan", "slot8 - gain", "slot8 - invert", "" };
    const float expectedValues[] { 0.75f, 0.5f, 0.0f, 0.5f, 0.25f, 0.0f };
    const auto expectParameters = [&] (juce::AudioPluginInstance& instance, const char* which)
    {
        for (int n = 0; n < 7; ++n)
        {
            const auto name = slotParameter (instance, n).getName (100);
            if (GetParam().hostSeesRuntimeNames)
                EXPECT_EQ (name, expectedNames[n]) << which << ", slot parameter " << n;
            else
                EXPECT_EQ (name, namesBefore[(size_t) n]) << which << ", slot parameter " << n << " (names come from the TTL)";
        }
        for (int n = 0; n < 6; ++n)
            EXPECT_NEAR (slotParameter (instance, n).getValue(), expectedValues[n], 1.0e-6f) << which << ", slot parameter " << n;
    };
    expectParameters (*plugin, "first instance");

    // What the host saves holds both modules with their values and parameter assignments.
    const auto saved = pluginStateOf (*plugin, format());
    ASSERT_NE (saved, nullptr);
    ASSERT_TRUE (saved->hasTagName ("Quillet"));
    const auto* nodes = saved->getChildByName ("nodes");
    ASSERT_NE (nodes, nullptr);
    ASSERT_EQ (nodes->getNumChildElements(), 2);
    struct SavedModule
    {
        int slot;
        double pan, gain;
        int firstParameter;
    };
    const SavedModule savedModules[] { { 4, 0.5, 1.0, 0 }, { 7, 0.0, 0.5, 3 } };
    for (int m = 0; m < 2; ++m)
    {
        const auto* module = nodes->getChildElement (m);
        const auto& want = savedModules[m];
        ASSERT_TRUE (module->hasTagName ("Gain"));
        EXPECT_EQ (module->getIntAttribute ("node_slot"), want.slot);
        const auto* params = module->getChildByName ("params");
        ASSERT_NE (params, nullptr);
        ASSERT_EQ (params->getNumChildElements(), 3);
        EXPECT_DOUBLE_EQ (params->getChildByName ("pan")->getDoubleAttribute ("p_value"), want.pan);
        EXPECT_DOUBLE_EQ (params->getChildByName ("gain")->getDoubleAttribute ("p_value"), want.gain);
        EXPECT_DOUBLE_EQ (params->getChildByName ("invert")->getDoubleAttribute ("p_value"), 0.0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (params->getChildElement (k)->getIntAttribute ("p_id"), want.firstParameter + k);
        const auto* io = module->getChildByName ("io");
        ASSERT_NE (io, nullptr);
        EXPECT_EQ (io->getNumChildElements(), 2);
    }

    // The host's saved state brings a second instance to the same board.
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    auto second = createInstance();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (hostState.getData(), (int) hostState.getSize());
    settle();

    const auto secondOutput = process (*second, input, blockSize);
    expectSame (output, secondOutput, 1.0f, 1.0f, "second instance against the first");
    settle();
    expectParameters (*second, "second instance");
}

TEST_P (QuilletHosting, RefusesBoardTextWithMarkupHiddenInATagWhateverItsDepth)
{
    // A quote, comment or instruction inside a tag, then 100,000 levels of nesting, given as the
    // host's state on this thread's 8 MB stack: refused, the board kept.
    ASSERT_TRUE (host->setPluginState (*plugin, makeStateBlob (twoGainBoard())).isEmpty());
    settle();
    for (const char* opening : { "<Quillet><nodes \"/>", "<Quillet <!-- \" --> ><nodes>", "<Quillet <? ' ?> ><nodes>" })
    {
        juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
        text << opening << juce::String::repeatedString ("<a>", 100000);
        host->setPluginState (*plugin, makeStateBlob (text));
        settle();
        const auto saved = pluginStateOf (*plugin, format());
        ASSERT_NE (saved, nullptr) << opening;
        const auto* nodes = saved->getChildByName ("nodes");
        ASSERT_NE (nodes, nullptr) << opening;
        EXPECT_EQ (nodes->getNumChildElements(), 2) << opening;
    }
}

TEST (QuilletHostingFormats, EveryFormatWritesTheSameBlob)
{
    // A fresh instance and one holding a board save the same bytes in both formats, whatever
    // identifiers each build gives its parameters.
    Host vst3Host (Format::vst3), lv2Host (Format::lv2);
    ASSERT_TRUE (vst3Host.getError().isEmpty()) << vst3Host.getError();
    ASSERT_TRUE (lv2Host.getError().isEmpty()) << lv2Host.getError();
    juce::String message;
    auto vst3 = vst3Host.createInstance (sampleRate, blockSize, message);
    ASSERT_NE (vst3, nullptr) << message;
    auto lv2 = lv2Host.createInstance (sampleRate, blockSize, message);
    ASSERT_NE (lv2, nullptr) << message;

    const auto fresh = pluginBlobOf (*vst3, Format::vst3);
    ASSERT_GT (fresh.getSize(), 9u);
    EXPECT_EQ (fresh, pluginBlobOf (*lv2, Format::lv2));

    const auto board = makeStateBlob (twoGainBoard());
    ASSERT_TRUE (vst3Host.setPluginState (*vst3, board).isEmpty());
    ASSERT_TRUE (lv2Host.setPluginState (*lv2, board).isEmpty());
    EXPECT_EQ (pluginBlobOf (*vst3, Format::vst3), pluginBlobOf (*lv2, Format::lv2));
}

//==============================================================================
TEST_P (QuilletHosting, KeepsABoardRestoredBeforeTheFirstPrepareAndWhileReleased)
{
    // A VST3 host may hand over the saved state before it activates the plug-in, and any host
    // may restore while the plug-in is released; the board then runs at the settings prepared last.
    juce::String error;
    auto instance = host->createInstance (sampleRate, blockSize, error, false);
    ASSERT_NE (instance, nullptr) << error;
    const auto blob = makeStateBlob (twoGainBoard());
    ASSERT_TRUE (host->setPluginState (*instance, blob).isEmpty());
    instance->prepareToPlay (sampleRate, blockSize);

    const auto input = makeSine (3 * blockSize, 0.5f, sampleRate);
    expectSame (input, process (*instance, input, blockSize), 0.25f, 0.5f, "restored before the first prepare");

    constexpr int smallBlock = 64;
    instance->releaseResources();
    ASSERT_TRUE (host->setPluginState (*instance, blob).isEmpty());
    instance->prepareToPlay (sampleRate, smallBlock);
    expectSame (input, process (*instance, input, smallBlock), 0.25f, 0.5f, "restored while released");
}

TEST_P (QuilletHosting, ConcurrentTeardownWhileThePlugInsMessageThreadFlushesParameters)
{
    // Inside a host the plug-in's timers (the state sync, the parameter tree's flush) run on
    // JUCE's own message thread, while the host creates and destroys instances on its threads.
    // Each instance here goes right after a burst of parameter changes, at varying moments of
    // the flush that the burst starts.
    const auto input = makeSine (blockSize, 0.5f, sampleRate);
    for (int round = 0; round < 24; ++round)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        for (int n = 0; n < numSlotParameters; ++n)
            slotParameter (*instance, n).setValueNotifyingHost ((float) ((n + round) % 10) / 10.0f);
        expectSame (input, process (*instance, input, blockSize), 1.0f, 1.0f, "empty board");
        juce::Thread::sleep (round % 12);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, QuilletHosting,
                          ::testing::Values (FormatCase { Format::vst3, true }, FormatCase { Format::lv2, false }),
                          [] (const ::testing::TestParamInfo<FormatCase>& c) { return std::string (formatName (c.param.format)); });
} // namespace

/* The plug-in's window inside a host: the VST3 built for shipping, its editor opened in a real
   window (this test runs under Xvfb from the windowed step of the test script, and is skipped
   without a display), shown while the host runs audio, and closed while audio still runs. */
TEST (QuilletHostingWindowed, Vst3EditorShowsAndClosesWhileAudioRuns)
{
    if (! WindowedTestKit::hasDisplay())
        GTEST_SKIP() << "no display";

    Host host (Format::vst3);
    ASSERT_TRUE (host.getError().isEmpty()) << host.getError();
    juce::String error;
    auto instance = host.createInstance (sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                         blockSize);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.01f * (float) i));
            instance->processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // Audio keeps running: each time, more blocks arrive than the few already under way.
    const auto audioRunsOn = [&blocks]
    {
        const int before = blocks.load();
        return WindowedTestKit::waitFor ([&] { return blocks.load() > before + 10; });
    };
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (WindowedTestKit::show (*editor)) << "the window was never mapped";
        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 1354); // the plug-in's window at scale 0.75 on a wide screen
        EXPECT_EQ (editor->getHeight(), 768);
        EXPECT_TRUE (audioRunsOn()) << "no audio while the window is shown";
    }
    EXPECT_TRUE (audioRunsOn()) << "no audio after the window closed";

    stop = true;
    audio.join();
    instance.reset();
}
