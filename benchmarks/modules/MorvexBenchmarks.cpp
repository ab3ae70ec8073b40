/*
 * Benchmarks the Morvex vocoder node on stereo blocks of 64 and 512 samples in three setups: the
 * source parameter at 0, the side-chain source, and the side-chain source with both CV inputs
 * patched. Each setup edits the node's default state tree, builds and prepares the node from it,
 * and then processes a fixed input copy on every iteration.
 */
#include <benchmark/benchmark.h>

#include "engine/QLJackNode.h"
#include "modules/MorvexNode.h"

namespace MorvexBenchmarks
{

namespace
{
/** One stereo block through a bare vocoder at 48 kHz with 32 bands (the most), optionally with
    the side-chain carrier and with both CV inputs patched (which retunes the carrier bands every
    16 samples). Reports the time per stereo sample. */
void runVocoder (benchmark::State& state, bool sidechain, bool withCV)
{
    // The block size comes from the Arg values registered below, 64 or 512.
    const int block = (int) state.range (0);
    auto tree = MorvexNode::getDefaultState();
    auto params = tree.getChildWithName (NodeBase::PARAMS);
    // The parameters are edited in the tree before the node is constructed, so the node is built
    // from the edited values.
    params.getChild (MorvexNode::numBands).setProperty (NodeBase::PARAM_CURRENT_VALUE, 4.0, nullptr);
    // Source is 1.0 when the side chain is used and 0.0 otherwise.
    params.getChild (MorvexNode::source).setProperty (NodeBase::PARAM_CURRENT_VALUE, sidechain ? 1.0 : 0.0, nullptr);

    MorvexNode node (nullptr, tree);
    node.prepareToPlay (48000.0, block, 2);

    // Both CV jack nodes read this one-channel sine at 0.001 rad per sample; over 512 samples it
    // climbs only to about 0.3 * sin (0.512) ≈ 0.147.
    juce::AudioBuffer<float> cv (1, block);
    QLJackNode nasalSource, formantSource;
    for (int i = 0; i < block; ++i)
        cv.setSample (0, i, 0.3f * std::sin (0.001f * (float) i));
    nasalSource.readPointer = cv.getArrayOfWritePointers();
    formantSource.readPointer = cv.getArrayOfWritePointers();
    // Without CV the node's input jacks are left as they are, and the two jack nodes go unused.
    if (withCV)
    {
        node.inputJacks[MorvexNode::nasalInput].store (&nasalSource);
        node.inputJacks[MorvexNode::formantInput].store (&formantSource);
    }

    juce::Random rng (1);
    // The side buffer has zero channels when the side chain is off, so processBlock gets an empty
    // side buffer.
    juce::AudioBuffer<float> input (2, block), main (2, block), side (sidechain ? 2 : 0, block);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
        {
            // The modulator is a sine at 0.05 rad per sample plus ±0.05 of noise, and seed 1 makes
            // the input the same on every run.
            input.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i) + 0.1f * (rng.nextFloat() - 0.5f));
            if (sidechain)
                side.setSample (ch, i, rng.nextFloat() - 0.5f);
        }
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // Copying inside the timed loop means every block starts from the same input, not from the
        // previous block's output.
        for (int ch = 0; ch < 2; ++ch)
            main.copyFrom (ch, 0, input, ch, 0, block);
        node.processBlock (main, side, midi);
        benchmark::DoNotOptimize (main.getReadPointer (0));
    }

    // Printed as time per stereo sample (e.g. "450ns").
    state.counters["per_stereo_sample"] =
        benchmark::Counter ((double) state.iterations() * block, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// The three variants are no side chain, side chain, and side chain with both CV inputs.
static void BM_Morvex32BandsNoise (benchmark::State& state) { runVocoder (state, false, false); }
static void BM_Morvex32BandsSidechain (benchmark::State& state) { runVocoder (state, true, false); }
static void BM_Morvex32BandsSidechainBothCV (benchmark::State& state) { runVocoder (state, true, true); }

BENCHMARK (BM_Morvex32BandsNoise)->Arg (64)->Arg (512);
BENCHMARK (BM_Morvex32BandsSidechain)->Arg (64)->Arg (512);
BENCHMARK (BM_Morvex32BandsSidechainBothCV)->Arg (64)->Arg (512);
} // namespace MorvexBenchmarks
