#pragma once

#include "engine/NodeBase.h"
#include "engine/PluginProcessor.h"
#include "engine/QLJackNode.h"

#include <map>
#include <set>
#include <utility>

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
/** Cables as (output jack's identifier, input jack's identifier) pairs. */
using Links = std::set<std::pair<juce::String, juce::String>>;

/** The identifier of a jack in a module record. */
inline juce::String jackId (const juce::ValueTree& record, const juce::String& name)
{
    return record.getChildWithName (NodeBase::IO).getChildWithName (name).getProperty (NodeBase::IO_ID).toString();
}

/** Makes a jack in a module record name another jack: one end of a link, as a state stores it. */
inline void name (juce::ValueTree record, const juce::String& jack, const juce::String& peerId)
{
    record.getChildWithName (NodeBase::IO).getChildWithName (jack).setProperty (NodeBase::IO_CONNECTED_TO, peerId, nullptr);
}

/** Every link a module runs: each input that reads a jack record, with that record's key. */
inline Links running (QuilletAudioProcessor& p)
{
    const StateLock::ScopedLockType sl (p.getStateLock());
    std::map<const QLJackNode*, juce::String> keyOf;
    for (auto& [key, record] : p.jacks)
        keyOf[&record] = key;

    Links links;
    for (auto& node : p.nodes)
    {
        if (node->isDummy.load())
            continue;
        int n = 0;
        for (const auto& io : node->state.getChildWithName (NodeBase::IO))
        {
            if (! (bool) io.getProperty (NodeBase::IO_IS_INPUT))
                continue;
            if (auto* source = n < NodeBase::maxInputs ? node->inputJacks[(size_t) n].load() : nullptr)
                links.insert ({ keyOf.count (source) != 0 ? keyOf[source] : juce::String ("not a record"), io.getProperty (NodeBase::IO_ID).toString() });
            ++n;
        }
    }
    return links;
}

/** Every link that the jack records hold, seen from either end, as (output, input); a link
    between two jacks of one direction or of one jack comes out as it is. A jack record whose
    peer does not link back is a link of its own. */
inline Links linkedRecords (QuilletAudioProcessor& p)
{
    const StateLock::ScopedLockType sl (p.getStateLock());
    std::map<const QLJackNode*, juce::String> keyOf;
    for (auto& [key, record] : p.jacks)
        keyOf[&record] = key;

    Links links;
    for (auto& [key, record] : p.jacks)
    {
        if (record.connectedTo == nullptr)
            continue;
        const auto peer = keyOf.count (record.connectedTo) != 0 ? keyOf[record.connectedTo] : juce::String ("not a record");
        links.insert (record.isInput ? std::make_pair (peer, key) : std::make_pair (key, peer));
        if (record.connectedTo->connectedTo != &record)
            links.insert ({ key, "does not link back" });
    }
    return links;
}

/** Every link a saved board's text holds, one per end: (jack, the jack it names). */
inline Links stored (const juce::XmlElement& root)
{
    Links links;
    if (const auto* nodes = root.getChildByName ("nodes"))
        for (const auto* module : nodes->getChildIterator())
            if (const auto* io = module->getChildByName ("io"))
                for (const auto* jack : io->getChildIterator())
                    if (jack->getStringAttribute ("i_connected_to", "-1") != "-1")
                        links.insert ({ jack->getStringAttribute ("i_id"), jack->getStringAttribute ("i_connected_to") });
    return links;
}

/** The links of these cables as a save stores them: each cable at both of its ends. */
inline Links bothEnds (const Links& cables)
{
    Links links;
    for (const auto& [output, input] : cables)
    {
        links.insert ({ output, input });
        links.insert ({ input, output });
    }
    return links;
}
} // namespace Cables
