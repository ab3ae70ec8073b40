#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>

class QuilletAudioProcessor;
class QLAudioParameterFloat;
class QLJackNode;
class QLSignalDisplay;

/** Base of every module type and of the placeholder that fills an empty slot. A module owns its
    state tree (the only part of it that is saved), knows its slot and processor, holds the
    current values of its parameters and, per CV input, the record of the output feeding it.

    Threading: the audio thread reads paramValues and inputJacks only through their fixed,
    atomic entries; the state tree is written on the message thread, or under the processor's
    state lock, never from the audio thread. */
class NodeBase : public juce::AudioProcessorParameter::Listener
{
public:
    static const juce::Identifier NODE_NAME, NODE_SLOT, PARAMS, PARAM_ID, PARAM_MODIFIER_ID, PARAM_MIN,
        PARAM_MAX, PARAM_DEFAULT, PARAM_SKEW_FACTOR, PARAM_SKEW_MAG, PARAM_MIDI_NUMBER, PARAM_MIDI_EVT_TYPE,
        PARAM_CURRENT_VALUE, IO, IO_ID, IO_IS_INPUT, IO_IS_AUDIO, IO_CONNECTED_TO;

    static constexpr int maxParams = 32;
    static constexpr int maxInputs = 8;

    /** A placeholder: type "dummy", no processor, no state. */
    NodeBase();
    ~NodeBase() override;

    // juce::AudioProcessorParameter::Listener
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    virtual void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels);
    virtual void releaseResources();
    virtual void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi);
    virtual void updateParams (int firstParamIndex);

    /** The graph update tells every module where its host parameters are about to start, before
        any host parameter is given to a module: a module can let go of the ones it is losing
        while no other module writes them yet. */
    virtual void aboutToAssignParams (int /*firstParamIndex*/) {}

    /** Makes the module the owner of its jack records in the processor's map and points its
        output records at its buffers. The graph update calls it, and restoreIO, while no block
        runs: nothing here allocates or calls out. */
    void bindJacks();
    virtual void restoreIO();
    virtual void ioChanged();
    virtual int getNumOfParamsNeeded();
    virtual void becomeParamListener();
    virtual void assignReadPointerToJack (QLJackNode* jack);

    void resetParams();
    void setSlot (int newSlot);
    QLAudioParameterFloat* getParameter (int k);

    /** Current value of parameter k in its own units (the type's default for an entry never set). */
    float getParamValue (int k) const noexcept;

    /** Channel 0 of the output buffer feeding CV input n, or nullptr when nothing is plugged in. */
    const float* getCVInput (int n) const noexcept;

    /** Writes parameter values changed off the message thread into the state tree. Runs on the
        message thread or with the processor's state lock held. */
    void syncParamValuesToState();

    /** Sets parameter k, in its own units, in its state record and live (clamped and stored as a
        host change stores it), and lets the module react. For parameters past the host bank,
        which no host parameter carries to the module. Message thread, state lock held. */
    void setParamValueWithoutHost (int k, float value);

    /** Clamps a value into parameter k's range as the module type defines it; NaN gives the default. */
    float clampToOwnRange (int k, float value) const noexcept;

    /** A stored number: a numeric value, or text that is a number and nothing else; false for
        anything else and for numbers that are not finite. */
    static bool readFiniteNumber (const juce::var& stored, double& number);

    /** The value parameter k runs for a given one: clamped into the type's range, and rounded
        as the module rounds it where the parameter is switch-like. */
    float valueAsRun (int k, float value) const { return (float) toStoredValue (k, clampToOwnRange (k, value)); }

    juce::String typeName { "dummy" };
    QuilletAudioProcessor* processor = nullptr;
    juce::ValueTree state;
    std::atomic<int> slot { -1 };
    bool paramsAssigned = false;
    std::atomic<bool> isDummy { true };
    std::array<std::atomic<float>, maxParams> paramValues {};
    std::array<std::atomic<QLJackNode*>, maxInputs> inputJacks {};
    float sampleRate = 44100.0f;
    int blockSize = 128;
    int numChannels = 2;
    std::atomic<int> firstParamIndex { -1 };
    std::atomic<QLSignalDisplay*> visualizer { nullptr };

protected:
    /** Module constructors pass their type string and processor. */
    NodeBase (const juce::String& type, QuilletAudioProcessor* owner);

    /** Takes the given tree as the module's state when it is valid, else the default state, and
        learns the type's own parameter ranges from the default state. The tree keeps one record
        per parameter, each with the type's own range, skew and default; values it holds outside
        the range are clamped, missing ones and ones that are no finite number take the default,
        and switch-like ones are rounded, before anything reads them. It keeps one record per
        jack as well, in the type's order, with the type's own direction and kind. */
    void adoptState (juce::ValueTree given, const juce::ValueTree& defaultState);

    /** The module's own reaction to a parameter change, after paramValues[k] holds the value.
        Runs on whichever thread changed the host parameter. */
    virtual void paramChanged (int /*k*/, float /*value*/) {}

    /** The normalised value updateParams gives parameter k's host parameter, from the one its
        record stores (0..1). */
    virtual float assignedHostValue (int /*k*/, float stored) const { return stored; }

    /** The value parameter k takes for a value in its range, both live (in paramValues) and in
        "p_value": switch-like parameters take a rounded value, so that a board behaves the same
        after it was saved and loaded again. */
    virtual double toStoredValue (int /*k*/, float value) const { return (double) value; }

    /** Number of input records, for modules that size per-input state. */
    int getNumInputs() const noexcept { return numInputs; }

private:
    struct ParamRange
    {
        float min = 0.0f, max = 1.0f, def = 0.0f;
    };

    void loadParamValuesFromState();

    /** Leaves the state one parameter record per parameter of the type, in the type's order:
        the first record of each parameter's identifier, else the type's default record. */
    void keepOneRecordPerParameter (const juce::ValueTree& ownRecords);

    /** Leaves the state one jack record per jack of the type, in the type's order: the first
        record of each jack's name, with the type's own direction and kind, else the type's
        default record (a fresh identifier, no cable). Any other record goes, and with it its
        link; the graph update then clears the other end. A record whose identifier is "-1"
        (which every link reads as "no cable") or empty takes the default record's identifier
        and no cable. */
    void keepOneRecordPerJack (const juce::ValueTree& ownRecords);

    /** Gives a loaded parameter record the type's own range (min and max), skew (factor and
        magnitude) and default wherever its own differ from them. */
    static void takeOwnRangeOfRecord (juce::ValueTree& record, const juce::ValueTree& ownRecord);

    void markParamDirty (int k) noexcept;

    std::array<ParamRange, maxParams> ownRanges {};
    int numOwnRanges = 0;
    int numInputs = 0;
    std::atomic<int> numAssignedParams { 0 };
    std::atomic<uint32_t> dirtyParams { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NodeBase)
};
