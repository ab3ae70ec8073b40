#include "dsp/VintageViber.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUILLET_VIBER_SSE 1
#else
 #define QUILLET_VIBER_SSE 0
#endif

namespace
{
/** The framework's denormal guard for filter memories, applied where it applies it: at the end
    of every block each filter and oversampler stage processes. */
inline void snapToZero (float& x) noexcept
{
    if (! (x < -1.0e-8f || x > 1.0e-8f))
        x = 0.0f;
}

/** One first-order allpass section of the polyphase stage, as the framework computes it. */
inline float allpass (float input, float alpha, float& memory) noexcept
{
    const float output = alpha * input + memory;
    memory = input - alpha * output;
    return output;
}

// Section counts of the framework's half-band design at maximum quality for one 2x stage.
constexpr int upDirectSections = 4, upDelayedSections = 3, downDirectSections = 3, downDelayedSections = 3;
constexpr int dynamicCount = -1;
} // namespace

void VintageViber::StateVariableSettings::update (double sampleRate) noexcept
{
    // The framework's coefficient formulas, in its mix of double and single precision.
    g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate));
    const auto R2 = static_cast<float> (1.0 / resonance);
    h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    gPlusR2 = g + R2;
}

void VintageViber::AllpassPaths::design (float transitionWidth, float stopbandDecibels)
{
    const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDecibels);

    // The framework lists the direct path's sections, then the delayed path's after its pure
    // delay, and splits the list again at its middle (the direct path takes the larger half).
    std::array<float, 2 * maxSections> all {};
    int count = 0;
    for (int i = 0; i < structure.directPath.size() && count < 2 * maxSections; ++i)
        all[(size_t) count++] = structure.directPath.getObjectPointer (i)->coefficients[0];
    for (int i = 1; i < structure.delayedPath.size() && count < 2 * maxSections; ++i)
        all[(size_t) count++] = structure.delayedPath.getObjectPointer (i)->coefficients[0];

    numDelayed = count / 2;
    numDirect = count - numDelayed;
    jassert (numDirect <= maxSections);
    numDirect = juce::jmin (numDirect, maxSections);
    numDelayed = juce::jmin (numDelayed, maxSections);
    for (int i = 0; i < numDirect; ++i)
        direct[(size_t) i] = all[(size_t) i];
    for (int i = 0; i < numDelayed; ++i)
        delayed[(size_t) i] = all[(size_t) (numDirect + i)];
}

void VintageViber::prepare (double sampleRate, int blockSize)
{
    rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? sampleRate : 44100.0;
    maxBlockSize = juce::jmax (1, blockSize);

    // The framework's maximum-quality settings for a single 2x stage.
    up.design (0.10f * 0.5f, -90.0f);
    down.design (0.12f * 0.5f, -75.0f);
    fixedLayout = up.numDirect == upDirectSections && up.numDelayed == upDelayedSections
               && down.numDirect == downDirectSections && down.numDelayed == downDelayedSections;

    for (auto& m : memories)
        m = ChannelMemories {};
    scratch.assign ((size_t) maxBlockSize, 0.0f);
    retune();
    prepared = true;
}

void VintageViber::setFocus (float newFocus) noexcept
{
    if (! std::isfinite (newFocus))
        return;
    focusValue = newFocus;
    retune();
}

void VintageViber::retune() noexcept
{
    const float f = focusValue;
    const float highCutoff = highPassMin + f * (highPassMax - highPassMin);
    const float resonance = resonanceMin + f * (resonanceMax - resonanceMin);
    const float lowCutoff = lowPassMin + (1.0f - f) * (lowPassMax - lowPassMin);

    const float limit = maxCutoffRatio * (float) rate;
    highPass.cutoff = juce::jlimit (1.0f, limit, highCutoff);
    lowPass.cutoff = juce::jlimit (1.0f, limit, lowCutoff);
    highPass.resonance = resonance;
    lowPass.resonance = resonance;
    highPass.update (rate);
    lowPass.update (rate);
}

void VintageViber::snapMemoriesToZero() noexcept
{
    for (auto& m : memories)
    {
        for (auto* x : { &m.highPass1, &m.highPass2, &m.lowPass1, &m.lowPass2 })
            snapToZero (*x);
        for (int i = 0; i < up.numDirect + up.numDelayed; ++i)
            snapToZero (m.upSections[(size_t) i]);
        for (int i = 0; i < down.numDirect + down.numDelayed; ++i)
            snapToZero (m.downSections[(size_t) i]);
    }
}

void VintageViber::process (juce::dsp::AudioBlock<float> block) noexcept
{
    if (! prepared || block.getNumChannels() == 0)
        return;

    const int numChannels = (int) juce::jmin ((size_t) 2, block.getNumChannels());
    float* channels[2] = { block.getChannelPointer (0), numChannels > 1 ? block.getChannelPointer (1) : nullptr };
    const int total = (int) block.getNumSamples();

    // Pieces of at most the prepared size: the memories are snapped at the end of each, as
    // the framework does at the end of every block it processes.
    for (int start = 0; start < total; start += maxBlockSize)
    {
        const int n = juce::jmin (maxBlockSize, total - start);
        float* piece[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
        if (fixedLayout)
        {
           #if QUILLET_VIBER_SSE
            if (numChannels == 2)
            {
                processPieceVectorised (piece, n);
            }
            else
            {
                // Lane 1 runs on a copy of channel 0 and its memories are put back afterwards.
                const auto spare = memories[1];
                std::copy (piece[0], piece[0] + n, scratch.begin());
                float* pair[2] = { piece[0], scratch.data() };
                processPieceVectorised (pair, n);
                memories[1] = spare;
            }
           #else
            if (numChannels == 2)
                processPiece<2, upDirectSections, upDelayedSections, downDirectSections, downDelayedSections> (piece, n);
            else
                processPiece<1, upDirectSections, upDelayedSections, downDirectSections, downDelayedSections> (piece, n);
           #endif
        }
        else
        {
            if (numChannels == 2)
                processPiece<2, dynamicCount, dynamicCount, dynamicCount, dynamicCount> (piece, n);
            else
                processPiece<1, dynamicCount, dynamicCount, dynamicCount, dynamicCount> (piece, n);
        }
        snapMemoriesToZero();
    }
}

template <int numChannels, int upDirect, int upDelayed, int downDirect, int downDelayed>
void VintageViber::processPiece (float* const* channels, int numSamples) noexcept
{
    const int nUpDirect = upDirect >= 0 ? upDirect : up.numDirect;
    const int nUpDelayed = upDelayed >= 0 ? upDelayed : up.numDelayed;
    const int nDownDirect = downDirect >= 0 ? downDirect : down.numDirect;
    const int nDownDelayed = downDelayed >= 0 ? downDelayed : down.numDelayed;

    // Working copies: nothing the loop stores can alias them, so they live in registers. Both
    // channels run in the same loop, so that their recursions overlap.
    const auto hp = highPass;
    const auto lp = lowPass;
    const auto upPaths = up;
    const auto downPaths = down;
    const float f = focusValue;
    ChannelMemories m[(size_t) numChannels];
    for (int c = 0; c < numChannels; ++c)
        m[c] = memories[(size_t) c];

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto& mc = m[c];
            // High-pass, then low-pass: the state-variable filter's three outputs, of which
            // each filter passes on one.
            float x = channels[c][i];
            {
                const float yHP = hp.h * (x - mc.highPass1 * hp.gPlusR2 - mc.highPass2);
                const float yBP = yHP * hp.g + mc.highPass1;
                mc.highPass1 = yHP * hp.g + yBP;
                const float yLP = yBP * hp.g + mc.highPass2;
                mc.highPass2 = yBP * hp.g + yLP;
                x = yHP;
            }
            {
                const float yHP = lp.h * (x - mc.lowPass1 * lp.gPlusR2 - mc.lowPass2);
                const float yBP = yHP * lp.g + mc.lowPass1;
                mc.lowPass1 = yHP * lp.g + yBP;
                const float yLP = yBP * lp.g + mc.lowPass2;
                mc.lowPass2 = yBP * lp.g + yLP;
                x = yLP;
            }

            // Up: the direct path makes the even, the delayed path the odd oversampled sample.
            float even = x, odd = x;
            for (int k = 0; k < nUpDirect; ++k)
                even = allpass (even, upPaths.direct[(size_t) k], mc.upSections[(size_t) k]);
            for (int k = 0; k < nUpDelayed; ++k)
                odd = allpass (odd, upPaths.delayed[(size_t) k], mc.upSections[(size_t) (nUpDirect + k)]);

            even = shape (even, f);
            odd = shape (odd, f);

            // Down: the delayed path's output joins the next sample's direct path output.
            for (int k = 0; k < nDownDirect; ++k)
                even = allpass (even, downPaths.direct[(size_t) k], mc.downSections[(size_t) k]);
            for (int k = 0; k < nDownDelayed; ++k)
                odd = allpass (odd, downPaths.delayed[(size_t) k], mc.downSections[(size_t) (nDownDirect + k)]);
            channels[c][i] = (mc.downDelay + even) * 0.5f;
            mc.downDelay = odd;
        }
    }

    for (int c = 0; c < numChannels; ++c)
        memories[(size_t) c] = m[c];
}

#if QUILLET_VIBER_SSE
namespace
{
/** Both lanes of a pair set to two values: { a, b, a, b }. */
inline __m128 pairTwice (float a, float b) noexcept
{
    return _mm_setr_ps (a, b, a, b);
}

/** { a, a, b, b }: one value for the direct path lanes, one for the delayed path lanes. */
inline __m128 perPath (float direct, float delayed) noexcept
{
    return _mm_setr_ps (direct, direct, delayed, delayed);
}

inline __m128 allpass (__m128 input, __m128 alpha, __m128& memory) noexcept
{
    const __m128 output = _mm_add_ps (_mm_mul_ps (alpha, input), memory);
    memory = _mm_sub_ps (input, _mm_mul_ps (alpha, output));
    return output;
}

inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}
} // namespace

void VintageViber::processPieceVectorised (float* const* channels, int numSamples) noexcept
{
    // Lanes: filters { channel 0, channel 1, unused, unused }; oversampler { channel 0 even,
    // channel 1 even, channel 0 odd, channel 1 odd }. Every lane performs exactly the scalar
    // operations of its filter, so the results are those of the scalar form to the bit.
    auto& m0 = memories[0];
    auto& m1 = memories[1];

    const __m128 hpH = _mm_set1_ps (highPass.h), hpG = _mm_set1_ps (highPass.g), hpK = _mm_set1_ps (highPass.gPlusR2);
    const __m128 lpH = _mm_set1_ps (lowPass.h), lpG = _mm_set1_ps (lowPass.g), lpK = _mm_set1_ps (lowPass.gPlusR2);
    __m128 hp1 = pairTwice (m0.highPass1, m1.highPass1), hp2 = pairTwice (m0.highPass2, m1.highPass2);
    __m128 lp1 = pairTwice (m0.lowPass1, m1.lowPass1), lp2 = pairTwice (m0.lowPass2, m1.lowPass2);

    // The up-sampler's three section pairs, then its direct path's fourth section alone.
    __m128 upAlpha[3], upMemory[3];
    for (int k = 0; k < 3; ++k)
    {
        upAlpha[k] = perPath (up.direct[(size_t) k], up.delayed[(size_t) k]);
        upMemory[k] = _mm_setr_ps (m0.upSections[(size_t) k], m1.upSections[(size_t) k],
                                   m0.upSections[(size_t) (upDirectSections + k)], m1.upSections[(size_t) (upDirectSections + k)]);
    }
    const __m128 upLastAlpha = perPath (up.direct[3], 0.0f);
    __m128 upLastMemory = _mm_setr_ps (m0.upSections[3], m1.upSections[3], 0.0f, 0.0f);
    const __m128 directLanes = _mm_castsi128_ps (_mm_setr_epi32 (-1, -1, 0, 0));

    __m128 downAlpha[3], downMemory[3];
    for (int k = 0; k < 3; ++k)
    {
        downAlpha[k] = perPath (down.direct[(size_t) k], down.delayed[(size_t) k]);
        downMemory[k] = _mm_setr_ps (m0.downSections[(size_t) k], m1.downSections[(size_t) k],
                                     m0.downSections[(size_t) (downDirectSections + k)], m1.downSections[(size_t) (downDirectSections + k)]);
    }
    // Lanes 2 and 3 hold the delayed path's last outputs.
    __m128 downDelay = _mm_setr_ps (0.0f, 0.0f, m0.downDelay, m1.downDelay);

    const float f = focusValue;
    const __m128 drive = _mm_set1_ps (1.0f + 1.8f * f);
    const __m128 clean = _mm_set1_ps (1.0f - f);
    const __m128 saturated = _mm_set1_ps (0.1f + 0.9f * f);
    const __m128 one = _mm_set1_ps (1.0f), quarter = _mm_set1_ps (quarterPi), half = _mm_set1_ps (halfPi);
    const __m128 c1 = _mm_set1_ps (0.063f), c0 = _mm_set1_ps (0.2447f), halfGain = _mm_set1_ps (0.5f);
    const __m128 signBit = _mm_set1_ps (-0.0f);

    float* left = channels[0];
    float* right = channels[1];
    for (int i = 0; i < numSamples; ++i)
    {
        __m128 x = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);

        // High-pass, then low-pass (the scalar expressions, in their order).
        {
            const __m128 yHP = _mm_mul_ps (hpH, _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (hp1, hpK)), hp2));
            const __m128 gHP = _mm_mul_ps (yHP, hpG);
            const __m128 yBP = _mm_add_ps (gHP, hp1);
            hp1 = _mm_add_ps (gHP, yBP);
            const __m128 gBP = _mm_mul_ps (yBP, hpG);
            const __m128 yLP = _mm_add_ps (gBP, hp2);
            hp2 = _mm_add_ps (gBP, yLP);
            x = yHP;
        }
        {
            const __m128 yHP = _mm_mul_ps (lpH, _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (lp1, lpK)), lp2));
            const __m128 gHP = _mm_mul_ps (yHP, lpG);
            const __m128 yBP = _mm_add_ps (gHP, lp1);
            lp1 = _mm_add_ps (gHP, yBP);
            const __m128 gBP = _mm_mul_ps (yBP, lpG);
            const __m128 yLP = _mm_add_ps (gBP, lp2);
            lp2 = _mm_add_ps (gBP, yLP);
            x = yLP;
        }

        // Up: each channel's filtered sample into both paths.
        __m128 u = _mm_movelh_ps (x, x);
        for (int k = 0; k < 3; ++k)
            u = allpass (u, upAlpha[k], upMemory[k]);
        {
            __m128 memory = upLastMemory;
            const __m128 lastOut = allpass (u, upLastAlpha, memory);
            u = select (directLanes, lastOut, u);
            upLastMemory = select (directLanes, memory, upLastMemory);
        }

        // The curve on all four oversampled samples.
        {
            const __m128 z = _mm_mul_ps (u, drive);
            const __m128 a = _mm_andnot_ps (signBit, z);
            const __m128 poly = _mm_mul_ps (_mm_mul_ps (z, _mm_sub_ps (a, one)), _mm_add_ps (_mm_mul_ps (c1, a), c0));
            const __m128 s = _mm_div_ps (_mm_sub_ps (_mm_mul_ps (z, quarter), poly), half);
            u = _mm_add_ps (_mm_mul_ps (u, clean), _mm_mul_ps (s, saturated));
        }

        // Down: three section pairs; the delayed path's output waits one sample.
        for (int k = 0; k < 3; ++k)
            u = allpass (u, downAlpha[k], downMemory[k]);
        const __m128 y = _mm_mul_ps (_mm_add_ps (_mm_movehl_ps (downDelay, downDelay), u), halfGain);
        downDelay = u;

        _mm_store_ss (left + i, y);
        _mm_store_ss (right + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    // Back into the per-channel memories.
    alignas (16) float v[4];
    auto unpack = [&v] (__m128 r, float& a, float& b) {
        _mm_store_ps (v, r);
        a = v[0];
        b = v[1];
    };
    auto unpackHigh = [&v] (__m128 r, float& a, float& b) {
        _mm_store_ps (v, r);
        a = v[2];
        b = v[3];
    };
    unpack (hp1, m0.highPass1, m1.highPass1);
    unpack (hp2, m0.highPass2, m1.highPass2);
    unpack (lp1, m0.lowPass1, m1.lowPass1);
    unpack (lp2, m0.lowPass2, m1.lowPass2);
    for (int k = 0; k < 3; ++k)
    {
        unpack (upMemory[k], m0.upSections[(size_t) k], m1.upSections[(size_t) k]);
        unpackHigh (upMemory[k], m0.upSections[(size_t) (upDirectSections + k)], m1.upSections[(size_t) (upDirectSections + k)]);
        unpack (downMemory[k], m0.downSections[(size_t) k], m1.downSections[(size_t) k]);
        unpackHigh (downMemory[k], m0.downSections[(size_t) (downDirectSections + k)], m1.downSections[(size_t) (downDirectSections + k)]);
    }
    unpack (upLastMemory, m0.upSections[3], m1.upSections[3]);
    unpackHigh (downDelay, m0.downDelay, m1.downDelay);
}
#endif
