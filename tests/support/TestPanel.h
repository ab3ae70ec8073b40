/*
 * Builds the smallest working panel for the "TestPatch" module. The constructor lays out a label,
 * a knob and two sockets at fixed panel coordinates. attachToNode, run with the state lock held,
 * binds each socket to the node's jack record by its IO identifier and binds the knob to parameter
 * 0. syncJackConnections replays an input cable that is already in place, and the jack callbacks
 * show or hide the knob's modulation display for that input.
 */
#pragma once

#include "editor/QLPanel.h"
#include "engine/PluginProcessor.h"
#include "widgets/KTArt.h"
#include "widgets/KTJack.h"
#include "widgets/KTKnob.h"
#include "widgets/KTLabel.h"

/** The smallest module panel that keeps the panel contract, for the test module "TestPatch": a
    knob "level" bound to the module's parameter 0, a CV input socket "level_cv" that drives the
    knob's modulation display, and a CV output socket "out". */
class TestPanel : public QLPanel,
                  public KTJack::Listener
{
public:
    /* Fixed rectangles in panel coordinates; they are static, so they can be read without a panel. */
    static juce::Rectangle<int> knobBounds() { return { 2, 40, 64, 64 }; }
    static juce::Rectangle<int> inputBounds() { return { 18, 160, 32, 32 }; }
    static juce::Rectangle<int> outputBounds() { return { 18, 260, 32, 32 }; }

    explicit TestPanel (BoardView* b)
        : QLPanel (b, 1, KTArt::named ("face_gain_png").data, KTArt::named ("face_gain_png").size)
    {
        setName ("TestPatch");
        label.init ("level", 14.0f, juce::Colour (0xff4f4f4f), 8.0f, juce::Justification::centred);
        knob.setLabelPtr (&label);
        addAndMakeVisible (label);
        knob.setBounds (knobBounds());
        input.setName ("level_cv");
        /* Only the input socket reports to this panel, so cables on "out" never reach the jack
           callbacks below. */
        input.jackListener = this;
        input.setBounds (inputBounds());
        output.setName ("out");
        output.setBounds (outputBounds());
        addAndMakeVisible (knob);
        addAndMakeVisible (input);
        addAndMakeVisible (output);
    }

    /* The socket named "level_cv" binds to the node's jack record "level", because component names
       and jack names differ. The state lock keeps the state tree steady while the identifiers are
       read. */
    void attachToNode (NodeBase* node) override
    {
        const StateLock::ScopedLockType sl (board->getProcessor().getStateLock());
        setAttachedNode (node);
        const auto io = node->state.getChildWithName (NodeBase::IO);
        bindSocket (input, io.getChildWithName ("level").getProperty (NodeBase::IO_ID).toString());
        bindSocket (output, io.getChildWithName ("out").getProperty (NodeBase::IO_ID).toString());
        bindKnob (knob, node->getParameter (0));
    }

    /* A panel built after a cable was plugged hears no connect event, so this replays one for the
       input. Nothing is shown when the far end's component is not a KTJack. */
    void syncJackConnections() override
    {
        const StateLock::ScopedLockType sl (board->getProcessor().getStateLock());
        if (input.jackNode != nullptr && input.jackNode->connectedTo != nullptr)
            if (auto* other = dynamic_cast<KTJack*> (input.jackNode->connectedTo->jackComponent))
                jackConnected (&input, other);
    }

    using KTJack::Listener::jackConnected;
    using KTJack::Listener::jackDisconnected;

    /* Only "level_cv" drives the knob's modulation display; any other socket is ignored here. */
    void jackConnected (KTJack* own, KTJack*) override
    {
        if (own != nullptr && own->getName() == "level_cv")
            showModulation (*own, knob);
    }

    void jackDisconnected (KTJack* own) override
    {
        if (own != nullptr)
            hideModulation (*own);
    }

    KTLabel label;
    KTKnob knob;
    KTJack input, output;
};
