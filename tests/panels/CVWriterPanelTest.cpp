#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "modules/CVWriterNode.h"
#include "panels/CVWriterPanel.h"

#include <array>
#include <thread>

namespace CVWriterPanelTests
{

using namespace PanelTestKit;

namespace
{
struct PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        return info;
    }
    std::atomic<bool> playing { false };
};

using Counts = std::array<int, 4>;

/** A CV writer in slot 3 with its panel, CV sources in slots 0 to 2, and what reaches the host
    through the writer's four host parameters (values and change gestures). */
struct WriterBoard
{
    WriterBoard()
    {
        ef.processor().setPlayHead (&head);
        sources[0] = placeSource (ef, 0, 0.5f);
        sources[1] = placeSource (ef, 1, -0.5f);
        sources[2] = placeSource (ef, 2, 0.0f);
        writer = dynamic_cast<CVWriterNode*> (ef.fixture.place ("CVWriter", 3));
        ef.board().refresh();
        for (int k = 0; k < 4; ++k)
            recorders[(size_t) k] = std::make_unique<WidgetTest::ParameterRecorder> (
                *hostParameter (ef.processor(), *writer, "cv_" + juce::String (k + 1)));
    }

    ~WriterBoard() { ef.processor().setPlayHead (nullptr); }

    CVWriterPanel& panel() { return *panelAt<CVWriterPanel> (ef, 3); }

    /** A cable from source s into the writer's input k. */
    void plug (int s, int k) { ASSERT_TRUE (Cables::connect (ef.processor(), sources[(size_t) s], "out", writer, "cv_" + juce::String (k + 1) + "_in")); }

    /** A release on the write switch, inside it (a click) or outside it. */
    void release (bool inside)
    {
        auto& button = panel().writeSwitch();
        const auto at = inside ? button.getLocalBounds().getCentre() : juce::Point<int> (-40, -40);
        button.mouseUp (WidgetTest::mouse (button, at, button.getLocalBounds().getCentre(), WidgetTest::none));
    }

    void process()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        ef.fixture.process (buffer);
    }

    /** A block, then the 8 ms pushes until they have begun the expected gestures. */
    bool processUntilBegun (Counts expected)
    {
        process();
        return EditorFixture::waitFor ([this, expected] { return begins() == expected; });
    }

    /** Plays or stops the transport for a block, then runs the writer's 33 ms transport watch. */
    void transport (bool playing)
    {
        head.playing = playing;
        process();
        writer->watchTransport();
    }

    std::array<int, 4> begins() const { return count (&WidgetTest::ParameterRecorder::begins); }
    std::array<int, 4> ends() const { return count (&WidgetTest::ParameterRecorder::ends); }

    /** Gestures begun and not ended, per input. */
    std::array<int, 4> open() const
    {
        std::array<int, 4> n {};
        for (size_t k = 0; k < 4; ++k)
            n[k] = recorders[k]->begins - recorders[k]->ends;
        return n;
    }

    std::array<int, 4> count (std::atomic<int> WidgetTest::ParameterRecorder::*field) const
    {
        std::array<int, 4> n {};
        for (size_t k = 0; k < 4; ++k)
            n[k] = ((*recorders[k]).*field).load();
        return n;
    }

    PlayHead head;
    EditorFixture ef;
    std::array<TestPatchNode*, 3> sources {};
    CVWriterNode* writer = nullptr;
    std::array<std::unique_ptr<WidgetTest::ParameterRecorder>, 4> recorders;
};
} // namespace

// With cables in cv1 and cv3, switching on pushes their values every 8 ms, the first push
// beginning one gesture on each of their parameters; switching off ends exactly those two and
// the pushes stop. A cable plugged in while writing gets its gesture with its first push; a
// release outside the switch keeps its state and begins nothing twice.
TEST (CVWriterPanel, WriteSwitchArmsAndDisarmsTheRecording)
{
    WriterBoard b;
    b.plug (0, 0);
    b.plug (1, 2);
    b.ef.board().refresh();

    b.release (true);
    EXPECT_EQ (b.panel().writeSwitch().currentState, 1);
    EXPECT_TRUE (b.writer->isWriting());
    EXPECT_EQ (b.begins(), (Counts {}));

    ASSERT_TRUE (b.processUntilBegun ({ 1, 0, 1, 0 }));
    ASSERT_TRUE (EditorFixture::waitFor ([&b] { return b.recorders[0]->changes > 0 && b.recorders[2]->changes > 0; }));
    EXPECT_EQ (b.recorders[0]->last.load(), 0.75f); // CV 0.5 on the range -1 to 1
    EXPECT_EQ (b.recorders[2]->last.load(), 0.25f);
    EXPECT_EQ (b.recorders[1]->changes.load(), 0);
    EXPECT_EQ (b.recorders[3]->changes.load(), 0);

    // A cable plugged in gets its gesture; released outside: still on, nothing begun twice.
    b.plug (2, 1);
    ASSERT_TRUE (b.processUntilBegun ({ 1, 1, 1, 0 }));
    b.release (false);
    EXPECT_EQ (b.panel().writeSwitch().currentState, 1);
    EXPECT_EQ (b.begins(), (Counts { 1, 1, 1, 0 }));

    b.release (true);
    EXPECT_EQ (b.panel().writeSwitch().currentState, 0);
    EXPECT_FALSE (b.writer->isWriting());
    EXPECT_EQ (b.ends(), (Counts { 1, 1, 1, 0 }));
    EXPECT_EQ (b.open(), (Counts {}));

    // A push tick after a new sample, what the 8 ms timer runs: nothing reaches the host.
    const int pushed = b.recorders[0]->changes;
    b.process();
    b.writer->pushValues();
    EXPECT_EQ (b.recorders[0]->changes.load(), pushed);
}

// A transport stop while writing turns the switch off and ends the open gestures; a start does
// not turn it on again. A rebuild shows the module's recording state, and the rebuilt panel is
// the one the next stop turns off.
TEST (CVWriterPanel, TransportStopAndRebuildFollowTheModule)
{
    WriterBoard b;
    b.plug (0, 0);
    b.plug (1, 2);
    b.transport (true);

    b.release (true);
    ASSERT_TRUE (b.processUntilBegun ({ 1, 0, 1, 0 }));
    b.ef.board().refresh();
    EXPECT_EQ (b.panel().writeSwitch().currentState, 1) << "rebuilt while writing";

    b.transport (false);
    EXPECT_FALSE (b.writer->isWriting());
    EXPECT_EQ (b.panel().writeSwitch().currentState, 0);
    EXPECT_EQ (b.ends(), (Counts { 1, 0, 1, 0 }));
    EXPECT_EQ (b.open(), (Counts {}));

    b.transport (true);
    EXPECT_EQ (b.panel().writeSwitch().currentState, 0);
    EXPECT_FALSE (b.writer->isWriting());
    b.ef.board().refresh();
    EXPECT_EQ (b.panel().writeSwitch().currentState, 0) << "rebuilt while not writing";

    // Switched on again after a stop: begins anew, and the next stop ends it again.
    b.release (true);
    ASSERT_TRUE (b.processUntilBegun ({ 2, 0, 2, 0 }));
    b.transport (false);
    EXPECT_EQ (b.panel().writeSwitch().currentState, 0);
    EXPECT_EQ (b.open(), (Counts {}));
}

// Pulling a cable out of the panel's jack while writing ends that input's gesture at once;
// switching off and a transport stop then end only what is still open, so the host is never
// left with an open gesture and never hears an end twice.
TEST (CVWriterPanel, CablePulledWhileWritingEndsItsGesture)
{
    for (const bool stopByTransport : { false, true })
    {
        SCOPED_TRACE (stopByTransport ? "transport stop" : "switched off");
        WriterBoard b;
        b.plug (0, 0);
        b.plug (1, 2);
        b.ef.board().refresh();
        b.transport (true);
        b.release (true);
        ASSERT_TRUE (b.processUntilBegun ({ 1, 0, 1, 0 }));

        // Picked up from the writer's jack and dropped on nothing.
        auto& jack = *b.panel().jackAt (2);
        const auto centre = jack.getLocalBounds().getCentre();
        jack.mouseDrag (WidgetTest::mouse (jack, centre + juce::Point<int> (0, 200), centre, WidgetTest::left, true));
        jack.mouseUp (WidgetTest::mouse (jack, centre + juce::Point<int> (0, 200), centre, WidgetTest::none, true));
        ASSERT_EQ (Cables::jack (b.ef.processor(), b.writer, "cv_3_in")->connectedTo, nullptr);
        EXPECT_EQ (b.open(), (Counts { 1, 0, 0, 0 }));

        if (stopByTransport)
            b.transport (false);
        else
            b.release (true);
        EXPECT_EQ (b.panel().writeSwitch().currentState, 0);
        EXPECT_EQ (b.ends(), (Counts { 1, 0, 1, 0 }));
        EXPECT_EQ (b.open(), (Counts {}));
    }
}

// The editor closed while writing: the recording goes on, and the next transport stop ends it
// without reaching any panel. A panel destroyed while still attached takes its callback back.
// A module removed while writing is never written by its old panel. (Under the address
// sanitizer, any call into a destroyed panel or module fails here.)
TEST (CVWriterPanel, DestroyedWhileWriting)
{
    {
        WriterBoard b;
        b.plug (0, 0);
        b.ef.board().refresh();
        b.transport (true);
        b.release (true);
        b.ef.editor.reset();

        EXPECT_TRUE (b.writer->isWriting());
        const int pushed = b.recorders[0]->changes;
        b.process();
        ASSERT_TRUE (EditorFixture::waitFor ([&b, pushed] { return b.recorders[0]->changes > pushed; }));

        b.transport (false);
        EXPECT_FALSE (b.writer->isWriting());
        EXPECT_EQ (b.open(), (Counts {}));
    }
    {
        WriterBoard b;
        b.transport (true);
        b.release (true);
        {
            CVWriterPanel stray (&b.ef.board());
            stray.attachToNode (b.writer); // holds the module's callback now
        }
        b.transport (false);
        EXPECT_FALSE (b.writer->isWriting());

        // The board's own panel, rebuilt, is the one a stop turns off again.
        b.ef.board().refresh();
        b.transport (true);
        b.release (true);
        b.transport (false);
        EXPECT_EQ (b.panel().writeSwitch().currentState, 0);
    }
    {
        WriterBoard b;
        b.plug (0, 0);
        b.ef.board().refresh();
        b.release (true);
        auto* old = &b.panel();
        const int since = b.ef.board().getRebuildCount();
        old->removeModule();
        EXPECT_EQ (b.open(), (Counts {}));
        EXPECT_EQ (b.ef.typeAt (3), "dummy");

        b.release (true); // the old panel, detached, until the rebuild deletes it
        b.release (true);
        ASSERT_TRUE (b.ef.waitForRebuild (since));
        EXPECT_EQ (panelAt (b.ef, 3), nullptr);
        EXPECT_EQ (b.open(), (Counts {}));
    }
}

// A host thread loads boards again and again while the writer's panel is clicked on and off,
// the transport starts and stops under a running audio thread and the board rebuilds: panels
// are detached on the host's thread while the message thread arms the module or the module
// turns the switch off. Every other load waits until a panel built for it has been clicked, so
// that clicks reach armed modules however fast the machine is; the others come back to back.
// At the end the host has heard every gesture it was given ended.
TEST (CVWriterPanel, ConcurrentStateLoadsWhileWriting)
{
    PlayHead head;
    EditorFixture ef (256);
    auto& processor = ef.processor();
    processor.setPlayHead (&head);
    auto* lfo = ef.fixture.place ("LFO", 0);
    auto* writer = ef.fixture.place ("CVWriter", 3);
    ASSERT_TRUE (Cables::connect (processor, lfo, "normalRate", writer, "cv_1_in"));
    ASSERT_TRUE (Cables::connect (processor, lfo, "doubleRate", writer, "cv_2_in"));
    const auto board = ef.fixture.save();
    ef.board().refresh();

    std::vector<std::unique_ptr<WidgetTest::ParameterRecorder>> recorders;
    for (const auto* record : { "cv_1", "cv_2" })
        recorders.push_back (std::make_unique<WidgetTest::ParameterRecorder> (*hostParameter (processor, *writer, record)));

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int block = 0; ! stop; ++block)
        {
            head.playing = (block / 20) % 2 == 0;
            buffer.clear();
            ef.fixture.process (buffer);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // Clicks on a panel that stayed attached through the click.
    std::atomic<int> attachedClicks { 0 };
    std::atomic<int> loads { 0 };
    std::atomic<int> unseenLoads { 0 };
    std::thread host ([&]
    {
        for (int i = 0; i < 25; ++i)
        {
            processor.setStateInformation (board.getData(), (int) board.getSize());
            const int clicked = attachedClicks.load();
            if (i % 2 == 0)
            {
                // No load until a panel built since this one has been clicked (the host is
                // still here, so that panel stays attached through the click).
                const auto end = juce::Time::getMillisecondCounter() + 20000;
                while (attachedClicks.load() == clicked && juce::Time::getMillisecondCounter() < end)
                    juce::Thread::sleep (1);
                if (attachedClicks.load() == clicked)
                    ++unseenLoads;
            }
            else
            {
                juce::Thread::sleep (9);
            }
            ++loads;
        }
    });

    while (loads.load() < 25)
    {
        EditorFixture::pump (4);
        if (auto* panel = panelAt<CVWriterPanel> (ef, 3))
        {
            const bool attachedBefore = ! panel->isDetached();
            auto& button = panel->writeSwitch();
            const auto centre = button.getLocalBounds().getCentre();
            button.mouseUp (WidgetTest::mouse (button, centre, centre, WidgetTest::none));
            // Only this thread attaches panels: attached before and after, attached throughout.
            if (attachedBefore && ! panel->isDetached())
                ++attachedClicks;
        }
    }
    host.join();
    EXPECT_EQ (unseenLoads.load(), 0);

    // A gesture opens only with the first value it carries, which a click between two loads
    // may not have lived to see on a slow machine: the last board is armed (again, after a
    // transport stop) until every input's gesture has begun, with the audio still running.
    ASSERT_TRUE (ef.waitForSettledBoard());
    auto* panel = panelAt<CVWriterPanel> (ef, 3);
    ASSERT_NE (panel, nullptr);
    auto& button = panel->writeSwitch();
    const auto centre = button.getLocalBounds().getCentre();
    const auto click = [&] { button.mouseUp (WidgetTest::mouse (button, centre, centre, WidgetTest::none)); };
    EXPECT_TRUE (ef.waitFor ([&] {
        if (button.currentState == 0)
            click();
        for (auto& r : recorders)
            if (r->begins.load() == 0)
                return false;
        return true;
    }, 20000));
    if (button.currentState != 0)
        click();
    stop = true;
    audio.join();

    // Gestures of modules replaced on the host's thread end on this one.
    EXPECT_TRUE (ef.waitFor ([&] {
        for (auto& r : recorders)
            if (r->begins.load() != r->ends.load())
                return false;
        return true;
    }, 20000));
    for (auto& r : recorders)
    {
        EXPECT_GT (r->begins.load(), 0);
        EXPECT_EQ (r->begins.load(), r->ends.load());
    }
    processor.setPlayHead (nullptr);
}
} // namespace CVWriterPanelTests
