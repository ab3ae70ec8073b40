#include "engine/ModuleFactory.h"

#include "engine/QLConfig.h"
#include "modules/GainNode.h"

namespace Quillet
{
std::unique_ptr<NodeBase> createModule (const juce::String& typeName, QuilletAudioProcessor* processor, juce::ValueTree state)
{
    switch (getUnitIndex (typeName))
    {
        case 7: return std::make_unique<GainNode> (processor, state);
        default: return nullptr;
    }
}
} // namespace Quillet
