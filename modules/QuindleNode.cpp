/*
 * Runs a six-band equaliser node. Parameter notifications turn each change into a band q and a
 * dirty bit, and the audio thread rebuilds only the dirty band records before handing them to the
 * filter bank. prepareToPlay lays out every used band afresh at a q of 1.7, so the gain-dependent
 * bell q takes effect only when a band's parameter changes after that. processBlock applies the
 * pending bands, runs the filter bank and publishes the RMS of the first two channels. When
 * non-finite samples appear, it zeroes them and resets the filter state.
 */
#include "modules/QuindleNode.h"

#include "dsp/WaveShaperFunctions.h"
#include "engine/DefaultStateBuilder.h"
#include "engine/PluginProcessor.h"

#include <cmath>

namespace
{
constexpr float cutQ = 2.05f;     // q of the low and high cut's last section
constexpr float layoutQ = 1.7f;   // q of bands 1..4 after preparation
constexpr float lowShelfQ = 1.2f; // q when "low_type" switches to the shelf
constexpr float shelfQ = 1.0f;    // q of a shelf after any other change
constexpr int cutOrder = 6;       // 36 dB per octave

// A switch parameter counts as on only above 0.5, so a value of exactly 0.5 is off.
bool isOn (float v) noexcept { return v > 0.5f; }
} // namespace

// outputLevel and bandQ get their starting values, 0 and the layout q of 1.7, before the state is
// adopted.
QuindleNode::QuindleNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Quindle", p)
{
    for (auto& level : outputLevel)
        level.store (0.0f);
    for (auto& q : bandQ)
        q.store (layoutQ);

    adoptState (s, getDefaultState());
    isDummy = false;
}

QuindleNode::~QuindleNode() = default;

juce::ValueTree QuindleNode::getDefaultState()
{
    DefaultStateBuilder b ("Quindle");
    b.param ("lcf_freq", 12.0, 360.0, 20.0f, {}, 0.6f, 0.4f)
        .param ("low_type", 0.0, 1.0, 0.0f)
        .param ("low_freq", 20.0, 1200.0, 60.0f, {}, 0.9f, 0.1f)
        .param ("low_gain", -16.0, 16.0, 0.0f)
        .param ("low_mid_freq", 30.0, 5200.0, 220.0f, {}, 0.9f, 0.1f)
        .param ("low_mid_gain", -16.0, 16.0, 0.0f)
        .param ("high_mid_freq", 120.0, 12000.0, 1500.0f, {}, 0.9f, 0.1f)
        .param ("high_mid_gain", -16.0, 16.0, 0.0f)
        .param ("high_type", 0.0, 1.0, 0.0f)
        .param ("high_freq", 800.0, 20000.0, 5000.0f, {}, 0.3f, 0.7f)
        .param ("high_gain", -16.0, 16.0, 0.0f)
        .param ("hcf_freq", 3000.0, 22000.0, 18000.0f, {}, 0.2f, 0.8f)
        .param ("makeup", -16.0, 16.0, 0.0f)
        .param ("bypass", 0.0, 1.0, 0.0f)
        .value ("hcf_freq", 20000.0f); // starts at 20 kHz; the knob resets to 18 kHz
    return b.build();
}

// Any level at or below -100 dB gives a gain of exactly 0. For example, a makeup of -16 dB gives
// about 0.158.
float QuindleNode::dB (float x) noexcept
{
    return juce::Decibels::decibelsToGain (x, -100.0f);
}

float QuindleNode::bellBaseQ (float g) noexcept
{
    if (g > 0.0f)
        return (16.0f - g) * (1.7f - 1.35f) * 0.0625f + 1.35f;
    if (g < 0.0f)
        return ((16.0f - g) + 32.0f) * (2.05f - 1.7f) * 0.03125f + 1.7f;
    return 1.7f; // 0 dB, and NaN
}

// Multiplies the base by a factor that shrinks as frequency rises. At 1 kHz, log2(105) is about
// 6.71, so the factor is about 1.149 and a 0 dB band gets about 1.95. At 20 Hz the factor is about
// 1.356.
float QuindleNode::bellQ (float g, float f) noexcept
{
    return bellBaseQ (g) * (1.0f + 1.0f / std::log2 (f / 10.0f + 5.0f));
}

void QuindleNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);

    // The rate is rounded through float and stored before the updateBand calls below, so the bands
    // are designed at the single-precision rate.
    const double sr = (double) (float) newSampleRate;
    filterbank.sampleRate.store (sr, std::memory_order_release);

    // The records as they stand (bands 6 and 7 get their flat peaks at the new rate).
    for (size_t b = 0; b < Filterbank::numBands; ++b)
        filterbank.updateBand (b);

    // Uses at least one sample per block and one or two channels, whatever the host reports.
    juce::dsp::ProcessSpec spec { sr, (juce::uint32) juce::jmax (1, maximumBlockSize),
                                  (juce::uint32) juce::jlimit (1, 2, numOutputChannels) };
    filterbank.setMakeupGain (1.0f); // "makeup" applies from its next notification
    filterbank.prepare (spec);
    filterbank.setClipper (&WaveShaperFunctions::AsymptoticClipper60Percent<float>);

    // The layout: q 1.7 on bands 1..4 whatever their gains; the bell rule waits for a change.
    dirtyBands.store (0, std::memory_order_relaxed);
    for (auto& q : bandQ)
        q.store (layoutQ, std::memory_order_relaxed);
    for (int b = 0; b < numUsedBands; ++b)
    {
        writeBandRecord (b);
        filterbank.updateBand ((size_t) b);
    }
    // Installs the freshly updated bands now, so the first block already runs with the new layout.
    filterbank.applyPendingCoefficients();
}

void QuindleNode::writeBandRecord (int b) noexcept
{
    auto p = [this] (int k) { return getParamValue (k); };
    auto& band = filterbank.bands.getReference (b);
    // Bands 0 and 5 ignore this q and use cutQ instead.
    const float q = bandQ[(size_t) b].load (std::memory_order_relaxed);

    switch (b)
    {
        // Both cuts get unity gain. The fourth field is cutOrder for the cuts, 4 for the low and
        // low-mid bands and 2 for the upper two.
        case 0: band = { FilterType::HighPass, p (lcfFreq), cutQ, cutOrder, 1.0f }; break;
        // With lowType on the band is a bell, with it off a low shelf; highType does the same for
        // band 4.
        case 1: band = { isOn (p (lowType)) ? FilterType::Peak : FilterType::LowShelf, p (lowFreq), q, 4, dB (p (lowGain)) }; break;
        case 2: band = { FilterType::Peak, p (lowMidFreq), q, 4, dB (p (lowMidGain)) }; break;
        case 3: band = { FilterType::Peak, p (highMidFreq), q, 2, dB (p (highMidGain)) }; break;
        case 4: band = { isOn (p (highType)) ? FilterType::Peak : FilterType::HighShelf, p (highFreq), q, 2, dB (p (highGain)) }; break;
        case 5: band = { FilterType::LowPass, p (hcfFreq), cutQ, cutOrder, 1.0f }; break;
        // Records past band 5 are left as they are.
        default: break;
    }
}

// May run on any thread, so it only computes a q and marks the band. The changed parameter's new
// value comes from v, and the other values come from the stored parameters.
void QuindleNode::paramChanged (int k, float v)
{
    auto p = [this] (int i) { return getParamValue (i); };
    auto setQ = [this] (int b, float q) { bandQ[(size_t) b].store (q, std::memory_order_relaxed); };
    int band = -1;

    switch (k)
    {
        case lcfFreq: band = 0; break;
        // Switching to the shelf gives 1.2, any other change while on the shelf gives 1.0, and a
        // bell always recomputes its q from gain and frequency.
        case lowType: band = 1; setQ (1, isOn (v) ? bellQ (p (lowGain), p (lowFreq)) : lowShelfQ); break;
        case lowFreq: band = 1; setQ (1, isOn (p (lowType)) ? bellQ (p (lowGain), v) : shelfQ); break;
        case lowGain: band = 1; setQ (1, isOn (p (lowType)) ? bellQ (v, p (lowFreq)) : shelfQ); break;
        case lowMidFreq: band = 2; setQ (2, bellQ (p (lowMidGain), v)); break;
        case lowMidGain: band = 2; setQ (2, bellQ (v, p (lowMidFreq))); break;
        case highMidFreq: band = 3; setQ (3, bellQ (p (highMidGain), v)); break;
        case highMidGain: band = 3; setQ (3, bellQ (v, p (highMidFreq))); break;
        case highType: band = 4; setQ (4, isOn (v) ? bellQ (p (highGain), p (highFreq)) : shelfQ); break;
        case highFreq: band = 4; setQ (4, isOn (p (highType)) ? bellQ (p (highGain), v) : shelfQ); break;
        case highGain: band = 4; setQ (4, isOn (p (highType)) ? bellQ (v, p (highFreq)) : shelfQ); break;
        case hcfFreq: band = 5; break;
        // Makeup does not go through the band records; it sets the bank's gain directly.
        case makeup: filterbank.setMakeupGain (dB (v)); break;
        default: break; // bypass: only the stored value changes
    }

    // The release pairs with the acquire exchange in applyParameterChanges, so the q stored above
    // is visible when the band is rewritten.
    if (band >= 0)
        dirtyBands.fetch_or (1u << (uint32_t) band, std::memory_order_release);
}

void QuindleNode::applyParameterChanges() noexcept
{
    // Takes all pending bits at once; a bit set after this waits for the next block. For example,
    // 0b100100 rewrites bands 2 and 5, and the loop stops after band 5 once the bits run out.
    auto dirty = dirtyBands.exchange (0, std::memory_order_acquire);
    for (int b = 0; dirty != 0; ++b, dirty >>= 1)
    {
        if ((dirty & 1u) == 0)
            continue;
        writeBandRecord (b);
        filterbank.updateBand ((size_t) b);
    }
    // Called even when nothing was dirty.
    filterbank.applyPendingCoefficients();
}

void QuindleNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    // A stopped transport zeroes the meters. The zero lasts only if the block returns early below;
    // otherwise the measurement overwrites it.
    if (processor != nullptr && ! processor->posInfo.isPlaying)
    {
        outputLevel[0].store (0.0f, std::memory_order_relaxed);
        outputLevel[1].store (0.0f, std::memory_order_relaxed);
    }

    juce::ScopedNoDenormals noDenormals;

    // Bypass returns before applying changes, so the block passes unchanged and the dirty bits
    // wait until bypass is off.
    if (isOn (getParamValue (bypass)))
    {
        outputLevel[0].store (0.0f, std::memory_order_relaxed);
        outputLevel[1].store (0.0f, std::memory_order_relaxed);
        return;
    }

    applyParameterChanges();
    // The filter bank may return both sums of squares itself; when it does not, they are computed
    // from the processed block.
    const auto measured = filterbank.processAndMeasure (juce::dsp::AudioBlock<float> (main));

    const int numCh = main.getNumChannels();
    // With no channels the meters keep their previous values.
    if (numCh == 0)
        return;

    const int n = main.getNumSamples();
    // Sums of squares of the first two channels, each in sample order (the filter bank gives
    // them with its output); both channels in one loop, so that the two running sums overlap.
    double sum0 = 0.0, sum1 = 0.0;
    auto sumOfSquares = [&main, n, numCh, &sum0, &sum1]
    {
        const auto* x = main.getReadPointer (0);
        double s0 = 0.0;
        if (numCh > 1)
        {
            const auto* y = main.getReadPointer (1);
            double s1 = 0.0;
            for (int i = 0; i < n; ++i)
            {
                s0 += (double) x[i] * (double) x[i];
                s1 += (double) y[i] * (double) y[i];
            }
            sum0 = s0;
            sum1 = s1;
            return;
        }
        for (int i = 0; i < n; ++i)
            s0 += (double) x[i] * (double) x[i];
        // A mono block reports the same sum on both meters.
        sum0 = sum1 = s0;
    };

    if (measured.has_value())
    {
        sum0 = (*measured)[0];
        sum1 = (*measured)[1];
    }
    else
    {
        sumOfSquares();
    }

    if (! std::isfinite (sum0) || ! std::isfinite (sum1))
    {
        // Non-finite input has poisoned the filter memories: silence what is not a number and
        // start the filters afresh, so that the next block is clean again.
        bool poisoned = false;
        // Only the channels the bank was prepared for are scanned.
        for (int ch = 0; ch < juce::jmin (numCh, filterbank.getPreparedChannels()); ++ch)
        {
            auto* x = main.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i]))
                {
                    x[i] = 0.0f;
                    poisoned = true;
                }
        }
        // If no sample was non-finite, the filters are kept and the sums stand as they are.
        if (poisoned)
        {
            filterbank.resetState();
            // The sums are taken again from the cleaned block.
            sumOfSquares();
        }
    }

    // RMS of the block. For example, four samples of 0.5 give sqrt(1.0 / 4) = 0.5; an empty block
    // gives 0.
    auto level = [n] (double sum) { return n > 0 ? (float) std::sqrt (sum / n) : 0.0f; };
    outputLevel[0].store (level (sum0), std::memory_order_relaxed);
    outputLevel[1].store (level (sum1), std::memory_order_relaxed);
}
