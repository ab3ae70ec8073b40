#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/CVWriterNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

namespace CVWriterNodeTests
{

namespace
{
/** Records every value change and change gesture of a set of host parameters with the thread
    that made it: as a listener of each parameter (values) and of the processor (gestures, as
    the plug-in wrapper hears them). */
class CallRecorder : public juce::AudioProcessorParameter::Listener, public juce::AudioProcessorListener
{
public:
    enum Kind { value, gestureBegin, gestureEnd };
    struct Call
    {
        Kind kind;
        int index;
        float v;
        std::thread::id thread;
    };

    CallRecorder (QuilletAudioProcessor& p, std::vector<int> indices) : processor (p), watched (std::move (indices))
    {
        for (int i : watched)
            processor.getSlotParameter (i)->addListener (this);
        processor.addListener (this);
    }

    ~CallRecorder() override
    {
        processor.removeListener (this);
        for (int i : watched)
            processor.getSlotParameter (i)->removeListener (this);
    }

    void parameterValueChanged (int index, float v) override { add ({ value, index, v, std::this_thread::get_id() }); }
    void parameterGestureChanged (int, bool) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (isWatched (index))
            add ({ gestureBegin, index, 0.0f, std::this_thread::get_id() });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (isWatched (index))
            add ({ gestureEnd, index, 0.0f, std::this_thread::get_id() });
    }

    std::vector<Call> calls()
    {
        const std::lock_guard<std::mutex> l (lock);
        return recorded;
    }

    int count (Kind kind, int index = -1)
    {
        int n = 0;
        for (const auto& c : calls())
            n += (c.kind == kind && (index < 0 || c.index == index)) ? 1 : 0;
        return n;
    }

    /** Gestures begun and not yet ended, per parameter. */
    std::map<int, int> openGestures()
    {
        std::map<int, int> open;
        for (const auto& c : calls())
            if (c.kind != value)
                open[c.index] += c.kind == gestureBegin ? 1 : -1;
        return open;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> l (lock);
        recorded.clear();
    }

private:
    bool isWatched (int index) const { return std::find (watched.begin(), watched.end(), index) != watched.end(); }
    void add (const Call& c)
    {
        const std::lock_guard<std::mutex> l (lock);
        recorded.push_back (c);
    }

    QuilletAudioProcessor& processor;
    std::vector<int> watched;
    std::mutex lock;
    std::vector<Call> recorded;
};

struct FakePlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        return info;
    }
    std::atomic<bool> playing { false };
};

std::vector<int> parameterIndices (NodeBase* writer)
{
    std::vector<int> indices;
    for (int k = 0; k < CVWriterNode::numInputs; ++k)
        indices.push_back (writer->firstParamIndex.load() + k);
    return indices;
}

const juce::String inputName (int k)
{
    return "cv_" + juce::String (k + 1) + "_in";
}
} // namespace

TEST (CVWriterNode, DefaultState)
{
    const auto s = CVWriterNode::getDefaultState();
    EXPECT_EQ (s.getType().toString(), "CVWriter");
    ASSERT_EQ (s.getChild (0).getType().toString(), "params");
    ASSERT_EQ (s.getChild (1).getType().toString(), "io");
    for (int k = 0; k < 4; ++k)
    {
        const auto rec = s.getChild (0).getChild (k);
        const auto jack = s.getChild (1).getChild (k);
        EXPECT_EQ (rec.getType().toString(), "cv_" + juce::String (k + 1));
        EXPECT_EQ ((double) rec.getProperty (NodeBase::PARAM_MIN), -1.0);
        EXPECT_EQ (jack.getType().toString(), inputName (k));
        EXPECT_TRUE ((bool) jack.getProperty (NodeBase::IO_IS_INPUT));
        EXPECT_EQ (rec.getProperty (NodeBase::PARAM_MODIFIER_ID).toString(), jack.getProperty (NodeBase::IO_ID).toString());
    }
    CVWriterNode node (nullptr, {});
    EXPECT_FALSE (node.isWriting());
}

// Sampling points every samplePeriod + 1 samples, running on across blocks of any length, and
// the mapping onto the parameter's normalised range.
TEST (CVWriterNode, SamplingCadenceAndValueMapping)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        BoardFixture board (rate, 512);
        auto* source = board.placeCVSource (0);
        source->signal = [] (int64_t i) { return -1.0f + (float) i * 1.0e-5f; };
        auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
        board.connect (source, writer, 2);
        const int period = (int) (rate * 0.005) + 1;
        EXPECT_EQ (writer->getSamplePeriod() + 1, period); // 221, 241, 481

        // Disarmed: nothing is sampled.
        juce::AudioBuffer<float> buffer (4, 512);
        board.process (buffer);
        EXPECT_EQ (writer->getValue (2), 0.0f);

        writer->setWriting (true);
        int64_t position = 512; // samples the source has produced so far
        int64_t armedAt = position;
        juce::Random rng (3);
        for (int b = 0; b < 40; ++b)
        {
            const int n = 1 + rng.nextInt (512);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 4, n);
            board.process (block);
            position += n;
            // The last sampling point at or before the block's last sample.
            const int64_t sinceArming = position - 1 - armedAt;
            const int64_t lastPoint = armedAt + (sinceArming / period) * period;
            const float x = -1.0f + (float) lastPoint * 1.0e-5f;
            ASSERT_FLOAT_EQ (writer->getValue (2), (x + 1.0f) / 2.0f) << "block " << b;
            EXPECT_EQ (writer->getValue (0), 0.5f); // unconnected inputs read 0
        }
        writer->setWriting (false);
        board.process (buffer);
        EXPECT_EQ (writer->getValue (2), 0.0f);
    }

    // Control values -1, 0, 1 and 2 push 0, 0.5, 1 and 1.5 (the parameter itself holds 1).
    struct Case
    {
        float control, pushed, stored;
    };
    for (const auto& c : std::vector<Case> { { -1.0f, 0.0f, 0.0f }, { 0.0f, 0.5f, 0.5f }, { 1.0f, 1.0f, 1.0f }, { 2.0f, 1.5f, 1.0f } })
    {
        BoardFixture board (48000.0, 256);
        auto* source = board.placeCVSource (0);
        source->setConstant (c.control);
        auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
        board.connect (source, writer, 0);
        CallRecorder recorder (board.processor, parameterIndices (writer));
        writer->setWriting (true);
        juce::AudioBuffer<float> buffer (4, 256);
        board.process (buffer);
        writer->pushValues();
        const auto calls = recorder.calls();
        ASSERT_FALSE (calls.empty());
        EXPECT_EQ (calls.back().v, c.pushed) << c.control;
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (writer->getParameter (0))->getValue(), c.stored) << c.control;
        writer->setWriting (false);
    }
}

// Arming begins a change gesture for each connected input only; pushes reach only those
// parameters; disarming ends the gestures.
TEST (CVWriterNode, ArmingBeginsGesturesForConnectedInputsOnly)
{
    BoardFixture board (48000.0, 256);
    auto* source = board.placeCVSource (0);
    source->setConstant (0.5f);
    auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
    board.connect (source, writer, 1);
    auto* source2 = board.placeCVSource (2);
    source2->setConstant (-0.5f);
    board.connect (source2, writer, 3);
    const auto indices = parameterIndices (writer);
    CallRecorder recorder (board.processor, indices);

    writer->setWriting (true);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin), 2);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin, indices[1]), 1);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin, indices[3]), 1);
    EXPECT_TRUE (writer->isGestureOpen (1));
    EXPECT_FALSE (writer->isGestureOpen (0));

    // Arming again opens nothing twice.
    writer->setWriting (true);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin), 2);

    juce::AudioBuffer<float> buffer (4, 256);
    board.process (buffer);
    recorder.clear();
    writer->pushValues();
    EXPECT_EQ (recorder.count (CallRecorder::value, indices[1]), 1);
    EXPECT_EQ (recorder.count (CallRecorder::value, indices[3]), 1);
    EXPECT_EQ (recorder.count (CallRecorder::value), 2);

    writer->setWriting (false);
    EXPECT_EQ (recorder.count (CallRecorder::gestureEnd), 2);
    EXPECT_FALSE (writer->isGestureOpen (1));
    recorder.clear();
    writer->pushValues();
    EXPECT_TRUE (recorder.calls().empty());
}

// Open gestures end when their cable is pulled, and pushes stop for that input.
TEST (CVWriterNode, PullingACableWhileWritingEndsItsGesture)
{
    BoardFixture board (48000.0, 256);
    auto* source = board.placeCVSource (0);
    auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
    board.connect (source, writer, 0);
    const auto indices = parameterIndices (writer);
    CallRecorder recorder (board.processor, indices);
    writer->setWriting (true);
    Cables::unplug (board.processor, writer, inputName (0));
    EXPECT_EQ (recorder.count (CallRecorder::gestureEnd, indices[0]), 1);
    EXPECT_FALSE (writer->isGestureOpen (0));
    recorder.clear();
    writer->pushValues();
    EXPECT_TRUE (recorder.calls().empty());

    // A cable plugged in while armed is pushed, but gets its gesture only at the next arming.
    board.connect (source, writer, 0);
    writer->pushValues();
    EXPECT_EQ (recorder.count (CallRecorder::value, indices[0]), 1);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin), 0);
    writer->setWriting (false);
}

// A transport stop disarms once: the switch callback runs, open gestures end, pushes stop. A
// transport start alone changes nothing; a writer armed while the transport stands still
// stays armed.
TEST (CVWriterNode, TransportStopDisarmsOnce)
{
    BoardFixture board (48000.0, 256);
    FakePlayHead head;
    board.processor.setPlayHead (&head);
    auto* source = board.placeCVSource (0);
    auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
    board.connect (source, writer, 0);
    const auto indices = parameterIndices (writer);
    CallRecorder recorder (board.processor, indices);
    int stopped = 0;
    writer->setOnWritingStopped ([&] { ++stopped; });
    juce::AudioBuffer<float> buffer (4, 256);

    writer->setWriting (true);
    board.process (buffer);
    writer->watchTransport();
    EXPECT_TRUE (writer->isWriting()); // armed while standing still: stays armed

    head.playing = true;
    board.process (buffer);
    writer->watchTransport();
    EXPECT_TRUE (writer->isWriting());
    EXPECT_EQ (stopped, 0);

    head.playing = false;
    board.process (buffer);
    writer->watchTransport();
    writer->watchTransport();
    EXPECT_FALSE (writer->isWriting());
    EXPECT_EQ (stopped, 1);
    EXPECT_EQ (recorder.count (CallRecorder::gestureEnd, indices[0]), 1);
    EXPECT_FALSE (writer->isGestureOpen (0));
    recorder.clear();
    writer->pushValues();
    EXPECT_TRUE (recorder.calls().empty());

    // Arming again works as before.
    writer->setWriting (true);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin, indices[0]), 1);
    writer->setOnWritingStopped (nullptr);
    writer->setWriting (false);
}

// A board that needs more than the 300 host parameters leaves the writer without any: arming,
// sampling and pushing skip those inputs and touch no parameter.
TEST (CVWriterNode, InputsWithoutHostParametersAreSkipped)
{
    BoardFixture board (48000.0, 128);
    auto* source = board.placeCVSource (41);
    for (int slot = 0; slot < 22; ++slot)
        board.place ("Quindle", slot); // 14 parameters each: 308
    auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 40));
    ASSERT_NE (writer, nullptr);
    ASSERT_EQ (writer->getParameter (0), nullptr);
    board.connect (source, writer, 0);
    source->setConstant (1.0f);

    CallRecorder recorder (board.processor, { 296, 297, 298, 299 });
    writer->setWriting (true);
    juce::AudioBuffer<float> buffer (4, 128);
    board.process (buffer);
    writer->pushValues();
    writer->setWriting (false);
    EXPECT_TRUE (recorder.calls().empty());
    EXPECT_EQ (writer->getValue (0), 0.0f);
}

// The writer's own timers run on the message thread while an audio thread processes: arming,
// cable pulls, removal while writing, and a board replaced from a host thread while writing.
// No value or gesture reaches a parameter from the audio thread, every gesture is ended, and
// no timer touches a module after it is gone.
TEST (CVWriterNode, ConcurrentTimersAndProcessing)
{
    BoardFixture board (48000.0, 128);
    FakePlayHead head;
    head.playing = true;
    board.processor.setPlayHead (&head);
    auto* source = board.placeCVSource (0);
    source->signal = [] (int64_t i) { return std::sin (0.001f * (float) i); };
    auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
    for (int k = 0; k < 4; ++k)
    {
        auto* s = k == 0 ? source : board.placeCVSource (10 + k);
        s->signal = source->signal;
        board.connect (s, writer, k);
    }
    const auto indices = parameterIndices (writer);
    CallRecorder recorder (board.processor, indices);

    std::atomic<bool> done { false };
    std::thread::id audioThreadId;
    std::thread audio ([&] {
        audioThreadId = std::this_thread::get_id();
        juce::AudioBuffer<float> buffer (4, 128);
        while (! done.load())
        {
            board.process (buffer);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    auto pump = [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); };

    writer->setWriting (true);
    // Pushes every 8 ms; a loaded machine (or a sanitizer) may run the timer late, so wait for
    // them rather than for a fixed time.
    for (int i = 0; i < 300 && recorder.count (CallRecorder::value) <= 20; ++i)
        pump (10);
    EXPECT_GT (recorder.count (CallRecorder::value), 20);
    Cables::unplug (board.processor, writer, inputName (2));
    pump (30);

    // Transport stop while writing: disarmed by the 33 ms watch.
    head.playing = false;
    for (int i = 0; i < 300 && writer->isWriting(); ++i)
        pump (10);
    EXPECT_FALSE (writer->isWriting());
    head.playing = true;
    pump (50);

    // Removed while writing, on the message thread.
    writer->setWriting (true);
    pump (30);
    board.processor.removeNode (1, 0);
    pump (50);

    // Replaced while writing, from a host thread.
    writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
    board.connect (source, writer, 0);
    writer->setWriting (true);
    pump (30);
    const auto empty = [] {
        BoardFixture other (48000.0, 128);
        return other.save();
    }();
    std::thread host ([&] { board.processor.setStateInformation (empty.getData(), (int) empty.getSize()); });
    pump (20);
    host.join();
    pump (100);

    done = true;
    audio.join();

    for (const auto& c : recorder.calls())
        ASSERT_NE (c.thread, audioThreadId) << "call of kind " << c.kind << " on the audio thread";
    for (const auto& [index, open] : recorder.openGestures())
        EXPECT_EQ (open, 0) << "parameter " << index;
}
} // namespace CVWriterNodeTests
