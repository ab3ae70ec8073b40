#include "dsp/VintageViber.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUILLET_VIBER_SSE 1
#else
 #define QUILLET_VIBER_SSE 0
#endif

#if QUILLET_VIBER_SSE && defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 #define QUILLET_VIBER_AVX2 1
#else
 #define QUILLET_VIBER_AVX2 0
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
                runPair (piece, n);
            }
            else
            {
                // Lane 1 runs on a copy of channel 0 and its memories are put back afterwards.
                const auto spare = memories[1];
                std::copy (piece[0], piece[0] + n, scratch.begin());
                float* pair[2] = { piece[0], scratch.data() };
                runPair (pair, n);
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

#if QUILLET_VIBER_AVX2
/* The same operations in eight-lane registers, in one loop that staggers the stages in time.
   The filters' recursions are the longest chain per sample; everything else is arranged so
   that it hides inside that chain's latency. The oversampler's sections of one path follow
   each other in time, so two of them share a register one sample apart: the up-sampler holds
   { pair 1 at sample t | pair 2 at t - 1 } and { pair 3 at t - 2 | fourth section at t - 3 },
   the curve works on sample t - 3, the down-sampler holds { pair 1 at t - 3 | pair 2 at t - 4 }
   with pair 3 at t - 4 beside it, and sample t - 4 is written out. Stages without a sample at
   the ends of a piece keep their memories. Every lane performs the scalar form's operations
   in its order, so the results are the same to the bit. */
 #define QUILLET_VIBER_TARGET_AVX2 __attribute__ ((target ("avx2")))
namespace
{
QUILLET_VIBER_TARGET_AVX2 inline __m256 allpass8 (__m256 input, __m256 alpha, __m256& memory) noexcept
{
    const __m256 output = _mm256_add_ps (_mm256_mul_ps (alpha, input), memory);
    memory = _mm256_sub_ps (input, _mm256_mul_ps (alpha, output));
    return output;
}

/** The same, with the memory kept in the lanes whose stage has no sample (mask lanes zero). */
QUILLET_VIBER_TARGET_AVX2 inline __m256 allpass8Masked (__m256 input, __m256 alpha, __m256& memory, __m256 live) noexcept
{
    const __m256 output = _mm256_add_ps (_mm256_mul_ps (alpha, input), memory);
    memory = _mm256_blendv_ps (memory, _mm256_sub_ps (input, _mm256_mul_ps (alpha, output)), live);
    return output;
}

QUILLET_VIBER_TARGET_AVX2 inline __m256 halves (bool low, bool high) noexcept
{
    const int l = low ? -1 : 0, h = high ? -1 : 0;
    return _mm256_castsi256_ps (_mm256_setr_epi32 (l, l, l, l, h, h, h, h));
}

QUILLET_VIBER_TARGET_AVX2 inline __m256 join (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

bool avx2Available() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2");
}
} // namespace

// Decided when the library loads, so that the audio thread never meets a first-use guard.
std::atomic<bool> VintageViber::wideKernel { avx2Available() };

QUILLET_VIBER_TARGET_AVX2 void VintageViber::processPieceAvx2 (float* const* channels, int numSamples) noexcept
{
    auto& m0 = memories[0];
    auto& m1 = memories[1];

    const __m128 hpH = _mm_set1_ps (highPass.h), hpG = _mm_set1_ps (highPass.g), hpK = _mm_set1_ps (highPass.gPlusR2);
    const __m128 lpH = _mm_set1_ps (lowPass.h), lpG = _mm_set1_ps (lowPass.g), lpK = _mm_set1_ps (lowPass.gPlusR2);
    __m128 hp1 = pairTwice (m0.highPass1, m1.highPass1), hp2 = pairTwice (m0.highPass2, m1.highPass2);
    __m128 lp1 = pairTwice (m0.lowPass1, m1.lowPass1), lp2 = pairTwice (m0.lowPass2, m1.lowPass2);

    // Lanes of each half: { channel 0 even, channel 1 even, channel 0 odd, channel 1 odd }.
    auto sectionMemories = [] (const ChannelMemories& a, const ChannelMemories& b, bool isUp, int k, int delayedStart) {
        const auto& x = isUp ? a.upSections : a.downSections;
        const auto& y = isUp ? b.upSections : b.downSections;
        return std::array<float, 4> { x[(size_t) k], y[(size_t) k], x[(size_t) (delayedStart + k)], y[(size_t) (delayedStart + k)] };
    };
    auto four = [] (const std::array<float, 4>& v) { return _mm_setr_ps (v[0], v[1], v[2], v[3]); };

    const __m256 upAlpha1 = join (perPath (up.direct[0], up.delayed[0]), perPath (up.direct[1], up.delayed[1]));
    const __m256 upAlpha2 = join (perPath (up.direct[2], up.delayed[2]), perPath (up.direct[3], 0.0f));
    __m256 upMemory1 = join (four (sectionMemories (m0, m1, true, 0, upDirectSections)), four (sectionMemories (m0, m1, true, 1, upDirectSections)));
    __m256 upMemory2 = join (four (sectionMemories (m0, m1, true, 2, upDirectSections)), _mm_setr_ps (m0.upSections[3], m1.upSections[3], 0.0f, 0.0f));
    // The second register's high half: the direct path's fourth section in lanes 4 and 5; lanes
    // 6 and 7 (the delayed path has no fourth section) pass their input on.
    const __m256 upKeep = _mm256_castsi256_ps (_mm256_setr_epi32 (-1, -1, -1, -1, -1, -1, 0, 0));

    const __m256 downAlpha1 = join (perPath (down.direct[0], down.delayed[0]), perPath (down.direct[1], down.delayed[1]));
    const __m128 downAlpha3 = perPath (down.direct[2], down.delayed[2]);
    __m256 downMemory1 = join (four (sectionMemories (m0, m1, false, 0, downDirectSections)), four (sectionMemories (m0, m1, false, 1, downDirectSections)));
    __m128 downMemory3 = four (sectionMemories (m0, m1, false, 2, downDirectSections));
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
    __m256 upOut1 = _mm256_setzero_ps(), upOut2 = _mm256_setzero_ps(), downOut1 = _mm256_setzero_ps();
    const int lastStep = numSamples + 3; // sample n - 1 leaves the last stage at t = n + 3
    for (int t = 0; t <= lastStep; ++t)
    {
        const bool steady = t >= 4 && t < numSamples;

        // High-pass, then low-pass, on sample t (the scalar expressions, in their order).
        __m128 x = _mm_setzero_ps();
        if (t < numSamples)
        {
            x = _mm_setr_ps (left[t], right[t], 0.0f, 0.0f);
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
                x = _mm_movelh_ps (yLP, yLP);
            }
        }

        // Up-sampler stages.
        const __m256 upIn1 = join (x, _mm256_castps256_ps128 (upOut1));
        const __m256 upIn2 = _mm256_permute2f128_ps (upOut1, upOut2, 0x21); // { high of out 1 | low of out 2 }
        if (steady)
        {
            upOut1 = allpass8 (upIn1, upAlpha1, upMemory1);
            upOut2 = allpass8 (upIn2, upAlpha2, upMemory2);
        }
        else
        {
            upOut1 = allpass8Masked (upIn1, upAlpha1, upMemory1, halves (t < numSamples, t >= 1 && t - 1 < numSamples));
            upOut2 = allpass8Masked (upIn2, upAlpha2, upMemory2, halves (t >= 2 && t - 2 < numSamples, t >= 3 && t - 3 < numSamples));
        }
        upOut2 = _mm256_blendv_ps (upIn2, upOut2, upKeep);

        // The curve on sample t - 3's four oversampled values.
        __m128 w;
        {
            const __m128 u = _mm256_extractf128_ps (upOut2, 1);
            const __m128 z = _mm_mul_ps (u, drive);
            const __m128 a = _mm_andnot_ps (signBit, z);
            const __m128 poly = _mm_mul_ps (_mm_mul_ps (z, _mm_sub_ps (a, one)), _mm_add_ps (_mm_mul_ps (c1, a), c0));
            const __m128 s = _mm_div_ps (_mm_sub_ps (_mm_mul_ps (z, quarter), poly), half);
            w = _mm_add_ps (_mm_mul_ps (u, clean), _mm_mul_ps (s, saturated));
        }

        // Down-sampler stages; the delayed path's output waits one sample.
        const __m256 downIn1 = join (w, _mm256_castps256_ps128 (downOut1));
        if (steady)
            downOut1 = allpass8 (downIn1, downAlpha1, downMemory1);
        else
            downOut1 = allpass8Masked (downIn1, downAlpha1, downMemory1, halves (t >= 3 && t - 3 < numSamples, t >= 4));
        if (t >= 4)
        {
            const __m128 v = allpass (_mm256_extractf128_ps (downOut1, 1), downAlpha3, downMemory3);
            const __m128 y = _mm_mul_ps (_mm_add_ps (_mm_movehl_ps (downDelay, downDelay), v), halfGain);
            downDelay = v;
            _mm_store_ss (left + t - 4, y);
            _mm_store_ss (right + t - 4, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
        }
    }

    // Back into the per-channel memories.
    alignas (16) float v[4];
    auto unpackFour = [&v] (__m128 r, float& a, float& b, float& c, float& d) {
        _mm_store_ps (v, r);
        a = v[0];
        b = v[1];
        c = v[2];
        d = v[3];
    };
    float unused;
    unpackFour (hp1, m0.highPass1, m1.highPass1, unused, unused);
    unpackFour (hp2, m0.highPass2, m1.highPass2, unused, unused);
    unpackFour (lp1, m0.lowPass1, m1.lowPass1, unused, unused);
    unpackFour (lp2, m0.lowPass2, m1.lowPass2, unused, unused);
    const __m128 upRegisters[4] = { _mm256_castps256_ps128 (upMemory1), _mm256_extractf128_ps (upMemory1, 1), _mm256_castps256_ps128 (upMemory2) };
    for (int k = 0; k < 3; ++k)
        unpackFour (upRegisters[k], m0.upSections[(size_t) k], m1.upSections[(size_t) k],
                    m0.upSections[(size_t) (upDirectSections + k)], m1.upSections[(size_t) (upDirectSections + k)]);
    unpackFour (_mm256_extractf128_ps (upMemory2, 1), m0.upSections[3], m1.upSections[3], unused, unused);
    const __m128 downRegisters[3] = { _mm256_castps256_ps128 (downMemory1), _mm256_extractf128_ps (downMemory1, 1), downMemory3 };
    for (int k = 0; k < 3; ++k)
        unpackFour (downRegisters[k], m0.downSections[(size_t) k], m1.downSections[(size_t) k],
                    m0.downSections[(size_t) (downDirectSections + k)], m1.downSections[(size_t) (downDirectSections + k)]);
    unpackFour (downDelay, unused, unused, m0.downDelay, m1.downDelay);
}
#else
std::atomic<bool> VintageViber::wideKernel { false };
#endif

void VintageViber::runPair (float* const* channels, int numSamples) noexcept
{
#if QUILLET_VIBER_AVX2
    if (wideKernel.load (std::memory_order_relaxed))
        return processPieceAvx2 (channels, numSamples);
#endif
#if QUILLET_VIBER_SSE
    processPieceVectorised (channels, numSamples);
#else
    (void) channels;
    (void) numSamples;
#endif
}

bool VintageViber::useWideKernel (bool wide) noexcept
{
#if QUILLET_VIBER_AVX2
    if (wide && ! avx2Available())
        return false;
    wideKernel.store (wide);
    return true;
#else
    return ! wide;
#endif
}
