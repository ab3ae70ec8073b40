#pragma once

#include <juce_core/juce_core.h>

class QuilletAudioProcessor;
class NodeBase;
class QLJackWidget;

/** One jack of a module on the board. Records live in the processor's jack map, keyed by the
    jack's identifier; a cable is two records pointing at each other plus the "i_connected_to"
    entries of the two modules' state trees. */
class QLJackNode
{
public:
    QLJackNode() = default;

    /** Pulls out the cable at this jack, clearing both ends and telling both modules. Takes the
        processor's state lock; callers outside the engine go through
        QuilletAudioProcessor::disconnectJack. */
    void disconnect();

    juce::String name;
    bool isInput = true;
    bool isAudio = false;
    juce::Uuid uuid = juce::Uuid::null();

    /** The identifier as its module's state holds it ("i_id"), the key of the record in the jack
        map: what the other end of a cable names, in any form it was loaded in. */
    juce::String id;
    QLJackNode* connectedTo = nullptr;
    QLJackWidget* jackComponent = nullptr;
    QuilletAudioProcessor* processor = nullptr;
    NodeBase* owner = nullptr;

    /** For an output jack: the channel pointers of the owning module's buffer for this jack. */
    float* const* readPointer = nullptr;
};

/** Links an output record and an input record into a cable, in both records and both modules'
    states. The engine's own step behind QuilletAudioProcessor::connectJacks, which checks the
    pair and takes the lock. */
void linkJacks (QLJackNode& input, QLJackNode& output);
