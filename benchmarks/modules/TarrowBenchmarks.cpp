#include <benchmark/benchmark.h>

#include "../support/ModuleBlockBench.h"
#include "modules/TarrowNode.h"

namespace TarrowBenchmarks
{

// Delay at 48 kHz on stereo noise with the default settings (0.4 s, focus 0.2), with and
// without a sine CV on all three inputs (the delay CV keeps the read head gliding).
static void BM_TarrowProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool withCV = state.range (1) != 0;

    TarrowNode node (nullptr, {});
    node.prepareToPlay (48000.0, blockSize, 2);

    runModuleBlockBench (state, node, blockSize, withCV, 3);
}
BENCHMARK (BM_TarrowProcessBlock)->ArgNames ({ "block", "cv" })->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 });
} // namespace TarrowBenchmarks
