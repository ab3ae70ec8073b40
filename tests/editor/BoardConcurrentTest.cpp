#include <gtest/gtest.h>

#include "support/EditorFixture.h"

#include <atomic>
#include <thread>

namespace BoardConcurrentTests
{

/* A host thread loads states and places modules (each a graph update that detaches the board's
   panels on the host's thread) while the audio thread processes blocks and the message thread
   drops modules, rebuilds the panels, runs the board's timer and paints; at the end the window
   closes while audio still runs. Under the sanitizers: no panel list is walked while it changes,
   and nothing is reached after it is gone. */
TEST (BoardConcurrent, HostEditsWhileTheBoardDropsRebuildsAndCloses)
{
    PlainPanelFor gainPanel ("Gain");
    PlainPanelFor lfoPanel ("LFO");
    EditorFixture ef (64);

    juce::MemoryBlock blob;
    {
        BoardFixture other;
        other.place ("Gain", 4);
        other.place ("LFO", 30);
        blob = other.save();
    }

    std::atomic<bool> stopHost { false }, stopAudio { false };
    std::thread host ([&]
    {
        for (int round = 0; round < 30; ++round)
        {
            ef.processor().setStateInformation (blob.getData(), (int) blob.getSize());
            ef.fixture.place ("LFO", 10 + round % 8);
            ef.processor().removeNode (4, 0);
        }
        stopHost = true;
    });
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        while (! stopAudio.load())
        {
            buffer.clear();
            ef.fixture.process (buffer);
        }
    });

    juce::Image image (juce::Image::ARGB, ef.editor->getWidth(), ef.editor->getHeight(), true);
    juce::Random random (11);
    while (! stopHost.load())
    {
        const auto cell = ef.cellPixel (random.nextInt (20), random.nextInt (2));
        const auto* type = random.nextBool() ? "Gain" : "LFO";
        ef.dragOver (type, cell);
        ef.drop (type, cell);
        if (random.nextInt (4) == 0)
            ef.board().refresh();
        {
            juce::Graphics g (image);
            ef.editor->paintEntireComponent (g, true);
        }
        EditorFixture::pump (1);
    }
    host.join();

    // Whatever the board shows after its last rebuild is what the processor holds.
    const int before = ef.board().getRebuildCount();
    ef.board().shouldRefresh();
    ASSERT_TRUE (ef.waitForRebuild (before));
    int placed = 0;
    for (int slot = 0; slot < Quillet::numSlots; ++slot)
        placed += ef.typeAt (slot) != "dummy" ? 1 : 0;
    EXPECT_EQ ((int) ef.board().panels.size(), placed);

    ef.editor.reset();
    EXPECT_EQ (ef.processor().listener.load(), nullptr);
    stopAudio = true;
    audio.join();
}
} // namespace BoardConcurrentTests
