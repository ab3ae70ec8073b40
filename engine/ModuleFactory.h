#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <memory>
#include <vector>

class NodeBase;
class QuilletAudioProcessor;

namespace Quillet
{
/** One module type: the string that states, presets and the browser use for it, its width in
    board slots, how a module of it is made from a state tree (an invalid tree gives the type's
    default state), and that default state. */
struct ModuleType
{
    const char* name;
    int width;
    std::unique_ptr<NodeBase> (*make) (QuilletAudioProcessor*, juce::ValueTree);
    juce::ValueTree (*defaultState)();
};

/** Every module type, one row each, in the order the module browser shows them; a row's
    position is the type's module-type index. This is the one place a type is named. */
const std::vector<ModuleType>& getModuleTypes();

/** The row of a type string (case-sensitive), or nullptr. */
const ModuleType* findModuleType (const juce::String& typeName);

/** The one place that turns a module type string into a module. An invalid tree gives the
    type's default state. Returns nullptr for a type that is not (yet) creatable. */
std::unique_ptr<NodeBase> createModule (const juce::String& typeName, QuilletAudioProcessor* processor, juce::ValueTree state);
} // namespace Quillet
