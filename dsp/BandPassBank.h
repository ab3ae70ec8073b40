#pragma once

#include <array>
#include <cmath>

#include <juce_core/juce_core.h>

/** A bank of up to maxBands state-variable band-passes for two channels, where each band's
    coefficients are shared by both channels. The arithmetic is exactly that of
    juce::dsp::StateVariableTPTFilter<float> with its band-pass output (same coefficient formulas,
    same evaluation order and precision), so a band here produces bit for bit what a JUCE filter
    with the same cut-off and resonance would.

    Coefficients and states live in contiguous arrays and process() runs every band of one sample in
    a single loop without calls, which the compiler turns into SIMD code. Nothing allocates. */
class BandPassBank
{
public:
    static constexpr int maxBands = 32;

    BandPassBank() noexcept
    {
        for (int b = 0; b < maxBands; ++b)
            update (b);
    }

    /** Takes the sample rate, clears the states and recomputes every band's coefficients from its
        stored cut-off and resonance. */
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        reset();
        for (int b = 0; b < maxBands; ++b)
            update (b);
    }

    void reset() noexcept
    {
        for (auto* s : { &s1, &s2 })
            for (auto& channel : *s)
                channel.fill (0.0f);
    }

    /** Cut-off in Hz, below half the sample rate. */
    void setCutoffFrequency (int band, float hz) noexcept
    {
        cutoff[(size_t) band] = hz;
        update (band);
    }

    /** Resonance (Q), above 0; 1/sqrt(2) gives the plain second-order response. */
    void setResonance (int band, float q) noexcept
    {
        resonance[(size_t) band] = q;
        update (band);
    }

    /** Both at once, with a single coefficient update. */
    void setBand (int band, float hz, float q) noexcept
    {
        cutoff[(size_t) band] = hz;
        resonance[(size_t) band] = q;
        update (band);
    }

    float getCutoffFrequency (int band) const noexcept { return cutoff[(size_t) band]; }
    float getResonance (int band) const noexcept { return resonance[(size_t) band]; }

    /** One sample x of `channel` (0 or 1) through bands 0 .. numBands - 1; out[b] receives band b's
        band-pass output. Bands from numBands up keep their state untouched. */
    void process (int channel, float x, int numBands, float* out) noexcept
    {
        float* __restrict ls1 = s1[(size_t) channel].data();
        float* __restrict ls2 = s2[(size_t) channel].data();
        float* __restrict y = out;
        const float* __restrict gs = g.data();
        const float* __restrict hs = h.data();
        const float* __restrict gr = gPlusR2.data();

        for (int b = 0; b < numBands; ++b)
        {
            // Same order of operations as StateVariableTPTFilter::processSample; the low-pass
            // output is still needed for the second state.
            const float yHP = hs[b] * (x - ls1[b] * gr[b] - ls2[b]);
            const float yBP = yHP * gs[b] + ls1[b];
            ls1[b] = yHP * gs[b] + yBP;
            const float yLP = yBP * gs[b] + ls2[b];
            ls2[b] = yBP * gs[b] + yLP;
            y[b] = yBP;
        }
    }

private:
    void update (int band) noexcept
    {
        const auto b = (size_t) band;
        g[b] = (float) std::tan (juce::MathConstants<double>::pi * cutoff[b] / sampleRate);
        R2[b] = (float) (1.0 / resonance[b]);
        // g and R2 multiply in float before the sum in double, as in the JUCE class.
        h[b] = (float) (1.0 / (1.0 + R2[b] * g[b] + g[b] * g[b]));
        gPlusR2[b] = g[b] + R2[b];
    }

    using Row = std::array<float, maxBands>;

    alignas (16) Row g {};
    alignas (16) Row h {};
    alignas (16) Row gPlusR2 {};
    Row R2 {};
    alignas (16) std::array<Row, 2> s1 {};
    alignas (16) std::array<Row, 2> s2 {};

    // The JUCE filter's defaults, until set.
    Row cutoff = filled (1000.0f);
    Row resonance = filled ((float) (1.0 / std::sqrt (2.0)));
    double sampleRate = 44100.0;

    static Row filled (float v) noexcept
    {
        Row r {};
        r.fill (v);
        return r;
    }
};
