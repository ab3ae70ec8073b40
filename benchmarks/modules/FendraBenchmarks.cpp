#include <benchmark/benchmark.h>

#include "../support/ModuleBlockBench.h"
#include "modules/FendraNode.h"

namespace FendraBenchmarks
{

// Saturator at 48 kHz on stereo noise with the default settings (sag on), with and without a
// sine CV on all three inputs.
static void BM_FendraProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool withCV = state.range (1) != 0;

    FendraNode node (nullptr, {});
    node.prepareToPlay (48000.0, blockSize, 2);

    runModuleBlockBench (state, node, blockSize, withCV, 3);
}
BENCHMARK (BM_FendraProcessBlock)->ArgNames ({ "block", "cv" })->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 });
} // namespace FendraBenchmarks
