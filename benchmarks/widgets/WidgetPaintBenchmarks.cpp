#include <benchmark/benchmark.h>

#include "engine/PluginProcessor.h"
#include "widgets/KTKnob.h"
#include "widgets/KTLabel.h"
#include "widgets/KTSignalMonitor.h"
#include "widgets/LevelMeter.h"

namespace WidgetPaintBenchmarks
{

// Paint time of one widget at scale 1 on the software renderer, as the board repaints it on every
// animation frame. A full board shows a few dozen knobs, a handful of meters and scopes; at 60
// frames a second on one core the whole board has about 8 ms.
namespace
{
/** A ring whose levels move, so the trace is never a straight line. */
struct MovingRing : KTVisualizerSource
{
    int getNumChannels() const noexcept override { return 1; }
    int getBufferSize() const noexcept override { return 512; }
    int getNextSample (int) const noexcept override { return next; }
    juce::Range<float> getLevel (int, int index) const noexcept override
    {
        const float v = std::sin ((float) index * 0.05f) * 0.8f;
        return { v - 0.1f, v };
    }
    int next = 0;
};

void paintInto (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    c.paintEntireComponent (g, false);
}
} // namespace

static void BM_KnobPaint (benchmark::State& state)
{
    QuilletAudioProcessor processor;
    auto* p = processor.getSlotParameter (0);
    KTKnob knob;
    KTLabel label;
    label.init ("feedback", 58.0f / 3.0f, juce::Colour (0xfff0f0f0), 8.0f, juce::Justification::centred);
    knob.setLabelPtr (&label);
    knob.setBounds (0, 0, 64, 64);
    knob.attachTo (p);
    knob.modulationOffset = state.range (0) != 0 ? 0.1f : KTKnob::noModulation;
    juce::Image target (juce::Image::ARGB, 64, 64, true);

    float v = 0.0f;
    for (auto _ : state)
    {
        v = v >= 1.0f ? 0.0f : v + 0.01f;
        knob.value = v;
        paintInto (knob, target);
        benchmark::DoNotOptimize (target.getPixelAt (32, 32));
    }
}
BENCHMARK (BM_KnobPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

static void BM_LevelMeterPaint (benchmark::State& state)
{
    LevelMeter meter;
    meter.setBounds (0, 0, 36, 190);
    juce::Image target (juce::Image::ARGB, 36, 190, true);

    float level = -60.0f;
    for (auto _ : state)
    {
        level = level >= 0.0f ? -60.0f : level + 0.5f;
        meter.smooth (0, level);
        meter.smooth (1, level - 3.0f);
        paintInto (meter, target);
        benchmark::DoNotOptimize (target.getPixelAt (10, 100));
    }
}
BENCHMARK (BM_LevelMeterPaint)->Unit (benchmark::kMicrosecond);

static void BM_ScopePaint (benchmark::State& state)
{
    MovingRing ring;
    KTSignalMonitor monitor;
    monitor.setBounds (0, 0, 119, 64);
    monitor.visualizer.setSource (&ring);
    juce::Image target (juce::Image::ARGB, 119, 64, true);

    for (auto _ : state)
    {
        ring.next = (ring.next + 5) % 512;
        paintInto (monitor, target);
        benchmark::DoNotOptimize (target.getPixelAt (60, 30));
    }
}
BENCHMARK (BM_ScopePaint)->Unit (benchmark::kMicrosecond);
} // namespace WidgetPaintBenchmarks
