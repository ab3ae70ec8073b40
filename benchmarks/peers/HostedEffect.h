#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** One effect plug-in loaded through JUCE's hosting classes and set up for the side-by-side
    benchmark: stereo in and out on the main bus, every other input silent, prepared for one
    rate and block size. */
class HostedEffect
{
public:
    /** The built Quillet VST3, holding the given board (the plug-in's own state blob). */
    static std::unique_ptr<HostedEffect> loadQuillet (const juce::MemoryBlock& board, double rate, int blockSize,
                                                      juce::String& error);

    /** An LV2 plug-in found on the system's LV2 path, at its default settings. */
    static std::unique_ptr<HostedEffect> loadLV2 (const juce::String& uri, double rate, int blockSize, juce::String& error);

    /** True when an LV2 plug-in with this URI is installed. */
    static bool isLV2Installed (const juce::String& uri);

    ~HostedEffect();

    /** Runs the stereo signal through in blocks and returns the CPU time it took this thread,
        in nanoseconds. The last block's output stays in the work buffer for outputSample(). */
    double process (const juce::AudioBuffer<float>& stereo);

    /** A sample of the last block's output on a main channel. */
    float outputSample (int channel, int index) const;

    juce::String getName() const { return instance->getName(); }

    /** For the Quillet VST3: whether its saved board holds a module of the type in the slot. */
    bool hasModuleIn (int slot, const juce::String& type) const;

private:
    HostedEffect (std::unique_ptr<juce::AudioPluginFormat> format, std::unique_ptr<juce::AudioPluginInstance> instance,
                  double rate, int blockSize, juce::String& error);

    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> work;
    juce::MidiBuffer midi;
    int mainIn[2] { -1, -1 }, mainOut[2] { -1, -1 };
};
