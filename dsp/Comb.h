#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "dsp/DelayLine.h"

/** Feedback comb filter with a one-pole low-pass in its feedback path: the delayed sample is
    low-passed, scaled by the feedback gain and written back together with the input. */
class Comb
{
public:
    Comb();
    ~Comb();

    /** Allocates a zeroed line that holds capacityMilliseconds at the given rate. Gain and the
        low-pass (coefficients and state) are kept. */
    void prepare (float sampleRate, float capacityMilliseconds);

    /** Empties the line and sets the delay (limited to what the line holds). The low-pass state
        is kept. */
    void setDelay (float milliseconds) noexcept;

    /** Feedback low-pass cut-off; any positive frequency gives a stable one-pole filter. */
    void setLowPassCutoff (float hz) noexcept;

    void setGain (float newGain) noexcept;

    /** Returns the delayed sample, before the low-pass. */
    float process (float input) noexcept
    {
        if (line == nullptr)
            return 0.0f;
        const float d = line->read();
        line->advanceRead();
        lowPassState = gain * d * lowPassCoefficients[0] + lowPassState * lowPassCoefficients[1];
        line->write (lowPassState + input);
        line->advanceWrite();
        return d;
    }

    /** process() for each sample in turn; output may be the input block. */
    void process (const float* input, float* output, int numSamples) noexcept
    {
        if (line == nullptr)
            return;
        const float g = gain, a = lowPassCoefficients[0], b = lowPassCoefficients[1];
        float state = lowPassState;
        line->run (numSamples, [&] (int j, float d)
        {
            state = g * d * a + state * b;
            const float x = input[j];
            output[j] = d;
            return state + x;
        });
        lowPassState = state;
    }

    /** Runs a bank of combs on the same input and adds their outputs to sum, comb 0 first:
        sum[j] += process (input[j]) for each comb in turn, the same result bit for bit. The
        combs step side by side when their lines allow it (see DelayLine::runTogether()), so
        their feedback recursions overlap; input and sum must not overlap. */
    template <std::size_t N>
    static void processBank (std::array<Comb, N>& combs, const float* input, float* sum, int numSamples) noexcept
    {
        DelayLine* lines[N];
        float g[N], a[N], b[N], state[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            auto& comb = combs[k];
            if (comb.line == nullptr)
                return processOneByOne (combs, input, sum, numSamples);
            lines[k] = comb.line.get();
            g[k] = comb.gain;
            a[k] = comb.lowPassCoefficients[0];
            b[k] = comb.lowPassCoefficients[1];
            state[k] = comb.lowPassState;
        }

        const bool together = DelayLine::runTogether (lines, numSamples, [&] (int j, const float* delayed, float* toWrite)
        {
            const float x = input[j];
            float acc = sum[j];
            for (std::size_t k = 0; k < N; ++k)
            {
                state[k] = g[k] * delayed[k] * a[k] + state[k] * b[k];
                toWrite[k] = state[k] + x;
                acc += delayed[k];
            }
            sum[j] = acc;
        });
        if (! together)
            return processOneByOne (combs, input, sum, numSamples);

        for (std::size_t k = 0; k < N; ++k)
            combs[k].lowPassState = state[k];
    }

    /** Silences the line and the low-pass; the delay stays. */
    void reset() noexcept;

    float getGain() const noexcept { return gain; }
    int getCapacity() const noexcept { return capacity; }
    float getLowPassPole() const noexcept { return lowPassCoefficients[1]; }
    const DelayLine* getLine() const noexcept { return line.get(); }

private:
    template <std::size_t N>
    static void processOneByOne (std::array<Comb, N>& combs, const float* input, float* sum, int numSamples) noexcept
    {
        for (auto& comb : combs)
        {
            if (comb.line == nullptr)
                continue;
            const float g = comb.gain, a = comb.lowPassCoefficients[0], b = comb.lowPassCoefficients[1];
            float state = comb.lowPassState;
            comb.line->run (numSamples, [&] (int j, float d)
            {
                state = g * d * a + state * b;
                sum[j] += d;
                return state + input[j];
            });
            comb.lowPassState = state;
        }
    }

    float gain = 0.707f;
    float sampleRate = 44100.0f;
    int capacity = 500;
    std::unique_ptr<DelayLine> line;
    float lowPassCoefficients[2] { 0.5f, 0.5f };
    float lowPassState = 0.0f;
};
