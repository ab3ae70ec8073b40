/*
 * Builds a module's default state tree step by step. The constructor makes the root with an empty
 * "params" child, and param appends records in call order, which becomes each parameter's
 * position. value edits one of those records, and jack appends records under an "io" child that is
 * made on first use.
 */
#include "engine/DefaultStateBuilder.h"

#include "engine/NodeBase.h"

DefaultStateBuilder::DefaultStateBuilder (const juce::String& typeName) : tree (juce::Identifier (typeName))
{
    // -1 stays until setSlot writes the module's place on the board.
    tree.setProperty (NodeBase::NODE_SLOT, -1, nullptr);
    tree.appendChild (juce::ValueTree (NodeBase::PARAMS), nullptr);
}

DefaultStateBuilder& DefaultStateBuilder::param (const juce::String& id, juce::var min, juce::var max, float defaultValue,
                                                 const juce::String& modId, float skewFactor, float skewMag)
{
    // Integers stay integers; any other number is narrowed to float and widened again, so 0.1 is
    // stored as 0.10000000149011612.
    auto toStored = [] (const juce::var& v) { return v.isInt() ? v : juce::var ((double) (float) (double) v); };

    juce::ValueTree rec { juce::Identifier (id) };
    // -1 means no host parameter yet; updateParams writes the assigned index.
    rec.setProperty (NodeBase::PARAM_ID, -1, nullptr);
    rec.setProperty (NodeBase::PARAM_MODIFIER_ID, modId, nullptr);
    rec.setProperty (NodeBase::PARAM_MIN, toStored (min), nullptr);
    rec.setProperty (NodeBase::PARAM_MAX, toStored (max), nullptr);
    rec.setProperty (NodeBase::PARAM_DEFAULT, (double) defaultValue, nullptr);
    rec.setProperty (NodeBase::PARAM_SKEW_FACTOR, (double) skewFactor, nullptr);
    rec.setProperty (NodeBase::PARAM_SKEW_MAG, (double) skewMag, nullptr);
    rec.setProperty (NodeBase::PARAM_MIDI_NUMBER, -1, nullptr);
    rec.setProperty (NodeBase::PARAM_MIDI_EVT_TYPE, -1, nullptr);
    rec.setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) defaultValue, nullptr);
    tree.getChildWithName (NodeBase::PARAMS).appendChild (rec, nullptr);
    return *this;
}

DefaultStateBuilder& DefaultStateBuilder::value (const juce::String& id, float currentValue)
{
    // An unknown id gives an invalid child, which the jassert catches only in debug builds.
    auto rec = tree.getChildWithName (NodeBase::PARAMS).getChildWithName (id);
    jassert (rec.isValid());
    rec.setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) currentValue, nullptr);
    return *this;
}

juce::String DefaultStateBuilder::jack (const juce::String& name, bool isInput)
{
    withEmptyIO();
    // Each call makes a fresh Uuid, so two builds of the same type get different jack identifiers.
    const auto id = juce::Uuid().toString();
    juce::ValueTree rec { juce::Identifier (name) };
    rec.setProperty (NodeBase::IO_ID, id, nullptr);
    rec.setProperty (NodeBase::IO_IS_AUDIO, false, nullptr);
    rec.setProperty (NodeBase::IO_IS_INPUT, isInput, nullptr);
    // "-1" is what NodeBase reads as no cable.
    rec.setProperty (NodeBase::IO_CONNECTED_TO, -1, nullptr);
    tree.getChildWithName (NodeBase::IO).appendChild (rec, nullptr);
    return id;
}

DefaultStateBuilder& DefaultStateBuilder::withEmptyIO()
{
    if (! tree.getChildWithName (NodeBase::IO).isValid())
        tree.appendChild (juce::ValueTree (NodeBase::IO), nullptr);
    return *this;
}
