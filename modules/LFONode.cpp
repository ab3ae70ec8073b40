/*
 * Generates three low-frequency control signals at half, normal and double a set rate, written
 * each block into buffers bound to the node's three output jacks. Sine, triangle, square and saw
 * read a shared table copy at a fractional phase with linear interpolation; the random waveform
 * holds values from a per-module xorshift generator and redraws each one on a sample count. A
 * waveform change requests a phase reset that the audio thread takes at the next block start, and
 * the start of transport playback realigns the phases to the host position. prepareToPlay sizes
 * the buffers before processBlock writes them.
 */
#include "modules/LFONode.h"

#include "engine/DefaultStateBuilder.h"
#include "engine/QLJackNode.h"
#include "engine/LookupTables.h"
#include "engine/PluginProcessor.h"

#include <array>
#include <cmath>

namespace
{
using WaveTable = std::array<float, LFONode::tableSize + 1>;

/** Plain copies of the shared waveform tables, with the guard point, for direct reads. */
struct WaveTables
{
    WaveTable sine, triangle, square, saw;

    WaveTables()
    {
        copy (LookupTables::sin_lut, sine);
        copy (LookupTables::tri_lut, triangle);
        copy (LookupTables::sqr_lut, square);
        copy (LookupTables::saw_lut, saw);
    }

    static void copy (const juce::dsp::LookupTable<float>& lut, WaveTable& t)
    {
        // At a whole index the table's interpolation returns the stored point itself.
        for (int i = 0; i < LFONode::tableSize; ++i)
            t[(size_t) i] = lut.getUnchecked ((float) i);
        // Guard point duplicating the last value, so interpolation at index tableSize - 1 can read
        // i + 1 without leaving the array.
        t[LFONode::tableSize] = t[LFONode::tableSize - 1];
    }
};

const WaveTables& waveTables()
{
    // Built once, on the first call; C++ makes this initialisation thread-safe, and every later
    // call returns the same tables.
    static const WaveTables tables;
    return tables;
}

uint64_t seedFor (const void* address)
{
    // splitmix64 of the time and the module's address: modules made at once still differ.
    uint64_t z = (uint64_t) juce::Time::getHighResolutionTicks() ^ (uint64_t) reinterpret_cast<uintptr_t> (address);
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // A zero state would keep the xorshift generator at zero forever, so a zero mix is replaced by
    // a fixed nonzero seed.
    return z != 0 ? z : 0x2545f4914f6cdd1dull;
}
} // namespace

LFONode::LFONode (QuilletAudioProcessor* p, juce::ValueTree s)
    : ControlNodeBase ("LFO", p, 1u << waveform), randomState (seedFor (this))
{
    waveTables(); // built here, off the audio thread
    adoptState (s, getDefaultState());
    isDummy = false;
}

LFONode::~LFONode() = default;

juce::ValueTree LFONode::getDefaultState()
{
    DefaultStateBuilder b ("LFO");
    b.param ("waveform", 0.0, 4.0, 0.0f)
        .param ("rate", 0.0, 10.0, 3.0f)
        .param ("amp", 0.0, 1.0, 0.5f);
    b.jack ("halfRate", false);
    b.jack ("normalRate", false);
    b.jack ("doubleRate", false);
    return b.build();
}

// Any waveform value without its own table, including out-of-range ones, reads the sine table.
const float* LFONode::tableFor (int w) noexcept
{
    const auto& t = waveTables();
    switch (w)
    {
        case triangle: return t.triangle.data();
        case square: return t.square.data();
        case saw: return t.saw.data();
        default: return t.sine.data();
    }
}

float LFONode::resyncPhase (double ppqPosition, float sampleRate) noexcept
{
    const auto p = (float) ppqPosition;
    return p - std::floor (p) * (float) tableSize / sampleRate;
}

float LFONode::wrapPhase (float phase) noexcept
{
    constexpr auto period = (float) tableSize;
    if (phase >= 0.0f && phase < period)
        return phase;
    if (! std::isfinite (phase))
        return 0.0f;

    // fmod takes off whole periods exactly; a tiny negative remainder plus one period can round
    // up to the period itself, which must read as 0.
    phase = std::fmod (phase, period);
    if (phase < 0.0f)
        phase += period;
    // Example: a phase of -1e-8 survives fmod unchanged, adding the period rounds up to the
    // period, and this returns 0.
    return phase < period ? phase : 0.0f;
}

void LFONode::paramChanged (int k, float)
{
    // Even a change to the waveform already set restarts the phases, at the next block start.
    if (k == waveform)
        phaseResetPending.store (true, std::memory_order_release);
}

void LFONode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    // Each output buffer is sized to the prepared block length and starts silent.
    for (auto* b : { &halfRateBuffer, &normalRateBuffer, &doubleRateBuffer })
    {
        b->prepare (blockSize);
        b->clear();
    }
}

void LFONode::assignReadPointerToJack (QLJackNode* jack)
{
    if (jack == nullptr)
        return;
    // Binds by the jack names created in getDefaultState; any other name is ignored.
    if (jack->name == "halfRate")
        halfRateBuffer.bind (jack);
    else if (jack->name == "normalRate")
        normalRateBuffer.bind (jack);
    else if (jack->name == "doubleRate")
        doubleRateBuffer.bind (jack);
}

uint32_t LFONode::nextRandom31() noexcept
{
    randomState ^= randomState >> 12;
    randomState ^= randomState << 25;
    randomState ^= randomState >> 27;
    // Keeps the top 31 bits of the 64-bit product, so results lie in 0 to 2^31 - 1.
    return (uint32_t) ((randomState * 0x2545f4914f6cdd1dull) >> 33);
}

float LFONode::nextRandomValue() noexcept
{
    // Maps 0 to 2^31 - 1 onto the range from -1 up to just under 1.
    return (float) ((double) nextRandom31() * (1.0 / 2147483648.0) * 2.0 - 1.0);
}

namespace
{
/** One phase step of a table output: advance, wrap, read with linear interpolation. */
inline float step (float& phase, float increment, const float* table, float gain) noexcept
{
    phase += increment;
    // Written as not-less-than so NaN also goes to wrapPhase, which returns 0 for it. Afterwards
    // the phase is below tableSize, so table[i + 1] reaches at most the guard point.
    if (! (phase < (float) LFONode::tableSize) || phase < 0.0f)
        phase = LFONode::wrapPhase (phase);
    const int i = (int) phase;
    const float a = table[i];
    return (a + (phase - (float) i) * (table[i + 1] - a)) * gain;
}
} // namespace

void LFONode::runTables (const float* table, float gain, float halfIncrement, float normalIncrement, float doubleIncrement, int count) noexcept
{
    // The three phases advance in one loop: three independent chains of additions keep the
    // processor busy where one chain alone would wait on each addition.
    auto* half = halfRateBuffer.getWritePointer();
    auto* normal = normalRateBuffer.getWritePointer();
    auto* dbl = doubleRateBuffer.getWritePointer();
    float h = halfRatePhase, m = normalRatePhase, d = doubleRatePhase;
    for (int n = 0; n < count; ++n)
    {
        half[n] = step (h, halfIncrement, table, gain);
        normal[n] = step (m, normalIncrement, table, gain);
        dbl[n] = step (d, doubleIncrement, table, gain);
    }
    halfRatePhase = h;
    normalRatePhase = m;
    doubleRatePhase = d;
}

void LFONode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Pairs with the release store in paramChanged; the exchange consumes a pending reset only
    // once.
    if (phaseResetPending.exchange (false, std::memory_order_acquire))
        halfRatePhase = normalRatePhase = doubleRatePhase = 0.0f;

    if (processor != nullptr)
    {
        const auto& position = processor->posInfo;
        if (! position.isPlaying)
        {
            resyncPending = true;
        }
        else if (resyncPending)
        {
            resyncPending = false;
            const auto restart = resyncPhase (position.ppqPosition, sampleRate);
            // A non-finite restart falls back to 0. Half and double take the scaled phase, and
            // their first step wraps anything past the table length.
            normalRatePhase = std::isfinite (restart) ? restart : 0.0f;
            halfRatePhase = 0.5f * normalRatePhase;
            doubleRatePhase = 2.0f * normalRatePhase;
        }
    }

    const float rateValue = getParamValue (rate);
    // Rate 0 silences all three outputs and leaves the phases where they were.
    if (rateValue == 0.0f)
    {
        halfRateBuffer.clear();
        normalRateBuffer.clear();
        doubleRateBuffer.clear();
        return;
    }

    const float gain = getParamValue (amp);
    const int w = (int) getParamValue (waveform);
    const int count = samplesToWrite (main, normalRateBuffer);
    halfRateBuffer.markNotClear();
    normalRateBuffer.markNotClear();
    doubleRateBuffer.markNotClear();

    if (w == random)
    {
        // Random phases count samples, advancing 0.5, 1 and 2 per sample, against a period of
        // sampleRate / (4 × rate). At 48000 Hz and rate 3 the period is 4000, so the normal output
        // draws a new value every 4000 samples, the half output every 8000 and the double output
        // every 2000.
        const float period = sampleRate / rateValue * 0.25f;
        auto* half = halfRateBuffer.getWritePointer();
        auto* normal = normalRateBuffer.getWritePointer();
        auto* dbl = doubleRateBuffer.getWritePointer();
        for (int n = 0; n < count; ++n)
        {
            halfRatePhase += 0.5f;
            normalRatePhase += 1.0f;
            doubleRatePhase += 2.0f;
            if (halfRatePhase > period)
            {
                halfRateHeld = nextRandomValue();
                halfRatePhase -= period;
            }
            half[n] = gain * halfRateHeld;
            if (normalRatePhase > period)
            {
                normalRateHeld = nextRandomValue();
                normalRatePhase -= period;
            }
            normal[n] = gain * normalRateHeld;
            if (doubleRatePhase > period)
            {
                doubleRateHeld = nextRandomValue();
                doubleRatePhase -= period;
            }
            dbl[n] = gain * doubleRateHeld;
        }
        return;
    }

    const float* table = tableFor (w);
    // Increments are table points per sample: rate × tableSize / sampleRate makes the normal phase
    // cover one table in sampleRate / rate samples, which is 24000 samples at 48000 Hz and rate 2.
    const float numeratorHalf = (0.5f * rateValue) * (float) tableSize;
    const float numeratorNormal = rateValue * (float) tableSize;
    const float numeratorDouble = (2.0f * rateValue) * (float) tableSize;
    runTables (table, gain, numeratorHalf / sampleRate, numeratorNormal / sampleRate, numeratorDouble / sampleRate, count);
}
