#include <benchmark/benchmark.h>

#include "editor/PanelFactory.h"
#include "editor/PluginEditor.h"
#include "engine/ModuleFactory.h"
#include "engine/PluginProcessor.h"
#include "widgets/KTArt.h"
#include "widgets/KTJack.h"
#include "../../tests/support/RepaintRecorder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

namespace EditorBenchmarks
{

// The whole window's cost: one repaint of the full board at scale 0.75 on the software renderer
// (it has about 8 ms of a 60 Hz frame on one core), one frame of a cable drag over that board,
// and what the window takes of the message thread per second while it sits idle over a board
// of metering panels with audio running.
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

/** A panel with the type's face and a socket bound to each of the module's jacks, in a column
    down its middle: enough of a panel to plug cables into until the module panels come. */
class SocketPanel : public QLPanel
{
public:
    SocketPanel (BoardView& b, const juce::String& type)
        : QLPanel (&b, Quillet::getUnitWidth (type), faceOf (type).data, faceOf (type).size)
    {
        setName (type);
    }

    void attachToNode (NodeBase* node) override
    {
        setAttachedNode (node);
        const auto io = node->state.getChildWithName (NodeBase::IO);
        const int spacing = juce::jmin (40, (panelHeight - 80) / juce::jmax (1, io.getNumChildren()));
        for (int i = 0; i < io.getNumChildren(); ++i)
        {
            auto* socket = sockets.add (new KTJack());
            socket->setBounds (pixelWidth / 2 - 16, 40 + spacing * i, 32, 32);
            addAndMakeVisible (socket);
            bindSocket (*socket, io.getChild (i).getProperty (NodeBase::IO_ID).toString());
        }
    }

    juce::OwnedArray<KTJack> sockets;

private:
    static KTArt::Data faceOf (const juce::String& type)
    {
        return KTArt::named (("face_" + type.toLowerCase() + "_png").toRawUTF8());
    }
};

/** Every type gets a SocketPanel. */
struct SocketPanels
{
    SocketPanels()
    {
        for (const auto& type : Quillet::orderedUnitNames)
            PanelFactory::setMaker (type, [type] (BoardView& b) { return std::make_unique<SocketPanel> (b, type); });
    }
    ~SocketPanels()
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

/** What a window does with the editor on the software renderer, on the message thread: 60 times
    a second it paints whatever was asked to be repainted since its last frame (as a Linux
    window's repaint manager does), so the cost of a repaint request is counted where it falls. */
class SoftwareWindow : private juce::Timer
{
public:
    explicit SoftwareWindow (juce::Component& c)
        : content ((c.setVisible (true), c)), recorder (c), image (juce::Image::RGB, c.getWidth(), c.getHeight(), true)
    {
        paint (content.getLocalBounds()); // the first frame shows everything
        startTimerHz (60);
    }
    ~SoftwareWindow() override { stopTimer(); }

    /** Frames that painted something, and their share of the window, summed. */
    int frames = 0;
    double paintedShare = 0.0;

private:
    void timerCallback() override
    {
        if (recorder.wholeComponent())
            paint (content.getLocalBounds());
        else if (! recorder.region().isEmpty())
            paint (recorder.region());
    }

    void paint (const juce::RectangleList<int>& region)
    {
        recorder.clear();
        juce::Graphics g (image);
        g.reduceClipRegion (region);
        content.paintEntireComponent (g, true);
        ++frames;
        const auto area = region.getBounds();
        paintedShare += (double) area.getWidth() * area.getHeight() / ((double) image.getWidth() * image.getHeight());
    }

    juce::Component& content;
    RepaintRecorder recorder;
    juce::Image image;
};

enum class IdleBoard
{
    fourteenMetersWithoutWindow,
    fourteenMetersInWindow,
    everyTypeInWindow
};

/** What the message thread spends per second (thread CPU time while the loop is pumped for one
    second) with audio running through a board: without a window (the processor's own messages
    and the pumped loop itself), or with the editor in a window that paints what it is asked to.
    The audio is a tone whose level rises and falls twice a second, so meters keep moving. The
    window's cost is the difference to the board without a window. */
static void BM_EditorIdleCostPerSecond (benchmark::State& state, IdleBoard board)
{
    FacePanels faces;
    FullBoard full (board != IdleBoard::everyTypeInWindow);
    auto editor = board != IdleBoard::fourteenMetersWithoutWindow ? std::make_unique<QuilletEditor> (full.processor) : nullptr;
    auto window = editor != nullptr ? std::make_unique<SoftwareWindow> (*editor) : nullptr;

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double phase = 0.0, time = 0.0;
        while (! stop.load())
        {
            const float level = 0.5f * (float) std::abs (std::sin (juce::MathConstants<double>::twoPi * time));
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = level * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 440.0 / 48000.0;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            time += 256.0 / 48000.0;
            {
                const juce::ScopedLock sl (full.processor.getCallbackLock());
                full.processor.processBlock (buffer, midi);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (5333)); // about real time
        }
    });

    double cpu = 0.0;
    int framesBefore = window != nullptr ? window->frames : 0;
    double shareBefore = window != nullptr ? window->paintedShare : 0.0;
    for (auto _ : state)
    {
        framesBefore = window != nullptr ? window->frames : 0;
        shareBefore = window != nullptr ? window->paintedShare : 0.0;
        const double start = threadCpuSeconds();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        cpu = threadCpuSeconds() - start;
        state.SetIterationTime (cpu);
    }
    state.counters["message_thread_ms_per_s"] = cpu * 1000.0;
    if (window != nullptr)
    {
        state.counters["frames_per_s"] = window->frames - framesBefore;
        state.counters["painted_share_per_frame"] = (window->paintedShare - shareBefore) / juce::jmax (1, window->frames - framesBefore);
    }

    stop = true;
    audio.join();
}
BENCHMARK_CAPTURE (BM_EditorIdleCostPerSecond, fourteen_meters_without_window, IdleBoard::fourteenMetersWithoutWindow)
    ->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_EditorIdleCostPerSecond, fourteen_meters_in_window, IdleBoard::fourteenMetersInWindow)
    ->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_EditorIdleCostPerSecond, every_type_in_window, IdleBoard::everyTypeInWindow)
    ->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);

/** One frame of a cable drag over the full board with cables in: the dragged end moves 24 design
    pixels along the lower row and the window repaints what the frame asked for, at scale 0.75 on
    the software renderer. state.range (0): 1 repaints the area the cable layer asks for (the
    dragged cable before and after the step), 0 the whole layer, as a layer repainted whole would.
    The counter "repainted_share" is the repainted region's bounding box as a share of the layer. */
static void BM_CableDragFrameAtThreeQuarters (benchmark::State& state)
{
    SocketPanels panels;
    FullBoard full;
    auto& processor = full.processor;

    // Eight cables: each output in turn to the first free input of its kind on another module.
    int cables = 0;
    {
        const StateLock::ScopedLockType sl (processor.getStateLock());
        std::vector<juce::String> outputs, inputs;
        for (auto& [id, record] : processor.jacks)
            (record.isInput ? inputs : outputs).push_back (id);
        std::sort (outputs.begin(), outputs.end());
        std::sort (inputs.begin(), inputs.end());
        for (const auto& out : outputs)
            for (const auto& in : inputs)
                if (cables < 8 && processor.findJack (in)->connectedTo == nullptr && processor.connectJacks (in, out))
                {
                    ++cables;
                    break;
                }
    }

    QuilletEditor editor (processor);
    auto& board = editor.board;
    auto& surface = board.patchSurface;
    const float scale = editor.uiScale;

    // The drag starts at a free socket of the upper row's middle panel.
    KTJack* start = nullptr;
    {
        const StateLock::ScopedLockType sl (processor.getStateLock());
        for (auto* panel : board.getPanelList())
            if (auto* socketPanel = dynamic_cast<SocketPanel*> (panel); socketPanel != nullptr && panel->row == 0 && start == nullptr && panel->column >= 6)
                for (auto* socket : socketPanel->sockets)
                    if (start == nullptr && socket->jackNode != nullptr && socket->jackNode->connectedTo == nullptr)
                        start = socket;
    }
    if (board.panels.size() != 15 || scale != 0.75f || start == nullptr || cables < 4 || surface.connections.size() != (size_t) cables)
    {
        state.SkipWithError ("the board is not full, with cables, at scale 0.75");
        return;
    }

    const bool cableAreaOnly = state.range (0) != 0;
    editor.setVisible (true); // as in a window: what its children ask to repaint reaches it
    RepaintRecorder recorder (editor);
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    const auto wholeLayer = editor.getLocalArea (&surface, surface.getLocalBounds());
    int step = 0;
    double repaintedShare = 0.0;

    for (auto _ : state)
    {
        const juce::Point<int> design (100 + 24 * (step++ % 63), 700);
        recorder.clear();
        surface.socketDragged (*start, start->getLocalPoint (&board, (design.toFloat() * scale).roundToInt()));

        juce::RectangleList<int> region;
        if (cableAreaOnly)
            region = recorder.region();
        else
            region.add (wholeLayer);
        repaintedShare += (double) region.getBounds().getWidth() * region.getBounds().getHeight()
                          / ((double) wholeLayer.getWidth() * wholeLayer.getHeight());

        juce::Graphics g (image);
        g.reduceClipRegion (region);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.counters["repainted_share"] = repaintedShare / (double) juce::jmax (1, step);
    surface.clearTempWire();
}
BENCHMARK (BM_CableDragFrameAtThreeQuarters)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace EditorBenchmarks
