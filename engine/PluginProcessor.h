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
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Graph
    void updateGraph (bool ignored = false);
    QLJackNode* getJack (const juce::String& id);
    std::vector<QLJackNode*> getAllJacks();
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
        The audio thread never takes it. */
    juce::CriticalSection& getStateLock() noexcept { return stateLock; }

    /** Writes parameter values that arrived off the message thread into the module trees. */
    void syncParamValuesToState();

    std::atomic<Listener*> listener { nullptr };

    juce::AudioPlayHead::CurrentPositionInfo posInfo;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameterState;
    std::array<std::unique_ptr<NodeBase>, Quillet::numSlots> nodes;
    std::unordered_map<juce::String, QLJackNode> jacks;
    juce::RangedAudioParameter* masterBypass = nullptr;
    int removingSlot = -1;
    std::vector<PresetInfo> factoryPresets;
    std::vector<PresetInfo> userPresets;
    float sampleRate = 44100.0f;
    int blockSize = 256;
    int currentProgram = 0;

    /** Identifier of slot parameter n in this build: "n", or "pn" in the LV2 build, where a
        leading digit would make hosts collapse the identifiers. */
    juce::String slotParameterID (int n) const;

    static constexpr int masterBypassIndex = Quillet::numSlotParameters;

private:
    bool usesPrefixedParameterIDs() const noexcept;
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int length, juce::MidiBuffer& midi);
    void detachListener();
    std::unique_ptr<NodeBase> replaceWithPlaceholder (int slotIndex);
    void allocateWideningBuffers();
    static void applySafetyStage (juce::AudioBuffer<float>& buffer) noexcept;

    juce::CriticalSection stateLock;
    std::array<QLAudioParameterFloat*, Quillet::numSlotParameters> slotParameters {};
    juce::AudioBuffer<float> widenedMain, widenedSide;
    std::unique_ptr<StateSyncTimer> stateSyncTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuilletAudioProcessor)
};
