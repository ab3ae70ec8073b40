#pragma once

#include "editor/BoardView.h"
#include "editor/PatchSurface.h"
#include "editor/QLPanel.h"
#include "engine/PluginProcessor.h"
#include "TestPanel.h"

#include <atomic>

/** Stands in for the board: the processor's listener, a design-sized area (scale 1) holding the
    cable layer and one TestPanel per "TestPatch" module, the slot grid, and a rebuild that a test
    runs where the board's 16 ms timer would. Panels are built and deleted with the state lock
    held, and detached from whichever thread runs the graph update. */
class TestBoard : public juce::Component,
                  public BoardView,
                  public QuilletAudioProcessor::Listener
{
public:
    explicit TestBoard (QuilletAudioProcessor& p) : processor (p), surface (this)
    {
        setSize (1626, 1024);
        surface.setBounds (getLocalBounds());
        surface.setAlwaysOnTop (true);
        addAndMakeVisible (surface);
        processor.listener = this;
        rebuild();
    }

    ~TestBoard() override
    {
        processor.listener = nullptr;
        const StateLock::ScopedLockType sl (processor.getStateLock());
        panels.clear();
    }

    // QuilletAudioProcessor::Listener: runs on the graph update's thread, with the state lock held.
    void shouldDetachAll() override
    {
        for (auto* panel : panels)
            panel->detach();
        ++detachCount;
    }
    void shouldRefresh() override { refreshPending = true; }

    /** The board's rebuild: every panel goes, one is built per placed TestPatch module. */
    void rebuild()
    {
        {
            const StateLock::ScopedLockType sl (processor.getStateLock());
            refreshPending = false;
            panels.clear();
            for (int slot = 0; slot < Quillet::numSlots; ++slot)
            {
                auto* node = processor.nodes[(size_t) slot].get();
                if (node == nullptr || ! node->paramsAssigned || node->typeName != "TestPatch")
                    continue;
                auto* panel = panels.add (new TestPanel (this));
                panel->setSlotAndRow (slot < Quillet::numColumns ? juce::Point<int> (slot, 0)
                                                                 : juce::Point<int> (slot - Quillet::numColumns, 1));
                panel->attachToNode (node);
                addAndMakeVisible (panel);
            }
        }
        surface.syncConnections();
        repositionPanels();
        for (auto* panel : panels)
            panel->syncJackConnections();
    }

    TestPanel* panelAt (int slot)
    {
        for (auto* panel : panels)
            if (panel->getSlot() == slot)
                return dynamic_cast<TestPanel*> (panel);
        return nullptr;
    }

    // BoardView
    QuilletAudioProcessor& getProcessor() override { return processor; }
    PatchSurface* getPatchSurface() override { return &surface; }
    juce::Array<QLPanel*> getPanelList() override
    {
        juce::Array<QLPanel*> list;
        for (auto* panel : panels)
            list.add (panel);
        return list;
    }
    float getUiScale() const override { return 1.0f; }
    juce::Component& getBoardComponent() override { return *this; }

    juce::Point<int> getSlotFromMouseDrag (juce::Point<int> p) override
    {
        if (p.x < 83 || p.x > 1625)
            return { -1, -1 };
        const int column = (int) std::floor ((float) p.x / QLPanel::slotWidth) - 1;
        const int row = (p.y >= 101 && p.y <= 471) ? 0 : (p.y >= 472 && p.y <= 842) ? 1 : -1;
        if (row < 0 || column < 0 || column >= Quillet::numColumns)
            return { -1, -1 };
        return { column, row };
    }

    bool isSlotAvailable (juce::Point<int> cell, int width, QLPanel* ignoring) override
    {
        if (cell.x < 0 || cell.x + width > Quillet::numColumns)
            return false;
        for (auto* panel : panels)
            if (panel != ignoring && panel->row == cell.y && panel->column < cell.x + width
                && cell.x < panel->column + panel->widthInSlots)
                return false;
        return true;
    }

    void repositionPanels() override
    {
        for (auto* panel : panels)
            panel->setTopLeftPosition ((int) (82.6f + QLPanel::slotWidth * (float) panel->column),
                                       panel->row == 0 ? 100 : 472);
        surface.followLayout();
    }

    /** Top-left of a grid cell on the board, for placing the pointer. */
    static juce::Point<int> cellOrigin (int column, int row)
    {
        return { (int) (82.6f + QLPanel::slotWidth * (float) column), row == 0 ? 100 : 472 };
    }

    QuilletAudioProcessor& processor;
    PatchSurface surface;
    juce::OwnedArray<QLPanel> panels;
    std::atomic<bool> refreshPending { false };
    std::atomic<int> detachCount { 0 };
};
