/*
 * Benchmarks control modules at 48 kHz. runModule places a BenchCVSource and one module on a
 * prepared processor, wires and configures the module by type, then calls the module's own
 * processBlock in the loop. The board benchmark runs the whole processor with an LFO, a dispatcher
 * and four effects, with or without cables, and the table benchmark calls the ADSR's static table
 * fillers. place, jackId and cable wrap module creation and jack wiring through the processor and
 * the node's state tree.
 */
#include <benchmark/benchmark.h>

#include "../support/BenchCVSource.h"
#include "engine/ModuleFactory.h"
#include "engine/PluginProcessor.h"
#include "modules/AdsrNode.h"
#include "modules/CVWriterNode.h"
#include "modules/LFONode.h"
#include "modules/RegulatorNode.h"

namespace ControlModuleBenchmarks
{

// Control modules at 48 kHz: each module's processBlock alone, and a board of an LFO feeding a
// dispatcher feeding four modulated effects against the same board without cables.

namespace
{
void reportPerSample (benchmark::State& state, int blockSize)
{
    // items are samples: ns per sample = 1e9 / items_per_second
    state.SetItemsProcessed (state.iterations() * blockSize);
}

NodeBase* place (QuilletAudioProcessor& processor, const juce::String& type, int slot)
{
    // The raw pointer is taken before placeNode takes ownership, since node is moved from
    // afterwards.
    auto node = Quillet::createModule (type, &processor, {});
    node->setSlot (slot);
    auto* raw = node.get();
    processor.placeNode (std::move (node));
    return raw;
}

juce::String jackId (NodeBase* node, const juce::String& name)
{
    // Looks up the jack called name among the node's IO children and returns its IO_ID property,
    // the id that connectJacks works with.
    return node->state.getChildWithName (NodeBase::IO).getChildWithName (name).getProperty (NodeBase::IO_ID).toString();
}

void cable (QuilletAudioProcessor& p, NodeBase* from, const juce::String& output, NodeBase* to, const juce::String& input)
{
    // connectJacks takes the input's id first and the output's id second; its result is ignored
    // here.
    p.connectJacks (jackId (to, input), jackId (from, output));
}

void setValue (NodeBase* node, int k, float v)
{
    // Stores the value straight into the node's atomic parameter slot k rather than going through
    // the state tree.
    node->paramValues[(size_t) k].store (v);
}

/** Runs one control module on its own; variant picks a setting (see the registrations). */
void runModule (benchmark::State& state, const juce::String& type, int variant)
{
    const int blockSize = (int) state.range (0);
    QuilletAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    auto source = std::make_unique<BenchCVSource> (&processor);
    source->setSlot (0);
    auto* cv = source.get();
    processor.placeNode (std::move (source));
    // The CV source sits in slot 0 and the module under test in slot 2.
    auto* node = place (processor, type, 2);
    // LFO and EnvFollower get no CV cable; CVWriter gets four, to inputs 0 to 3, and every other
    // type gets one, to input 0.
    if (type != "LFO" && type != "EnvFollower")
        for (int n = 0; n < (type == "CVWriter" ? 4 : 1); ++n)
            cv->connectTo (*node, n);
    if (type == "Adsr")
        setValue (node, AdsrNode::threshold, 0.1f); // the source's slow sine opens and closes the gate
    if (type == "CVWriter")
        dynamic_cast<CVWriterNode*> (node)->setWriting (true);
    if (type == "EnvFollower" && variant == 1)
        setValue (node, 5, 1.0f); // the side chain
    if (type == "LFO" && variant == 1)
        setValue (node, LFONode::waveform, (float) LFONode::random);
    if (type == "Regulator" && variant == 1)
    {
        setValue (node, RegulatorNode::remap, 2.0f);
        setValue (node, RegulatorNode::quantize, 1.0f);
        setValue (node, RegulatorNode::dim, 1.0f);
    }

    // Both buffers take noise in [-0.5, 0.5) from one seeded generator, so buffer and side differ
    // from each other but repeat across runs.
    juce::AudioBuffer<float> buffer (2, blockSize), side (2, blockSize);
    juce::Random rng (7);
    for (auto* b : { &buffer, &side })
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                b->setSample (ch, i, rng.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // Only the module's own processBlock is timed; the processor and the CV source are not run
        // in the loop, and the same buffers are passed each time.
        node->processBlock (buffer, side, midi);
        benchmark::ClobberMemory();
    }
    reportPerSample (state, blockSize);
    // Disarms the writer that was armed above before the processor is destroyed.
    if (auto* writer = dynamic_cast<CVWriterNode*> (node))
        writer->setWriting (false);
}
} // namespace

// A variant of 1 selects the alternative settings: the random LFO waveform or the shaped
// Regulator.
static void BM_LFOSine (benchmark::State& state) { runModule (state, "LFO", 0); }
static void BM_LFORandom (benchmark::State& state) { runModule (state, "LFO", 1); }
static void BM_RegulatorDefault (benchmark::State& state) { runModule (state, "Regulator", 0); }
static void BM_RegulatorShaped (benchmark::State& state) { runModule (state, "Regulator", 1); }
static void BM_Dispatcher (benchmark::State& state) { runModule (state, "Dispatcher", 0); }
BENCHMARK (BM_LFOSine)->Arg (64)->Arg (512);
BENCHMARK (BM_LFORandom)->Arg (64)->Arg (512);
BENCHMARK (BM_RegulatorDefault)->Arg (64)->Arg (512);
BENCHMARK (BM_RegulatorShaped)->Arg (64)->Arg (512);
static void BM_EnvFollower (benchmark::State& state) { runModule (state, "EnvFollower", 0); }
static void BM_EnvFollowerSidechain (benchmark::State& state) { runModule (state, "EnvFollower", 1); }
static void BM_Adsr (benchmark::State& state) { runModule (state, "Adsr", 0); }
static void BM_CVWriterArmed (benchmark::State& state) { runModule (state, "CVWriter", 0); }
BENCHMARK (BM_Dispatcher)->Arg (64)->Arg (512);
BENCHMARK (BM_EnvFollower)->Arg (64)->Arg (512);
BENCHMARK (BM_EnvFollowerSidechain)->Arg (64)->Arg (512);
BENCHMARK (BM_Adsr)->Arg (64)->Arg (512);
BENCHMARK (BM_CVWriterArmed)->Arg (64)->Arg (512);

// Building both envelope tables (10 s and 5 s) for the longest segments, as preparation and the
// builder thread do; the argument is the sample rate.
static void BM_AdsrTableBuild (benchmark::State& state)
{
    const auto rate = (float) state.range (0);
    // At 48000 Hz this gives 480000 attack-decay and 240000 release samples; at 192000 Hz it gives
    // 1920000 and 960000.
    const int adLength = (int) (rate * 10.0f), releaseLength = (int) (rate * 5.0f);
    std::vector<float> ad ((size_t) adLength), rel ((size_t) releaseLength);
    for (auto _ : state)
    {
        AdsrNode::fillAttackDecay (ad.data(), adLength, rate, 5000.0f, 5000.0f, 0.5f, 5.0f);
        AdsrNode::fillRelease (rel.data(), releaseLength, rate, 5000.0f, 5.0f);
        benchmark::DoNotOptimize (ad.data());
    }
}
BENCHMARK (BM_AdsrTableBuild)->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond);

// LFO -> dispatcher -> saturator drive, gain, vocoder and a second saturator; the second
// argument leaves the cables out.
static void BM_BoardLFODispatcherFourEffects (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool cabled = state.range (1) != 0;
    QuilletAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    // Slots are LFO 0, dispatcher 2, first saturator 3, gain 6, vocoder 8 and second saturator 21;
    // the placement is the same with or without cables, so the difference between the runs is the
    // cables' cost.
    auto* lfo = place (processor, "LFO", 0);
    auto* dispatcher = place (processor, "Dispatcher", 2);
    auto* sat1 = place (processor, "Fendra", 3);
    auto* gain = place (processor, "Gain", 6);
    auto* voc = place (processor, "Morvex", 8);
    auto* sat2 = place (processor, "Fendra", 21);
    if (cabled)
    {
        cable (processor, lfo, "normalRate", dispatcher, "in");
        cable (processor, dispatcher, "out1", sat1, "drive");
        cable (processor, dispatcher, "out2", gain, "pan");
        // The vocoder's input is named by the type of its first IO child rather than by a fixed
        // name.
        cable (processor, dispatcher, "out3", voc, voc->state.getChildWithName (NodeBase::IO).getChild (0).getType().toString());
        cable (processor, dispatcher, "out4", sat2, "warmth");
    }

    // Four channels of noise in [-0.25, 0.25), processed in place on every iteration.
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::Random rng (7);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.5f * (rng.nextFloat() - 0.5f));
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getWritePointer (0));
    }
    reportPerSample (state, blockSize);
}
// Each block size runs once cabled (1) and once without cables (0).
BENCHMARK (BM_BoardLFODispatcherFourEffects)->Args ({ 64, 1 })->Args ({ 64, 0 })->Args ({ 512, 1 })->Args ({ 512, 0 });
} // namespace ControlModuleBenchmarks
