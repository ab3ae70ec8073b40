/*
 * Runs four lanes of the Moorer reverb side by side, each Float4 frame holding one sample of every
 * lane, so one pass over each line serves all four. The lanes share every delay, damping,
 * pre-delay and vibe setting; only the decay time and the sign of the tap pans differ per lane.
 * process() turns the four input channels into frames, passes them through the taps, two early
 * all-passes, six combs, two more all-passes and the late line, then turns the frames back into
 * channels. Setters may be called before prepare(), which keeps their values; until prepare() has
 * run, process() only writes silence.
 */
#include "dsp/MoorerReverbBank.h"

#include <algorithm>
#include <cmath>

#include "dsp/ReverbBankKernels.h"
#include "dsp/UsableSampleRate.h"

namespace
{
/** Samples a comb or all-pass line holds for its capacity. */
int stageCapacity (float rate) noexcept
{
    // Converts the 500 ms capacity to samples, e.g. 24000 at 48 kHz; the result is held between 4
    // and the largest frame line, and a non-finite rate gives 4.
    const double samples = (double) MoorerReverb::stageCapacityMs * (double) rate * 0.001;
    return std::isfinite (samples) ? (int) std::clamp (samples, 4.0, (double) FrameDelayLine::maxSize) : 4;
}

/** The limits the comb and all-pass stages put on their gains. */
float combFeedback (float gain) noexcept
{
    // Feedback must stay below 1 in magnitude or the loop grows without bound; a non-finite gain
    // becomes 0. The default all-pass gain 1.0 × 0.807 passes unchanged.
    return std::isfinite (gain) ? std::clamp (gain, -0.9999f, 0.9999f) : 0.0f;
}

} // namespace

MoorerReverbBank::MoorerReverbBank()
{
    // Both one-pole coefficients stay at 0.5 until prepare() derives them from the cut-offs.
    combA.fill (0.5f);
    combB.fill (0.5f);
    // Comb gains depend only on delays in ms and decay in seconds, not on the rate, so they are
    // valid before prepare().
    updateCombGains();
    for (int k = 0; k < numAllPasses; ++k)
        allPassGains[(size_t) k] = combFeedback (MoorerReverb::allPassBaseGains[(size_t) k] * allPassGainScale);
    updateTapTargets();
}

MoorerReverbBank::~MoorerReverbBank() = default;

void MoorerReverbBank::prepare (float newSampleRate, const std::array<bool, numLanes>& isLeft)
{
    sampleRate = usableSampleRate (newSampleRate);
    laneIsLeft = isLeft;

    const int capacity = stageCapacity (sampleRate);
    constexpr double twoPi = 6.283185307179586476925286766559;
    // The rate is truncated and kept at least 1, so the pole exponent never divides by zero.
    const double rateForPoles = std::max (1.0, std::trunc ((double) sampleRate));
    for (int k = 0; k < numCombs; ++k)
    {
        combLines[(size_t) k] = std::make_unique<FrameDelayLine> (capacity);
        // One-pole low-pass in the comb feedback: at 44100 Hz and 4442 Hz, b = exp(-2π·4442/44100)
        // ≈ 0.531 and a = 1 − b ≈ 0.469, so the pass-band gain a/(1 − b) is 1.
        const auto b = (float) std::exp (-twoPi * (double) MoorerReverb::combCutoffs[(size_t) k] / rateForPoles);
        combA[(size_t) k] = 1.0f - b;
        combB[(size_t) k] = b;
        // Places comb k's heads from its current delay, which survives vibe changes made before
        // prepare().
        setCombDelay (k, combDelays[(size_t) k]);
    }
    updateCombGains();

    for (int k = 0; k < numAllPasses; ++k)
    {
        allPassLines[(size_t) k] = std::make_unique<FrameDelayLine> (capacity);
        setAllPassDelay (k, allPassDelays[(size_t) k]);
        allPassGains[(size_t) k] = combFeedback (MoorerReverb::allPassBaseGains[(size_t) k] * allPassGainScale);
    }

    // One second of input read by every tap; each starts at its own tap time, without pre-delay.
    tapStore = std::make_unique<FrameDelayLine> ((int) sampleRate, numTaps);
    tapStore->setWritePosition (0.0f);
    for (int i = 0; i < numTaps; ++i)
        tapStore->setReadPosition (sampleRate - MoorerReverb::tapTimes[(size_t) i] * sampleRate, i);

    lateLine = std::make_unique<FrameDelayLine> ((int) (0.5f * sampleRate));
    // The write head leads the read head by the late delay: 30 ms at 44100 Hz is 1323 samples.
    lateLine->setWritePosition (lateDelay / 1000.0f * sampleRate);
    lateLine->setReadPosition (0.0f);

    for (int i = 0; i < numTaps; ++i)
    {
        float w[numLanes];
        for (int lane = 0; lane < numLanes; ++lane)
        {
            const float pan = MoorerReverb::tapPans[(size_t) i];
            // Left lanes take the pan, right lanes its negation: tap 1 weighs −0.1473 on the left
            // and +0.1473 on the right.
            w[lane] = MoorerReverb::tapGains[(size_t) i] * (laneIsLeft[(size_t) lane] ? pan : -pan);
        }
        tapWeights[(size_t) i] = Float4::set (w[0], w[1], w[2], w[3]);
    }
    updateTapTargets();
    prepared = true;
}

void MoorerReverbBank::setCombDelay (int k, float milliseconds) noexcept
{
    // Does nothing before prepare() creates the line; prepare() then places it from the stored
    // delay.
    if (auto& line = combLines[(size_t) k])
        line->restart (milliseconds * sampleRate * 0.001f);
}

void MoorerReverbBank::setAllPassDelay (int k, float milliseconds) noexcept
{
    if (auto& line = allPassLines[(size_t) k])
        line->restart (milliseconds * sampleRate * 0.001f);
}

void MoorerReverbBank::setPreDelay (float milliseconds) noexcept
{
    if (! std::isfinite (milliseconds))
        return;
    preDelay = std::clamp (milliseconds, 0.0f, MoorerReverb::maxPreDelayMs);
    updateTapTargets();

    // Without lines only the target is stored; prepare() later starts the taps at their tap times,
    // without pre-delay.
    if (tapStore == nullptr)
        return;
    for (int i = 0; i < numTaps; ++i)
    {
        const float remaining = sampleRate - (MoorerReverb::tapTimes[(size_t) i] + preDelay * 0.001f) * sampleRate;
        // The glide is the distance to the end of the one-second line spread over 0.3 s: tap 0
        // with 100 ms at 44100 Hz gives 39551.4 / 13230 ≈ 2.99 samples per sample.
        // stopGlideNearTarget() ends it.
        tapStore->setGlide ((float) ((double) remaining / (0.3 * (double) sampleRate)), i);
    }
}

void MoorerReverbBank::setDecayFactor (int lane, float seconds) noexcept
{
    // An out-of-range lane or a non-finite time leaves every lane unchanged.
    if (lane < 0 || lane >= numLanes || ! std::isfinite (seconds))
        return;
    decayFactors[(size_t) lane] = std::clamp (seconds, MoorerReverb::minDecaySeconds, MoorerReverb::maxDecaySeconds);
    updateCombGains();
}

void MoorerReverbBank::setDamping (float amount) noexcept
{
    if (! std::isfinite (amount))
        return;
    damping = std::clamp (amount, 0.0f, 1.0f);
    updateCombGains();
}

void MoorerReverbBank::setVibe (float scale) noexcept
{
    if (! std::isfinite (scale))
        return;
    scale = std::clamp (scale, MoorerReverb::minVibe, MoorerReverb::maxVibe);

    for (int k = 0; k < numAllPasses; ++k)
    {
        allPassDelays[(size_t) k] = MoorerReverb::allPassBaseDelays[(size_t) k] * scale;
        setAllPassDelay (k, allPassDelays[(size_t) k]);
    }

    for (int k = 0; k < numCombs; ++k)
        combDelays[(size_t) k] = MoorerReverb::combBaseDelays[(size_t) k] * scale;
    // Gains are recomputed from the new delays before the comb lines are moved to them.
    updateCombGains();
    for (int k = 0; k < numCombs; ++k)
        setCombDelay (k, combDelays[(size_t) k]);
}

void MoorerReverbBank::updateCombGains() noexcept
{
    // Damping above 0.8 acts as 0.8. With no damping, a 50 ms comb and a 3 s decay get
    // 10^(−3·50/3000) ≈ 0.891.
    const float keep = 1.0f - std::min (damping, 0.8f);
    for (int k = 0; k < numCombs; ++k)
    {
        float g[numLanes];
        for (int lane = 0; lane < numLanes; ++lane)
            g[lane] = combFeedback (keep * std::pow (10.0f, -3.0f * combDelays[(size_t) k] / (1000.0f * decayFactors[(size_t) lane])));
        combGains[(size_t) k] = Float4::set (g[0], g[1], g[2], g[3]);
    }
}

void MoorerReverbBank::updateTapTargets() noexcept
{
    for (int i = 0; i < numTaps; ++i)
    {
        // Target lag in samples: 100 ms pre-delay for tap 0 at 44100 Hz gives 4548.6.
        tapTargets[(size_t) i] = (preDelay * 0.001f + MoorerReverb::tapTimes[(size_t) i]) * sampleRate;
        tapMissedTarget[(size_t) i] = false;
    }
}

void MoorerReverbBank::stopGlideNearTarget (int tap) noexcept
{
    auto& store = *tapStore;
    const float lag = store.getLag (tap);
    const float target = tapTargets[(size_t) tap];
    // Within one sample of the target the glide stops where it is.
    if (std::abs (lag - target) < 1.0f)
    {
        store.setGlide (0.0f, tap);
        return;
    }

    // See MoorerReverb: a step of 2 samples or more can pass over the stop window; the tap goes
    // round once more, and stops on target should it miss again.
    const float glide = store.getGlide (tap);
    if (glide < 2.0f)
        return;

    // Distance still to go, taken modulo the line so a target behind the head counts as a full
    // turn ahead.
    float ahead = target - lag;
    if (ahead < 0.0f)
        ahead += (float) store.getSize();
    // If the target lies more than glide − 1 ahead, the next step cannot jump it yet. With glide 3
    // and 1.5 ahead it can: the first such miss only marks the tap, and the second puts the head
    // exactly on target.
    if (ahead > glide - 1.0f)
        return;

    if (tapMissedTarget[(size_t) tap])
    {
        store.setReadPosition (store.getWritePosition() - target, tap);
        store.setGlide (0.0f, tap);
    }
    else
    {
        tapMissedTarget[(size_t) tap] = true;
    }
}

void MoorerReverbBank::runTaps (const Float4* x, Float4* early, int n) noexcept
{
    auto& store = *tapStore;
    const auto& weights = tapWeights;
    // With every head on whole samples and none gliding, the weighted sum runs as one kernel over
    // the block.
    if (store.stepsWholeSamples())
    {
        store.runWeightedSum (n, weights.data(), x, early);
        return;
    }

    // Some tap is gliding (or a head is off the whole-sample grid): every head one step at a
    // time, the glides checked before each step; all taps read before the input is stored.
    for (int j = 0; j < n; ++j)
    {
        Float4 sum = Float4::zero();
        for (int i = 0; i < numTaps; ++i)
        {
            if (store.getGlide (i) != 0.0f)
                stopGlideNearTarget (i);
            const Float4 v = store.read (i);
            store.advanceRead (i);
            sum = sum + v * weights[(size_t) i];
        }
        early[j] = sum;
        // Writing after all nine reads keeps a tap with a lag under one sample from reading the
        // frame stored in this step.
        store.write (x[j]);
        store.advanceWrite();
    }
}

void MoorerReverbBank::runAllPass (int k, const Float4* input, float inputScale, Float4* output, bool accumulate, int n) noexcept
{
    const float gain = allPassGains[(size_t) k];
    const Float4 g = Float4::fill (gain), scale = Float4::fill (inputScale);
    const Float4 stored = Float4::fill (0.23f);
    // runInStretches receives a kernel for stretches whose reads are already stored and a
    // per-frame body for the rest; both apply the same input scale and accumulation.
    allPassLines[(size_t) k]->runInStretches (
        n,
        [&] (int j, const float* in, float keep, float frac, float* toLine, int m)
        {
            ReverbBankKernels::allPass (in, keep, frac, gain, FrameDelayLine::asFloats (input + j), inputScale,
                                        FrameDelayLine::asFloats (output + j), accumulate, toLine, m);
        },
        [&] (int j, const Float4* values)
        {
            const Float4 d = values[0];
            const Float4 v = g * d + scale * input[j];
            const Float4 r = d - g * v;
            // Accumulating lets the two parallel all-passes sum into one output buffer without a
            // temporary.
            output[j] = accumulate ? output[j] + r : r;
            return stored * v;
        });
}

void MoorerReverbBank::runCombs (const Float4* input, Float4* sum, int n) noexcept
{
    FrameDelayLine* lines[numCombs];
    Float4 a[numCombs], b[numCombs];
    for (int k = 0; k < numCombs; ++k)
    {
        lines[k] = combLines[(size_t) k].get();
        a[k] = Float4::fill (combA[(size_t) k]);
        b[k] = Float4::fill (combB[(size_t) k]);
    }
    // Local copies: the line stores cannot alias them, so the recursions stay in registers.
    Float4 g[numCombs], state[numCombs];
    for (int k = 0; k < numCombs; ++k)
    {
        g[k] = combGains[(size_t) k];
        state[k] = combState[(size_t) k];
    }

    // Over a stretch whose reads are all stored already, the reads, their weighting and their
    // sum go frame-wise across the stretch, leaving only the feedback low-passes step by step.
    auto stretch = [&] (int j, const float* const* in, const float* keep, const float* frac, float* const* toLine, int m)
    {
        // combFed holds one chunk of frames per comb, side by side, k·chunk apart.
        Float4* const fed = combFed.data();
        for (int k = 0; k < numCombs; ++k)
        {
            alignas (16) float gains[4];
            g[k].store (gains);
            ReverbBankKernels::combFeed (in[k], keep[k], frac[k], gains, combA[(size_t) k], FrameDelayLine::asFloats (fed + k * chunk),
                                         FrameDelayLine::asFloats (sum + j), m);
        }
        // The recursions on local copies, which the line stores cannot alias, so that they stay
        // in registers.
        Float4* out[numCombs];
        Float4 s[numCombs], pole[numCombs];
        for (int k = 0; k < numCombs; ++k)
        {
            out[k] = reinterpret_cast<Float4*> (toLine[k]);
            s[k] = state[k];
            pole[k] = b[k];
        }
        for (int i = 0; i < m; ++i)
        {
            const Float4 x = input[j + i];
            for (int k = 0; k < numCombs; ++k)
            {
                // Only this low-pass recursion depends on the previous frame, so it alone runs
                // frame by frame; the line receives its state plus the undelayed input.
                s[k] = fed[k * chunk + i] + s[k] * pole[k];
                out[k][i] = s[k] + x;
            }
        }
        for (int k = 0; k < numCombs; ++k)
            state[k] = s[k];
    };
    // Returns false when the six lines cannot be run in step; then each comb is run over the whole
    // block by itself.
    const bool together = FrameDelayLine::runTogetherInStretches (lines, n, stretch, [&] (int j, const Float4* delayed, Float4* toWrite)
    {
        const Float4 x = input[j];
        Float4 acc = sum[j];
        for (int k = 0; k < numCombs; ++k)
        {
            state[k] = g[k] * delayed[k] * a[k] + state[k] * b[k];
            toWrite[k] = state[k] + x;
            acc = acc + delayed[k];
        }
        sum[j] = acc;
    });
    if (! together)
        for (int k = 0; k < numCombs; ++k)
        {
            Float4 s = state[k];
            lines[k]->run (n, [&] (int j, const Float4* values)
            {
                const Float4 d = values[0];
                // Same recursion as the joint path, with the state kept in s for this comb and
                // written back after its run.
                s = g[k] * d * a[k] + s * b[k];
                sum[j] = sum[j] + d;
                return s + input[j];
            });
            state[k] = s;
        }

    for (int k = 0; k < numCombs; ++k)
        combState[(size_t) k] = state[k];
}

void MoorerReverbBank::process (const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    // Before prepare() every output is zeroed; a negative count fills nothing.
    if (! prepared)
    {
        for (int lane = 0; lane < numLanes; ++lane)
            std::fill (outputs[lane], outputs[lane] + std::max (0, numSamples), 0.0f);
        return;
    }

    // The stages feed each other only forwards, as in MoorerReverb::process (block).
    alignas (16) Float4 x[chunk], early[chunk], c[chunk], late[chunk];
    const Float4 sixTenths = Float4::fill (0.6f), eightTenths = Float4::fill (0.8f);
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);

        // The lines' frames for the next chunk are on their way while this one runs (the lines
        // are too long to stay in the caches).
        const int next = std::min (chunk, std::max (numSamples - start - n, n));
        for (auto& line : combLines)
            line->prefetch (n, next);
        for (auto& line : allPassLines)
            line->prefetch (n, next);
        lateLine->prefetch (n, next);
        tapStore->prefetch (n, next);
        int j = 0;
#if QUILLET_FLOAT4_SSE2
        for (; j + 4 <= n; j += 4)
        {
            __m128 r0 = _mm_loadu_ps (inputs[0] + start + j), r1 = _mm_loadu_ps (inputs[1] + start + j);
            __m128 r2 = _mm_loadu_ps (inputs[2] + start + j), r3 = _mm_loadu_ps (inputs[3] + start + j);
            // Four samples of four lanes are transposed into four frames, each holding one time
            // step of every lane.
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            x[j] = { r0 };
            x[j + 1] = { r1 };
            x[j + 2] = { r2 };
            x[j + 3] = { r3 };
        }
#endif
        // The leftover samples, or all of them without SSE2, are gathered into frames one at a
        // time.
        for (; j < n; ++j)
            x[j] = Float4::set (inputs[0][start + j], inputs[1][start + j], inputs[2][start + j], inputs[3][start + j]);

        runTaps (x, early, n);

        // Both early all-passes take 0.6 of the early reflections; the second one's output is
        // added to the first one's.
        runAllPass (0, early, 0.6f, c, false, n);
        // The second all-pass reads the same early frames and adds into c, so c ends as the sum of
        // both.
        runAllPass (1, early, 0.6f, c, true, n);

        // The early frames are no longer needed after the all-passes, so their buffer holds the
        // comb input.
        Float4* d = early;
        for (int j = 0; j < n; ++j)
        {
            d[j] = sixTenths * c[j];
            late[j] = c[j];
        }
        runCombs (d, late, n);

        // The comb input's last use was runCombs(), so the buffer is reused again for the late
        // all-pass sum.
        Float4* w = early;
        runAllPass (2, late, 1.0f, w, false, n);
        runAllPass (3, late, 1.0f, w, true, n);

        // The input frames were last read by runTaps(), so their buffer takes the output.
        Float4* y = x;
        lateLine->runInStretches (
            n,
            [&] (int j, const float* in, float keep, float frac, float* toLine, int m)
            {
                ReverbBankKernels::lateOut (in, keep, frac, FrameDelayLine::asFloats (c + j), FrameDelayLine::asFloats (w + j),
                                            FrameDelayLine::asFloats (y + j), toLine, m);
            },
            [&] (int j, const Float4* values)
            {
                // Output is 0.8 times the early all-pass sum plus the late line's delayed frame;
                // the late all-pass sum is stored.
                y[j] = eightTenths * c[j] + values[0];
                return w[j];
            });

        j = 0;
#if QUILLET_FLOAT4_SSE2
        for (; j + 4 <= n; j += 4)
        {
            __m128 r0 = y[j].v, r1 = y[j + 1].v, r2 = y[j + 2].v, r3 = y[j + 3].v;
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _mm_storeu_ps (outputs[0] + start + j, r0);
            _mm_storeu_ps (outputs[1] + start + j, r1);
            _mm_storeu_ps (outputs[2] + start + j, r2);
            _mm_storeu_ps (outputs[3] + start + j, r3);
        }
#endif
        for (; j < n; ++j)
        {
            alignas (16) float lanes[numLanes];
            y[j].store (lanes);
            for (int lane = 0; lane < numLanes; ++lane)
                outputs[lane][start + j] = lanes[lane];
        }
    }
}

void MoorerReverbBank::reset() noexcept
{
    for (auto& line : combLines)
        if (line != nullptr)
            line->clear();
    // Comb low-pass states are zeroed with the lines, so no old feedback leaks into new input.
    combState.fill (Float4::zero());
    for (auto& line : allPassLines)
        if (line != nullptr)
            line->clear();
    if (tapStore != nullptr)
        tapStore->clear();
    if (lateLine != nullptr)
        lateLine->clear();
}
