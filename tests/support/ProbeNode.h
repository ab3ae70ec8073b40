#pragma once

#include "engine/DefaultStateBuilder.h"
#include "engine/NodeBase.h"

/** A test module that records what the processor hands it and can add a constant to the main
    buffer, so tests can see which blocks reached the modules and in what shape. */
class ProbeNode : public NodeBase
{
public:
    explicit ProbeNode (QuilletAudioProcessor* p, int numParams = 1) : NodeBase ("Probe", p)
    {
        DefaultStateBuilder b ("Probe");
        for (int k = 0; k < numParams; ++k)
            b.param ("p" + juce::String (k), 0.0, 1.0, 0.0f);
        b.withEmptyIO();
        adoptState (b.build(), b.build());
        isDummy = false;
    }

    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& side, juce::MidiBuffer&) override
    {
        ++calls;
        largestBlock = juce::jmax (largestBlock, main.getNumSamples());
        mainChannels = main.getNumChannels();
        sideChannels = side.getNumChannels();
        sideCopiesMatch = side.getNumChannels() == 2
                       && std::equal (side.getReadPointer (0), side.getReadPointer (0) + side.getNumSamples(), side.getReadPointer (1));
        for (int ch = 0; ch < main.getNumChannels(); ++ch)
            for (int i = 0; i < main.getNumSamples(); ++i)
                main.getWritePointer (ch)[i] += offset;
    }

    void paramChanged (int, float) override { ++changes; }

    int calls = 0, largestBlock = 0, mainChannels = -1, sideChannels = -1, changes = 0;
    bool sideCopiesMatch = false;
    float offset = 0.0f;
};
