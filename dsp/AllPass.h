#pragma once

#include <memory>

#include "dsp/DelayLine.h"

/** All-pass diffusion stage around one delay line. The line stores 0.23 times the feedback sum,
    which makes the stage lose energy on every round trip instead of ringing at full strength. */
class AllPass
{
public:
    AllPass();
    ~AllPass();

    /** Allocates a zeroed line that holds capacityMilliseconds at the given rate. */
    void prepare (float sampleRate, float capacityMilliseconds);

    /** Empties the line and sets the delay (limited to what the line holds). */
    void setDelay (float milliseconds) noexcept;

    void setGain (float newGain) noexcept;

    float process (float input) noexcept
    {
        if (line == nullptr)
            return 0.0f;
        const float d = line->read();
        line->advanceRead();
        const float v = gain * d + input;
        line->write (0.23f * v);
        line->advanceWrite();
        return d - gain * v;
    }

    /** process() for each sample in turn; output may be the input block. */
    void process (const float* input, float* output, int numSamples) noexcept
    {
        if (line == nullptr)
            return;
        const float g = gain;
        line->run (numSamples, [&] (int j, float d)
        {
            const float v = g * d + input[j];
            output[j] = d - g * v;
            return 0.23f * v;
        });
    }

    /** Silences the line; the delay stays. */
    void reset() noexcept;

    float getGain() const noexcept { return gain; }
    int getCapacity() const noexcept { return capacity; }
    const DelayLine* getLine() const noexcept { return line.get(); }

private:
    float sampleRate = 44100.0f;
    float gain = 0.707f;
    int capacity = 500;
    std::unique_ptr<DelayLine> line;
};
