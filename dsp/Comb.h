#pragma once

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

    /** Silences the line and the low-pass; the delay stays. */
    void reset() noexcept;

    float getGain() const noexcept { return gain; }
    int getCapacity() const noexcept { return capacity; }
    float getLowPassPole() const noexcept { return lowPassCoefficients[1]; }
    const DelayLine* getLine() const noexcept { return line.get(); }

private:
    float gain = 0.707f;
    float sampleRate = 44100.0f;
    int capacity = 500;
    std::unique_ptr<DelayLine> line;
    float lowPassCoefficients[2] { 0.5f, 0.5f };
    float lowPassState = 0.0f;
};
