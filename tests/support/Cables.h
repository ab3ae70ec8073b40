#pragma once

#include "engine/NodeBase.h"
#include "engine/PluginProcessor.h"
#include "engine/QLJackNode.h"

/** Cable helpers for tests that patch real modules to each other by jack name. */
namespace Cables
{
inline juce::String jackId (NodeBase* node, const juce::String& name)
{
    return node->state.getChildWithName (NodeBase::IO).getChildWithName (name).getProperty (NodeBase::IO_ID).toString();
}

inline QLJackNode* jack (QuilletAudioProcessor& p, NodeBase* node, const juce::String& name)
{
    const auto id = jackId (node, name);
    jassert (id.isNotEmpty());
    return p.getJack (id);
}

/** Plugs a cable from an output of one module into an input of another, as the cable layer does. */
inline void connect (QuilletAudioProcessor& p, NodeBase* from, const juce::String& output, NodeBase* to, const juce::String& input)
{
    connectJacks (*jack (p, to, input), *jack (p, from, output));
}

/** Pulls the cable out of a module's jack. */
inline void unplug (QuilletAudioProcessor& p, NodeBase* node, const juce::String& name)
{
    jack (p, node, name)->disconnect();
}

/** Channel 0 of the buffer behind an output jack. */
inline const float* read (QuilletAudioProcessor& p, NodeBase* node, const juce::String& output)
{
    auto* record = jack (p, node, output);
    return record->readPointer != nullptr ? record->readPointer[0] : nullptr;
}
} // namespace Cables
