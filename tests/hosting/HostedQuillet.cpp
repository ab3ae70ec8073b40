/*
 * Loads the plug-in's VST3 or LV2 build through JUCE's hosting classes and gives tests ways to
 * drive it. Host finds the single plug-in description once, and createInstance makes instances
 * from it or reports the error from that search. State goes in and out by wrapping the plug-in's
 * own blob in each host's format: a base-64 child element for VST3, and one string in the LV2
 * host's Turtle text. makeStateBlob builds such a blob from XML, pluginBlobOf and pluginStateOf
 * take one back out, and process runs audio through an instance block by block.
 */
#include "HostedQuillet.h"

namespace QuilletHosting
{
namespace
{
const juce::String lv2PluginURI { QUILLET_LV2_URI };

/** The LV2 wrapper stores the plug-in's blob under this key, as JUCE's base-64 text. */
const juce::String lv2StateKey = "<" + lv2PluginURI + ":StateString>";
// Builds one parameter element with the given range, default, value and modulation jack id; the
// skew, MIDI and id attributes are fixed.
juce::String paramRecord (const char* name, const char* min, const char* max, const char* def, const char* value,
                          const char* modId)
{
    return juce::String ("<") + name + " p_id=\"-1\" p_mod_id=\"" + modId + "\" p_min=\"" + min + "\" p_max=\"" + max
         + "\" p_default=\"" + def + "\" p_skew_factor=\"0.0\" p_skew_mag=\"1.0\" p_midi_num=\"-1\""
         + " p_midi_evt_type=\"-1\" p_value=\"" + value + "\"/>";
}

// An input jack that is neither audio nor connected (-1).
juce::String jackRecord (const char* name, const char* id)
{
    return juce::String ("<") + name + " i_id=\"" + id + "\" i_is_audio=\"0\" i_is_input=\"1\" i_connected_to=\"-1\"/>";
}

// A Gain module at a slot with pan, gain and invert parameters. Pan and gain each name the jack
// that modulates them, and both jacks are listed again under io.
juce::String gainModule (int slot, const char* pan, const char* gain, const char* gainJack, const char* panJack)
{
    return "<Gain node_slot=\"" + juce::String (slot) + "\"><params>"
         + paramRecord ("pan", "-1.0", "1.0", "0.0", pan, panJack)
         + paramRecord ("gain", "0", "2", "1.0", gain, gainJack)
         + paramRecord ("invert", "0.0", "1.0", "0.0", "0.0", "")
         + "</params><io>" + jackRecord ("gain", gainJack) + jackRecord ("pan", panJack) + "</io></Gain>";
}
} // namespace

const char* formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

// For n = 3 this gives "p3" for LV2 and "3" for VST3.
juce::String slotParameterID (Format format, int n)
{
    // Hosts take LV2 parameter URIs that start with a digit badly, so that build prefixes them.
    return (format == Format::lv2 ? "p" : "") + juce::String (n);
}

juce::String hostedParameterID (Format format, const juce::String& pluginParameterID)
{
    if (format == Format::vst3)
    {
        // The VST3 wrapper's Vst::ParamID is the identifier's string hash with the top bit
        // cleared; JUCE's VST3 host shows that number in decimal.
        const auto hash = (juce::uint32) pluginParameterID.hashCode() & 0x7fffffffu;
        return juce::String (hash);
    }

    // LV2 parameters are patch properties named <plug-in URI>:<identifier>; JUCE's host calls
    // such a parameter by its designation.
    return "des:" + lv2PluginURI + ":" + pluginParameterID;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, Format format,
                                              const juce::String& pluginParameterID)
{
    // The match is made against the id the host shows, not the plug-in's own identifier, so it
    // relies on the format's mapping above.
    const auto wanted = hostedParameterID (format, pluginParameterID);
    // Only hosted parameters carry ids. The first one with the wanted id is returned, otherwise
    // nullptr.
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;
    return nullptr;
}

//==============================================================================
Host::Host (Format f) : format (f)
{
    juce::OwnedArray<juce::PluginDescription> found;

    // The constructor never fails outright: any failure below is kept in error, and createInstance
    // returns it later.
    if (format == Format::vst3)
    {
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
        const juce::File bundle (QUILLET_VST3_BUNDLE);
        if (! bundle.isDirectory())
        {
            error = "no VST3 bundle at " + bundle.getFullPathName();
            return;
        }
        pluginFormat->findAllTypesForFile (found, bundle.getFullPathName());
    }
    else
    {
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();
        const juce::File bundle (QUILLET_LV2_BUNDLE);
        if (! bundle.isDirectory())
        {
            error = "no LV2 bundle at " + bundle.getFullPathName();
            return;
        }
        // The search runs over the folder that holds the bundle and is then checked for this
        // plug-in's URI, which is what the LV2 findAllTypesForFile takes.
        const auto uris = pluginFormat->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()),
                                                               false, false);
        if (! uris.contains (lv2PluginURI))
        {
            error = "the LV2 search did not find " + lv2PluginURI;
            return;
        }
        pluginFormat->findAllTypesForFile (found, lv2PluginURI);
    }

    // Zero descriptions and several descriptions both count as failure, so a test never picks one
    // of several by chance.
    if (found.size() != 1)
    {
        error = juce::String (found.size()) + " plug-in descriptions found in the " + formatName (format) + " build";
        return;
    }
    description = *found.getFirst();
}

Host::~Host() = default;

std::unique_ptr<juce::AudioPluginInstance> Host::createInstance (double sampleRate, int blockSize, juce::String& message,
                                                                bool prepare)
{
    if (error.isNotEmpty())
    {
        message = error;
        return nullptr;
    }

    // On failure, message holds the format's reason.
    auto instance = pluginFormat->createInstanceFromDescription (description, sampleRate, blockSize, message);
    if (instance == nullptr)
        return nullptr;

    // A host that feeds the side chain connects every bus; the side chain then gets silence.
    instance->enableAllBuses();
    // With prepare = false, prepareToPlay is left to the caller, with the rate and block size
    // already set.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    if (prepare)
        instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::String Host::setPluginState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock hostState;

    if (format == Format::vst3)
    {
        // JUCE's VST3 host keeps the component's stream (the plug-in's blob as is) as base 64.
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (state, hostState);
    }
    else
    {
        return setLv2StateString (instance, pluginState.toBase64Encoding());
    }

    // An empty string means success, the same contract as setLv2StateString's error return.
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    return {};
}

juce::String Host::setLv2StateString (juce::AudioPluginInstance& instance, const juce::String& stateString)
{
    // JUCE's LV2 host keeps a Turtle document; the plug-in's blob is one string property in it.
    // Start from what the host saves for this instance and swap that string.
    juce::MemoryBlock hostState;
    // Reading the current state first keeps every other part of the host's document as the host
    // wrote it.
    instance.getStateInformation (hostState);
    auto text = hostState.toString();
    const auto keyAt = text.indexOf (lv2StateKey);
    // open is the first quote after the key and close the next quote, so only the text between
    // them is replaced. Base-64 text holds no quote, so the old value ends at that next quote.
    const auto open = keyAt < 0 ? -1 : text.indexOfChar (keyAt + lv2StateKey.length(), '"');
    const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');
    // close < 0 covers a missing key or missing quotes, and the whole host text is returned for
    // the failure message.
    if (close < 0)
        return "no plug-in state string in the LV2 host's state:\n" + text;
    text = text.substring (0, open + 1) + stateString + text.substring (close);
    hostState.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());

    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    return {};
}

juce::String Host::getLv2StateString (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    // Returns the text between the first two quotes after the key, or an empty string when the key
    // is absent.
    return hostState.toString()
        .fromFirstOccurrenceOf (lv2StateKey, false, false)
        .fromFirstOccurrenceOf ("\"", false, false)
        .upToFirstOccurrenceOf ("\"", false, false);
}

//==============================================================================
juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& stereoInput, int blockSize)
{
    // Uses at least two channels, or more when the plug-in has more (such as a side-chain input);
    // channels past the first two are fed silence.
    const int numChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels(), 2);
    const int total = stereoInput.getNumSamples();

    juce::AudioBuffer<float> output (2, total);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    // For example, 1000 samples at a block size of 256 run as blocks of 256, 256, 256 and 232.
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        // Shrinking for the last short block keeps the allocation; clear then zeroes every channel
        // before the stereo input is copied in.
        block.setSize (numChannels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, stereoInput, ch, start, n);

        // Cleared every block, so MIDI the plug-in wrote is not fed into the next block.
        midi.clear();
        instance.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }
    return output;
}

juce::AudioBuffer<float> makeSine (int numSamples, float amplitude, double sampleRate, double frequency)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        buffer.setSample (0, i, amplitude * (float) std::sin (phase));
        // The right channel runs 0.3 radians ahead, so the two channels differ.
        buffer.setSample (1, i, amplitude * (float) std::sin (phase + 0.3));
    }
    return buffer;
}

juce::String twoGainBoard()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet><nodes>"
         + gainModule (4, "0.5", "1.0", "5a1c0e7d9b2f4c8e8d3a6b1f0c2e4d61", "5a1c0e7d9b2f4c8e8d3a6b1f0c2e4d62")
         + gainModule (7, "0.0", "0.5", "5a1c0e7d9b2f4c8e8d3a6b1f0c2e4d71", "5a1c0e7d9b2f4c8e8d3a6b1f0c2e4d72")
         + "</nodes></Quillet>";
}

juce::String oneGainBoard()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet><nodes>"
         + gainModule (2, "-0.5", "1.5", "0b3f6a2c8e1d4f7a9c5e2b8d1f4a7c31", "0b3f6a2c8e1d4f7a9c5e2b8d1f4a7c32")
         + "</nodes></Quillet>";
}

juce::MemoryBlock savedPluginBytes (juce::AudioPluginInstance& instance, Format format)
{
    juce::MemoryBlock bytes;
    if (format == Format::vst3)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        const auto doc = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        // Any missing layer (no XML, no IComponent element, or text that does not decode) gives an
        // empty block.
        if (doc == nullptr || doc->getChildByName ("IComponent") == nullptr
            || ! bytes.fromBase64Encoding (doc->getChildByName ("IComponent")->getAllSubText()))
            return {};
    }
    else if (! bytes.fromBase64Encoding (Host::getLv2StateString (instance)))
    {
        return {};
    }
    return bytes;
}

juce::MemoryBlock pluginBlobOf (juce::AudioPluginInstance& instance, Format format)
{
    auto blob = savedPluginBytes (instance, format);

    // The VST3 wrapper appends data of its own after the plug-in's blob.
    if (blob.getSize() > 8)
    {
        // A blob that starts with the marker makeStateBlob writes holds 4 marker bytes, a 4-byte
        // length, the text and a zero byte, so 100 bytes of XML give 109. Bytes past that length
        // are cut off; a blob without the marker is kept whole.
        const auto length = (size_t) juce::ByteOrder::littleEndianInt (blob.getData()) == 0x21324356u
                                ? (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (blob.getData(), 4)) + 9
                                : blob.getSize();
        if (length < blob.getSize())
            blob.setSize (length);
    }
    return blob;
}

std::unique_ptr<juce::XmlElement> pluginStateOf (juce::AudioPluginInstance& instance, Format format)
{
    // getXmlFromBinary reads the marker, length and text in the layout that makeStateBlob writes.
    const auto blob = pluginBlobOf (instance, format);
    return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
}

juce::MemoryBlock vst3WrapperTrailer (bool bypassed)
{
    // As the wrapper's getStateInformation writes it.
    static constexpr const char* identifier = "JUCEPrivateData";
    juce::MemoryOutputStream trailer;
    // Eight zero bytes come first, then the tree, then the tree's size (the stream's size minus
    // those first eight bytes), then the identifier text.
    trailer.writeInt64 (0);
    juce::ValueTree privateData (identifier);
    privateData.setProperty ("Bypass", juce::var (bypassed), nullptr);
    privateData.writeToStream (trailer);
    trailer.writeInt64 ((juce::int64) (trailer.getDataSize() - sizeof (juce::int64)));
    trailer << identifier;
    return trailer.getMemoryBlock();
}

void setWrapperBypass (juce::AudioPluginInstance& instance, bool bypassed)
{
    if (auto* parameter = instance.getBypassParameter())
    {
        // With no bypass parameter, nothing happens. After setting it, one block of quiet sine is
        // processed and the message loop runs for 20 ms. This gives the wrapper both a processing
        // call and queued messages in which to take the change up before its state is read.
        parameter->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        const auto blockSize = juce::jmax (64, instance.getBlockSize());
        process (instance, makeSine (blockSize, 0.1f, instance.getSampleRate()), blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

juce::MemoryBlock makeStateBlob (const juce::String& xmlText)
{
    const auto* text = xmlText.toRawUTF8();
    const auto n = (juce::uint32) xmlText.getNumBytesAsUTF8();

    juce::MemoryBlock blob;
    // Writes v low byte first on any machine, matching the littleEndianInt reads in pluginBlobOf.
    auto appendLE32 = [&blob] (juce::uint32 v)
    {
        const char bytes[] { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
        blob.append (bytes, 4);
    };

    // The layout is the marker, the text length n, n bytes of UTF-8 and one zero byte: n + 9 bytes
    // in all.
    appendLE32 (0x21324356u);
    appendLE32 (n);
    blob.append (text, n);
    const char terminator = 0;
    blob.append (&terminator, 1);
    return blob;
}
} // namespace QuilletHosting
