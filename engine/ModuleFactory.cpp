#include "engine/ModuleFactory.h"

#include "engine/QLConfig.h"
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
std::unique_ptr<NodeBase> createModule (const juce::String& typeName, QuilletAudioProcessor* processor, juce::ValueTree state)
{
    switch (getUnitIndex (typeName))
    {
        case 0: return std::make_unique<TarrowNode> (processor, state);
        case 1: return std::make_unique<KelvoNode> (processor, state);
        case 2: return std::make_unique<MorvexNode> (processor, state);
        case 3: return std::make_unique<LumaroNode> (processor, state);
        case 4: return std::make_unique<FendraNode> (processor, state);
        case 5: return std::make_unique<VantorNode> (processor, state);
        case 6: return std::make_unique<QuindleNode> (processor, state);
        case 7: return std::make_unique<GainNode> (processor, state);
        case 8: return std::make_unique<LFONode> (processor, state);
        case 9: return std::make_unique<EnvFollowerNode> (processor, state);
        case 10: return std::make_unique<AdsrNode> (processor, state);
        case 11: return std::make_unique<RegulatorNode> (processor, state);
        case 12: return std::make_unique<DispatcherNode> (processor, state);
        case 13: return std::make_unique<CVWriterNode> (processor, state);
        default: return nullptr;
    }
}
} // namespace Quillet
