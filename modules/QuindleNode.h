#pragma once

#include "dsp/Filterbank.h"
#include "engine/NodeBase.h"

#include <array>
#include <atomic>

/** The equaliser, type "Quindle": a low cut, a low shelf or bell, two bells, a high shelf or
    bell and a high cut, then a makeup gain and the soft clipper, all inside the filter bank.
    14 parameters, no jacks; publishes the RMS level of each block for its panel's meter.

    Threads: parameter notifications (any thread, the audio thread included) only store atomics
    (the parameter value, the band's bell or shelf q, a per-band dirty bit, the makeup gain).
    processBlock writes the changed band records and hands them to the filter bank at the start
    of the block, so the records have a single writer and the audio thread takes no lock. */
class QuindleNode : public NodeBase
{
public:
    enum Param
    {
        lcfFreq = 0,
        lowType,
        lowFreq,
        lowGain,
        lowMidFreq,
        lowMidGain,
        highMidFreq,
        highMidGain,
        highType,
        highFreq,
        highGain,
        hcfFreq,
        makeup,
        bypass,
        numParams
    };

    static constexpr int numUsedBands = 6;

    QuindleNode (QuilletAudioProcessor* processor, juce::ValueTree state);
    ~QuindleNode() override;

    static juce::ValueTree getDefaultState();

    void parameterGestureChanged (int, bool) override {}
    void prepareToPlay (double sampleRate, int maximumBlockSize, int numOutputChannels) override;
    void processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sidechain, juce::MidiBuffer& midi) override;

    /** Bell q for a band gain in dB and a frequency in Hz, in single precision. */
    static float bellQ (float gainDb, float frequencyHz) noexcept;
    /** Base factor of the bell q (before the frequency term). */
    static float bellBaseQ (float gainDb) noexcept;
    /** 10^(0.05 x) for x above -100 dB, else 0. */
    static float dB (float x) noexcept;

    /** Audio thread (or while no block runs): writes the band records that parameter changes
        touched since the last call and installs them in the filter bank. processBlock calls it. */
    void applyParameterChanges() noexcept;

    Filterbank filterbank;
    /** RMS level of the last processed block: 0 first channel, 1 second (or the first again for
        a mono block). Written by the audio thread once per block, read by the panel. */
    std::array<std::atomic<float>, 2> outputLevel {};

protected:
    void paramChanged (int k, float value) override;

private:
    void writeBandRecord (int band) noexcept;

    /** q of bands 1..4 as parameter changes last set it (bands 0 and 5 have a fixed q). */
    std::array<std::atomic<float>, numUsedBands> bandQ {};
    std::atomic<uint32_t> dirtyBands { 0 };
};
