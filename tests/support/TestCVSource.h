#pragma once

#include <functional>

#include "engine/DefaultStateBuilder.h"
#include "engine/NodeBase.h"
#include "engine/QLJackNode.h"

/** A test module with one CV output ("out") whose samples come from a function of the running
    sample index (or stay constant). It lets tests drive the CV inputs of real modules through
    real jack records and cables. */
class TestCVSource : public NodeBase
{
public:
    explicit TestCVSource (QuilletAudioProcessor* p) : NodeBase ("TestCV", p)
    {
        DefaultStateBuilder b ("TestCV");
        b.jack ("out", false);
        adoptState (b.build(), b.build());
        isDummy = false;
    }

    std::function<float (int64_t)> signal = [] (int64_t) { return 0.0f; };

    void setConstant (float v)
    {
        signal = [v] (int64_t) { return v; };
    }

    juce::String outputId() const { return state.getChildWithName (IO).getChild (0).getProperty (IO_ID).toString(); }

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
        for (int i = 0; i < main.getNumSamples(); ++i)
            out.setSample (0, i, signal (position++));
    }

    void assignReadPointerToJack (QLJackNode* jack) override
    {
        bound = jack;
        jack->readPointer = out.getArrayOfWritePointers();
    }

    juce::AudioBuffer<float> out;
    QLJackNode* bound = nullptr;
    int64_t position = 0;
};
