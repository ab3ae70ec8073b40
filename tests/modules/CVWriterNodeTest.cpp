#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "modules/CVWriterNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"
#include "support/WindowedTestKit.h"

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

    // Control values -1, 0, 1 and 2 push 0, 0.5, 1 and 1 (the host's range ends at 1).
    struct Case
    {
        float control, pushed, stored;
    };
    for (const auto& c : std::vector<Case> { { -1.0f, 0.0f, 0.0f }, { 0.0f, 0.5f, 0.5f }, { 1.0f, 1.0f, 1.0f }, { 2.0f, 1.0f, 1.0f } })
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

// Arming begins nothing; the first push after a sample begins a change gesture for each
// connected input only, right before its value; pushes reach only those parameters; disarming
// ends the gestures.
TEST (CVWriterNode, FirstPushBeginsGesturesForConnectedInputsOnly)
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
    writer->pushValues();
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin), 0);
    EXPECT_FALSE (writer->isGestureOpen (1));

    juce::AudioBuffer<float> buffer (4, 256);
    board.process (buffer);
    writer->pushValues();
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin), 2);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin, indices[1]), 1);
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin, indices[3]), 1);
    EXPECT_TRUE (writer->isGestureOpen (1));
    EXPECT_FALSE (writer->isGestureOpen (0));

    // Arming again and pushing again opens nothing twice.
    writer->setWriting (true);
    board.process (buffer);
    recorder.clear();
    writer->pushValues();
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin), 0);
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
    juce::AudioBuffer<float> buffer (4, 256);
    writer->setWriting (true);
    board.process (buffer);
    writer->pushValues();
    ASSERT_TRUE (writer->isGestureOpen (0));
    Cables::unplug (board.processor, writer, inputName (0));
    EXPECT_EQ (recorder.count (CallRecorder::gestureEnd, indices[0]), 1);
    EXPECT_FALSE (writer->isGestureOpen (0));
    recorder.clear();
    writer->pushValues();
    EXPECT_TRUE (recorder.calls().empty());

    // A cable plugged in while armed is pushed once the audio thread has sampled it, and gets
    // its gesture with that push.
    board.connect (source, writer, 0);
    writer->pushValues();
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin, indices[0]), 0);
    EXPECT_FALSE (writer->isGestureOpen (0));
    EXPECT_EQ (recorder.count (CallRecorder::value), 0);
    board.process (buffer);
    writer->pushValues();
    EXPECT_EQ (recorder.count (CallRecorder::gestureBegin, indices[0]), 1);
    EXPECT_EQ (recorder.count (CallRecorder::value, indices[0]), 1);
    writer->setWriting (false);
    EXPECT_EQ (recorder.count (CallRecorder::gestureEnd, indices[0]), 1);
}

namespace
{
/** What a host recording automation hears on all module host parameters: values and change
    gestures in order, each value marked when it came from one of the writer's pushes. */
class HostLanes : public juce::AudioProcessorParameter::Listener
{
public:
    /** Besides values and gestures: the end of one of the writer's pushes, and a cut (the host
        stopping processing, on every lane, or a lane's cable moving to another source). */
    enum class Mark { none, pushEnd, cut };

    struct Event
    {
        int index;
        bool isValue, begins, fromPush;
        float v;
        Mark mark;
    };

    explicit HostLanes (QuilletAudioProcessor& p) : processor (p)
    {
        for (int i = 0; i < Quillet::numSlotParameters; ++i)
            processor.getSlotParameter (i)->addListener (this);
    }

    ~HostLanes() override
    {
        for (int i = 0; i < Quillet::numSlotParameters; ++i)
            processor.getSlotParameter (i)->removeListener (this);
    }

    void parameterValueChanged (int index, float v) override { events.push_back ({ index, true, false, pushing, v, Mark::none }); }
    void parameterGestureChanged (int index, bool starting) override { events.push_back ({ index, false, starting, pushing, 0.0f, Mark::none }); }

    /** What was recorded until now belongs to the cable of this lane (or, with -1, of every
        lane) that is about to change, or to the processing the host is about to stop. */
    void cut (int index = -1) { events.push_back ({ index, false, false, false, 0.0f, Mark::cut }); }

    /** The host changes a parameter itself (outside any gesture). */
    void hostSets (int index, float v) { processor.getSlotParameter (index)->setValueNotifyingHost (v); }

    int count (int index, bool begins) const
    {
        return (int) std::count_if (events.begin(), events.end(),
                                    [=] (const Event& e) { return e.mark == Mark::none && ! e.isValue && e.index == index && e.begins == begins; });
    }

    /** One push of the writer: what it sent, per host parameter. */
    std::map<int, float> push (CVWriterNode& writer)
    {
        const auto from = events.size();
        pushing = true;
        writer.pushValues();
        pushing = false;
        events.push_back ({ -1, false, false, false, 0.0f, Mark::pushEnd });
        std::map<int, float> sent;
        for (auto i = from; i < events.size(); ++i)
            if (events[i].isValue)
                sent[events[i].index] = events[i].v;
        return sent;
    }

    /** Replays everything heard as a host that records only inside gestures and writes the
        lane's current value when a gesture begins: every gesture must begin in a push, right
        before its first value (else the host keeps the old value), every value recorded must
        be one of the allowed ones, every push must be recorded, gestures never nest, and none
        stays open. A gesture open at a cut ends before its lane's next value, and by the end of
        the next push at the latest. */
    std::vector<juce::String> faults (const std::vector<float>& allowed) const
    {
        std::vector<juce::String> found;
        std::map<int, bool> open, cutOff;
        for (size_t n = 0; n < events.size(); ++n)
        {
            const auto& e = events[n];
            const auto where = "event " + juce::String ((int) n) + ", parameter " + juce::String (e.index) + ": ";
            if (e.mark == Mark::cut)
            {
                for (const auto& [index, isOpen] : open)
                    if (isOpen && (e.index < 0 || e.index == index))
                        cutOff[index] = true;
                continue;
            }
            if (e.mark == Mark::pushEnd)
            {
                for (auto& [index, cut] : cutOff)
                    if (std::exchange (cut, false))
                        found.push_back ("event " + juce::String ((int) n) + ", parameter " + juce::String (index)
                                         + ": gesture still open after a push since its cable moved or the host stopped");
                continue;
            }
            if (! e.isValue && ! e.begins)
                cutOff[e.index] = false;
            if (e.isValue && cutOff[e.index])
            {
                found.push_back (where + "value " + juce::String (e.v) + " recorded in a gesture begun before its cable moved or the host stopped");
                cutOff[e.index] = false;
            }
            if (! e.isValue)
            {
                if (open[e.index] == e.begins)
                    found.push_back (where + (e.begins ? "gesture begun twice" : "gesture ended while none was open"));
                open[e.index] = e.begins;
                const bool valueFollows = n + 1 < events.size() && events[n + 1].isValue && events[n + 1].fromPush
                                          && events[n + 1].index == e.index;
                if (e.begins && ! (e.fromPush && valueFollows))
                    found.push_back (where + "gesture begun without its first value: the host records the old one");
                continue;
            }
            if (e.fromPush && ! open[e.index])
                found.push_back (where + "value " + juce::String (e.v) + " pushed outside a gesture");
            if (open[e.index]
                && std::none_of (allowed.begin(), allowed.end(), [&e] (float a) { return std::abs (a - e.v) < 1.0e-6f; }))
                found.push_back (where + "value " + juce::String (e.v) + " recorded, which no source gave");
        }
        for (const auto& [index, isOpen] : open)
            if (isOpen)
                found.push_back ("parameter " + juce::String (index) + ": gesture left open");
        return found;
    }

private:
    QuilletAudioProcessor& processor;
    std::vector<Event> events;
    bool pushing = false;
};

float normalised (float control) { return (control + 1.0f) / 2.0f; }
} // namespace

// A take recorded while the board is edited: modules placed after and before the writer (its
// host parameters move), cables plugged in and pulled, sources giving 2 and NaN, the writer
// removed. What a host recording inside gestures gets holds only values the sources gave, each
// pushed inside an open gesture, within 0..1; a graph update keeps the last value pushed.
TEST (CVWriterNode, TakeWhileTheBoardIsEditedHoldsOnlyWhatTheSourcesGave)
{
    BoardFixture board (48000.0, 512);
    auto* a = board.placeCVSource (0);
    auto* b = board.placeCVSource (1);
    auto* c = board.placeCVSource (20);
    a->setConstant (0.3f);
    b->setConstant (-0.7f);
    c->setConstant (0.1f);
    auto* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 5));
    board.connect (a, writer, 0);
    board.connect (b, writer, 1);
    std::vector<float> allowed { normalised (0.3f), normalised (-0.7f), normalised (0.1f), 1.0f, normalised (0.6f) };

    HostLanes lanes (board.processor);
    juce::AudioBuffer<float> buffer (4, 512); // longer than a sampling period
    auto lane = [&writer] (int k) { return writer->firstParamIndex.load() + k; };
    auto pushAfterABlock = [&] {
        board.process (buffer);
        return lanes.push (*writer);
    };
    using Sent = std::map<int, float>;

    // Nothing before the audio thread has sampled the inputs since arming.
    writer->setWriting (true);
    EXPECT_EQ (lanes.push (*writer), Sent {});
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (0), normalised (0.3f) }, { lane (1), normalised (-0.7f) } }));

    // A module after the writer: its parameters stay, and keep the last value pushed.
    board.place ("Gain", 10);
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (writer->getParameter (0))->getValue(), normalised (0.3f));
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (0), normalised (0.3f) }, { lane (1), normalised (-0.7f) } }));

    // A module before the writer moves its parameters: the gestures open on the new ones
    // with the next push.
    const int before = lane (0);
    board.place ("Gain", 2);
    ASSERT_NE (lane (0), before);
    EXPECT_FALSE (writer->isGestureOpen (0));
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (writer->getParameter (1))->getValue(), normalised (-0.7f));
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (0), normalised (0.3f) }, { lane (1), normalised (-0.7f) } }));

    // Out of the host's range, and not a number.
    a->setConstant (2.0f);
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (0), 1.0f }, { lane (1), normalised (-0.7f) } }));
    a->setConstant (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (1), normalised (-0.7f) } }));
    a->setConstant (0.6f);
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (0), normalised (0.6f) }, { lane (1), normalised (-0.7f) } }));

    // A cable plugged in while armed, pushed once sampled; a cable pulled, no longer pushed.
    board.connect (c, writer, 2);
    EXPECT_EQ (lanes.push (*writer), (Sent { { lane (0), normalised (0.6f) }, { lane (1), normalised (-0.7f) } }));
    EXPECT_FALSE (writer->isGestureOpen (2));
    Cables::unplug (board.processor, writer, inputName (1));
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (0), normalised (0.6f) }, { lane (2), normalised (0.1f) } }));

    // The module before removed: the parameters move back.
    board.processor.removeNode (2, 0);
    EXPECT_EQ (lane (0), before);
    EXPECT_EQ (pushAfterABlock(), (Sent { { lane (0), normalised (0.6f) }, { lane (2), normalised (0.1f) } }));

    // The writer removed while armed: the module after it takes over its parameters.
    board.processor.removeNode (5, 0);
    writer = nullptr;

    for (const auto& fault : lanes.faults (allowed))
        ADD_FAILURE() << fault;
}

namespace
{
/** A short take for one row of the host-lane table: source a (0.3) in cv_1, source b (-0.7)
    ready for cv_2, the writer in slot 5, and what the host hears on every lane. */
struct Take
{
    Take()
    {
        a->setConstant (0.3f);
        b->setConstant (-0.7f);
        board.connect (a, writer, 0);
    }

    int lane (int k) const { return writer->firstParamIndex.load() + k; }
    float held (int k) const { return static_cast<juce::AudioProcessorParameter*> (writer->getParameter (k))->getValue(); }
    void hostSets (int k, float v) { lanes.hostSets (lane (k), v); }

    std::map<int, float> pushAfterABlock()
    {
        board.process (buffer);
        return lanes.push (*writer);
    }

    /** A board edit that keeps the writer's parameters (a module after it) or moves them (a
        module before it). */
    void editAfter() { board.place ("Gain", 10 + edits++); }
    void editBefore() { board.place ("Gain", 2 + edits++); }

    BoardFixture board { 48000.0, 512 };
    HostLanes lanes { board.processor };
    TestCVSource* a = board.placeCVSource (0);
    TestCVSource* b = board.placeCVSource (1);
    CVWriterNode* writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 5));
    juce::AudioBuffer<float> buffer { 4, 512 };
    int edits = 0;
};
} // namespace

namespace
{
/** What the lanes of the writer in a slot hold. */
std::vector<float> lanesAt (QuilletAudioProcessor& processor, int slot)
{
    std::vector<float> held;
    if (auto* writer = dynamic_cast<CVWriterNode*> (processor.getNodeAtSlot (slot)))
        for (int k = 0; k < CVWriterNode::numInputs; ++k)
            if (auto* p = writer->getParameter (k))
                held.push_back (static_cast<juce::AudioProcessorParameter*> (p)->getValue());
    return held;
}

/** Where two state blobs first differ, with the text around it in each; empty when they hold
    the same bytes. */
std::string firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const std::string x (static_cast<const char*> (a.getData()), a.getSize()), y (static_cast<const char*> (b.getData()), b.getSize());
    if (x == y)
        return {};
    const auto at = (size_t) (std::mismatch (x.begin(), x.begin() + (std::ptrdiff_t) std::min (x.size(), y.size()), y.begin()).first - x.begin());
    const auto from = at > 60 ? at - 60 : 0;
    return "byte " + std::to_string (at) + ": ..." + x.substr (from, 120) + "... against ..." + y.substr (from, 120) + "...";
}
} // namespace

// The host-lane table: short takes around a take's edges, each on a fresh board. In every row
// the host, which records only inside gestures and writes a lane's current value when a
// gesture begins, gets only the sources' values (0.65 and 0.15), each gesture beginning right
// before its first value; each row checks what the lanes hold besides.
TEST (CVWriterNode, HostLaneTable)
{
    using Sent = std::map<int, float>;
    struct Row
    {
        const char* name;
        std::function<void (Take&)> play;
    };
    const std::vector<Row> rows {
        { "gesture and first value in one step, on arming",
          [] (Take& t) {
              t.hostSets (0, 0.3f); // the lane held 0.3
              t.writer->setWriting (true);
              EXPECT_EQ (t.lanes.push (*t.writer), Sent {});
              EXPECT_FALSE (t.writer->isGestureOpen (0));
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (0.3f) } }));
              EXPECT_TRUE (t.writer->isGestureOpen (0));
          } },
        { "gesture and first value in one step, after a plug",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.board.connect (t.b, t.writer, 1);
              EXPECT_EQ (t.lanes.push (*t.writer), (Sent { { t.lane (0), normalised (0.3f) } }));
              EXPECT_FALSE (t.writer->isGestureOpen (1));
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (0.3f) }, { t.lane (1), normalised (-0.7f) } }));
          } },
        { "gesture and first value in one step, after a move",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              const int before = t.lane (0);
              t.editBefore();
              ASSERT_NE (t.lane (0), before);
              EXPECT_EQ (t.held (0), normalised (0.3f)); // the last push moves with the writer
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (0.3f) } }));
              EXPECT_EQ (t.lanes.count (t.lane (0), true), 1);
          } },
        { "edit before the first sample after arming",
          [] (Take& t) {
              t.hostSets (0, 0.3f);
              t.writer->setWriting (true);
              t.editAfter();
              t.editBefore();
              EXPECT_FLOAT_EQ (t.held (0), 0.3f); // what the lane held, outside any gesture
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (0.3f) } }));
          } },
        { "edit before the first sample after a plug",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.board.connect (t.b, t.writer, 1);
              t.editAfter();
              EXPECT_EQ (t.held (0), normalised (0.3f));
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (0.3f) }, { t.lane (1), normalised (-0.7f) } }));
          } },
        { "NaN source",
          [] (Take& t) {
              t.a->setConstant (std::numeric_limits<float>::quiet_NaN());
              t.writer->setWriting (true);
              EXPECT_EQ (t.pushAfterABlock(), Sent {});
              t.editAfter();
              EXPECT_EQ (t.pushAfterABlock(), Sent {});
              EXPECT_EQ (t.lanes.count (t.lane (0), true), 0);
              EXPECT_TRUE (std::isfinite (t.held (0)));
              t.a->setConstant (0.3f);
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (0.3f) } }));
          } },
        { "cable pulled while armed, then host change then edit",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              Cables::unplug (t.board.processor, t.writer, inputName (0));
              EXPECT_FALSE (t.writer->isGestureOpen (0));
              t.hostSets (0, 0.2f);
              t.editAfter();
              EXPECT_FLOAT_EQ (t.held (0), 0.2f); // the pulled cable's last push stays gone
              t.editBefore();
              EXPECT_FLOAT_EQ (t.held (0), 0.2f);
          } },
        { "host stops and starts processing while armed",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.lanes.cut();
              t.board.processor.releaseResources();
              EXPECT_FALSE (t.writer->isGestureOpen (0));
              t.a->setConstant (-0.7f);
              t.board.processor.prepareToPlay (48000.0, 512);
              EXPECT_EQ (t.lanes.push (*t.writer), Sent {}); // not the sample from before the stop
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (-0.7f) } }));
          } },
        { "host stops off the message thread and prepares again before the next push, NaN since",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.lanes.cut();
              std::thread ([&t] { t.board.processor.releaseResources(); }).join(); // a host deactivating
              t.board.processor.prepareToPlay (48000.0, 512);
              t.a->setConstant (std::numeric_limits<float>::quiet_NaN());
              EXPECT_EQ (t.pushAfterABlock(), Sent {});
              EXPECT_FALSE (t.writer->isGestureOpen (0)); // nothing left open with nothing in it
              t.a->setConstant (0.3f);
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (0.3f) } }));
              EXPECT_EQ (t.lanes.count (t.lane (0), true), 2);
          } },
        { "host stops and prepares again on a device thread",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.lanes.cut();
              t.a->setConstant (-0.7f);
              std::thread ([&t] {
                  t.board.processor.releaseResources();
                  t.board.processor.prepareToPlay (48000.0, 512);
              }).join();
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (-0.7f) } }));
              EXPECT_EQ (t.lanes.count (t.lane (0), true), 2);
          } },
        { "cable moved to another source",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.lanes.cut (t.lane (0));
              t.board.connect (t.b, t.writer, 0); // as the cable layer moves it
              EXPECT_FALSE (t.writer->isGestureOpen (0));
              EXPECT_EQ (t.lanes.push (*t.writer), Sent {}); // nothing sampled through it yet
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (-0.7f) } }));
              EXPECT_EQ (t.lanes.count (t.lane (0), true), 2);
          } },
        { "cable moved straight to another source",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.lanes.cut (t.lane (0));
              {
                  // The engine's own step, without pulling the cable first: the input names
                  // the new source, and the old source's record lets go of it.
                  auto* input = Cables::jack (t.board.processor, t.writer, inputName (0));
                  auto* from = Cables::jack (t.board.processor, t.a, "out");
                  auto* to = Cables::jack (t.board.processor, t.b, "out");
                  ASSERT_EQ (input->connectedTo, from);
                  from->connectedTo = nullptr;
                  linkJacks (*input, *to);
              }
              EXPECT_EQ (t.pushAfterABlock(), (Sent { { t.lane (0), normalised (-0.7f) } }));
              EXPECT_EQ (t.lanes.count (t.lane (0), true), 2);
          } },
        { "board saved and loaded again, a take's last value included",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock(); // lane 0 holds the take's last value
              t.writer->setWriting (false);
              Cables::unplug (t.board.processor, t.writer, inputName (0));
              t.board.processor.removeNode (0, 0); // the test sources are not saved
              t.board.processor.removeNode (1, 0);
              t.hostSets (1, 0.2f);
              t.hostSets (2, 0.2f);
              t.hostSets (3, 0.3f);
              const std::vector<float> saved { normalised (0.3f), 0.2f, 0.2f, 0.3f };
              const auto blob = t.board.save();

              // Reopened in a new session, and loaded over this board after the host moved
              // two lanes: the lanes hold what was saved, and saving again gives the same bytes.
              BoardFixture session { 48000.0, 512 };
              session.processor.setStateInformation (blob.getData(), (int) blob.getSize());
              EXPECT_EQ (lanesAt (session.processor, 5), saved);
              EXPECT_EQ (firstDifference (session.save(), blob), "");

              t.hostSets (0, 0.9f);
              t.hostSets (3, 0.9f);
              t.board.processor.setStateInformation (blob.getData(), (int) blob.getSize());
              t.writer = dynamic_cast<CVWriterNode*> (t.board.processor.getNodeAtSlot (5));
              ASSERT_NE (t.writer, nullptr);
              EXPECT_EQ (lanesAt (t.board.processor, 5), saved);
              EXPECT_EQ (firstDifference (t.board.save(), blob), "");
          } },
        { "disarm then host change then edit",
          [] (Take& t) {
              t.writer->setWriting (true);
              t.pushAfterABlock();
              t.writer->setWriting (false);
              t.hostSets (0, 0.2f);
              t.editAfter();
              EXPECT_FLOAT_EQ (t.held (0), 0.2f);
              t.editBefore();
              EXPECT_FLOAT_EQ (t.held (0), 0.2f);
              // Armed again, an edit before the new take's first sample brings back no old push.
              t.writer->setWriting (true);
              t.editAfter();
              EXPECT_FLOAT_EQ (t.held (0), 0.2f);
              t.writer->setWriting (false);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Take take;
        row.play (take);
        take.writer->setWriting (false);
        for (const auto& fault : take.lanes.faults ({ normalised (0.3f), normalised (-0.7f) }))
            ADD_FAILURE() << fault;
    }
}

namespace
{
/** A saved board holding a CV writer in slot 5 (lanes 0 to 3 on host parameters 0 to 3), with
    the text of its first lane's records edited: the host record of parameter 0 and the
    writer's own record "cv_1". The writer's record holds 0.6, its host record 0.8 (the same). */
juce::MemoryBlock boardWithFirstLane (const std::function<void (juce::XmlElement& root, juce::XmlElement& host, juce::XmlElement& own)>& edit)
{
    BoardFixture board { 48000.0, 512 };
    auto* writer = board.place ("CVWriter", 5);
    board.setParam (writer, 0, 0.6f);
    const auto blob = board.save();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    auto* host = xml != nullptr ? xml->getChildByAttribute ("id", "0") : nullptr;
    auto* nodes = xml != nullptr ? xml->getChildByName ("nodes") : nullptr;
    auto* record = nodes != nullptr ? nodes->getChildByName ("CVWriter") : nullptr;
    auto* params = record != nullptr ? record->getChildByName ("params") : nullptr;
    auto* own = params != nullptr ? params->getChildByName ("cv_1") : nullptr;
    if (host == nullptr || own == nullptr)
    {
        ADD_FAILURE() << "no records for the first lane";
        return blob;
    }
    EXPECT_FLOAT_EQ ((float) host->getDoubleAttribute ("value"), 0.8f);
    EXPECT_FLOAT_EQ ((float) own->getDoubleAttribute ("p_value"), 0.6f);
    edit (*xml, *host, *own);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    return edited;
}
} // namespace

// A reloaded lane takes what was saved: its host record's value, where that record holds a
// number (an older board's writer record lags behind it); else the writer's own record's
// value; else the type's default (0, the host's 0.5). The session loaded into held other
// values on every parameter, and what loads saves what loads again.
TEST (CVWriterNode, ReloadedLaneTakesTheValueThatWasSaved)
{
    struct Row
    {
        const char* name;
        std::function<void (juce::XmlElement&, juce::XmlElement&, juce::XmlElement&)> edit;
        float lane, runs; // the host parameter's value, and the lane's in its own units
    };
    const auto hostValue = [] (const char* text) {
        return [text] (juce::XmlElement&, juce::XmlElement& host, juce::XmlElement&) { host.setAttribute ("value", text); };
    };
    const std::vector<Row> rows {
        { "as saved", [] (auto&, auto&, auto&) {}, 0.8f, 0.6f },
        { "writer record lagging its host record", hostValue ("0.65"), 0.65f, 0.3f },
        { "host value out of range", hostValue ("1.5"), 1.0f, 1.0f },
        { "host record without a value", [] (auto&, juce::XmlElement& host, auto&) { host.removeAttribute ("value"); }, 0.8f, 0.6f },
        { "host record missing", [] (juce::XmlElement& root, juce::XmlElement& host, auto&) { root.removeChildElement (&host, true); }, 0.8f, 0.6f },
        { "empty host value", hostValue (""), 0.8f, 0.6f },
        { "host value no number", hostValue ("abc"), 0.8f, 0.6f },
        { "host value a number and more", hostValue ("0.65x"), 0.8f, 0.6f },
        { "host value not a number", hostValue ("nan"), 0.8f, 0.6f },
        { "host value infinite", hostValue ("inf"), 0.8f, 0.6f },
        { "no value in either record",
          [] (auto&, juce::XmlElement& host, juce::XmlElement& own) {
              host.removeAttribute ("value");
              own.removeAttribute ("p_value");
          },
          0.5f, 0.0f },
        { "no number in either record",
          [] (auto&, juce::XmlElement& host, juce::XmlElement& own) {
              host.setAttribute ("value", "abc");
              own.setAttribute ("p_value", "abc");
          },
          0.5f, 0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto blob = boardWithFirstLane (row.edit);
        BoardFixture session { 48000.0, 512 };
        for (int i = 0; i < Quillet::numSlotParameters; ++i)
            session.processor.getSlotParameter (i)->setValueNotifyingHost (0.9f);
        session.processor.setStateInformation (blob.getData(), (int) blob.getSize());
        auto* writer = dynamic_cast<CVWriterNode*> (session.processor.getNodeAtSlot (5));
        ASSERT_NE (writer, nullptr);
        ASSERT_EQ (writer->firstParamIndex.load(), 0);
        const auto lanes = lanesAt (session.processor, 5);
        ASSERT_EQ (lanes.size(), 4u);
        EXPECT_FLOAT_EQ (lanes[0], row.lane);
        EXPECT_FLOAT_EQ (writer->getParamValue (0), row.runs);
        EXPECT_FLOAT_EQ ((float) (double) writer->state.getChildWithName (NodeBase::PARAMS).getChild (0).getProperty (NodeBase::PARAM_CURRENT_VALUE), row.runs);
        EXPECT_EQ (std::vector<float> (lanes.begin() + 1, lanes.end()), std::vector<float> (3, 0.5f));

        const auto saved = session.save();
        BoardFixture again { 48000.0, 512 };
        again.processor.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (lanesAt (again.processor, 5), lanes);
        EXPECT_EQ (firstDifference (again.save(), saved), "");
    }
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
    writer->pushValues();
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
    board.process (buffer);
    writer->pushValues();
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
    // Every wait is for what the timers must have done by then, polled with a bound: a loaded
    // machine (or a sanitizer) runs them late.
    const auto waitFor = [] (const std::function<bool()>& condition) { return WindowedTestKit::waitFor (condition); };
    const auto noGestureOpen = [&recorder] {
        for (const auto& [index, open] : recorder.openGestures())
            if (open != 0)
                return false;
        return true;
    };

    writer->setWriting (true);
    EXPECT_TRUE (waitFor ([&] { return recorder.count (CallRecorder::value) > 20; }));

    // A cable pulled: the others are pushed on.
    Cables::unplug (board.processor, writer, inputName (2));
    const int pushedBefore = recorder.count (CallRecorder::value, indices[0]);
    EXPECT_TRUE (waitFor ([&] { return recorder.count (CallRecorder::value, indices[0]) > pushedBefore + 2; }));

    // The host stops processing and prepares again on a thread of its own: the three gestures
    // open at the stop end on this thread, and three new ones begin with the next values.
    const int endedBeforeStop = recorder.count (CallRecorder::gestureEnd);
    const int begunBeforeStop = recorder.count (CallRecorder::gestureBegin);
    std::thread device ([&] {
        board.processor.releaseResources();
        board.processor.prepareToPlay (48000.0, 128);
    });
    device.join();
    EXPECT_TRUE (waitFor ([&] {
        return recorder.count (CallRecorder::gestureEnd) == endedBeforeStop + 3 && recorder.count (CallRecorder::gestureBegin) == begunBeforeStop + 3;
    }));

    // Transport stop while writing: disarmed by the 33 ms watch, once it has seen the transport
    // playing since the prepare (its own tick, run here).
    writer->watchTransport();
    head.playing = false;
    EXPECT_TRUE (waitFor ([&] { return ! writer->isWriting(); }));
    head.playing = true;
    EXPECT_TRUE (waitFor ([&] { return board.processor.transportPlaying.load(); }));

    // Removed while writing, on the message thread, once its gestures have begun again.
    const int begunBefore = recorder.count (CallRecorder::gestureBegin);
    writer->setWriting (true);
    EXPECT_TRUE (waitFor ([&] { return recorder.count (CallRecorder::gestureBegin) > begunBefore; }));
    board.processor.removeNode (1, 0);
    EXPECT_TRUE (noGestureOpen());

    // Replaced while writing, from a host thread, once the new module's gesture has begun; the
    // timers run on meanwhile.
    writer = dynamic_cast<CVWriterNode*> (board.place ("CVWriter", 1));
    board.connect (source, writer, 0);
    writer->setWriting (true);
    EXPECT_TRUE (waitFor ([&] { return writer->isGestureOpen (0); }));
    const auto empty = [] {
        BoardFixture other (48000.0, 128);
        return other.save();
    }();
    std::atomic<bool> loaded { false };
    std::thread host ([&] {
        board.processor.setStateInformation (empty.getData(), (int) empty.getSize());
        loaded = true;
    });
    EXPECT_TRUE (waitFor ([&] { return loaded.load(); }));
    host.join();
    writer = nullptr;
    // The replaced module's gestures end on this thread.
    EXPECT_TRUE (waitFor (noGestureOpen));

    done = true;
    audio.join();

    for (const auto& c : recorder.calls())
        ASSERT_NE (c.thread, audioThreadId) << "call of kind " << c.kind << " on the audio thread";
    for (const auto& [index, open] : recorder.openGestures())
        EXPECT_EQ (open, 0) << "parameter " << index;
}
} // namespace CVWriterNodeTests
