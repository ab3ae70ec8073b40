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

    /** LV2 only: hands the instance a saved state whose plug-in state string is the given text,
        whatever it holds. Returns an error message, or nothing. */
    juce::String setLv2StateString (juce::AudioPluginInstance& instance, const juce::String& stateString);

    /** LV2 only: the plug-in state string of what the host saves for the instance. */
    static juce::String getLv2StateString (juce::AudioPluginInstance& instance);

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

/** The bytes the plug-in's side wrote into what the host saved for the instance: the VST3
    component's stream (the plug-in's blob, then the wrapper's trailer), the LV2 state string
    decoded. Empty when the host's state does not hold them. */
juce::MemoryBlock savedPluginBytes (juce::AudioPluginInstance& instance, Format format);

/** The plug-in's own state blob out of what the host saved for the instance (without the VST3
    wrapper's trailer). */
juce::MemoryBlock pluginBlobOf (juce::AudioPluginInstance& instance, Format format);

/** The board the plug-in's saved blob holds, or nullptr. */
std::unique_ptr<juce::XmlElement> pluginStateOf (juce::AudioPluginInstance& instance, Format format);

/** What JUCE's VST3 wrapper appends to the plug-in's blob when a host saves the component
    (written here as the wrapper writes it): [int64 0][private tree][int64 size of the tree]
    "JUCEPrivateData", the private tree holding the wrapper's own bypass. */
juce::MemoryBlock vst3WrapperTrailer (bool bypassed);

/** Switches the VST3 wrapper's bypass the way a host does: through its parameter, carried to the
    plug-in's side with the next block. */
void setWrapperBypass (juce::AudioPluginInstance& instance, bool bypassed);

/** Boards written by hand as the plug-in writes them: two gain modules (slots 4 and 7), and one
    gain module (slot 2). */
juce::String twoGainBoard();
juce::String oneGainBoard();

/** The binary form the plug-in saves its state in: magic number and length (both little-endian),
    the XML text on one line, a terminating zero byte. Written out byte by byte. */
juce::MemoryBlock makeStateBlob (const juce::String& xmlText);
} // namespace QuilletHosting
