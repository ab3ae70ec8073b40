#pragma once

#include "engine/DefaultStateBuilder.h"
#include "engine/NodeBase.h"
#include "engine/PluginProcessor.h"

/** A CV output holding a slow sine, for benchmarks of modules with CV inputs. */
class BenchCVSource : public NodeBase
{
public:
    explicit BenchCVSource (QuilletAudioProcessor* p) : NodeBase ("BenchCV", p)
    {
        DefaultStateBuilder b ("BenchCV");
        outputId = b.jack ("out", false);
        adoptState (b.build(), b.build());
        isDummy = false;
    }

    void prepareToPlay (double sr, int bs, int ch) override
    {
        NodeBase::prepareToPlay (sr, bs, ch);
        out.setSize (1, blockSize);
        for (int i = 0; i < blockSize; ++i)
            out.setSample (0, i, 0.5f * std::sin (0.01f * (float) i));
    }

    void assignReadPointerToJack (QLJackNode* jack) override { jack->readPointer = out.getArrayOfWritePointers(); }

    /** Cables this source to input number n of a module. */
    void connectTo (NodeBase& node, int n)
    {
        const auto io = node.state.getChildWithName (IO).getChild (n);
        processor->connectJacks (io.getProperty (IO_ID).toString(), outputId);
    }

    juce::AudioBuffer<float> out;
    juce::String outputId;
};
