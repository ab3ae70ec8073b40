#include <benchmark/benchmark.h>

#include "../support/BenchCVSource.h"
#include "engine/ModuleFactory.h"
#include "engine/PluginProcessor.h"
#include "modules/LFONode.h"
#include "modules/RegulatorNode.h"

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
    auto node = Quillet::createModule (type, &processor, {});
    node->setSlot (slot);
    auto* raw = node.get();
    processor.placeNode (std::move (node));
    return raw;
}

juce::String jackId (NodeBase* node, const juce::String& name)
{
    return node->state.getChildWithName (NodeBase::IO).getChildWithName (name).getProperty (NodeBase::IO_ID).toString();
}

void cable (QuilletAudioProcessor& p, NodeBase* from, const juce::String& output, NodeBase* to, const juce::String& input)
{
    connectJacks (*p.getJack (jackId (to, input)), *p.getJack (jackId (from, output)));
}

void setValue (NodeBase* node, int k, float v)
{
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
    auto* node = place (processor, type, 2);
    if (type != "LFO")
        cv->connectTo (*node, 0);
    if (type == "LFO" && variant == 1)
        setValue (node, LFONode::waveform, (float) LFONode::random);
    if (type == "Regulator" && variant == 1)
    {
        setValue (node, RegulatorNode::remap, 2.0f);
        setValue (node, RegulatorNode::quantize, 1.0f);
        setValue (node, RegulatorNode::dim, 1.0f);
    }

    juce::AudioBuffer<float> buffer (2, blockSize), side;
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        node->processBlock (buffer, side, midi);
        benchmark::ClobberMemory();
    }
    reportPerSample (state, blockSize);
}
} // namespace

static void BM_LFOSine (benchmark::State& state) { runModule (state, "LFO", 0); }
static void BM_LFORandom (benchmark::State& state) { runModule (state, "LFO", 1); }
static void BM_RegulatorDefault (benchmark::State& state) { runModule (state, "Regulator", 0); }
static void BM_RegulatorShaped (benchmark::State& state) { runModule (state, "Regulator", 1); }
static void BM_Dispatcher (benchmark::State& state) { runModule (state, "Dispatcher", 0); }
BENCHMARK (BM_LFOSine)->Arg (64)->Arg (512);
BENCHMARK (BM_LFORandom)->Arg (64)->Arg (512);
BENCHMARK (BM_RegulatorDefault)->Arg (64)->Arg (512);
BENCHMARK (BM_RegulatorShaped)->Arg (64)->Arg (512);
BENCHMARK (BM_Dispatcher)->Arg (64)->Arg (512);

// LFO -> dispatcher -> saturator drive, gain, vocoder and a second saturator; the second
// argument leaves the cables out.
static void BM_BoardLFODispatcherFourEffects (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool cabled = state.range (1) != 0;
    QuilletAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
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
        cable (processor, dispatcher, "out3", voc, voc->state.getChildWithName (NodeBase::IO).getChild (0).getType().toString());
        cable (processor, dispatcher, "out4", sat2, "warmth");
    }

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
BENCHMARK (BM_BoardLFODispatcherFourEffects)->Args ({ 64, 1 })->Args ({ 64, 0 })->Args ({ 512, 1 })->Args ({ 512, 0 });
