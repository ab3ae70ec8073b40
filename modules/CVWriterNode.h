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

    Threading: the audio thread reads only atomics (the inputs, the cached parameter ranges);
    the parameters themselves, their gestures and the pushes are handled on the message thread,
    from timers that hold a lock of the module's own (never the processor's callback lock) and
    that stop touching the module before it is destroyed. What a tick needs (each input's host
    parameter and range) is cached when the graph is updated, when cables change and when
    writing is armed; inputs whose parameter record got no host parameter are skipped. */
class CVWriterNode : public ControlNodeBase
{
public:
    static constexpr int numInputs = 4;
    static constexpr int pushIntervalMs = 8;
    static constexpr int transportIntervalMs = 33;

    CVWriterNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~CVWriterNode() override;

    static juce::ValueTree getDefaultState();

    /** The module writes its host parameters and never reads them. */
    void parameterValueChanged (int, float) override {}

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;
    void updateParams (int firstParamIndex) override;
    void restoreIO() override;
    void ioChanged() override;

    //==============================================================================
    // The write switch (message thread).

    /** Arms or disarms writing: begins a change gesture for every connected input that has
        none open when armed, ends every open gesture when disarmed, and starts or stops the
        8 ms pushes. */
    void setWriting (bool shouldWrite);
    bool isWriting() const noexcept { return writing.load(); }
    bool isGestureOpen (int k) const;

    /** Called on the message thread when a transport stop disarms writing (the panel turns its
        switch off). Set or cleared on the message thread. */
    void setOnWritingStopped (std::function<void()> callback);

    //==============================================================================
    // What the timers run (message thread), reachable for tests.

    /** One 8 ms tick: pushes every connected input's latest value into its host parameter. */
    void pushValues();

    /** One 33 ms tick: a transport that has stopped since the last tick disarms writing. */
    void watchTransport();

    /** Samples between two sampling points, minus one (trunc (sampleRate x 0.005)). */
    int getSamplePeriod() const noexcept { return samplePeriod; }

    /** Input k's latest sample, mapped onto its parameter's normalised range. */
    float getValue (int k) const noexcept { return values[(size_t) k].load (std::memory_order_relaxed); }

private:
    struct Link;

    /** Caches each input's host parameter and range. Takes the link's lock. */
    void refreshParameterCache();

    /** Ends gestures whose input lost its cable or whose parameter changed. Message thread, lock held. */
    void reconcileGestures();

    void endGesture (int k);

    std::shared_ptr<Link> link;
    std::array<std::atomic<float>, numInputs> values {};
    std::array<std::atomic<float>, numInputs> rangeMin {}, rangeMax {};
    std::array<std::atomic<bool>, numInputs> hasParameter {};
    std::array<QLAudioParameterFloat*, numInputs> parameters {};       // under the link's lock
    std::array<QLAudioParameterFloat*, numInputs> gestureParameters {}; // under the link's lock
    std::function<void()> onWritingStopped;                             // under the link's lock
    std::atomic<bool> writing { false };
    bool lastIsPlaying = false;
    int samplePeriod = 352;
    int counter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CVWriterNode)
};
