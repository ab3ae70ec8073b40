#pragma once

#include <juce_dsp/juce_dsp.h>
#include <array>

/** Waveform tables shared by the LFO (1024 points plus one guard entry) and the knob's
    waveform icons (32 points). Built once when the library loads. */
struct LookupTables
{
    static const juce::dsp::LookupTable<float> sin_lut;
    static const juce::dsp::LookupTable<float> tri_lut;
    static const juce::dsp::LookupTable<float> sqr_lut;
    static const juce::dsp::LookupTable<float> saw_lut;

    static constexpr int lutSize = 1024;
    static constexpr int iconSize = 32;

    static const std::array<float, iconSize> sin;
    static const std::array<float, iconSize> tri;
    static const std::array<float, iconSize> sqr;
    static const std::array<float, iconSize> saw;
    static const std::array<float, iconSize> rnd;

    /** The 32-point icon for an LFO waveform value (1 tri, 2 square, 3 saw, 4 random, else sine). */
    static const std::array<float, iconSize>& iconFor (int waveform);
};
