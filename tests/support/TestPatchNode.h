#pragma once

#include <functional>

#include "engine/DefaultStateBuilder.h"
#include "engine/NodeBase.h"
#include "engine/QLJackNode.h"

/** A one-slot test module with a parameter "level", a CV input "level" that drives it and a CV
    output "out" that carries a constant. It stands in for a real module where tests need both
    kinds of socket on one panel. */
class TestPatchNode : public NodeBase
{
public:
    explicit TestPatchNode (QuilletAudioProcessor* p) : NodeBase ("TestPatch", p)
    {
        DefaultStateBuilder b ("TestPatch");
        b.param ("level", DefaultStateBuilder::number (0.0f), DefaultStateBuilder::number (1.0f), 0.0f, "level");
        b.jack ("level", true);
        b.jack ("out", false);
        adoptState (b.build(), b.build());
        isDummy = false;
    }

    /** Sample i of every output block. */
    std::function<float (int)> sample = [] (int) { return 0.0f; };
    int ioChanges = 0;

    void ioChanged() override
    {
        ++ioChanges;
        NodeBase::ioChanged();
    }

    juce::String jackId (const juce::String& name) const
    {
        return state.getChildWithName (IO).getChildWithName (name).getProperty (IO_ID).toString();
    }

    void prepareToPlay (double sr, int bs, int ch) override
    {
        NodeBase::prepareToPlay (sr, bs, ch);
        out.setSize (1, blockSize);
        out.clear();
        if (bound != nullptr)
            bound->readPointer = out.getArrayOfWritePointers();
    }

    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        for (int i = 0; i < juce::jmin (main.getNumSamples(), out.getNumSamples()); ++i)
            out.setSample (0, i, sample (i));
    }

    void assignReadPointerToJack (QLJackNode* jack) override
    {
        if (jack->name != "out")
            return;
        bound = jack;
        jack->readPointer = out.getArrayOfWritePointers();
    }

    juce::AudioBuffer<float> out;
    QLJackNode* bound = nullptr;
};
