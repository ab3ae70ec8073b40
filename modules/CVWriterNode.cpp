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
    for (int k = 0; k < numInputs; ++k)
    {
        armedGeneration[(size_t) k].store (1);
        lastPushed[(size_t) k].store (-1.0f);
        heldValue[(size_t) k].store (-1.0f);
    }
    adoptState (s, getDefaultState());
    takesSavedLanes = s.isValid();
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
    released = false; // the next push opens the gestures again, if armed
    // A sample taken before the host stopped processing belongs to the old stream: what is
    // pushed from now on is sampled after this.
    for (int k = 0; k < numInputs; ++k)
        rearm (k);
    samplePeriod = (int) (newSampleRate * 0.005);
    counter = 0;
    {
        const juce::ScopedLock sl (link->lock);
        lastIsPlaying = false;
        if (onMessageThread())
            endGesturesOfAStop(); // a stop that came from another thread
    }
    link->transportTimer.startTimer (transportIntervalMs);
}

void CVWriterNode::releaseResources()
{
    // Off the board (or the host stops processing): no gesture stays open on parameters that
    // may change hands now, and nothing is pushed until the module is prepared again. Gestures
    // reach the host from the message thread only: from another thread (a host deactivating
    // the plug-in on its own) the stop is counted, and the next tick ends what is open, even
    // when the host has prepared again by then.
    NodeBase::releaseResources();
    released = true;
    stops.fetch_add (1, std::memory_order_acq_rel);
    if (onMessageThread())
    {
        const juce::ScopedLock sl (link->lock);
        endUnwantedGestures();
    }
}

void CVWriterNode::aboutToAssignParams (int first)
{
    if (processor == nullptr)
        return;

    // Made from a saved board: the host records were loaded before this graph update, and the
    // one saved with a lane (its parameter is where the saved record says it was) holds the
    // lane's latest value, which the module's own record may not (an older board's). A host
    // record that holds no number saved nothing (its parameter holds the framework's default,
    // or what it held before the load): that lane keeps its own record's value. Nothing of this
    // module is open or held yet.
    if (takesSavedLanes)
    {
        const auto params = state.getChildWithName (PARAMS);
        for (int k = 0; k < numInputs; ++k)
        {
            auto* p = processor->getSlotParameter (first + k);
            const bool saved = p != nullptr && (int) params.getChild (k).getProperty (PARAM_ID, -1) == first + k
                               && processor->hasSavedValue (first + k);
            laneTakenFromSave[(size_t) k] = saved;
            heldValue[(size_t) k].store (saved ? static_cast<juce::AudioProcessorParameter*> (p)->getValue() : -1.0f);
        }
        return;
    }

    // Gestures end on the parameters the module is losing before their new owners write them,
    // and what each parameter holds now is kept for the one that takes its place.
    if (! onMessageThread())
        return;
    const juce::ScopedLock sl (link->lock);
    const int count = getNumOfParamsNeeded();
    for (int k = 0; k < numInputs; ++k)
    {
        auto* p = parameters[(size_t) k];
        heldValue[(size_t) k].store (p != nullptr ? static_cast<juce::AudioProcessorParameter*> (p)->getValue() : -1.0f);
        if (gestureParameters[(size_t) k] != nullptr
            && gestureParameters[(size_t) k] != (k < count ? processor->getSlotParameter (first + k) : nullptr))
            endGesture (k);
    }
}

void CVWriterNode::updateParams (int first)
{
    // No gesture opens here: the next push opens each one together with the value it carries.
    if (processor != nullptr && onMessageThread())
    {
        const juce::ScopedLock sl (link->lock);
        const int count = getNumOfParamsNeeded();
        for (int k = 0; k < numInputs; ++k)
            parameters[(size_t) k] = k < count ? processor->getSlotParameter (first + k) : nullptr;
        endUnwantedGestures();
    }
    NodeBase::updateParams (first);

    // A lane taken from the saved host record: the module's own record follows it, as it does
    // every later value.
    if (takesSavedLanes)
    {
        for (int k = 0; k < numInputs; ++k)
        {
            auto* p = processor != nullptr ? processor->getSlotParameter (first + k) : nullptr;
            if (laneTakenFromSave[(size_t) k] && p != nullptr)
            {
                const auto lo = p->min.load(), hi = p->max.load();
                setParamValueWithoutHost (k, lo + (hi - lo) * static_cast<juce::AudioProcessorParameter*> (p)->getValue());
            }
            laneTakenFromSave[(size_t) k] = false;
        }
        takesSavedLanes = false;
    }

    for (auto& held : heldValue)
        held.store (-1.0f);
    refreshParameterCache();
}

float CVWriterNode::assignedHostValue (int k, float stored) const
{
    if (k < 0 || k >= numInputs)
        return stored;
    const float pushed = lastPushed[(size_t) k].load();
    if (writing.load() && pushed >= 0.0f)
        return pushed;
    const float held = heldValue[(size_t) k].load();
    return held >= 0.0f ? held : stored;
}

void CVWriterNode::restoreIO()
{
    // The cables are made anew: every input is pushed again once sampled through them.
    NodeBase::restoreIO();
    for (int k = 0; k < numInputs; ++k)
        rearm (k);
    refreshParameterCache();
}

void CVWriterNode::ioChanged()
{
    std::array<QLJackNode*, numInputs> before {};
    for (int k = 0; k < numInputs; ++k)
        before[(size_t) k] = inputJacks[(size_t) k].load();
    NodeBase::ioChanged();
    for (int k = 0; k < numInputs; ++k)
    {
        if (inputJacks[(size_t) k].load() != before[(size_t) k])
        {
            // The last push belongs to the cable that carried it: a graph update no longer
            // puts it back over what the host sets once that cable has changed. Its gesture
            // ends too, also where the cable went straight to another source.
            cableChanges[(size_t) k].fetch_add (1, std::memory_order_acq_rel);
            rearm (k);
            lastPushed[(size_t) k].store (-1.0f);
        }
    }

    refreshParameterCache();
    if (onMessageThread())
    {
        const juce::ScopedLock sl (link->lock);
        endUnwantedGestures();
    }
}

void CVWriterNode::rearm (int k) noexcept
{
    // After the input's new source is published (the jack records are stored first).
    armedGeneration[(size_t) k].fetch_add (1, std::memory_order_acq_rel);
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

bool CVWriterNode::isRecorded (int k) const
{
    return writing.load() && ! released.load() && parameters[(size_t) k] != nullptr && inputJacks[(size_t) k].load() != nullptr;
}

void CVWriterNode::endUnwantedGestures()
{
    endGesturesOfAStop();
    for (int k = 0; k < numInputs; ++k)
        if (gestureParameters[(size_t) k] != nullptr
            && (! isRecorded (k) || gestureParameters[(size_t) k] != parameters[(size_t) k] || gestureOutlivedItsCable (k)))
            endGesture (k);
}

void CVWriterNode::endGesturesOfAStop()
{
    const auto counted = stops.load (std::memory_order_acquire);
    if (counted == stopsEnded)
        return;
    stopsEnded = counted;
    for (int k = 0; k < numInputs; ++k)
        endGesture (k);
}

bool CVWriterNode::gestureOutlivedItsCable (int k) const
{
    return gestureParameters[(size_t) k] != nullptr && gestureCable[(size_t) k] != cableChanges[(size_t) k].load (std::memory_order_acquire);
}

void CVWriterNode::forgetPushes() noexcept
{
    for (auto& v : lastPushed)
        v.store (-1.0f);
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
        if (shouldWrite && ! writing.load())
            for (int k = 0; k < numInputs; ++k)
                rearm (k);
        // A take's pushes belong to it alone: from now on, what the host sets stays.
        if (shouldWrite != writing.load())
            forgetPushes();
        writing = shouldWrite;
        endUnwantedGestures();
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
    endUnwantedGestures();
    for (int k = 0; k < numInputs; ++k)
    {
        // Only a sample taken since the input was armed, and only what the host's range holds.
        auto* p = parameters[(size_t) k];
        if (! isRecorded (k)
            || sampledGeneration[(size_t) k].load (std::memory_order_acquire) != armedGeneration[(size_t) k].load (std::memory_order_acquire))
            continue;
        const float sampled = values[(size_t) k].load (std::memory_order_relaxed);
        if (! std::isfinite (sampled))
            continue;
        const float v = juce::jlimit (0.0f, 1.0f, sampled);

        // A sample of the current generation was taken after its cable change and after the
        // prepare that followed a stop, which were counted before: the gesture of an older
        // cable, or one open at a stop, ends before this value.
        endGesturesOfAStop();
        if (gestureOutlivedItsCable (k))
            endGesture (k);

        // A host writes the lane's current value when a gesture begins: the gesture opens
        // right before the first value it carries, so that value is the one the host keeps.
        if (gestureParameters[(size_t) k] == nullptr)
        {
            gestureParameters[(size_t) k] = p;
            gestureCable[(size_t) k] = cableChanges[(size_t) k].load (std::memory_order_acquire);
            p->beginChangeGesture();
        }
        static_cast<juce::AudioProcessorParameter*> (p)->setValue (v);
        p->sendValueChangedMessageToListeners (v);
        lastPushed[(size_t) k].store (v);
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
        forgetPushes();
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
    // The generations are read before the inputs: a sample recorded under the current
    // generation comes from the source the input had when it was armed.
    uint32_t generation[numInputs];
    const float* in[numInputs];
    for (int k = 0; k < numInputs; ++k)
    {
        generation[k] = armedGeneration[(size_t) k].load (std::memory_order_acquire);
        in[k] = getCVInput (k);
    }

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
            sampledGeneration[(size_t) k].store (generation[k], std::memory_order_release);
        }
    }
    counter = (int) (((int64_t) counter + n) % period);
}
