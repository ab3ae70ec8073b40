/*
 * Turns a control input into a gated envelope. The attack-decay and release shapes are precomputed
 * into two double-buffered tables. paramChanged only raises request bits; the builder thread's
 * time slice refills the requested back tables and publishes them; processBlock takes any
 * published table at the start of each block. prepareToPlay sizes and fills both tables directly
 * after stopping any build in progress.
 */
#include "modules/AdsrNode.h"

#include "engine/DefaultStateBuilder.h"
#include "engine/QLJackNode.h"

#include <cmath>

namespace
{
/** Samples between two looks at the abort flag while a table is built. */
constexpr int abortCheckInterval = 4096;

bool aborted (const std::atomic<bool>* abort, int i) noexcept
{
    // The flag is read at every multiple of abortCheckInterval, index 0 included, so a build that
    // was already flagged stops before writing anything.
    return abort != nullptr && (i % abortCheckInterval) == 0 && abort->load (std::memory_order_relaxed);
}

/** The divisor of a segment's position: its length minus one, never below one (a segment of
    one sample at an absurdly low sample rate). */
float positionDivisor (int segment) noexcept
{
    // Dividing by length minus one lets a segment's last sample reach position 1 exactly. For
    // example, 5 samples give the positions 0, 0.25, 0.5, 0.75 and 1.
    return (float) juce::jmax (1, segment - 1);
}
} // namespace

AdsrNode::AdsrNode (QuilletAudioProcessor* p, juce::ValueTree s) : ControlNodeBase ("Adsr", p, 0)
{
    adoptState (s, getDefaultState());
    // From here on, useTimeSlice may run on the builder's thread at any time.
    builder->addTimeSliceClient (this);
    isDummy = false;
}

AdsrNode::~AdsrNode()
{
    // Raised before removal, so a build in progress stops at its next check instead of filling a
    // whole table first.
    abortBuild.store (true);
    builder->removeTimeSliceClient (this); // waits for a slice under way
}

juce::ValueTree AdsrNode::getDefaultState()
{
    DefaultStateBuilder b ("Adsr");
    b.param ("threshold", 0.0, 1.0, 0.5f)
        .param ("attack", 2.5, 5000, 100.0f, {}, 0.8f, 0.2f)
        .param ("decay", 2.5, 5000, 400.0f, {}, 0.8f, 0.2f)
        .param ("sustain", 0.0, 1.0, 1.0f)
        .param ("release", 2.5, 5000, 800.0f, {}, 0.9f, 0.1f)
        .param ("curve", 1.001, 10, 5.0f);
    b.jack ("in", true);
    b.jack ("out", false);
    return b.build();
}

float AdsrNode::curveShape (float t, float c) noexcept
{
    // This is an exponential curve scaled to pass through 0 at t = 0 and 1 at t = 1. For example,
    // c = 5 and t = 0.5 give (2.236 - 1) / 4, about 0.309. The curve parameter's range starts at
    // 1.001, which keeps c - 1 nonzero.
    const float power = std::pow (c, t);
    return (float) (((double) power - 1.0) / ((double) c - 1.0));
}

bool AdsrNode::fillAttackDecay (float* table, int length, float rate, float attackMs, float decayMs, float s, float c,
                                const std::atomic<bool>* abort) noexcept
{
    const int a = (int) segmentLength (attackMs, rate);
    const int d = (int) segmentLength (decayMs, rate);
    const float attackDivisor = positionDivisor (a), decayDivisor = positionDivisor (d);
    for (int i = 0; i < length; ++i)
    {
        if (aborted (abort, i))
            return false;
        // The attack rises along the curve from 0 to 1. The decay runs the curve backwards from 1
        // down to s. A single fill then sets every sample after both segments to s.
        if (i < a)
            table[i] = curveShape ((float) i / attackDivisor, c);
        else if (i < a + d)
            table[i] = s + (1.0f - s) * curveShape (1.0f - (float) (i - a) / decayDivisor, c);
        else
        {
            juce::FloatVectorOperations::fill (table + i, s, length - i);
            break;
        }
    }
    return true;
}

bool AdsrNode::fillRelease (float* table, int length, float rate, float releaseMs, float c, const std::atomic<bool>* abort) noexcept
{
    const int r = (int) segmentLength (releaseMs, rate);
    const float divisor = positionDivisor (r);
    for (int i = 0; i < length; ++i)
    {
        if (aborted (abort, i))
            return false;
        if (i < r)
            table[i] = curveShape (1.0f - (float) i / divisor, c);
        else
        {
            juce::FloatVectorOperations::clear (table + i, length - i);
            break;
        }
    }
    return true;
}

void AdsrNode::paramChanged (int k, float)
{
    // Only a request: the builder thread does the work, whatever thread this is.
    uint32_t request = 0;
    // The curve shapes both tables, so it requests both. Threshold needs no table and requests
    // nothing.
    if (k == attack || k == decay || k == sustain)
        request = attackDecayRequest;
    else if (k == release)
        request = releaseRequest;
    else if (k == curve)
        request = attackDecayRequest | releaseRequest;
    if (request != 0)
        tableRequests.fetch_or (request);
}

bool AdsrNode::isTableUpdatePending() const noexcept
{
    // In this order: a slice raises buildUnderWay before it takes requests and publishes before it
    // lowers it, so a build is never missed between two of these reads.
    return tableRequests.load() != 0 || buildUnderWay.load() || adTable.hasPending() || releaseTable.hasPending();
}

int AdsrNode::useTimeSlice()
{
    const juce::ScopedLock sl (buildLock);
    buildUnderWay.store (true);
    // This guard lowers buildUnderWay on every return path, the early returns included.
    const struct Lower { std::atomic<bool>& flag; ~Lower() { flag.store (false); } } lower { buildUnderWay };
    const auto requested = tableRequests.load();
    if (requested == 0)
        return 5;
    if (adTable.getLength() == 0)
    {
        // Not prepared yet: preparation builds both tables from the values then current.
        tableRequests.store (0);
        return 5;
    }

    if ((requested & attackDecayRequest) != 0)
    {
        // No back buffer means the audio thread has not yet taken the last published table. The
        // request bit then stays set and is tried again.
        if (auto* back = adTable.getBackForWriting())
        {
            // The bit is cleared before filling. A change that arrives during the fill therefore
            // sets it again and causes another build. A fill that aborts is not published.
            tableRequests.fetch_and (~(uint32_t) attackDecayRequest);
            if (fillAttackDecay (back, adTable.getLength(), sampleRate, getParamValue (attack), getParamValue (decay), getParamValue (sustain),
                                 getParamValue (curve), &abortBuild))
                adTable.publish();
        }
    }
    if ((requested & releaseRequest) != 0)
    {
        if (auto* back = releaseTable.getBackForWriting())
        {
            tableRequests.fetch_and (~(uint32_t) releaseRequest);
            if (fillRelease (back, releaseTable.getLength(), sampleRate, getParamValue (release), getParamValue (curve), &abortBuild))
                releaseTable.publish();
        }
    }
    // A table still waiting for the audio thread to take the last one: look again soon.
    return tableRequests.load() != 0 ? 2 : 5;
}

void AdsrNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    // A build under way gives up; none starts until the new tables are in place.
    abortBuild.store (true);
    // Taking the lock waits for any slice in progress to give up. The flag is then lowered so that
    // later builds can run.
    const juce::ScopedLock sl (buildLock);
    abortBuild.store (false);

    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    // The tables hold 10 s for attack plus decay and 5 s for release, matching the 5000 ms maximum
    // of each time parameter. At 48 kHz that is 480000 and 240000 samples.
    adTable.allocate ((int) (newSampleRate * 10000.0 / 1000.0));
    releaseTable.allocate ((int) (newSampleRate * 5000.0 / 1000.0));
    outputBuffer.prepare (blockSize);
    outputBuffer.clear();
    adPos = relPos = 0;

    tableRequests.store (0);
    fillAttackDecay (adTable.getFrontForWriting(), adTable.getLength(), sampleRate, getParamValue (attack), getParamValue (decay),
                     getParamValue (sustain), getParamValue (curve));
    fillRelease (releaseTable.getFrontForWriting(), releaseTable.getLength(), sampleRate, getParamValue (release), getParamValue (curve));
}

void AdsrNode::assignReadPointerToJack (QLJackNode* jack)
{
    outputBuffer.bind (jack);
}

void AdsrNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Picks up any table the builder has published, so this block reads the newest shapes.
    adTable.takePending();
    releaseTable.takePending();
    const float* ad = adTable.getFront();
    const float* rel = releaseTable.getFront();
    const int adLast = adTable.getLength() - 1;
    const int relLast = releaseTable.getLength() - 1;

    const float* in = getCVInput (0);
    const float gate = getParamValue (threshold);
    // These lengths follow the current parameters, while the table index is clamped to the last
    // entry. A segment that runs past the table's end therefore repeats its final value.
    const float lengthAD = segmentLength (getParamValue (attack), sampleRate) + segmentLength (getParamValue (decay), sampleRate);
    const float s = getParamValue (sustain);
    const float lengthR = segmentLength (getParamValue (release), sampleRate);
    const int count = samplesToWrite (main, outputBuffer);

    outputBuffer.markNotClear();
    auto* y = outputBuffer.getWritePointer();
    for (int i = 0; i < count; ++i)
    {
        const float x = in != nullptr ? in[i] : 0.0f;
        float out;
        if (x > gate)
        {
            if ((float) adPos < lengthAD && adLast >= 0)
            {
                stage = attackDecay;
                // A new run starts from the last output. If the gate opens again during release at
                // 0.4, the attack becomes 0.4 + 0.6 × shape and still ends at 1.
                if (adPos == 0)
                    adStart = lastOut;
                out = adStart + (1.0f - adStart) * ad[juce::jmin (adPos, adLast)];
                relPos = 0;
                ++adPos;
            }
            else
            {
                // Sustain holds until the gate closes; the run's position stays where it ended.
                stage = sustaining;
                out = s;
            }
        }
        else if (stage != idle && (float) relPos < lengthR && relLast >= 0)
        {
            stage = releasing;
            if (relPos == 0)
                relStart = lastOut;
            // The release table falls from 1 to 0 and is scaled by the level the release began at.
            // From a sustain of 0.7, a table value of 0.5 gives 0.35.
            out = relStart * rel[juce::jmin (relPos, relLast)];
            adPos = 0;
            ++relPos;
        }
        else
        {
            // This is reached when a release has finished or no stage has started. The output is 0
            // and both positions reset, so the next gate starts a full attack.
            stage = idle;
            adPos = relPos = 0;
            out = 0.0f;
        }
        y[i] = out;
        lastOut = out;
    }

    feedScope (outputBuffer, true, in != nullptr);
}
