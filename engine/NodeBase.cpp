#include "engine/NodeBase.h"

#include "engine/PluginProcessor.h"
#include "engine/QLAudioParameterFloat.h"
#include "engine/QLJackNode.h"

#include <vector>

const juce::Identifier NodeBase::NODE_NAME { "node_name" };
const juce::Identifier NodeBase::NODE_SLOT { "node_slot" };
const juce::Identifier NodeBase::PARAMS { "params" };
const juce::Identifier NodeBase::PARAM_ID { "p_id" };
const juce::Identifier NodeBase::PARAM_MODIFIER_ID { "p_mod_id" };
const juce::Identifier NodeBase::PARAM_MIN { "p_min" };
const juce::Identifier NodeBase::PARAM_MAX { "p_max" };
const juce::Identifier NodeBase::PARAM_DEFAULT { "p_default" };
const juce::Identifier NodeBase::PARAM_SKEW_FACTOR { "p_skew_factor" };
const juce::Identifier NodeBase::PARAM_SKEW_MAG { "p_skew_mag" };
const juce::Identifier NodeBase::PARAM_MIDI_NUMBER { "p_midi_num" };
const juce::Identifier NodeBase::PARAM_MIDI_EVT_TYPE { "p_midi_evt_type" };
const juce::Identifier NodeBase::PARAM_CURRENT_VALUE { "p_value" };
const juce::Identifier NodeBase::IO { "io" };
const juce::Identifier NodeBase::IO_ID { "i_id" };
const juce::Identifier NodeBase::IO_IS_INPUT { "i_is_input" };
const juce::Identifier NodeBase::IO_IS_AUDIO { "i_is_audio" };
const juce::Identifier NodeBase::IO_CONNECTED_TO { "i_connected_to" };

namespace
{
bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

NodeBase::NodeBase()
{
    for (auto& v : paramValues)
        v.store (0.0f);
    for (auto& j : inputJacks)
        j.store (nullptr);
}

NodeBase::NodeBase (const juce::String& type, QuilletAudioProcessor* owner) : NodeBase()
{
    typeName = type;
    processor = owner;
}

NodeBase::~NodeBase() = default;

void NodeBase::adoptState (juce::ValueTree given, const juce::ValueTree& defaultState)
{
    const auto defaults = defaultState.getChildWithName (PARAMS);
    numOwnRanges = juce::jmin (defaults.getNumChildren(), maxParams);
    for (int k = 0; k < numOwnRanges; ++k)
    {
        const auto rec = defaults.getChild (k);
        auto& r = ownRanges[(size_t) k];
        r.min = (float) rec.getProperty (PARAM_MIN);
        r.max = (float) rec.getProperty (PARAM_MAX);
        r.def = (float) rec.getProperty (PARAM_DEFAULT);
        paramValues[(size_t) k].store (r.def);
    }

    state = given.isValid() ? given : defaultState;
    if (given.isValid())
    {
        keepOneRecordPerParameter (defaults);
        keepOneRecordPerJack (defaultState.getChildWithName (IO));
    }

    // A stored value outside the type's range never reaches the DSP or a host parameter, and a
    // switch-like one is kept as the module runs it. A value that is missing, is no number or is
    // not finite gives the type's default, which the record then holds too: the host parameter,
    // the knob and a save take it from there.
    auto params = state.getChildWithName (PARAMS);
    for (int k = 0; k < juce::jmin (params.getNumChildren(), numOwnRanges); ++k)
    {
        auto rec = params.getChild (k);
        takeOwnRangeOfRecord (rec, defaults.getChild (k));
        double stored = 0.0;
        const bool readable = readFiniteNumber (rec.getProperty (PARAM_CURRENT_VALUE), stored);
        if (! readable)
            stored = (double) ownRanges[(size_t) k].def;
        const auto clamped = clampToOwnRange (k, (float) stored);
        const auto run = toStoredValue (k, clamped);
        if (! readable || ! (stored >= ownRanges[(size_t) k].min && stored <= ownRanges[(size_t) k].max) || run != (double) clamped)
            rec.setProperty (PARAM_CURRENT_VALUE, run, nullptr);
    }

    numInputs = 0;
    for (const auto& io : state.getChildWithName (IO))
        if ((bool) io.getProperty (IO_IS_INPUT))
            ++numInputs;
    numInputs = juce::jmin (numInputs, maxInputs);

    loadParamValuesFromState();
}

void NodeBase::keepOneRecordPerParameter (const juce::ValueTree& ownRecords)
{
    auto params = state.getChildWithName (PARAMS);
    if (! params.isValid() && ownRecords.getNumChildren() == 0)
        return;

    // Records already in the type's order, one per parameter, stay as they are.
    bool inOrder = params.getNumChildren() == ownRecords.getNumChildren();
    for (int k = 0; inOrder && k < params.getNumChildren(); ++k)
        inOrder = params.getChild (k).getType() == ownRecords.getChild (k).getType();
    if (inOrder)
        return;

    // Otherwise each parameter keeps the first record of its identifier, which its panel shows
    // too, or the type's default record when there is none; records of no parameter of the
    // type, and later copies, go.
    std::vector<juce::ValueTree> kept;
    kept.reserve ((size_t) ownRecords.getNumChildren());
    for (const auto& own : ownRecords)
    {
        const auto found = params.getChildWithName (own.getType());
        kept.push_back (found.isValid() ? found : own.createCopy());
    }

    if (! params.isValid())
    {
        params = juce::ValueTree (PARAMS);
        state.addChild (params, 0, nullptr);
    }
    params.removeAllChildren (nullptr);
    for (auto& rec : kept)
        params.appendChild (rec, nullptr);
}

void NodeBase::keepOneRecordPerJack (const juce::ValueTree& ownRecords)
{
    auto io = state.getChildWithName (IO);
    if (! io.isValid() && ownRecords.getNumChildren() == 0)
        return;

    // Panels bind their sockets by position and modules read their inputs by position: a
    // record of no jack of the type, a later copy or one out of order would put a cable where
    // no socket shows it, or feed another input than the one it is drawn into.
    std::vector<juce::ValueTree> kept;
    kept.reserve ((size_t) ownRecords.getNumChildren());
    for (const auto& own : ownRecords)
    {
        auto found = io.getChildWithName (own.getType());
        if (! found.isValid())
        {
            kept.push_back (own.createCopy());
            continue;
        }

        for (const auto* id : { &IO_IS_INPUT, &IO_IS_AUDIO })
            if (! found.hasProperty (*id) || (bool) found.getProperty (*id) != (bool) own.getProperty (*id))
                found.setProperty (*id, own.getProperty (*id), nullptr);

        // "-1" is what a link holds for no cable, so a jack of that identifier could be named by
        // every unplugged jack of the board; a jack without one cannot be bound to a socket.
        const auto id = found.getProperty (IO_ID).toString();
        if (id.isEmpty() || id == "-1")
        {
            found.setProperty (IO_ID, own.getProperty (IO_ID), nullptr);
            found.setProperty (IO_CONNECTED_TO, own.getProperty (IO_CONNECTED_TO), nullptr);
        }
        kept.push_back (found);
    }

    // Records already in the type's order, one per jack, stay where they are.
    bool inOrder = io.getNumChildren() == (int) kept.size();
    for (int k = 0; inOrder && k < io.getNumChildren(); ++k)
        inOrder = io.getChild (k) == kept[(size_t) k];
    if (inOrder)
        return;

    if (! io.isValid())
    {
        io = juce::ValueTree (IO);
        state.appendChild (io, nullptr);
    }
    io.removeAllChildren (nullptr);
    for (auto& rec : kept)
        io.appendChild (rec, nullptr);
}

void NodeBase::takeOwnRangeOfRecord (juce::ValueTree& rec, const juce::ValueTree& own)
{
    // The record's numbers become the host parameter's range, skew and default, which the knob
    // and the value texts turn into angles and digits, while the module clamps to its type's
    // own range. Only the type's own numbers are ever written: any other, a missing one or NaN
    // gives way to the type's own, so what a knob shows is what runs.
    for (const auto* id : { &PARAM_MIN, &PARAM_MAX, &PARAM_DEFAULT, &PARAM_SKEW_FACTOR, &PARAM_SKEW_MAG })
    {
        const auto ownNumber = (float) (double) own.getProperty (*id);
        double number = 0.0;
        if (! readFiniteNumber (rec.getProperty (*id), number) || ! ((float) number == ownNumber))
            rec.setProperty (*id, own.getProperty (*id), nullptr);
    }
}

bool NodeBase::readFiniteNumber (const juce::var& stored, double& number)
{
    if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
    {
        number = (double) stored;
        return std::isfinite (number);
    }
    if (! stored.isString())
        return false;

    // Text, as a loaded board holds every value: a number alone, which the framework's own
    // reading would not tell from text that merely starts with one (or holds none, read as 0).
    const auto text = stored.toString();
    auto position = text.getCharPointer().findEndOfWhitespace();
    const auto start = position;
    number = juce::CharacterFunctions::readDoubleValue (position);
    bool digits = false;
    for (auto c = start; c != position; ++c)
        digits = digits || c.isDigit();
    return digits && position.findEndOfWhitespace().isEmpty() && std::isfinite (number);
}

float NodeBase::clampToOwnRange (int k, float value) const noexcept
{
    if (k < 0 || k >= numOwnRanges)
        return std::isfinite (value) ? value : 0.0f;

    const auto& r = ownRanges[(size_t) k];
    if (std::isnan (value))
        return r.def;
    return juce::jlimit (r.min, r.max, value);
}

float NodeBase::getParamValue (int k) const noexcept
{
    return (k >= 0 && k < maxParams) ? paramValues[(size_t) k].load (std::memory_order_relaxed) : 0.0f;
}

const float* NodeBase::getCVInput (int n) const noexcept
{
    if (n < 0 || n >= maxInputs)
        return nullptr;
    auto* source = inputJacks[(size_t) n].load (std::memory_order_acquire);
    if (source == nullptr || source->readPointer == nullptr)
        return nullptr;
    return source->readPointer[0];
}

void NodeBase::loadParamValuesFromState()
{
    const auto params = state.getChildWithName (PARAMS);
    for (int k = 0; k < juce::jmin (params.getNumChildren(), maxParams); ++k)
    {
        // A value changed off the message thread and not yet written to the tree is newer.
        if ((dirtyParams.load (std::memory_order_acquire) & (1u << (uint32_t) k)) != 0)
            continue;
        const auto rec = params.getChild (k);
        const auto fallback = k < numOwnRanges ? ownRanges[(size_t) k].def : 0.0f;
        const auto stored = clampToOwnRange (k, (float) (double) rec.getProperty (PARAM_CURRENT_VALUE, fallback));
        paramValues[(size_t) k].store ((float) toStoredValue (k, stored));
    }
}

void NodeBase::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    sampleRate = (float) newSampleRate;
    blockSize = juce::jmax (1, maximumBlockSize);
    numChannels = numOutputChannels < 3 ? numOutputChannels : 2;

    if (processor == nullptr)
    {
        loadParamValuesFromState();
        return;
    }

    if (processor->getStateLock().isHeldByCurrentThread())
    {
        loadParamValuesFromState();
        for (const auto& rec : state.getChildWithName (PARAMS))
            if (auto* p = processor->getSlotParameter ((int) rec.getProperty (PARAM_ID, -1)))
                p->addListener (this);
        return;
    }

    // Prepared without the state lock (from inside processing, while another thread may hold
    // it and write the tree): the live values stay, and the module listens again to the host
    // parameters the last graph update gave it.
    const int first = firstParamIndex.load();
    for (int k = 0; first >= 0 && k < numAssignedParams.load(); ++k)
        if (auto* p = processor->getSlotParameter (first + k))
            p->addListener (this);
}

void NodeBase::releaseResources()
{
    resetParams();
}

void NodeBase::processBlock (juce::AudioBuffer<float>&, juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

void NodeBase::resetParams()
{
    if (processor == nullptr)
        return;

    for (const auto& rec : state.getChildWithName (PARAMS))
        if (auto* p = processor->getSlotParameter ((int) rec.getProperty (PARAM_ID, -1)))
            p->removeListener (this);
}

void NodeBase::becomeParamListener()
{
    if (processor == nullptr)
        return;

    for (const auto& rec : state.getChildWithName (PARAMS))
        if (auto* p = processor->getSlotParameter ((int) rec.getProperty (PARAM_ID, -1)))
            p->addListener (this);
}

int NodeBase::getNumOfParamsNeeded()
{
    return state.getChildWithName (PARAMS).getNumChildren();
}

void NodeBase::setSlot (int newSlot)
{
    if (newSlot < 0 || newSlot >= Quillet::numSlots)
        return;
    slot.store (newSlot);
    if (state.isValid())
        state.setProperty (NODE_SLOT, newSlot, nullptr);
}

QLAudioParameterFloat* NodeBase::getParameter (int k)
{
    if (processor == nullptr)
        return nullptr;
    const auto rec = state.getChildWithName (PARAMS).getChild (k);
    if (! rec.isValid())
        return nullptr;
    return processor->getSlotParameter ((int) rec.getProperty (PARAM_ID, -1));
}

void NodeBase::updateParams (int first)
{
    firstParamIndex.store (first);
    auto params = state.getChildWithName (PARAMS);

    int assigned = 0;
    for (int k = 0; k < params.getNumChildren(); ++k)
    {
        auto rec = params.getChild (k);
        auto* p = processor != nullptr ? processor->getSlotParameter (first + k) : nullptr;
        if (p == nullptr)
        {
            // Past the bank: no host parameter, no name.
            rec.setProperty (PARAM_ID, -1, nullptr);
            continue;
        }

        rec.setProperty (PARAM_ID, first + k, nullptr);
        p->setDisplayName ("slot" + juce::String (slot.load() + 1) + " - " + rec.getType().toString());
        const auto lo = (float) rec.getProperty (PARAM_MIN);
        const auto hi = (float) rec.getProperty (PARAM_MAX);
        p->min.store (lo);
        p->max.store (hi);
        p->skewFactor = (float) rec.getProperty (PARAM_SKEW_FACTOR);
        p->skewMag = (float) rec.getProperty (PARAM_SKEW_MAG);
        p->defaultValue = (float) rec.getProperty (PARAM_DEFAULT);

        const auto current = clampToOwnRange (k, (float) (double) rec.getProperty (PARAM_CURRENT_VALUE));
        auto v = (current - lo) / (hi - lo);
        if (! std::isfinite (v))
            v = 0.0f;
        v = juce::jlimit (0.0f, 1.0f, v);

        // Host value and value in own units do not map onto each other exactly both ways: a host
        // value from which the module runs exactly this value (the one a loaded board saved, or
        // the one that set it) stays, so that a board saves after a load as it saved before.
        const auto held = static_cast<juce::AudioProcessorParameter*> (p)->getValue();
        if (held != v && valueAsRun (k, lo + (hi - lo) * held) == valueAsRun (k, current))
            v = held;
        p->setValueNotifyingHost (assignedHostValue (k, v));
        ++assigned;
    }
    numAssignedParams.store (juce::jmin (assigned, maxParams));
    paramsAssigned = true;
}

void NodeBase::bindJacks()
{
    if (processor == nullptr)
        return;

    for (const auto& io : state.getChildWithName (IO))
    {
        auto* record = processor->findJack (io.getProperty (IO_ID).toString());
        if (record == nullptr)
            continue;
        record->owner = this;
        if (! (bool) io.getProperty (IO_IS_INPUT))
            assignReadPointerToJack (record);
    }
}

void NodeBase::restoreIO()
{
    if (processor == nullptr)
        return;

    // A cable to an identifier the map does not hold (a module that is gone, an edited state)
    // leaves the jack unconnected.
    int inputNumber = 0;
    for (const auto& io : state.getChildWithName (IO))
    {
        auto* record = processor->findJack (io.getProperty (IO_ID).toString());
        const auto peer = io.getProperty (IO_CONNECTED_TO).toString();
        auto* source = peer != "-1" ? processor->findJack (peer) : nullptr;
        if (record != nullptr)
            record->connectedTo = source;

        if ((bool) io.getProperty (IO_IS_INPUT))
        {
            if (inputNumber < maxInputs)
                inputJacks[(size_t) inputNumber].store (source, std::memory_order_release);
            ++inputNumber;
        }
    }
}

void NodeBase::ioChanged()
{
    if (processor == nullptr)
        return;

    int inputNumber = 0;
    for (const auto& io : state.getChildWithName (IO))
    {
        if (! (bool) io.getProperty (IO_IS_INPUT))
            continue;

        auto* record = processor->findJack (io.getProperty (IO_ID).toString());
        const auto peer = io.getProperty (IO_CONNECTED_TO).toString();
        auto* source = peer != "-1" ? processor->findJack (peer) : nullptr;
        if (record != nullptr)
            record->connectedTo = source;
        if (inputNumber < maxInputs)
            inputJacks[(size_t) inputNumber].store (source, std::memory_order_release);
        ++inputNumber;
    }
}

void NodeBase::assignReadPointerToJack (QLJackNode*) {}

void NodeBase::markParamDirty (int k) noexcept
{
    dirtyParams.fetch_or (1u << (uint32_t) k, std::memory_order_acq_rel);
}

void NodeBase::parameterValueChanged (int hostIndex, float normalised)
{
    const int k = hostIndex - firstParamIndex.load();
    if (processor == nullptr || k < 0 || k >= numAssignedParams.load())
        return;

    auto* p = processor->getSlotParameter (hostIndex);
    if (p == nullptr)
        return;

    const auto lo = p->min.load();
    const auto hi = p->max.load();
    const auto value = (float) toStoredValue (k, clampToOwnRange (k, lo + (hi - lo) * normalised));
    paramValues[(size_t) k].store (value, std::memory_order_relaxed);
    markParamDirty (k);

    // Hosts deliver automation on the audio thread: the tree is only written on the message
    // thread (here, or from the processor's sync timer) and before every save.
    if (isMessageThread())
    {
        // Never wait here: a state load on another thread holds the lock, and the sync timer
        // writes this value as soon as it is free.
        const StateLock::ScopedTryLockType sl (processor->getStateLock());
        if (sl.isLocked())
            syncParamValuesToState();
    }

    paramChanged (k, value);
}

void NodeBase::setParamValueWithoutHost (int k, float value)
{
    auto rec = state.getChildWithName (PARAMS).getChild (k);
    if (k < 0 || k >= maxParams || ! rec.isValid())
        return;
    const auto stored = toStoredValue (k, clampToOwnRange (k, value));
    rec.setProperty (PARAM_CURRENT_VALUE, stored, nullptr);
    paramValues[(size_t) k].store ((float) stored, std::memory_order_relaxed);
    paramChanged (k, (float) stored);
}

void NodeBase::syncParamValuesToState()
{
    auto dirty = dirtyParams.exchange (0, std::memory_order_acq_rel);
    if (dirty == 0)
        return;

    auto params = state.getChildWithName (PARAMS);
    for (int k = 0; k < maxParams && dirty != 0; ++k)
    {
        if ((dirty & (1u << (uint32_t) k)) == 0)
            continue;
        dirty &= ~(1u << (uint32_t) k);
        auto rec = params.getChild (k);
        if (rec.isValid())
            rec.setProperty (PARAM_CURRENT_VALUE, toStoredValue (k, paramValues[(size_t) k].load()), nullptr);
    }
}
