#pragma once

/** One-pole low-pass y = b0 x - a1 y1. With b0 = 1 - p and a1 = -p it has unity gain at DC and
    its pole at p. */
struct OnePoleLowPass
{
    float b0 = 1.0f, a1 = 0.0f;
    float y1 = 0.0f;

    void setPole (float p) noexcept
    {
        b0 = 1.0f - p;
        a1 = -p;
    }

    float process (float x) noexcept
    {
        const float y = b0 * x - a1 * y1;
        y1 = y;
        return y;
    }
};
