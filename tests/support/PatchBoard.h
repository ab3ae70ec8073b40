#pragma once

#include "BoardFixture.h"
#include "TestBoard.h"
#include "TestPatchNode.h"
#include "../widgets/WidgetTestSupport.h"

#include <memory>

/** A real processor with TestPatch modules and the test board over it, plus the pointer moves
    the tests make on sockets and panels (synthesised events, positions in board pixels). */
struct PatchBoard
{
    explicit PatchBoard (int blockSize = 512) : fixture (48000.0, blockSize) {}

    TestPatchNode* place (int slot)
    {
        auto node = std::make_unique<TestPatchNode> (&fixture.processor);
        node->setSlot (slot);
        auto* raw = node.get();
        fixture.processor.placeNode (std::move (node));
        return raw;
    }

    TestBoard& open()
    {
        board = std::make_unique<TestBoard> (fixture.processor);
        return *board;
    }

    TestPanel& panel (int slot)
    {
        auto* p = board->panelAt (slot);
        jassert (p != nullptr);
        return *p;
    }

    QuilletAudioProcessor& processor() { return fixture.processor; }

    juce::Point<int> centreOnBoard (juce::Component& c) { return board->getLocalPoint (&c, c.getLocalBounds().getCentre()); }

    /** A press on the socket, drags to each board point in turn and a release at the last. */
    void dragSocket (KTJack& socket, std::initializer_list<juce::Point<int>> boardPoints, bool release = true)
    {
        const auto down = socket.getLocalBounds().getCentre();
        socket.mouseDown (WidgetTest::mouse (socket, down, down, WidgetTest::left));
        juce::Point<int> last = down;
        for (auto p : boardPoints)
        {
            last = socket.getLocalPoint (board.get(), p);
            socket.mouseDrag (WidgetTest::mouse (socket, last, down, WidgetTest::left, true));
        }
        if (release)
            socket.mouseUp (WidgetTest::mouse (socket, last, down, WidgetTest::none, true));
    }

    /** The records of two jacks are cabled to each other. */
    bool cabled (const juce::String& a, const juce::String& b)
    {
        auto& p = processor();
        const StateLock::ScopedLockType sl (p.getStateLock());
        auto* ra = p.findJack (a);
        auto* rb = p.findJack (b);
        return ra != nullptr && rb != nullptr && ra->connectedTo == rb && rb->connectedTo == ra;
    }

    bool isFree (const juce::String& id)
    {
        auto& p = processor();
        const StateLock::ScopedLockType sl (p.getStateLock());
        auto* r = p.findJack (id);
        return r != nullptr && r->connectedTo == nullptr;
    }

    void runBlock()
    {
        juce::AudioBuffer<float> buffer (2, blockSizeOf());
        buffer.clear();
        fixture.process (buffer);
    }

    int blockSizeOf() const { return fixture.processor.blockSize; }

    BoardFixture fixture;
    std::unique_ptr<TestBoard> board;
};
