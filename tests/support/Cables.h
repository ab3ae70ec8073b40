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

/** The record of a module's jack. Records live until the next graph update. */
inline QLJackNode* jack (QuilletAudioProcessor& p, NodeBase* node, const juce::String& name)
{
    const StateLock::ScopedLockType sl (p.getStateLock());
    return p.findJack (jackId (node, name));
}

/** Plugs a cable from an output of one module into an input of another, as the cable layer does. */
inline bool connect (QuilletAudioProcessor& p, NodeBase* from, const juce::String& output, NodeBase* to, const juce::String& input)
{
    return p.connectJacks (jackId (to, input), jackId (from, output));
}

/** Pulls the cable out of a module's jack. */
inline void unplug (QuilletAudioProcessor& p, NodeBase* node, const juce::String& name)
{
    p.disconnectJack (jackId (node, name));
}

/** Channel 0 of the buffer behind an output jack. */
inline const float* read (QuilletAudioProcessor& p, NodeBase* node, const juce::String& output)
{
    const StateLock::ScopedLockType sl (p.getStateLock());
    auto* record = p.findJack (jackId (node, output));
    return record != nullptr && record->readPointer != nullptr ? record->readPointer[0] : nullptr;
}
} // namespace Cables
