#pragma once

#include "modules/ControlNodeBase.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QLAudioParameterFloat;

/** Records up to four CVs as host automation. Each input "cv_k_in" drives the module's own
    host parameter "cv_k". While writing is armed (by the panel's write switch), the audio
    thread samples every input once per 5 ms of audio, and every 8 ms the message thread pushes
    the latest samples, mapped onto the parameters' normalised ranges, into the host
    parameters inside open change gestures. A transport stop disarms writing.

    What the host records holds only values the sources gave, within 0..1, each inside a
    gesture opened together with its first value: an input is pushed only once the audio
    thread has sampled it since writing was armed (or its cable changed, or the module was
    prepared again), a value is limited to 0..1 and a non-finite one is not pushed, and a
    gesture begins only in the push that carries its first value, right before it (a host
    writes the lane's current value when a gesture begins). A connected input that has no value
    to push yet has no gesture open. When the graph update moves the module's host parameters,
    the gestures end on the old ones before another module can write them; the next push opens
    them on the new ones. A gesture belongs to one cable and one stretch of processing: moving
    the cable to another source, or the host stopping processing (on whatever thread it calls
    releaseResources), ends it, and the next push opens a new one with its first value.

    A graph update gives each host parameter the value it held before (the one it replaces
    takes it over), and while armed an input's last push; the stored default is used only by
    parameters that held nothing of the module's. The last push outlives a graph update only
    while armed: after disarming, what the host sets stays.

    The module's parameter records follow what its host parameters hold (pushes and host
    changes alike), so a saved board keeps each lane's latest value in both places. A writer
    loaded from a saved board gives each lane the host record's value, the one the host and the
    board saved, and its own record follows it: a reload restores the lanes exactly, and saving
    again writes the same values. Where the host record holds no number, the lane takes its own
    record's value (the type's default when that holds none either).

    Threading: the audio thread reads only atomics (the inputs, the cached parameter ranges,
    the arming generations); the parameters themselves, their gestures and the pushes are
    handled on the message thread, from timers that hold a lock of the module's own (never the
    processor's callback lock) and that stop touching the module before it is destroyed. What a
    tick needs (each input's host parameter and range) is cached when the graph is updated, when
    cables change and when writing is armed; inputs whose parameter record got no host
    parameter are skipped. */
class CVWriterNode : public ControlNodeBase
{
public:
    static constexpr int numInputs = 4;
    static constexpr int pushIntervalMs = 8;
    static constexpr int transportIntervalMs = 33;

    CVWriterNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~CVWriterNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;
    void releaseResources() override;
    void aboutToAssignParams (int firstParamIndex) override;
    void updateParams (int firstParamIndex) override;
    void restoreIO() override;
    void ioChanged() override;

    //==============================================================================
    // The write switch (message thread).

    /** Arms or disarms writing: ends every open gesture when disarmed, and starts or stops the
        8 ms pushes. An input armed anew is pushed, its gesture opening with that push, once it
        has been sampled since. Either way the last pushes are forgotten. */
    void setWriting (bool shouldWrite);
    bool isWriting() const noexcept { return writing.load(); }
    bool isGestureOpen (int k) const;

    /** Called on the message thread when a transport stop disarms writing (the panel turns its
        switch off). Set or cleared on the message thread. */
    void setOnWritingStopped (std::function<void()> callback);

    //==============================================================================
    // What the timers run (message thread), reachable for tests.

    /** One 8 ms tick: pushes the latest value of every connected input sampled since it was
        armed into its host parameter, limited to 0..1 (a non-finite value is not pushed),
        inside its gesture; a gesture not yet open begins right before the value. */
    void pushValues();

    /** One 33 ms tick: a transport that has stopped since the last tick disarms writing (and
        forgets the last pushes). */
    void watchTransport();

    /** Samples between two sampling points, minus one (trunc (sampleRate x 0.005)). */
    int getSamplePeriod() const noexcept { return samplePeriod; }

    /** Input k's latest sample, mapped onto its parameter's normalised range (not limited). */
    float getValue (int k) const noexcept { return values[(size_t) k].load (std::memory_order_relaxed); }

protected:
    /** While armed, the last value pushed, where one was; else what the parameter it replaces
        held, where it held the module's; else the stored value. */
    float assignedHostValue (int k, float stored) const override;

private:
    struct Link;

    /** Caches each input's host parameter and range. Takes the link's lock. */
    void refreshParameterCache();

    /** Armed, prepared, connected and with a host parameter. Lock held. */
    bool isRecorded (int k) const;

    /** Ends the gestures that should not be open (writing disarmed, a cable pulled, a parameter
        changed). Message thread, lock held. */
    void endUnwantedGestures();

    /** No last push is kept any more: a graph update no longer re-applies one. */
    void forgetPushes() noexcept;

    /** Input k's value pushed from now on must be sampled after this call. */
    void rearm (int k) noexcept;

    void endGesture (int k);

    /** Ends every open gesture when the host has stopped processing since the last call. Lock
        held. */
    void endGesturesOfAStop();

    /** Input k's open gesture belongs to another cable than the one plugged in now. Lock held. */
    bool gestureOutlivedItsCable (int k) const;

    std::shared_ptr<Link> link;
    std::array<std::atomic<float>, numInputs> values {};
    std::array<std::atomic<float>, numInputs> rangeMin {}, rangeMax {};
    std::array<std::atomic<bool>, numInputs> hasParameter {};
    // Bumped when an input is armed anew; the audio thread records the generation it read
    // before its inputs with every sample it takes.
    std::array<std::atomic<uint32_t>, numInputs> armedGeneration {}, sampledGeneration {};
    std::array<std::atomic<float>, numInputs> lastPushed {}; // below 0 while nothing was pushed
    // What each host parameter held when the graph update began, below 0 where none was the
    // module's; read while it assigns the parameters.
    std::array<std::atomic<float>, numInputs> heldValue {};
    std::array<QLAudioParameterFloat*, numInputs> parameters {};       // under the link's lock
    std::array<QLAudioParameterFloat*, numInputs> gestureParameters {}; // under the link's lock
    std::function<void()> onWritingStopped;                             // under the link's lock
    std::atomic<bool> writing { false };
    std::atomic<bool> released { false }; // between releaseResources and prepareToPlay
    // Counted by every releaseResources, on whatever thread; the gestures open at a stop end
    // on the message thread at the next chance, even when the host has prepared again since.
    std::atomic<uint32_t> stops { 0 };
    uint32_t stopsEnded = 0; // under the link's lock
    // Counted per input whenever its cable changes; each open gesture keeps the count of the
    // cable it was opened for.
    std::array<std::atomic<uint32_t>, numInputs> cableChanges {};
    std::array<uint32_t, numInputs> gestureCable {}; // under the link's lock
    // Made from a saved board and not yet given host parameters: the first graph update takes
    // each lane's value from the host record saved with it (the graph update's thread, under
    // the processor's state lock).
    bool takesSavedLanes = false;
    std::array<bool, numInputs> laneTakenFromSave {};
    bool lastIsPlaying = false;
    int samplePeriod = 352;
    int counter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CVWriterNode)
};
