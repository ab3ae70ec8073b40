#include <benchmark/benchmark.h>

#include "../support/ModuleBlockBench.h"
#include "modules/KelvoNode.h"

namespace KelvoBenchmarks
{

// Filter at 48 kHz on stereo noise, 24 dB low-pass with some resonance and drive, with and
// without a sine CV on all three inputs.
static void BM_KelvoProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool withCV = state.range (1) != 0;

    auto tree = KelvoNode::getDefaultState();
    auto params = tree.getChildWithName (NodeBase::PARAMS);
    params.getChild (KelvoNode::q).setProperty (NodeBase::PARAM_CURRENT_VALUE, 0.5, nullptr);
    params.getChild (KelvoNode::drive).setProperty (NodeBase::PARAM_CURRENT_VALUE, 2.0, nullptr);
    params.getChild (KelvoNode::slope).setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr);
    KelvoNode node (nullptr, tree);
    node.prepareToPlay (48000.0, blockSize, 2);

    runModuleBlockBench (state, node, blockSize, withCV, 3);
}
BENCHMARK (BM_KelvoProcessBlock)->ArgNames ({ "block", "cv" })->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 });
} // namespace KelvoBenchmarks
