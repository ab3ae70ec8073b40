#pragma once

#include <memory>

#include "engine/ModuleFactory.h"
#include "engine/PluginProcessor.h"
#include "TestCVSource.h"

/** Drives the real processor headless: places modules in slots, sets their parameters through
    the host parameters (in each parameter's own units), patches CV cables and runs blocks. */
class BoardFixture
{
public:
    explicit BoardFixture (double sampleRate = 48000.0, int blockSize = 512, int numOutputChannels = 2);

    /** Creates a module of the given type with its default state in the given slot. */
    NodeBase* place (const juce::String& type, int slot);

    /** Places a CV test source in the given slot. */
    TestCVSource* placeCVSource (int slot);

    /** Sets parameter k of a placed module to a value in its own units, through its host parameter. */
    void setParam (NodeBase* node, int k, float value);

    /** Cables a source's output to input number n of a module. */
    void connect (TestCVSource* source, NodeBase* node, int inputNumber);

    /** Runs one host block through the whole processor. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Saves and returns the state blob. */
    juce::MemoryBlock save();

    QuilletAudioProcessor processor;
    juce::MidiBuffer midi;
};
