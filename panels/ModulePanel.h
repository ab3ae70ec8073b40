#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "editor/QLPanel.h"
#include "panels/PanelLayout.h"
#include "widgets/KTJack.h"
#include "widgets/KTKnob.h"

class KTDrawableButton;
class KTLabel;
class KTStateButton;
class QuilletAudioProcessor;
class ScopeDisplay;

/** What every module panel shares, built from its widget table (PanelLayout::Table):

    - the widgets, made, styled and laid out from the table; the knobs' labels lie above the
      other controls and take clicks over their letters only, never on a control's own area
      (KTLabel::hitTest, ControlArea);
    - binding: a knob or switch takes the host parameter whose index its parameter record's
      "p_id" holds; a record that is missing or an index outside the slot parameters leaves the
      control unbound and disabled (never another module's parameter). Jack k takes the jack
      record of the module's k-th io record; a missing io record leaves the jack unbound, so no
      record is made for it and no cable can end on it;
    - cables: a CV input named "<caption>_cv" shows the CV arriving at it on the knob of that
      caption; the cable offer rule and the modulation display are QLPanel's;
    - switches and toggles show the state their module acts on and write under the binding lock;
    - a right click on a tempo knob offers note values at the host's tempo (TempoNoteMenu);
    - displays: a panel with a display gets a 16 ms tick from attach to detach, run with the
      state lock held, so it never reads a module that a graph update is replacing. A scope in
      the table is fed by the module from attach to detach and ticks by itself. */
class ModulePanel : public QLPanel,
                    public KTJack::Listener,
                    public KTKnob::Listener
{
public:
    ModulePanel (BoardView* board, const PanelLayout::Table& table);
    ~ModulePanel() override;

    void resized() override;
    void attachToNode (NodeBase* node) override;
    void showValuesOf (const juce::ValueTree& moduleState) override;
    void detachWithNode() override;
    void syncJackConnections() override;
    void animationTimerTick() override;

    using KTJack::Listener::jackConnected;
    using KTJack::Listener::jackDisconnected;
    void jackConnected (KTJack* own, KTJack* other) override;
    void jackDisconnected (KTJack* own) override;

    /** The panel listens only to its tempo knobs: a right click opens their note menu. */
    void knobValueChanged (KTKnob*) override {}
    void knobRightClicked (KTKnob* knob) override;

    /** A built widget and its row. */
    struct Built
    {
        PanelLayout::Widget row;
        juce::Component* component = nullptr;
    };
    const std::vector<Built>& getWidgets() const noexcept { return built; }
    const PanelLayout::Table& getTable() const noexcept { return table; }

    /** The control bound (or meant to be bound) to a parameter record, or nullptr. */
    KTKnob* knobFor (const juce::String& record) const;
    KTStateButton* switchFor (const juce::String& record) const;
    KTDrawableButton* toggleFor (const juce::String& record) const;
    /** The panel's scope, or nullptr. */
    ScopeDisplay* scopeDisplay() const;
    /** The jack of io record k, or nullptr. */
    KTJack* jackAt (int ioIndex) const;
    /** The knob a CV jack of that name modulates ("drive_cv" -> the knob named "drive"). */
    KTKnob* knobModulatedBy (const juce::String& jackName) const;

    /** The host parameter a parameter record of the module names, or nullptr. Holds no lock:
        the caller holds the state lock. */
    static QLAudioParameterFloat* findParameter (QuilletAudioProcessor& processor, NodeBase& node,
                                                 const juce::String& record);

protected:
    /** Places the panel's own parts (after the table's widgets). */
    virtual void placeOwnParts (int /*width*/, int /*height*/) {}

    /** Whether the panel shows a live display (which then ticks from attach to detach). */
    virtual bool hasDisplay() const { return false; }

    /** One display tick, on the message thread with the state lock held and the panel attached. */
    virtual void tickDisplay (NodeBase& /*node*/) {}

private:
    juce::Component* find (PanelLayout::Kind kind, const juce::String& record) const;
    bool hasScope() const { return scopeDisplay() != nullptr; }

    const PanelLayout::Table& table;
    std::vector<Built> built;
    std::vector<std::unique_ptr<juce::Component>> owned;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulePanel)
};
