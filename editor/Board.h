#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

#include "editor/BoardView.h"
#include "editor/PatchSurface.h"
#include "editor/QLPanel.h"
#include "engine/PluginProcessor.h"
#include "widgets/KTEmptyButton.h"
#include "widgets/KTStateButton.h"

class QuilletEditor;

/** The patch board: a rack of two rows of 21 slots holding the module panels, with the cable
    layer over them, the power switch (the master bypass) and the logo that opens the about box.
    It takes module tiles dropped from the module browser and creates their modules, and it is
    the processor's listener: it detaches its panels when the graph changes and rebuilds them
    16 ms after the last change.

    Everything is measured in design pixels of a 1626 by 1024 area, scaled by the editor's
    uiScale. Every change of the panel list happens on the message thread with the processor's
    state lock held; the graph update holds the same lock while it asks for the detach, so the
    detach never meets a list being changed. */
class Board : public juce::Component,
              public juce::DragAndDropTarget,
              public QuilletAudioProcessor::Listener,
              public juce::Timer,
              public BoardView
{
public:
    static constexpr float panelOriginX = 82.6f;
    static constexpr float slotWidth = 69.5f;
    static constexpr int refreshDelayMs = 16;

    Board (QuilletAudioProcessor& processor, QuilletEditor& editor);
    ~Board() override;

    /** Deletes every panel and builds one per placed module from the processor's slots. */
    void refresh();

    /** How many times refresh() has run. */
    int getRebuildCount() const noexcept { return rebuildCount.load(); }

    // BoardView
    QuilletAudioProcessor& getProcessor() override { return processor; }
    PatchSurface* getPatchSurface() override { return &patchSurface; }
    juce::Array<QLPanel*> getPanelList() override;
    float getUiScale() const override;
    juce::Point<int> getSlotFromMouseDrag (juce::Point<int> designPoint) override;
    bool isSlotAvailable (juce::Point<int> columnAndRow, int widthInSlots, QLPanel* ignoring) override;
    void repositionPanels() override;
    juce::Component& getBoardComponent() override { return *this; }

    /** The grid cell under a design point, or (-1, -1); pure. */
    static juce::Point<int> slotAt (juce::Point<int> designPoint) noexcept;

    // QuilletAudioProcessor::Listener (on the graph update's thread, with the state lock held)
    void shouldRefresh() override;
    void shouldDetachAll() override;

    // juce::DragAndDropTarget
    bool isInterestedInDragSource (const SourceDetails&) override { return true; }
    void itemDragMove (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    QuilletAudioProcessor& processor;
    QuilletEditor& editor;
    juce::Image backgroundImage;
    KTStateButton powerButton;
    PatchSurface patchSurface;
    std::vector<std::unique_ptr<QLPanel>> panels;
    juce::Image ghostImage;
    juce::String draggedUnitName;
    juce::Point<int> hoverSlot { -1, -1 };
    KTEmptyButton logoButton;

private:
    /** Whether the processor's slots (not the panels, which may be stale) leave room for a module
        of that width at (column, row): every slot it covers holds a placeholder and no module to
        its left reaches into it. The caller holds the state lock. */
    bool processorHasRoom (juce::Point<int> columnAndRow, int widthInSlots) const;

    /** Creates the dragged module at the hovered slot under the locks, when it still fits. */
    void createDroppedModule();

    /** Opens the board menu (a right-button release on the board). */
    void showBoardMenu();

    juce::Image scaledBackground;
    std::atomic<int> rebuildCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Board)
};
