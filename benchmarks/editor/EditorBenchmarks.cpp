#include <benchmark/benchmark.h>

#include "editor/PanelFactory.h"
#include "editor/PluginEditor.h"
#include "engine/ModuleFactory.h"
#include "engine/PluginProcessor.h"
#include "widgets/KTArt.h"

#include <atomic>
#include <ctime>
#include <thread>

// The whole window's cost: one repaint of the full board at scale 0.75 on the software renderer
// (it has about 8 ms of a 60 Hz frame on one core), and what the window takes of the message
// thread per second while it sits idle over a full board with audio running.
namespace
{
bool hasOwnPanel (const juce::String& type)
{
    for (const auto& row : PanelFactory::rows())
        if (type == row.typeName)
            return true;
    return false;
}

/** Every type without a module panel yet gets one showing its face; the others have their own. */
struct FacePanels
{
    FacePanels()
    {
        for (const auto& type : Quillet::orderedUnitNames)
            if (! hasOwnPanel (type))
                PanelFactory::setMaker (type, [type] (BoardView& b)
                                    {
                                        const auto face = KTArt::named (("face_" + type.toLowerCase() + "_png").toRawUTF8());
                                        auto panel = std::make_unique<QLPanel> (&b, Quillet::getUnitWidth (type), face.data, face.size);
                                        panel->setName (type);
                                        return panel;
                                    });
    }
    ~FacePanels()
    {
        for (const auto& type : Quillet::orderedUnitNames)
            PanelFactory::setMaker (type, {});
    }
};

/** A prepared processor whose two rows are filled with every module type, or, with metering
    set, with fourteen panels that show meters (gain, compressor and equaliser modules). */
struct FullBoard
{
    explicit FullBoard (bool metering = false)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        const std::vector<std::pair<const char*, int>> everyType {
            { "Morvex", 0 },  { "Lumaro", 6 },  { "Quindle", 11 }, { "Tarrow", 16 },     { "Gain", 19 },
            { "Kelvo", 21 },  { "Fendra", 24 }, { "Vantor", 27 },  { "LFO", 30 },        { "EnvFollower", 32 },
            { "Adsr", 34 },   { "Regulator", 36 }, { "Dispatcher", 38 }, { "CVWriter", 39 }, { "Gain", 40 },
        };
        const std::vector<std::pair<const char*, int>> meters {
            { "Gain", 0 },     { "Gain", 2 },    { "Gain", 4 },    { "Gain", 6 },  { "Gain", 8 },
            { "Gain", 10 },    { "Gain", 12 },   { "Vantor", 14 }, { "Vantor", 17 }, { "Quindle", 21 },
            { "Vantor", 26 },  { "Vantor", 29 }, { "Gain", 32 },   { "Gain", 34 },
        };
        for (const auto& [type, slot] : metering ? meters : everyType)
        {
            auto node = Quillet::createModule (type, &processor, {});
            node->setSlot (slot);
            processor.placeNode (std::move (node));
        }
    }

    QuilletAudioProcessor processor;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
} // namespace

static void BM_BoardRepaintAtThreeQuarters (benchmark::State& state)
{
    FacePanels faces;
    FullBoard full;
    QuilletEditor editor (full.processor);
    auto& board = editor.board;
    if (board.panels.size() != 15 || editor.uiScale != 0.75f)
        state.SkipWithError ("the board is not full at scale 0.75");

    juce::Image image (juce::Image::RGB, board.getWidth(), board.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        board.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
BENCHMARK (BM_BoardRepaintAtThreeQuarters)->Unit (benchmark::kMillisecond);

/** state.range (0): 1 with the window open over the full board, 2 over a board of fourteen
    metering panels, 0 without a window (what the processor and the pumped loop itself take; the
    window's cost is the difference). */
static void BM_EditorIdleCostPerSecond (benchmark::State& state)
{
    FacePanels faces;
    FullBoard full (state.range (0) == 2);
    auto editor = state.range (0) != 0 ? std::make_unique<QuilletEditor> (full.processor) : nullptr;

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            {
                const juce::ScopedLock sl (full.processor.getCallbackLock());
                full.processor.processBlock (buffer, midi);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    double cpu = 0.0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        cpu = threadCpuSeconds() - start;
        state.SetIterationTime (cpu);
    }
    state.counters["message_thread_ms_per_s"] = cpu * 1000.0;

    stop = true;
    audio.join();
}
BENCHMARK (BM_EditorIdleCostPerSecond)->Arg (0)->Arg (1)->Arg (2)->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);
