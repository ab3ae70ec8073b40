#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <memory>

class NodeBase;
class QuilletAudioProcessor;

namespace Quillet
{
/** The one place that turns a module type string into a module. An invalid tree gives the
    type's default state. Returns nullptr for a type that is not (yet) creatable. */
std::unique_ptr<NodeBase> createModule (const juce::String& typeName, QuilletAudioProcessor* processor, juce::ValueTree state);
} // namespace Quillet
