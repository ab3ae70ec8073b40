#include "engine/PluginProcessor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/EditorFactory.h"
#include "engine/ModuleFactory.h"
#include "engine/StateSyncTimer.h"
#include "engine/BoardTextReader.h"
#include "engine/BoardTextTally.h"

namespace
{
const juce::Identifier stateType { "Quillet" };
const juce::Identifier paramElement { "PARAM" };
const juce::Identifier paramIdAttribute { "id" };
const juce::Identifier paramValueAttribute { "value" };

/** Every element and attribute name the processor writes boards with: its own, those of the
    records all modules share, and those of each module type's default state. */
const std::unordered_set<std::string>& namesBoardsAreWrittenWith()
{
    static const auto names = []
    {
        std::unordered_set<std::string> all;
        const auto add = [&all] (const juce::Identifier& name) { all.insert (name.toString().toStdString()); };
        for (const auto& name : { stateType, paramElement, paramIdAttribute, paramValueAttribute, juce::Identifier ("nodes"),
                                  NodeBase::NODE_NAME, NodeBase::NODE_SLOT, NodeBase::PARAMS, NodeBase::PARAM_ID,
                                  NodeBase::PARAM_MODIFIER_ID, NodeBase::PARAM_MIN, NodeBase::PARAM_MAX, NodeBase::PARAM_DEFAULT,
                                  NodeBase::PARAM_SKEW_FACTOR, NodeBase::PARAM_SKEW_MAG, NodeBase::PARAM_MIDI_NUMBER,
                                  NodeBase::PARAM_MIDI_EVT_TYPE, NodeBase::PARAM_CURRENT_VALUE, NodeBase::IO, NodeBase::IO_ID,
                                  NodeBase::IO_IS_INPUT, NodeBase::IO_IS_AUDIO, NodeBase::IO_CONNECTED_TO })
            add (name);
        for (const auto& type : Quillet::getModuleTypes())
        {
            std::vector<juce::ValueTree> pending { type.defaultState() };
            while (! pending.empty())
            {
                const auto tree = pending.back();
                pending.pop_back();
                add (tree.getType());
                for (int i = 0; i < tree.getNumProperties(); ++i)
                    add (tree.getPropertyName (i));
                for (const auto& child : tree)
                    pending.push_back (child);
            }
        }
        return all;
    }();
    return names;
}

bool isLV2Wrapper (juce::AudioProcessor::WrapperType type)
{
    return type == juce::AudioProcessor::wrapperType_LV2;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (bool prefixedIDs)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (int n = 0; n < Quillet::numSlotParameters; ++n)
    {
        const auto id = (prefixedIDs ? "p" : "") + juce::String (n);
        layout.add (std::make_unique<QLAudioParameterFloat> (juce::ParameterID { id, 1 }, juce::String(),
                                                             juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
    }

    auto bypass = std::make_unique<QLAudioParameterFloat> (juce::ParameterID { "master_bypass", 1 }, "master_bypass",
                                                           juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.0f);
    bypass->setDisplayName ("master_bypass");
    bypass->min = 0.0f;
    bypass->max = 1.0f;
    bypass->skewFactor = 0.0f;
    bypass->skewMag = 1.0f;
    bypass->defaultValue = 0.5f;
    layout.add (std::move (bypass));
    return layout;
}

/** Renames the "PARAM" children between the stored identifiers ("0".."299") and this build's. */
void renameSlotParameters (juce::ValueTree& tree, bool toPrefixed)
{
    for (auto child : tree)
    {
        if (! child.hasType (paramElement))
            continue;
        const auto id = child.getProperty (paramIdAttribute).toString();
        if (toPrefixed && id.isNotEmpty() && id.containsOnly ("0123456789"))
            child.setProperty (paramIdAttribute, "p" + id, nullptr);
        else if (! toPrefixed && id.startsWithChar ('p') && id.length() > 1 && id.substring (1).containsOnly ("0123456789"))
            child.setProperty (paramIdAttribute, id.substring (1), nullptr);
    }
}

/** The framework makes missing "PARAM" records in the order of their identifiers as text. The
    LV2 build's identifiers ("pN") sort after "master_bypass" where the plain ones sort before
    it: its record goes after the others, so every build writes the same blob. */
void placeBypassRecordLast (juce::ValueTree& tree)
{
    if (auto bypassRecord = tree.getChildWithProperty (paramIdAttribute, "master_bypass"); bypassRecord.isValid())
        tree.moveChild (tree.indexOf (bypassRecord), -1, nullptr);
}

/** A stored host value outside 0..1 or not a number becomes the nearest valid one. */
void sanitiseParameterValues (juce::ValueTree& tree)
{
    for (auto child : tree)
    {
        if (! child.hasType (paramElement) || ! child.hasProperty (paramValueAttribute))
            continue;
        const auto v = (double) child.getProperty (paramValueAttribute);
        if (! (v >= 0.0 && v <= 1.0))
            child.setProperty (paramValueAttribute, std::isnan (v) ? 0.0 : juce::jlimit (0.0, 1.0, v), nullptr);
    }
}

/** Per slot parameter, whether a state's host records give it a value: the record the
    framework reads for it (the last of its identifier) holds a finite number and nothing else.
    Runs before stored values are made valid, which turns text that is no number into one. */
std::array<bool, Quillet::numSlotParameters> slotParametersWithSavedValues (const juce::ValueTree& tree,
                                                                            juce::AudioProcessorValueTreeState& parameters)
{
    std::array<bool, Quillet::numSlotParameters> saved {};
    for (const auto& child : tree)
    {
        if (! child.hasType (paramElement))
            continue;
        auto* parameter = parameters.getParameter (child.getProperty (paramIdAttribute).toString());
        const int index = parameter != nullptr ? parameter->getParameterIndex() : -1;
        double value = 0.0;
        if (index >= 0 && index < Quillet::numSlotParameters)
            saved[(size_t) index] = NodeBase::readFiniteNumber (child.getProperty (paramValueAttribute), value);
    }
    return saved;
}

/** Gives every record of a host parameter that holds no value (a loaded one without, which the
    framework leaves so while the parameter does not change) the value the parameter holds, as
    the framework writes it: a save then writes what the next load gives the parameter. */
void writeMissingParameterValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        if (! child.hasType (paramElement) || child.hasProperty (paramValueAttribute))
            continue;
        if (auto* parameter = parameters.getParameter (child.getProperty (paramIdAttribute).toString()))
            child.setProperty (paramValueAttribute, (double) parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    }
}

/** Whether the text a save writes once this state has loaded, with the modules made from the
    records under nodesTree (one per slot at most), is one the board text reader takes again.
    A save writes what the state holds, the modules' states in place of the records under
    nodesTree, and adds what the state lacks: a record of every host parameter that no child of
    the root names, a value in every host record without one, and the host parameter
    identifier of every parameter record and the link of every jack record that the graph
    update gives a module's records. What a module took when it was made (the records, slot,
    range, direction and kind its record lacked) its state already holds. Counted without
    writing anything, in one pass over the trees. */
bool saveLoadsAgain (const juce::ValueTree& newState, const juce::ValueTree& nodesTree,
                     const std::array<std::unique_ptr<NodeBase>, Quillet::numSlots>& modules,
                     juce::AudioProcessorValueTreeState& parameters)
{
    BoardTextTally tally (namesBoardsAreWrittenWith());
    tally.addElement (newState, 1);

    // Each host parameter reads the last child of the root naming it, whatever its type; one
    // that no child names has a record made for it. A host record without a value is written
    // with one; a child of another type gets one whenever its parameter changes.
    std::vector<int> lastNaming ((size_t) parameters.processor.getParameters().size(), -1);
    std::vector<juce::AudioProcessorParameter*> named ((size_t) newState.getNumChildren(), nullptr);
    for (int i = 0; i < newState.getNumChildren(); ++i)
    {
        const auto child = newState.getChild (i);
        if (! child.hasProperty (paramIdAttribute))
            continue;
        if (auto* parameter = parameters.getParameter (child.getProperty (paramIdAttribute).toString()))
        {
            named[(size_t) i] = parameter;
            lastNaming[(size_t) parameter->getParameterIndex()] = i;
        }
    }
    for (int i = 0; i < newState.getNumChildren(); ++i)
    {
        const auto child = newState.getChild (i);
        auto* parameter = named[(size_t) i];
        const bool valueAdded = parameter != nullptr && ! child.hasProperty (paramValueAttribute)
                             && (child.hasType (paramElement) || lastNaming[(size_t) parameter->getParameterIndex()] == i);
        tally.addElement (child, 2, valueAdded ? 1 : 0);
        if (child != nodesTree) // the records under it go; the modules' states take their place
            for (const auto& below : child)
                tally.addTree (below, 3);
    }
    tally.addOwnElements ((int) std::count (lastNaming.begin(), lastNaming.end(), -1), 2, 2);
    if (! nodesTree.isValid())
        tally.addOwnElements (1, 2, 0);

    for (const auto& module : modules)
    {
        if (module == nullptr)
            continue;
        const auto& state = module->state;
        tally.addElement (state, 3);
        const auto params = state.getChildWithName (NodeBase::PARAMS);
        const auto io = state.getChildWithName (NodeBase::IO);
        for (const auto& child : state)
        {
            if (child != params && child != io)
            {
                tally.addTree (child, 4);
                continue;
            }
            tally.addElement (child, 4);
            const auto& added = child == params ? NodeBase::PARAM_ID : NodeBase::IO_CONNECTED_TO;
            for (const auto& record : child)
            {
                tally.addElement (record, 5, record.hasProperty (added) ? 0 : 1);
                for (const auto& below : record)
                    tally.addTree (below, 6);
            }
        }
    }
    return tally.fitsTheReader();
}

/** Whether any tree below and including the given one holds a property name twice, as a
    crafted element with a repeated attribute makes it. The framework keeps every copy, reads the
    first and writes the last, so a board would save other values than those it ran with. */
bool holdsRepeatedProperty (const juce::ValueTree& root)
{
    std::vector<juce::ValueTree> pending { root };
    std::vector<const void*> names;
    while (! pending.empty())
    {
        const auto tree = pending.back();
        pending.pop_back();
        names.clear();
        for (int i = 0; i < tree.getNumProperties(); ++i)
            names.push_back (tree.getPropertyName (i).getCharPointer().getAddress()); // pooled: one address per name
        std::sort (names.begin(), names.end());
        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;
        for (const auto& child : tree)
            pending.push_back (child);
    }
    return false;
}

/** A cable is an output's io record and an input's io record of the same kind naming each
    other, one record per identifier: a jack carries one cable. Every other link a state holds
    (two outputs naming one input, an output naming two inputs, output to output, input to
    input, a jack naming itself, a jack that is not on the board, an identifier two jacks share)
    is cleared at both ends, so that what runs, what the cable layer draws from the jack
    records and what a save writes are the same cables. */
void clearLinksThatAreNoCables (const std::vector<NodeBase*>& modules)
{
    std::unordered_map<juce::String, std::vector<juce::ValueTree>> recordsById;
    for (auto* module : modules)
        for (const auto& io : module->state.getChildWithName (NodeBase::IO))
            recordsById[io.getProperty (NodeBase::IO_ID).toString()].push_back (io);

    const auto linkOf = [] (const juce::ValueTree& io) { return io.getProperty (NodeBase::IO_CONNECTED_TO).toString(); };
    const auto isCable = [&] (const juce::String& id, const std::vector<juce::ValueTree>& records)
    {
        const auto peerId = linkOf (records.front());
        const auto peer = recordsById.find (peerId);
        if (records.size() != 1 || peerId == id || peer == recordsById.end() || peer->second.size() != 1)
            return false;
        const auto& a = records.front();
        const auto& b = peer->second.front();
        return linkOf (b) == id && (bool) a.getProperty (NodeBase::IO_IS_INPUT) != (bool) b.getProperty (NodeBase::IO_IS_INPUT)
            && (bool) a.getProperty (NodeBase::IO_IS_AUDIO) == (bool) b.getProperty (NodeBase::IO_IS_AUDIO);
    };

    std::vector<juce::ValueTree> unplugged;
    for (const auto& [id, records] : recordsById)
        if (! isCable (id, records))
            for (const auto& io : records)
                if (linkOf (io) != "-1")
                    unplugged.push_back (io);
    for (auto& io : unplugged)
        io.setProperty (NodeBase::IO_CONNECTED_TO, "-1", nullptr);
}

/** Jacks that share an identifier share one jack record, which one socket at most shows: a
    cable plugged into one of them later would run from one jack and be drawn at another. Past
    the first of them, in slot order, each takes a fresh identifier; their links are cleared
    already (clearLinksThatAreNoCables), so no cable changes. */
void giveSharedJackIdentifiersFreshOnes (const std::vector<NodeBase*>& modules)
{
    std::unordered_map<juce::String, int> jacksById;
    for (auto* module : modules)
        for (auto io : module->state.getChildWithName (NodeBase::IO))
            if (++jacksById[io.getProperty (NodeBase::IO_ID).toString()] > 1)
                io.setProperty (NodeBase::IO_ID, juce::Uuid().toString(), nullptr);
}

/** Board patch files anywhere below a folder, matching the extension in any letter case, in the
    order the file system lists them. Hidden files and folders (a save's temporary file among
    them) and symbolic links are passed over: a link may lead anywhere, back up the tree too. */
juce::Array<juce::File> findPatchFiles (const juce::String& folder)
{
    juce::Array<juce::File> found;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), true, "*",
                                                            juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        if (file.getFileExtension().equalsIgnoreCase (".qlpat") && ! entry.isHidden() && ! file.isSymbolicLink())
            found.add (file);
    }
    return found;
}

/** The whole content of a file no larger than the readable limit; false for anything else. */
bool readBoundedFile (const juce::File& file, juce::MemoryBlock& content)
{
    content.reset();
    juce::FileInputStream in (file);
    if (! in.openedOk() || in.getTotalLength() > Quillet::maxReadableFileSize)
        return false;
    // The limit holds even for a file that grows while it is read.
    in.readIntoMemoryBlock (content, (ssize_t) Quillet::maxReadableFileSize + 1);
    return (juce::int64) content.getSize() <= Quillet::maxReadableFileSize;
}
} // namespace

QuilletAudioProcessor::QuilletAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, &undoManager, stateType, createParameterLayout (isLV2Wrapper (wrapperType)))
{
    for (int n = 0; n < Quillet::numSlotParameters; ++n)
        slotParameters[(size_t) n] = dynamic_cast<QLAudioParameterFloat*> (getParameters()[n]);

    placeBypassRecordLast (parameterState.state);

    parameterState.state.appendChild (juce::ValueTree ("nodes"), nullptr);

    for (auto& node : nodes)
        node = std::make_unique<NodeBase>();

    masterBypass = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[masterBypassIndex]);

    for (const auto& path : { Quillet::PRESET_DIR_PATH + "/" + "User", Quillet::PRESET_DIR_PATH + "/" + "Factory",
                              Quillet::SCREENSHOT_DIR_PATH })
    {
        const juce::File folder (path);
        if (! folder.isDirectory())
            folder.createDirectory(); // a folder that cannot be made only means fewer programs
    }

    allocateWideningBuffers();

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        stateSyncTimer = std::make_unique<StateSyncTimer> (*this);
}

QuilletAudioProcessor::~QuilletAudioProcessor()
{
    // The state sync and the parameter tree's flush are timers on JUCE's message thread, which
    // inside a plug-in is a thread of its own. A host may destroy the plug-in on another thread
    // (LV2 hosts do): a timer callback running then would use what is being freed. The message
    // thread is held, between two of its messages, until the last member has gone.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        mm != nullptr && ! mm->currentThreadHasLockedMessageManager())
        teardownLock = std::make_unique<juce::MessageManagerLock>();

    stateSyncTimer.reset();
    jacks.clear();
    for (int i = Quillet::numSlots - 1; i >= 0; --i)
        nodes[(size_t) i].reset();
}

bool QuilletAudioProcessor::usesPrefixedParameterIDs() const noexcept
{
    return getParameters().getFirst() != nullptr
        && dynamic_cast<QLAudioParameterFloat*> (getParameters().getFirst())->getParameterID().startsWithChar ('p');
}

juce::String QuilletAudioProcessor::slotParameterID (int n) const
{
    return (usesPrefixedParameterIDs() ? "p" : "") + juce::String (n);
}

QLAudioParameterFloat* QuilletAudioProcessor::getSlotParameter (int hostIndex) const noexcept
{
    return (hostIndex >= 0 && hostIndex < Quillet::numSlotParameters) ? slotParameters[(size_t) hostIndex] : nullptr;
}

bool QuilletAudioProcessor::hasSavedValue (int hostIndex) const noexcept
{
    return hostIndex >= 0 && hostIndex < Quillet::numSlotParameters && savedValues[(size_t) hostIndex];
}

juce::AudioProcessorEditor* QuilletAudioProcessor::createEditor()
{
    return createQuilletEditor (*this);
}

bool QuilletAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (! (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo() || in.size() == 0))
        return false;

    return layouts.outputBuses.isEmpty() || layouts.getMainOutputChannelSet().size() <= 2;
}

//==============================================================================
void QuilletAudioProcessor::allocateWideningBuffers()
{
    widenedMain.setSize (2, juce::jmax (1, blockSize), false, true, false);
    widenedSide.setSize (2, juce::jmax (1, blockSize), false, true, false);
}

void QuilletAudioProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    // Some wrappers prepare from inside processing, with the callback lock held: never wait on
    // the state lock here (see the lock order). Without it, values changed off the message
    // thread stay marked for the next sync and modules keep their live values.
    const StateLock::ScopedTryLockType state (stateLock);
    const juce::ScopedLock audio (getCallbackLock());

    // A host that reports no usable rate still gets modules prepared for a sane one.
    if (! (newSampleRate > 0.0 && std::isfinite (newSampleRate)))
        newSampleRate = 44100.0;

    sampleRate = (float) newSampleRate;
    blockSize = juce::jmax (1, maximumBlockSize);
    allocateWideningBuffers();

    if (state.isLocked())
        syncParamValuesToState();
    for (auto& node : nodes)
        node->prepareToPlay (newSampleRate, blockSize, getTotalNumOutputChannels());
}

void QuilletAudioProcessor::releaseResources()
{
    const StateLock::ScopedLockType state (stateLock);
    for (auto& node : nodes)
        node->releaseResources();
}

void QuilletAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
            {
                posInfo.bpm = *bpm;
                transportBpm.store (*bpm, std::memory_order_relaxed);
            }
            if (const auto ppq = position->getPpqPosition())
                posInfo.ppqPosition = *ppq;
            if (const auto seconds = position->getTimeInSeconds())
                posInfo.timeInSeconds = *seconds;
            if (const auto samples = position->getTimeInSamples())
                posInfo.timeInSamples = *samples;
            if (const auto sig = position->getTimeSignature())
            {
                posInfo.timeSigNumerator = sig->numerator;
                posInfo.timeSigDenominator = sig->denominator;
            }
            posInfo.isPlaying = position->getIsPlaying();
            transportPlaying.store (posInfo.isPlaying, std::memory_order_relaxed);
            posInfo.isRecording = position->getIsRecording();
            posInfo.isLooping = position->getIsLooping();
        }
    }

    if (Quillet::isMasterBypassed (masterBypass->getValue()))
        return;

    // A buffer with fewer channels than the buses need cannot be split into them safely.
    if (buffer.getNumChannels() < juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()))
    {
        applySafetyStage (buffer);
        return;
    }

    // Hosts may send blocks longer than they prepared for; no module ever sees more samples
    // than it was prepared with.
    const int total = buffer.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
        processChunk (buffer, start, juce::jmin (blockSize, total - start), midi);

    if (total == 0)
        processChunk (buffer, 0, 0, midi);
}

namespace
{
/** A host can leave ports unconnected (JUCE's LV2 wrapper then hands over null channels). */
bool allChannelsPresent (const juce::AudioBuffer<float>& bus)
{
    for (int ch = 0; ch < bus.getNumChannels(); ++ch)
        if (bus.getReadPointer (ch) == nullptr)
            return false;
    return true;
}
} // namespace

void QuilletAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int length, juce::MidiBuffer& midi)
{
    auto mainBus = getBusBuffer (buffer, true, 0);
    if (! allChannelsPresent (mainBus))
        return;
    juce::AudioBuffer<float> main (mainBus.getArrayOfWritePointers(), mainBus.getNumChannels(), start, length);

    juce::AudioBuffer<float> side;
    if (getBusCount (true) > 1 && getBus (true, 1)->isEnabled())
    {
        auto sideBus = getBusBuffer (buffer, true, 1);
        if (allChannelsPresent (sideBus))
            side = juce::AudioBuffer<float> (sideBus.getArrayOfWritePointers(), sideBus.getNumChannels(), start, length);
    }

    const bool widen = main.getNumChannels() == 1 && getMainBusNumOutputChannels() >= 2;
    juce::AudioBuffer<float> wideMain, wideSide;
    if (widen)
    {
        for (int ch = 0; ch < 2; ++ch)
            widenedMain.copyFrom (ch, 0, main, 0, 0, length);
        wideMain = juce::AudioBuffer<float> (widenedMain.getArrayOfWritePointers(), 2, 0, length);
    }

    if (side.getNumChannels() == 1 && length > 0)
    {
        for (int ch = 0; ch < 2; ++ch)
            widenedSide.copyFrom (ch, 0, side, 0, 0, length);
        wideSide = juce::AudioBuffer<float> (widenedSide.getArrayOfWritePointers(), 2, 0, length);
    }

    auto& mainToProcess = widen ? wideMain : main;
    auto& sideToProcess = wideSide.getNumChannels() > 0 ? wideSide : side;

    for (auto& node : nodes)
        node->processBlock (mainToProcess, sideToProcess, midi);

    applySafetyStage (mainToProcess);

    if (widen)
        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
            buffer.copyFrom (ch, start, mainToProcess, ch, 0, length);
}

void QuilletAudioProcessor::applySafetyStage (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        const int n = buffer.getNumSamples();

        // Most blocks hold nothing to tame: a branch-free look over the block lets those
        // through without the per-sample branches below. It compares the magnitudes' bit
        // patterns as integers (which vectorises): above that of 2.0 are exactly the larger
        // magnitudes, infinity and NaN.
        juce::uint32 untamed = 0;
        for (int i = 0; i < n; ++i)
        {
            juce::uint32 bits;
            std::memcpy (&bits, x + i, sizeof (bits));
            untamed |= (juce::uint32) ((bits & 0x7fffffffu) > 0x40000000u);
        }
        if (untamed == 0)
            continue;

        for (int i = 0; i < n; ++i)
        {
            const auto a = std::abs (x[i]);
            if (a > 2.0f)
                x[i] = std::isinf (a) ? (x[i] > 0.0f ? 1.0f : -1.0f) : x[i] / (a + 1.0f);
            else if (std::isnan (a))
                x[i] = 0.0f;
        }
    }
}

//==============================================================================
void QuilletAudioProcessor::syncParamValuesToState()
{
    const StateLock::ScopedLockType sl (stateLock);
    for (auto& node : nodes)
        node->syncParamValuesToState();
}

QLJackNode* QuilletAudioProcessor::findJack (const juce::String& id)
{
    jassert (stateLock.isHeldByCurrentThread());
    const auto found = jacks.find (id);
    return found != jacks.end() ? &found->second : nullptr;
}

bool QuilletAudioProcessor::connectJacks (const juce::String& inputId, const juce::String& outputId)
{
    const StateLock::ScopedLockType state (stateLock);
    auto* input = findJack (inputId);
    auto* output = findJack (outputId);
    if (input == nullptr || output == nullptr || ! input->isInput || output->isInput || input->isAudio != output->isAudio
        || input->owner == nullptr || input->owner == output->owner)
        return false;

    // A jack carries one cable.
    if (input->connectedTo != output)
    {
        input->disconnect();
        output->disconnect();
    }
    linkJacks (*input, *output);
    return true;
}

bool QuilletAudioProcessor::disconnectJack (const juce::String& id)
{
    const StateLock::ScopedLockType state (stateLock);
    auto* record = findJack (id);
    if (record == nullptr || record->connectedTo == nullptr)
        return false;
    record->disconnect();
    return true;
}

std::vector<QLJackNode*> QuilletAudioProcessor::getAllJacks()
{
    jassert (stateLock.isHeldByCurrentThread());
    std::vector<QLJackNode*> all;
    all.reserve (jacks.size());
    for (auto& entry : jacks)
        all.push_back (&entry.second);
    return all;
}

NodeBase* QuilletAudioProcessor::getNodeAtSlot (int slotIndex)
{
    for (auto& node : nodes)
        if (node->slot.load() == slotIndex)
            return node.get();
    return nullptr;
}

void QuilletAudioProcessor::detachListener()
{
    if (auto* l = listener.load())
        l->shouldDetachAll();
}

QuilletAudioProcessor::PlaySettings QuilletAudioProcessor::getPlaySettings()
{
    // prepareToPlay writes them under the callback lock only.
    const juce::ScopedLock audio (getCallbackLock());
    return { (double) sampleRate, blockSize, getTotalNumOutputChannels() };
}

void QuilletAudioProcessor::swapModulesIn (SlotModules& incoming, PlaySettings preparedWith)
{
    jassert (stateLock.isHeldByCurrentThread());
    for (;;)
    {
        {
            const juce::ScopedLock audio (getCallbackLock());
            const PlaySettings now { (double) sampleRate, blockSize, getTotalNumOutputChannels() };
            if (now == preparedWith)
            {
                for (size_t i = 0; i < incoming.size(); ++i)
                    if (incoming[i] != nullptr)
                        std::swap (nodes[i], incoming[i]);
                return;
            }
            preparedWith = now;
        }

        // The host prepared the processor for other settings while the modules were being
        // built: they are prepared again, outside the lock, before they go in.
        for (auto& module : incoming)
            if (module != nullptr && ! module->isDummy.load())
                module->prepareToPlay (preparedWith.sampleRate, preparedWith.blockSize, preparedWith.numOutputChannels);
    }
}

void QuilletAudioProcessor::updateGraph (bool)
{
    const StateLock::ScopedLockType state (stateLock);

    // Panels let go of the jack records before the records are made anew.
    detachListener();
    syncParamValuesToState();

    for (auto* p : slotParameters)
        p->setDisplayName ({});

    std::vector<NodeBase*> active;
    for (auto& node : nodes)
        if (! node->isDummy.load())
            active.push_back (node.get());

    for (auto* node : active)
        node->resetParams();

    clearLinksThatAreNoCables (active);
    giveSharedJackIdentifiersFreshOnes (active);

    // Every module learns where its host parameters will start before any of them changes hands.
    {
        int next = 0;
        for (auto* node : active)
        {
            node->aboutToAssignParams (next);
            next += node->getNumOfParamsNeeded();
        }
    }

    // The new records are made aside: until the swap below the audio thread still reads the
    // current ones through the modules' inputs.
    std::unordered_map<juce::String, QLJackNode> records;
    for (auto* node : active)
    {
        for (const auto& io : node->state.getChildWithName (NodeBase::IO))
        {
            const auto id = io.getProperty (NodeBase::IO_ID).toString();
            if (records.find (id) != records.end())
                continue;

            auto& record = records[id];
            record.name = io.getType().toString();
            record.isInput = (bool) io.getProperty (NodeBase::IO_IS_INPUT);
            record.isAudio = (bool) io.getProperty (NodeBase::IO_IS_AUDIO);
            record.uuid = juce::Uuid (id);
            record.id = id;
            record.processor = this;
        }
    }

    // Host parameters: names, ranges and values, the host hearing of each value.
    int first = 0;
    for (auto* node : active)
    {
        node->updateParams (first);
        first += node->getNumOfParamsNeeded();
    }

    for (auto* node : active)
        node->becomeParamListener();

    // Between two blocks, every module moves to the new records at once.
    {
        const juce::ScopedLock audio (getCallbackLock());
        jacks.swap (records);
        for (auto* node : active)
            node->bindJacks();
        for (auto* node : active)
            node->restoreIO();
    }
    records.clear(); // the old records, out of every module's reach now

    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));

    if (auto* l = listener.load())
        l->shouldRefresh();
}

void QuilletAudioProcessor::removeNode (int column, int row)
{
    const StateLock::ScopedLockType state (stateLock);

    const int slotIndex = column + Quillet::numColumns * row;
    removingSlot = slotIndex;
    if (slotIndex < 0 || slotIndex >= Quillet::numSlots)
        return;

    if (getNodeAtSlot (slotIndex) == nullptr)
        return;

    // Panels let go of the module before it goes; it dies after the graph update, once no
    // block and no jack record can reach it.
    detachListener();
    SlotModules incoming;
    incoming[(size_t) slotIndex] = std::make_unique<NodeBase>();
    swapModulesIn (incoming, getPlaySettings());
    auto& removed = incoming[(size_t) slotIndex];
    removed->releaseResources();
    updateGraph();
}

void QuilletAudioProcessor::placeNode (std::unique_ptr<NodeBase> node)
{
    if (node == nullptr)
        return;
    const int slotIndex = node->slot.load();
    if (slotIndex < 0 || slotIndex >= Quillet::numSlots)
        return;

    const StateLock::ScopedLockType state (stateLock);

    const auto settings = getPlaySettings();
    node->prepareToPlay (settings.sampleRate, settings.blockSize, settings.numOutputChannels);

    // Panels let go of the slot's previous occupant before it goes; it dies after the graph
    // update, once no block and no jack record can reach it.
    detachListener();
    SlotModules incoming;
    incoming[(size_t) slotIndex] = std::move (node);
    swapModulesIn (incoming, settings);
    incoming[(size_t) slotIndex]->releaseResources();
    updateGraph();
}

//==============================================================================
void QuilletAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The state lock alone: modules change slots only under it too, and values that arrive
    // meanwhile are marked for the next sync. The copy below takes the latest host values.
    const StateLock::ScopedLockType state (stateLock);

    syncParamValuesToState();

    auto copy = parameterState.copyState();
    writeMissingParameterValues (copy, parameterState);
    if (usesPrefixedParameterIDs())
        renameSlotParameters (copy, false);

    auto nodesTree = copy.getChildWithName ("nodes");
    nodesTree.removeAllChildren (nullptr);
    if (nodesTree.isValid())
        for (auto& node : nodes)
            if (! node->isDummy.load())
                nodesTree.appendChild (node->state, nullptr);

    const auto xml = copy.createXml();
    nodesTree.removeAllChildren (nullptr); // the module trees stay their modules' own

    destData.reset();
    if (xml != nullptr)
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> QuilletAudioProcessor::parseStateBlob (const void* data, int sizeInBytes) const
{
    // The framework's wrapper: magic, text length, UTF-8 text. The text goes to the board text
    // reader alone, which takes only the form boards are written in and checks each byte as it
    // builds the tree, with no recursion and work bounded by the text's length.
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declaredLength <= 0)
        return nullptr;

    // The text ends at its terminator, as the framework's reader of the wrapper has it.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto* end = text + juce::jmin (sizeInBytes - 8, declaredLength);
    const auto length = (size_t) (std::find (text, end, '\0') - text);

    auto xml = BoardTextReader::read (text, length, namesBoardsAreWrittenWith());
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return nullptr;
    return xml;
}

void QuilletAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadState (data, sizeInBytes);
}

bool QuilletAudioProcessor::loadState (const void* data, int sizeInBytes)
{
    // A blob that is not a valid state is rejected before anything on the board changes.
    const auto xml = parseStateBlob (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    auto newState = juce::ValueTree::fromXml (*xml);
    if (! newState.isValid() || holdsRepeatedProperty (newState))
        return false;

    if (usesPrefixedParameterIDs())
        renameSlotParameters (newState, true);
    const auto saved = slotParametersWithSavedValues (newState, parameterState);
    sanitiseParameterValues (newState);

    const StateLock::ScopedLockType state (stateLock);

    // Each module takes its record's tree as its own; the records leave the new state.
    auto nodesTree = newState.getChildWithName ("nodes");
    const auto settings = getPlaySettings();
    SlotModules incoming;
    int filled = 0;

    // A later record for a slot replaces an earlier one. Walking backwards, the first record
    // that makes a module wins the slots it covers, and no other record whose module would
    // cover one of them makes one; nor does a record whose module would run past its row's
    // end. So what runs is what the board shows, and what a save writes.
    std::array<bool, Quillet::numSlots> covered {};
    for (int r = nodesTree.getNumChildren() - 1; r >= 0 && filled < Quillet::numSlots; --r)
    {
        auto child = nodesTree.getChild (r);
        const int slotIndex = (int) child.getProperty (NodeBase::NODE_SLOT, 0);
        const int width = Quillet::getUnitWidth (child.getType().toString());
        if (width <= 0 || slotIndex < 0 || slotIndex >= Quillet::numSlots
            || slotIndex % Quillet::numColumns + width > Quillet::numColumns)
            continue;
        if (std::any_of (covered.begin() + slotIndex, covered.begin() + slotIndex + width, [] (bool c) { return c; }))
            continue;

        auto module = Quillet::createModule (child.getType().toString(), this, child);
        if (module == nullptr)
            continue;

        module->setSlot (slotIndex);
        incoming[(size_t) slotIndex] = std::move (module);
        std::fill (covered.begin() + slotIndex, covered.begin() + slotIndex + width, true);
        filled += width;
    }

    // What loads, a save writes again: a state whose save the reader would refuse (it holds as
    // much as the reader takes and lacks what the save adds) is refused as a whole. The modules
    // made so far listen to nothing yet and go with it.
    if (! saveLoadsAgain (newState, nodesTree, incoming, parameterState))
        return false;
    savedValues = saved;

    for (auto& module : incoming)
    {
        if (module == nullptr)
            module = std::make_unique<NodeBase>();
        else
            module->prepareToPlay (settings.sampleRate, settings.blockSize, settings.numOutputChannels);
    }

    if (nodesTree.isValid())
        nodesTree.removeAllChildren (nullptr);
    else
        newState.appendChild (juce::ValueTree ("nodes"), nullptr);

    // Panels let go of every module before the swap; the old modules stop listening to the
    // host parameters before these take the loaded values, and die at the end, after the
    // graph update.
    detachListener();
    swapModulesIn (incoming, settings);
    for (auto& retired : incoming)
        retired->releaseResources();

    const bool bypassRecordLoaded = newState.getChildWithProperty (paramIdAttribute, "master_bypass").isValid();
    parameterState.replaceState (newState);
    if (! bypassRecordLoaded)
        placeBypassRecordLast (parameterState.state);

    updateGraph();
    return true;
}

//==============================================================================
int QuilletAudioProcessor::getNumPrograms()
{
    ProgramList scanned;

    const auto userFiles = findPatchFiles (Quillet::PRESET_DIR_PATH + "/" + "User");
    auto factoryFiles = findPatchFiles (Quillet::PRESET_DIR_PATH + "/" + "Factory");

    std::stable_sort (factoryFiles.begin(), factoryFiles.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    for (int i = 0; i < factoryFiles.size(); ++i)
    {
        if (factoryFiles[i].getFileNameWithoutExtension() == "init")
        {
            factoryFiles.move (i, 0);
            break;
        }
    }

    for (const auto& f : factoryFiles)
        scanned.factory.push_back ({ f.getFileNameWithoutExtension(), f, false, (int) scanned.factory.size() });

    for (const auto& f : userFiles)
        scanned.user.push_back ({ f.getFileNameWithoutExtension(), f, true, 1000 + (int) scanned.user.size() });

    if (scanned.factory.empty())
        scanned.factory.push_back ({ "init", juce::File(), false, 0 });

    const auto count = (int) scanned.factory.size();
    const juce::ScopedLock sl (programListLock);
    std::swap (programList, scanned);
    return count;
}

QuilletAudioProcessor::ProgramList QuilletAudioProcessor::getProgramList() const
{
    const juce::ScopedLock sl (programListLock);
    return programList;
}

namespace
{
const QuilletAudioProcessor::PresetInfo* findProgram (const QuilletAudioProcessor::ProgramList& list, int index)
{
    if (index < 1000)
        return (index >= 0 && index < (int) list.factory.size()) ? &list.factory[(size_t) index] : nullptr;
    return (index - 1000 < (int) list.user.size()) ? &list.user[(size_t) (index - 1000)] : nullptr;
}
} // namespace

void QuilletAudioProcessor::setCurrentProgram (int index)
{
    juce::File file;
    {
        const juce::ScopedLock sl (programListLock);
        const auto* entry = findProgram (programList, index);
        if (entry == nullptr)
            return;
        file = entry->file;
    }

    if (file == juce::File() || ! file.existsAsFile())
        return;

    juce::MemoryBlock content;
    if (! readBoundedFile (file, content))
        return;

    // Only a file that really is a board changes the program.
    if (loadState (content.getData(), (int) content.getSize()))
        currentProgram = index;
}

const juce::String QuilletAudioProcessor::getProgramName (int index)
{
    const juce::ScopedLock sl (programListLock);
    const auto* entry = findProgram (programList, index);
    return entry != nullptr ? entry->name : juce::String ("init");
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuilletAudioProcessor();
}
