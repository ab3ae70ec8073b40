#include <gtest/gtest.h>

#include "support/PatchBoard.h"

#include <atomic>
#include <thread>

namespace EditorEngineConcurrentTests
{

using namespace WidgetTest;

namespace
{
juce::MemoryBlock savedBoardWithAGainModule()
{
    BoardFixture other;
    other.place ("Gain", 4);
    return other.save();
}

void placeCabledTrio (PatchBoard& pb)
{
    auto* a = pb.place (2);
    auto* b = pb.place (6);
    auto* c = pb.place (10);
    pb.processor().connectJacks (b->jackId ("level"), a->jackId ("out"));
    pb.processor().connectJacks (c->jackId ("level"), b->jackId ("out"));
}
} // namespace

/* The host thread loads states, places modules, patches cables and changes host parameters while
   the audio thread processes blocks and the message thread paints cables, drags sockets, turns
   knobs, runs the panels' timers (on panels the host has already detached, too) and rebuilds the
   panels whenever the graph asks for it. Under the sanitizers: no module or jack record is
   reached after it is gone, and nothing races. */
TEST (EditorEngineConcurrent, HostLoadsWhileTheEditorPaintsDragsAndTicks)
{
    PatchBoard pb (64);
    placeCabledTrio (pb);
    auto& board = pb.open();
    const auto blob = savedBoardWithAGainModule();

    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        for (int round = 0; round < 40 && ! stop.load(); ++round)
        {
            pb.processor().setStateInformation (blob.getData(), (int) blob.getSize());
            placeCabledTrio (pb);
            for (int k = 0; k < 4; ++k)
                setFromHost (*pb.processor().getSlotParameter (k), (float) ((round + k) % 10) / 10.0f);
        }
        stop = true;
    });
    std::thread audio ([&]
    {
        while (! stop.load())
            pb.runBlock();
    });

    juce::Image image (juce::Image::ARGB, 1626, 1024, true);
    juce::Random random (7);
    while (! stop.load())
    {
        for (auto* panel : board.panels)
        {
            panel->timerCallback (QLPanel::modulationTimer);
            panel->timerCallback (QLPanel::animationTimer);
            static_cast<TestPanel*> (panel)->knob.setValue (random.nextFloat());
        }

        if (board.panels.size() >= 2)
        {
            auto& from = *static_cast<TestPanel*> (board.panels[random.nextInt (board.panels.size())]);
            auto& to = *static_cast<TestPanel*> (board.panels[random.nextInt (board.panels.size())]);
            pb.dragSocket (random.nextBool() ? from.output : from.input, { pb.centreOnBoard (to.input) });
        }

        {
            juce::Graphics g (image);
            board.surface.paintEntireComponent (g, true);
        }

        if (board.refreshPending.load())
            board.rebuild();
    }

    host.join();
    audio.join();
    board.rebuild();
    EXPECT_EQ (board.panels.size(), 3);
}
} // namespace EditorEngineConcurrentTests
