#pragma once

#include "panels/ModulePanel.h"
#include "support/Cables.h"
#include "support/EditorFixture.h"
#include "support/TestPanel.h"
#include "support/TestPatchNode.h"
#include "widgets/KTDrawableButton.h"
#include "widgets/KTKnob.h"
#include "widgets/KTLabel.h"
#include "widgets/KTStateButton.h"
#include "widgets/WidgetTestSupport.h"

/** The real editor over a real processor, with the module panels of the board at hand. */
namespace PanelTestKit
{
template <typename Panel = ModulePanel>
Panel* panelAt (EditorFixture& ef, int slot)
{
    for (auto& panel : ef.board().panels)
        if (panel->getSlot() == slot)
            return dynamic_cast<Panel*> (panel.get());
    return nullptr;
}

/** Gives the test module "TestPatch" its panel (a knob, an input and an output socket) while
    it lives: the CV source of the cable tests, with a socket on screen. */
struct TestPatchPanels
{
    TestPatchPanels()
    {
        PanelFactory::setMaker ("TestPatch", [] (BoardView& b) { return std::unique_ptr<QLPanel> (std::make_unique<TestPanel> (&b)); });
    }
    ~TestPatchPanels() { PanelFactory::setMaker ("TestPatch", {}); }
};

/** Places a TestPatch module (a CV source with a constant output) in a slot. */
inline TestPatchNode* placeSource (EditorFixture& ef, int slot, float constant)
{
    auto node = std::make_unique<TestPatchNode> (&ef.processor());
    node->setSlot (slot);
    node->sample = [constant] (int) { return constant; };
    auto* raw = node.get();
    ef.processor().placeNode (std::move (node));
    return raw;
}

/** The centre of a widget of a panel in the board's design pixels (what a dragged socket asks with). */
inline juce::Point<int> designCentre (QLPanel& panel, juce::Component& widget)
{
    return panel.getPosition() + widget.getBounds().getCentre();
}

/** A module of the type placed in a slot, the board rebuilt, and its panel. */
template <typename Panel = ModulePanel>
Panel* placeWithPanel (EditorFixture& ef, const juce::String& type, int slot)
{
    ef.fixture.place (type, slot);
    ef.board().refresh();
    return panelAt<Panel> (ef, slot);
}

/** The host parameter a module's parameter record names. */
inline QLAudioParameterFloat* hostParameter (QuilletAudioProcessor& p, NodeBase& node, const juce::String& record)
{
    const StateLock::ScopedLockType sl (p.getStateLock());
    return ModulePanel::findParameter (p, node, record);
}

/** A host change as a host makes it, then the control's 16/17 ms timer firing. */
inline void hostSets (juce::AudioProcessorParameter& p, float normalised)
{
    WidgetTest::setFromHost (p, normalised);
}

/** Detaches every panel as a graph update does (on this thread, with the state lock held). */
inline void detachAll (EditorFixture& ef)
{
    const StateLock::ScopedLockType sl (ef.processor().getStateLock());
    ef.board().shouldDetachAll();
}

/** Types a text into a knob's label as the user does. */
inline void typeInto (KTKnob& knob, const juce::String& text)
{
    knob.label->setText (text, juce::sendNotificationSync);
}

/** Pixels of the knob's green modulation pointer in a picture of the knob. */
inline int greenPixels (KTKnob& knob)
{
    const auto image = WidgetTest::snapshot (knob);
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            n += c.getAlpha() > 200 && c.getGreen() > 200 && c.getRed() < 120 && c.getBlue() < 120 ? 1 : 0;
        }
    return n;
}
} // namespace PanelTestKit
