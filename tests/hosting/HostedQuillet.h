#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

/** The plug-in as a host sees it: one of the built bundles, loaded through JUCE's own hosting
    classes. Everything here goes through the hosted instance's public interface only. */
namespace QuilletHosting
{
enum class Format
{
    vst3,
    lv2
};

const char* formatName (Format format);

/** The identifier the plug-in gives slot parameter n in this format's build. */
juce::String slotParameterID (Format format, int n);

/** The identifier JUCE's host reports for the plug-in parameter with the given identifier:
    the wrapper's numeric parameter ID for VST3, the parameter's URI for LV2. */
juce::String hostedParameterID (Format format, const juce::String& pluginParameterID);

/** Finds a hosted parameter by the plug-in's identifier, or nullptr. */
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, Format format,
                                              const juce::String& pluginParameterID);

/** Owns the plug-in format object (it has to outlive every instance it creates) and the
    description of the built plug-in. */
class Host
{
public:
    explicit Host (Format format);
    ~Host();

    /** Empty when the built plug-in was found; otherwise what went wrong. */
    const juce::String& getError() const noexcept { return error; }
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    /** A new instance with all buses enabled, prepared for the given settings unless the caller
        prepares it later; nullptr and an error message when it cannot be created. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate, int blockSize, juce::String& message,
                                                               bool prepare = true);

    /** Hands the plug-in's own state blob to a hosted instance the way this format's host
        stores it: wrapped in the host's state document. Returns an error message, or nothing. */
    juce::String setPluginState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState);

private:
    Format format;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    juce::PluginDescription description;
    juce::String error;
};

/** Runs a stereo signal through the instance's main bus in blocks of blockSize samples; every
    other input channel (the side chain) gets silence. Returns the main output. */
juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& stereoInput,
                                  int blockSize);

/** A stereo sine of the given length and amplitude (the right channel a little out of phase). */
juce::AudioBuffer<float> makeSine (int numSamples, float amplitude, double sampleRate, double frequency = 441.0);

/** The binary form the plug-in saves its state in: magic number and length (both little-endian),
    the XML text on one line, a terminating zero byte. Written out byte by byte. */
juce::MemoryBlock makeStateBlob (const juce::String& xmlText);
} // namespace QuilletHosting
