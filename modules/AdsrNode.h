#pragma once

#include "dsp/SwappedTable.h"
#include "modules/ControlNodeBase.h"
#include "modules/TableBuilderThread.h"

#include <atomic>

/** Attack-decay-sustain-release envelope driven by a gate: the gate is open while the CV at
    "in" lies above the threshold. The segment shapes come from two precomputed tables (10 s of
    attack and decay followed by the sustain level, 5 s of release), rebuilt on the shared
    table builder thread when a shaping parameter changes and taken up at a block start, so
    neither a parameter callback nor the audio thread ever computes or sees a half-built table.
    The output feeds the panel's signal display. */
class AdsrNode : public ControlNodeBase, private juce::TimeSliceClient
{
public:
    enum Param { threshold = 0, attack, decay, sustain, release, curve };
    enum Stage { idle = 0, attackDecay, sustaining, releasing };

    AdsrNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~AdsrNode() override;

    static juce::ValueTree getDefaultState();

    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;
    void assignReadPointerToJack (QLJackNode* jack) override;

    /** The segment shape (c^t - 1) / (c - 1): c^t in single precision, the rest in double. */
    static float curveShape (float t, float c) noexcept;

    /** Segment length in samples for a time in ms: ms / 1000 x sampleRate, single precision. */
    static float segmentLength (float ms, float sampleRate) noexcept { return ms / 1000.0f * sampleRate; }

    /** Writes the attack-decay table (length samples) for the given times, sustain and curve.
        Gives up (returning false) when abort becomes true on the way. */
    static bool fillAttackDecay (float* table, int length, float sampleRate, float attackMs, float decayMs, float sustainLevel,
                                 float c, const std::atomic<bool>* abort = nullptr) noexcept;

    /** Writes the release table (length samples); gives up like fillAttackDecay. */
    static bool fillRelease (float* table, int length, float sampleRate, float releaseMs, float c,
                             const std::atomic<bool>* abort = nullptr) noexcept;

    /** The tables the audio thread reads now. */
    const SwappedTable& getAttackDecayTable() const noexcept { return adTable; }
    const SwappedTable& getReleaseTable() const noexcept { return releaseTable; }

    /** Whether a rebuild is requested or built but not yet taken up by a block. */
    bool isTableUpdatePending() const noexcept;

    CVOutputBuffer outputBuffer;
    int adPos = 0, relPos = 0;
    int stage = idle;
    float lastOut = 1.0f, relStart = 1.0f, adStart = 0.0f;

protected:
    void paramChanged (int k, float value) override;

private:
    enum Request : uint32_t { attackDecayRequest = 1, releaseRequest = 2 };

    int useTimeSlice() override;


    SwappedTable adTable, releaseTable;
    std::atomic<uint32_t> tableRequests { 0 };
    std::atomic<bool> abortBuild { false };
    std::atomic<bool> buildUnderWay { false }; // set before a slice takes its requests, cleared after it published
    juce::CriticalSection buildLock; // the builder's slice against preparation, never the audio thread
    juce::SharedResourcePointer<TableBuilderThread> builder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdsrNode)
};
