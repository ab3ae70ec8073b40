/*
 * Holds the table of module types and looks them up by name. createModule finds a row and calls
 * its make pointer, which builds the module from the processor and the state tree.
 */
#include "engine/ModuleFactory.h"

#include "modules/AdsrNode.h"
#include "modules/CVWriterNode.h"
#include "modules/DispatcherNode.h"
#include "modules/EnvFollowerNode.h"
#include "modules/FendraNode.h"
#include "modules/GainNode.h"
#include "modules/KelvoNode.h"
#include "modules/LFONode.h"
#include "modules/LumaroNode.h"
#include "modules/MorvexNode.h"
#include "modules/QuindleNode.h"
#include "modules/RegulatorNode.h"
#include "modules/TarrowNode.h"
#include "modules/VantorNode.h"

namespace Quillet
{
namespace
{
// Adapts each module's constructor to the plain function-pointer form that ModuleType::make needs,
// so each row can name make<T>.
template <typename Module>
std::unique_ptr<NodeBase> make (QuilletAudioProcessor* processor, juce::ValueTree state)
{
    return std::make_unique<Module> (processor, state);
}
} // namespace

const std::vector<ModuleType>& getModuleTypes()
{
    // A function-local static, built once on the first call with thread-safe initialisation, so
    // the returned reference stays valid for the rest of the program.
    static const std::vector<ModuleType> types {
        { "Tarrow", 3, make<TarrowNode>, TarrowNode::getDefaultState },
        { "Kelvo", 3, make<KelvoNode>, KelvoNode::getDefaultState },
        { "Morvex", 6, make<MorvexNode>, MorvexNode::getDefaultState },
        { "Lumaro", 5, make<LumaroNode>, LumaroNode::getDefaultState },
        { "Fendra", 3, make<FendraNode>, FendraNode::getDefaultState },
        { "Vantor", 3, make<VantorNode>, VantorNode::getDefaultState },
        { "Quindle", 5, make<QuindleNode>, QuindleNode::getDefaultState },
        { "Gain", 2, make<GainNode>, GainNode::getDefaultState },
        { "LFO", 2, make<LFONode>, LFONode::getDefaultState },
        { "EnvFollower", 2, make<EnvFollowerNode>, EnvFollowerNode::getDefaultState },
        { "Adsr", 2, make<AdsrNode>, AdsrNode::getDefaultState },
        { "Regulator", 2, make<RegulatorNode>, RegulatorNode::getDefaultState },
        { "Dispatcher", 1, make<DispatcherNode>, DispatcherNode::getDefaultState },
        { "CVWriter", 1, make<CVWriterNode>, CVWriterNode::getDefaultState },
    };
    return types;
}

const ModuleType* findModuleType (const juce::String& typeName)
{
    // A linear scan over the fourteen rows; comparing a juce::String with a const char* is exact
    // and case-sensitive, so "gain" finds nothing.
    for (const auto& type : getModuleTypes())
        if (typeName == type.name)
            return &type;
    return nullptr;
}

std::unique_ptr<NodeBase> createModule (const juce::String& typeName, QuilletAudioProcessor* processor, juce::ValueTree state)
{
    const auto* type = findModuleType (typeName);
    // An unknown type name gives nullptr, and no module is built; for a known one the state tree
    // is moved into make.
    return type != nullptr ? type->make (processor, std::move (state)) : nullptr;
}
} // namespace Quillet
