/*
 * Wraps one plug-in instance that is loaded through JUCE's hosting classes for timing. loadQuillet
 * finds a VST3 bundle and loadLV2 finds an installed LV2 URI; each creates the instance and hands
 * it, with its format, to the private constructor. The constructor forces stereo main buses,
 * prepares the instance, sizes a work buffer and records where the main channels sit. process then
 * feeds a stereo signal through in chunks while timing this thread's CPU, outputSample reads the
 * last chunk, and hasModuleIn inspects the saved state.
 */
#include "HostedEffect.h"

#include <time.h>

namespace
{
/** The first stereo layout of the main buses the plug-in accepts; other buses stay as they are. */
bool setStereoMainBuses (juce::AudioPluginInstance& p)
{
    // Without at least one input bus and one output bus there is no bus 0 to set.
    if (p.getBusCount (true) == 0 || p.getBusCount (false) == 0)
        return false;
    // Stereo is tried first and two discrete channels second; the first layout the plug-in accepts
    // wins.
    for (const auto& set : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::discreteChannels (2) })
    {
        // Each try starts from the current layout, so only bus 0 on each side changes.
        auto layout = p.getBusesLayout();
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        // If the accepted layout is already in place, nothing is applied; otherwise the result is
        // whatever setBusesLayout returns.
        if (p.checkBusesLayoutSupported (layout))
            return layout == p.getBusesLayout() || p.setBusesLayout (layout);
    }
    return false;
}

double threadCpuNanoseconds()
{
    timespec t {};
    // Only this thread's CPU time counts; for example 2 s and 5 ns gives 2000000005.0.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
}

/** The LV2 plug-ins on the system's path. JUCE's LV2 hosting shares one plug-in world, which
    warns about every plug-in a second search loads again: search once. */
const juce::StringArray& installedLV2Plugins()
{
    // The list is built on the first call only, and later calls return the same list.
    static const juce::StringArray uris = []
    {
        juce::LV2PluginFormat format;
        return format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), false, false);
    }();
    return uris;
}
} // namespace

// Failure is reported only through error, so callers must check it before using the object.
HostedEffect::HostedEffect (std::unique_ptr<juce::AudioPluginFormat> f, std::unique_ptr<juce::AudioPluginInstance> i,
                            double rate, int blockSize, juce::String& error)
    : format (std::move (f)), instance (std::move (i))
{
    if (! setStereoMainBuses (*instance))
    {
        error = instance->getName() + " takes no stereo main input and output";
        // Returning here leaves work empty and mainIn and mainOut at -1.
        return;
    }
    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);

    // The buffer holds at least two channels and enough for every channel of the plug-in; for
    // example, 4 inputs (stereo plus side chain) and 2 outputs give 4 channels of blockSize
    // samples.
    work.setSize (juce::jmax (2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
    // process clears this buffer before each call and never fills it.
    midi.ensureSize (256);
    for (int c = 0; c < 2; ++c)
    {
        // This records where main-bus channel c lands in the process buffer: process writes the
        // input there, and outputSample reads the output from mainOut.
        mainIn[c] = instance->getChannelIndexInProcessBlockBuffer (true, 0, c);
        mainOut[c] = instance->getChannelIndexInProcessBlockBuffer (false, 0, c);
    }
}

HostedEffect::~HostedEffect()
{
    if (instance != nullptr)
        instance->releaseResources();
    // The instance is released and destroyed inside the body, while the format that created it is
    // still alive.
    instance.reset();
}

std::unique_ptr<HostedEffect> HostedEffect::loadQuillet (const juce::MemoryBlock& board, double rate, int blockSize,
                                                         juce::String& error)
{
    auto format = std::make_unique<juce::VST3PluginFormat>();
    const juce::File bundle (QUILLET_VST3_BUNDLE);
    juce::OwnedArray<juce::PluginDescription> found;
    if (bundle.isDirectory())
        format->findAllTypesForFile (found, bundle.getFullPathName());
    // Exactly one plug-in type must be found in the bundle; finding none or several are both
    // errors.
    if (found.size() != 1)
    {
        error = "no Quillet VST3 at " + bundle.getFullPathName();
        return nullptr;
    }

    auto instance = format->createInstanceFromDescription (*found.getFirst(), rate, blockSize, error);
    if (instance == nullptr)
        return nullptr;

    // JUCE's VST3 host keeps the component's stream (the plug-in's own blob) as base 64.
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (board.toBase64Encoding());
    juce::MemoryBlock hostBlob;
    // copyXmlToBinary frames the wrapper as binary so that setStateInformation can parse it back.
    juce::AudioProcessor::copyXmlToBinary (hostState, hostBlob);

    std::unique_ptr<HostedEffect> effect (new HostedEffect (std::move (format), std::move (instance), rate, blockSize, error));
    if (error.isNotEmpty())
        return nullptr;
    // The state is applied only after the constructor has prepared the instance.
    effect->instance->setStateInformation (hostBlob.getData(), (int) hostBlob.getSize());
    return effect;
}

bool HostedEffect::isLV2Installed (const juce::String& uri)
{
    return installedLV2Plugins().contains (uri);
}

std::unique_ptr<HostedEffect> HostedEffect::loadLV2 (const juce::String& uri, double rate, int blockSize, juce::String& error)
{
    auto format = std::make_unique<juce::LV2PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> found;
    // Only URIs found by the cached search reach findAllTypesForFile.
    if (isLV2Installed (uri))
        format->findAllTypesForFile (found, uri);
    if (found.isEmpty())
    {
        error = uri + " is not installed";
        return nullptr;
    }

    auto instance = format->createInstanceFromDescription (*found.getFirst(), rate, blockSize, error);
    if (instance == nullptr)
        return nullptr;

    std::unique_ptr<HostedEffect> effect (new HostedEffect (std::move (format), std::move (instance), rate, blockSize, error));
    return error.isEmpty() ? std::move (effect) : nullptr;
}

double HostedEffect::process (const juce::AudioBuffer<float>& stereo)
{
    // The time this thread spent on the CPU, not the wall time: on a busy machine the thread
    // is taken off the CPU now and then, and that must count for neither side. Copying the
    // input into the work buffer is inside the measured stretch, the same few nanoseconds per
    // sample for both sides.
    const int total = stereo.getNumSamples();
    const int blockSize = work.getNumSamples();
    const double start = threadCpuNanoseconds();

    // With a total of 8192 and a block of 512 there are 16 full chunks; a total of 1000 gives
    // chunks of 512 and 488.
    for (int offset = 0; offset < total; offset += blockSize)
    {
        const int n = juce::jmin (blockSize, total - offset);
        // This wraps work's channel pointers without copying and is limited to n samples, so the
        // output stays in work after the call.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), work.getNumChannels(), n);
        // Clearing keeps every channel except the two main inputs silent.
        block.clear();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (mainIn[c], 0, stereo, c, offset, n);
        midi.clear();
        instance->processBlock (block, midi);
    }
    return threadCpuNanoseconds() - start;
}

float HostedEffect::outputSample (int channel, int index) const
{
    // The channel is clamped to 0 or 1; the index is not checked.
    return work.getSample (mainOut[juce::jlimit (0, 1, channel)], index);
}

bool HostedEffect::hasModuleIn (int slot, const juce::String& type) const
{
    juce::MemoryBlock hostState, blob;
    instance->getStateInformation (hostState);
    // This reverses loadQuillet's packing: it parses the host wrapper, decodes the base-64
    // component, and then parses the board inside it.
    const auto doc = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    const auto* component = doc != nullptr ? doc->getChildByName ("IComponent") : nullptr;
    if (component == nullptr || ! blob.fromBase64Encoding (component->getAllSubText()))
        return false;

    const auto board = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    const auto* nodes = board != nullptr ? board->getChildByName ("nodes") : nullptr;
    // A node without node_slot reads -1, so it never matches a slot of 0 or more.
    if (nodes != nullptr)
        for (const auto* node : nodes->getChildIterator())
            if (node->hasTagName (type) && node->getIntAttribute ("node_slot", -1) == slot)
                return true;
    return false;
}
