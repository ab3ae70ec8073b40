#pragma once

#include "BoardFixture.h"
#include "editor/Board.h"
#include "editor/PanelFactory.h"
#include "editor/PluginEditor.h"
#include "WindowedTestKit.h"

#include <functional>
#include <memory>

/** The real editor over a real, prepared processor, driven headless: drags with hand-made drag
    details, and a message loop pumped until a condition holds. */
struct EditorFixture
{
    explicit EditorFixture (int blockSize = 512)
        : fixture (48000.0, blockSize), editor (std::make_unique<QuilletEditor> (fixture.processor)) {}

    QuilletAudioProcessor& processor() { return fixture.processor; }
    Board& board() { return editor->board; }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Shows a component as a real window at the screen's top-left corner and waits until it is
        mapped (Windowed tests): false when there is no display or no window came up. The system
        pointer waits off the window, so that none of its own events reach it. */
    static bool putOnDesktop (juce::Component& c, bool makeActive = false) { return WindowedTestKit::show (c, makeActive); }

    /** Pumps the message loop until the condition holds or the (generous) bound has passed. */
    static bool waitFor (const std::function<bool()>& condition, int boundMs = WindowedTestKit::waitBoundMs)
    {
        return WindowedTestKit::waitFor (condition, boundMs);
    }

    /** Waits until the board has no rebuild pending (a graph update asks for one that runs a
        little later): panels looked up after this stay until the next change. */
    bool waitForSettledBoard() { return waitFor ([this] { return ! board().isTimerRunning(); }); }

    /** Waits for the board's next rebuild after whatever asked for one. */
    bool waitForRebuild (int since) { return waitFor ([this, since] { return board().getRebuildCount() > since; }); }

    /** A board pixel inside the grid cell (column, row), away from the cell's edges. */
    juce::Point<int> cellPixel (int column, int row) const
    {
        const float s = editor->uiScale;
        return { (int) ((69.5f * ((float) column + 1.5f)) * s), (int) ((row == 0 ? 250.0f : 650.0f) * s) };
    }

    juce::DragAndDropTarget::SourceDetails details (const juce::String& type, juce::Point<int> boardPixel) const
    {
        return { juce::var (type), nullptr, boardPixel };
    }

    void dragOver (const juce::String& type, juce::Point<int> boardPixel) { board().itemDragMove (details (type, boardPixel)); }
    void drop (const juce::String& type, juce::Point<int> boardPixel) { board().itemDropped (details (type, boardPixel)); }

    /** The type of the module in a slot, "dummy" for an empty one. */
    juce::String typeAt (int slot)
    {
        const StateLock::ScopedLockType sl (processor().getStateLock());
        return processor().nodes[(size_t) slot]->typeName;
    }

    BoardFixture fixture;
    std::unique_ptr<QuilletEditor> editor;
};

/** A panel with nothing on it but its face: it only remembers its module. */
struct PlainPanel : QLPanel
{
    PlainPanel (BoardView& b, int width) : QLPanel (&b, width, nullptr, 0) {}
    void attachToNode (NodeBase* node) override { setAttachedNode (node); }
};

/** Gives a module type a plain panel (a QLPanel of the type's width) while it lives, so that the
    board's panel path can be tested before the module panels exist. */
struct PlainPanelFor
{
    explicit PlainPanelFor (juce::String t) : type (std::move (t))
    {
        const int width = juce::jmax (1, Quillet::getUnitWidth (type));
        PanelFactory::setMaker (type, [width, name = type] (BoardView& b)
                                {
                                    auto panel = std::make_unique<PlainPanel> (b, width);
                                    panel->setName (name);
                                    return std::unique_ptr<QLPanel> (std::move (panel));
                                });
    }
    ~PlainPanelFor() { PanelFactory::setMaker (type, {}); }

    juce::String type;
};
