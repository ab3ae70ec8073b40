#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/NodeBase.h"
#include "engine/QLAudioParameterFloat.h"
#include "engine/QLConfig.h"
#include "engine/QLJackNode.h"
#include "engine/StateLock.h"

class StateSyncTimer;

/** The plug-in processor: 42 module slots run in slot order on the main buffer, a fixed bank of
    300 slot parameters plus the master bypass, the jack map, the state blob and host programs. */
class QuilletAudioProcessor : public juce::AudioProcessor
{
    // Declared first, so destroyed last: the message thread stays held until every other member
    // has gone (see the destructor).
    std::unique_ptr<juce::MessageManagerLock> teardownLock;

public:
    /** The processor's single listener (the editor's board). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void shouldRefresh() = 0;
        virtual void shouldDetachAll() = 0;
    };

    struct PresetInfo
    {
        juce::String name;
        juce::File file;
        bool isUser = false;
        int programIndex = 0;
    };

    /** The board patches the last program scan found: the factory ones are the host programs
        (index = position), the user ones have program indices from 1000 on. */
    struct ProgramList
    {
        std::vector<PresetInfo> factory;
        std::vector<PresetInfo> user;
    };

    QuilletAudioProcessor();
    ~QuilletAudioProcessor() override;

    const juce::String getName() const override { return "Quillet"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;

    /** A copy of the lists the last program scan (getNumPrograms) made; any thread. */
    ProgramList getProgramList() const;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Graph
    void updateGraph (bool ignored = false);

    /** The record of the jack with this identifier, or nullptr; never inserts. Records are
        replaced at every graph update, so the caller holds the state lock for as long as it
        uses the pointer. */
    QLJackNode* findJack (const juce::String& id);

    /** Every jack record; the caller holds the state lock while it uses them. */
    std::vector<QLJackNode*> getAllJacks();

    /** Plugs a cable from an output jack into an input jack of the same kind on another module,
        pulling out any cable either of them held. Takes the state lock. False (and nothing
        changes) when the identifiers name no such pair. */
    bool connectJacks (const juce::String& inputId, const juce::String& outputId);

    /** Pulls out the cable at this jack, if there is one. Takes the state lock. */
    bool disconnectJack (const juce::String& id);

    NodeBase* getNodeAtSlot (int slotIndex);
    void removeNode (int column, int row);

    /** Puts a module into its slot (already given that slot), prepared with the processor's
        current settings, and updates the graph. The slot's previous occupant is destroyed after
        the editor has let go of it. */
    void placeNode (std::unique_ptr<NodeBase> node);

    /** Slot parameter 0..299, or nullptr. */
    QLAudioParameterFloat* getSlotParameter (int hostIndex) const noexcept;

    /** Held by everything that reads or changes module state trees, slots and the jack map off
        the audio thread (state loading and saving, slot edits, cable edits, parameter sync).
        The audio thread never takes it. See the lock order where it is declared. */
    StateLock& getStateLock() noexcept { return stateLock; }

    /** Replaces the board by the one a state blob holds. A blob that is not a valid state is
        refused before anything changes: false, and the board stays as it was. */
    bool loadState (const void* data, int sizeInBytes);

    /** Whether the board loaded last saved a value for slot parameter n: its host record held a
        number (finite, and nothing else). Read under the state lock, by the load's graph update. */
    bool hasSavedValue (int hostIndex) const noexcept;

    /** Writes parameter values that arrived off the message thread into the module trees. */
    void syncParamValuesToState();

    std::atomic<Listener*> listener { nullptr };

    juce::AudioPlayHead::CurrentPositionInfo posInfo;
    /** posInfo's playing flag, published for threads other than the audio thread. */
    std::atomic<bool> transportPlaying { false };
    /** posInfo's tempo in beats per minute, published for threads other than the audio thread
        (the editor's tempo note menus). */
    std::atomic<double> transportBpm { 120.0 };
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameterState;
    std::array<std::unique_ptr<NodeBase>, Quillet::numSlots> nodes;
    std::unordered_map<juce::String, QLJackNode> jacks;
    juce::RangedAudioParameter* masterBypass = nullptr;
    int removingSlot = -1;
    float sampleRate = 44100.0f;
    int blockSize = 256;
    std::atomic<int> currentProgram { 0 };

    /** Identifier of slot parameter n in this build: "n", or "pn" in the LV2 build, where a
        leading digit would make hosts collapse the identifiers. */
    juce::String slotParameterID (int n) const;

    static constexpr int masterBypassIndex = Quillet::numSlotParameters;

private:
    /** What modules are prepared with. */
    struct PlaySettings
    {
        double sampleRate = 44100.0;
        int blockSize = 256;
        int numOutputChannels = 2;

        bool operator== (const PlaySettings& other) const noexcept
        {
            return sampleRate == other.sampleRate && blockSize == other.blockSize && numOutputChannels == other.numOutputChannels;
        }
    };

    using SlotModules = std::array<std::unique_ptr<NodeBase>, Quillet::numSlots>;

    PlaySettings getPlaySettings();
    void swapModulesIn (SlotModules& incoming, PlaySettings preparedWith);
    bool usesPrefixedParameterIDs() const noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int length, juce::MidiBuffer& midi);
    void detachListener();
    std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes) const;
    void allocateWideningBuffers();
    static void applySafetyStage (juce::AudioBuffer<float>& buffer) noexcept;

    /* Lock order: the state lock first, then the callback lock (getCallbackLock()). The audio
       thread waits on the callback lock, so it is held only to swap what the audio thread reads
       (modules into their slots) and to wait for a block to end; building, preparing, saving,
       host notifications and listener call-backs all run under the state lock alone. Loads,
       slot edits and the graph update take the callback lock briefly inside the state lock.
       Code that may already hold the callback lock (prepareToPlay, which some wrappers call
       from inside processing) only tries the state lock and never waits on it. Cable edits,
       saves and the parameter sync take the state lock alone; the audio thread takes only the
       callback lock. The program list lock is taken alone, never around another. */
    StateLock stateLock;

    /** Guards the program lists: a host thread scans them while another selects a program and
        the board menu lists them. Held only to copy or replace the lists. */
    juce::CriticalSection programListLock;
    ProgramList programList;

    std::array<QLAudioParameterFloat*, Quillet::numSlotParameters> slotParameters {};
    std::array<bool, Quillet::numSlotParameters> savedValues {}; // under the state lock
    juce::AudioBuffer<float> widenedMain, widenedSide;
    std::unique_ptr<StateSyncTimer> stateSyncTimer;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QuilletAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilletAudioProcessor)
};
