#pragma once

#include <cmath>

/** Two-channel topology-preserving-transform state-variable filter, low-pass or high-pass, with
    the arithmetic of juce::dsp::StateVariableTPTFilter<float> operation for operation (so the
    two give the same samples), but with its per-sample step inline and its state in the object,
    so that a loop over both channels can keep the recursions side by side. */
class TptStateVariableFilter
{
public:
    enum class Type
    {
        lowpass,
        highpass
    };

    void setType (Type newType) noexcept { type = newType; }

    /** Sets the rate and silences both channels. */
    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        reset();
        update();
    }

    void setCutoffFrequency (float hz) noexcept
    {
        cutoff = hz;
        update();
    }

    float getCutoffFrequency() const noexcept { return cutoff; }

    void reset() noexcept
    {
        s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
    }

    /** One sample of channel 0 or 1. */
    float processSample (int channel, float input) noexcept
    {
        float& ls1 = s1[channel];
        float& ls2 = s2[channel];
        const float yHP = h * (input - ls1 * (g + R2) - ls2);
        const float yBP = yHP * g + ls1;
        ls1 = yHP * g + yBP;
        const float yLP = yBP * g + ls2;
        ls2 = yBP * g + yLP;
        return type == Type::lowpass ? yLP : yHP;
    }

    /** Copies of the coefficients and state for a loop that keeps them in registers: step()
        is processSample() on the copy; store the copy back with setState(). */
    struct Working
    {
        float g, h, R2;
        bool lowpass;
        float s1[2], s2[2];

        float step (int channel, float input) noexcept
        {
            float& ls1 = s1[channel];
            float& ls2 = s2[channel];
            const float yHP = h * (input - ls1 * (g + R2) - ls2);
            const float yBP = yHP * g + ls1;
            ls1 = yHP * g + yBP;
            const float yLP = yBP * g + ls2;
            ls2 = yBP * g + yLP;
            return lowpass ? yLP : yHP;
        }
    };

    Working getWorking() const noexcept { return { g, h, R2, type == Type::lowpass, { s1[0], s1[1] }, { s2[0], s2[1] } }; }

    void setState (const Working& w) noexcept
    {
        s1[0] = w.s1[0];
        s1[1] = w.s1[1];
        s2[0] = w.s2[0];
        s2[1] = w.s2[1];
    }

private:
    void update() noexcept
    {
        constexpr double pi = 3.141592653589793238;
        g = static_cast<float> (std::tan (pi * cutoff / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    Type type = Type::lowpass;
    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    float s1[2] {}, s2[2] {};
};
