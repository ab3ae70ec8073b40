/*
 * Makes and breaks cables between jack records. Each end points at the other, and each owning
 * module's state tree records the peer's identifier. The input's module and its on-screen listener
 * are then told. Each step runs under the processor's state lock, or under one shared fallback
 * lock when the record has no processor.
 */
#include "engine/QLJackNode.h"

#include "engine/NodeBase.h"
#include "engine/PluginProcessor.h"
#include "engine/QLJackWidget.h"

namespace
{
void setConnectedTo (NodeBase* owner, const juce::String& jackName, const juce::var& peer)
{
    if (owner == nullptr)
        return;
    auto io = owner->state.getChildWithName (NodeBase::IO);
    auto rec = io.getChildWithName (jackName);
    if (rec.isValid())
        rec.setProperty (NodeBase::IO_CONNECTED_TO, peer, nullptr);
}

StateLock& stateLockOf (QuilletAudioProcessor* p)
{
    static StateLock unowned;
    // Every record without a processor shares this single lock, so the locking code has a lock to
    // take in every case.
    return p != nullptr ? p->getStateLock() : unowned;
}
} // namespace

void QLJackNode::disconnect()
{
    const StateLock::ScopedLockType sl (stateLockOf (processor));
    auto* peer = connectedTo;
    if (peer == nullptr)
        return;

    // This end is cleared before the peer is told. The peer's own disconnect then finds its
    // partner already null and returns at once, instead of recursing back here.
    connectedTo = nullptr;
    peer->disconnect();

    if (owner != nullptr)
    {
        // "-1" marks the jack as unconnected in the module's state.
        setConnectedTo (owner, name, "-1");
        owner->ioChanged();
    }

    if (jackComponent != nullptr && jackComponent->jackListener != nullptr)
        jackComponent->jackListener->jackDisconnected (jackComponent);
}

void linkJacks (QLJackNode& input, QLJackNode& output)
{
    jassert (input.isInput && ! output.isInput);
    const StateLock::ScopedLockType sl (stateLockOf (input.processor));

    input.connectedTo = &output;
    setConnectedTo (input.owner, input.name, output.id);

    output.connectedTo = &input;
    setConnectedTo (output.owner, output.name, input.id);

    if (input.owner != nullptr)
        input.owner->ioChanged();

    if (input.jackComponent != nullptr && input.jackComponent->jackListener != nullptr)
        input.jackComponent->jackListener->jackConnected (input.jackComponent, output.jackComponent);
}
