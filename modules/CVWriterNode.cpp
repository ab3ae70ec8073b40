#include "modules/CVWriterNode.h"

#include "engine/DefaultStateBuilder.h"
#include "engine/PluginProcessor.h"
#include "engine/QLAudioParameterFloat.h"
#include "engine/QLJackNode.h"

namespace
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

/** A message-thread timer that runs a function. */
class CallbackTimer : public juce::Timer
{
public:
    explicit CallbackTimer (std::function<void()> f) : tick (std::move (f)) {}
    ~CallbackTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }

private:
    std::function<void()> tick;
};
} // namespace

/** What the module shares with its timers. The timers run their tick under the lock and only
    while owner is set; the module's destructor clears owner under the same lock, so a tick
    either finishes before the module goes or does nothing. The timers themselves are stopped
    and destroyed on the message thread. */
struct CVWriterNode::Link
{
    juce::CriticalSection lock;
    CVWriterNode* owner = nullptr;
    CallbackTimer pushTimer { [this] { run (&CVWriterNode::pushValues); } };
    CallbackTimer transportTimer { [this] { run (&CVWriterNode::watchTransport); } };

    void run (void (CVWriterNode::*tick)())
    {
        const juce::ScopedLock sl (lock);
        if (owner != nullptr)
            (owner->*tick)();
    }

    void stopTimers()
    {
        pushTimer.stopTimer();
        transportTimer.stopTimer();
    }
};

CVWriterNode::CVWriterNode (QuilletAudioProcessor* p, juce::ValueTree s) : ControlNodeBase ("CVWriter", p, 0), link (std::make_shared<Link>())
{
    link->owner = this;
    adoptState (s, getDefaultState());
    isDummy = false;
    writing = false;
}

CVWriterNode::~CVWriterNode()
{
    std::array<QLAudioParameterFloat*, numInputs> open {};
    {
        const juce::ScopedLock sl (link->lock);
        link->owner = nullptr;
        onWritingStopped = nullptr;
        open = gestureParameters;
    }

    // A module removed while writing leaves no change gesture open. Gestures reach the host
    // only from the message thread; from any other thread the ends (and the timers' end) are
    // handed to it, as long as the processor that owns the parameters still exists.
    auto finish = [sharedLink = link, open] {
        sharedLink->stopTimers();
        for (auto* p : open)
            if (p != nullptr)
                p->endChangeGesture();
    };

    if (onMessageThread() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        finish();
        return;
    }

    juce::WeakReference<QuilletAudioProcessor> owner (processor);
    juce::MessageManager::callAsync ([sharedLink = link, open, owner] {
        sharedLink->stopTimers();
        if (owner.get() != nullptr)
            for (auto* p : open)
                if (p != nullptr)
                    p->endChangeGesture();
    });
}

juce::ValueTree CVWriterNode::getDefaultState()
{
    DefaultStateBuilder b ("CVWriter");
    juce::StringArray ids;
    for (int k = 1; k <= numInputs; ++k)
        ids.add (b.jack ("cv_" + juce::String (k) + "_in", true));
    for (int k = 1; k <= numInputs; ++k)
        b.param ("cv_" + juce::String (k), -1.0, 1.0, 0.0f, ids[k - 1]);

    // The parameter records come before the jack records.
    auto tree = b.build();
    auto io = tree.getChildWithName (NodeBase::IO);
    tree.removeChild (io, nullptr);
    tree.appendChild (io, nullptr);
    return tree;
}

void CVWriterNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    samplePeriod = (int) (newSampleRate * 0.005);
    counter = 0;
    {
        const juce::ScopedLock sl (link->lock);
        lastIsPlaying = false;
    }
    link->transportTimer.startTimer (transportIntervalMs);
}

void CVWriterNode::updateParams (int first)
{
    NodeBase::updateParams (first);
    refreshParameterCache();
}

void CVWriterNode::restoreIO()
{
    NodeBase::restoreIO();
    refreshParameterCache();
}

void CVWriterNode::ioChanged()
{
    NodeBase::ioChanged();
    refreshParameterCache();
    if (onMessageThread())
    {
        const juce::ScopedLock sl (link->lock);
        reconcileGestures();
    }
}

void CVWriterNode::refreshParameterCache()
{
    const juce::ScopedLock sl (link->lock);
    for (int k = 0; k < numInputs; ++k)
    {
        auto* p = getParameter (k);
        parameters[(size_t) k] = p;
        if (p != nullptr)
        {
            rangeMin[(size_t) k].store (p->min.load());
            rangeMax[(size_t) k].store (p->max.load());
        }
        hasParameter[(size_t) k].store (p != nullptr);
    }
}

void CVWriterNode::endGesture (int k)
{
    if (auto* p = gestureParameters[(size_t) k])
    {
        gestureParameters[(size_t) k] = nullptr;
        p->endChangeGesture();
    }
}

void CVWriterNode::reconcileGestures()
{
    for (int k = 0; k < numInputs; ++k)
        if (gestureParameters[(size_t) k] != nullptr
            && (inputJacks[(size_t) k].load() == nullptr || gestureParameters[(size_t) k] != parameters[(size_t) k]))
            endGesture (k);
}

bool CVWriterNode::isGestureOpen (int k) const
{
    const juce::ScopedLock sl (link->lock);
    return k >= 0 && k < numInputs && gestureParameters[(size_t) k] != nullptr;
}

void CVWriterNode::setOnWritingStopped (std::function<void()> callback)
{
    const juce::ScopedLock sl (link->lock);
    onWritingStopped = std::move (callback);
}

void CVWriterNode::setWriting (bool shouldWrite)
{
    // The parameter records are read under the state lock, as everywhere off the graph update.
    if (processor != nullptr)
    {
        const StateLock::ScopedLockType state (processor->getStateLock());
        refreshParameterCache();
    }
    else
    {
        refreshParameterCache();
    }
    {
        const juce::ScopedLock sl (link->lock);
        writing = shouldWrite;
        reconcileGestures();
        for (int k = 0; k < numInputs; ++k)
        {
            auto* p = parameters[(size_t) k];
            if (shouldWrite && p != nullptr && inputJacks[(size_t) k].load() != nullptr && gestureParameters[(size_t) k] == nullptr)
            {
                gestureParameters[(size_t) k] = p;
                p->beginChangeGesture();
            }
            else if (! shouldWrite)
            {
                endGesture (k);
            }
        }
    }

    if (shouldWrite)
        link->pushTimer.startTimer (pushIntervalMs);
    else
        link->pushTimer.stopTimer();
}

void CVWriterNode::pushValues()
{
    const juce::ScopedLock sl (link->lock);
    if (! writing.load())
        return;
    reconcileGestures();
    for (int k = 0; k < numInputs; ++k)
    {
        auto* p = parameters[(size_t) k];
        if (p == nullptr || inputJacks[(size_t) k].load() == nullptr)
            continue;
        const float v = values[(size_t) k].load (std::memory_order_relaxed);
        // Stored limited to 0..1; the listeners (the wrapper, and through it the host) hear the
        // value as it is.
        static_cast<juce::AudioProcessorParameter*> (p)->setValue (v);
        p->sendValueChangedMessageToListeners (v);
    }
}

void CVWriterNode::watchTransport()
{
    const juce::ScopedLock sl (link->lock);
    const bool playing = processor != nullptr && processor->transportPlaying.load();
    if (playing == lastIsPlaying)
        return;

    if (lastIsPlaying && ! playing)
    {
        writing = false;
        if (onWritingStopped)
        {
            const juce::MessageManagerLock mml;
            onWritingStopped();
        }
        for (int k = 0; k < numInputs; ++k)
            endGesture (k);
    }
    lastIsPlaying = playing;
}

void CVWriterNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (! writing.load (std::memory_order_relaxed))
    {
        for (auto& v : values)
            v.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const int n = juce::jlimit (0, blockSize, main.getNumSamples());
    const int period = samplePeriod + 1;
    const float* in[numInputs];
    for (int k = 0; k < numInputs; ++k)
        in[k] = getCVInput (k);

    // Sampling points run on across blocks: one whenever the counter comes round to 0.
    for (int i = counter == 0 ? 0 : period - counter; i < n; i += period)
    {
        for (int k = 0; k < numInputs; ++k)
        {
            if (! hasParameter[(size_t) k].load (std::memory_order_relaxed))
                continue;
            const float x = in[k] != nullptr ? in[k][i] : 0.0f;
            const float lo = rangeMin[(size_t) k].load (std::memory_order_relaxed);
            const float hi = rangeMax[(size_t) k].load (std::memory_order_relaxed);
            values[(size_t) k].store ((x - lo) / (hi - lo), std::memory_order_relaxed);
        }
    }
    counter = (int) (((int64_t) counter + n) % period);
}
