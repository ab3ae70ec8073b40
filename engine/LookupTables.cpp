/*
 * Builds the LFO's waveform tables and the 32-point icon arrays during static initialisation. The
 * generators below fill the icons, and iconFor picks one of them for a waveform value.
 */
#include "engine/LookupTables.h"

namespace
{
std::array<float, LookupTables::iconSize> makeSineIcon()
{
    std::array<float, LookupTables::iconSize> a {};
    for (int k = 0; k < LookupTables::iconSize; ++k)
        a[(size_t) k] = (float) (std::round (std::sin (2.0 * juce::MathConstants<double>::pi * k / 31.0) * 1.0e6) / 1.0e6);
    // Both ends are pinned to exactly 0.0f, whatever the rounding gave.
    a[0] = 0.0f;
    a[31] = 0.0f;
    return a;
}

std::array<float, LookupTables::iconSize> makeTriIcon()
{
    std::array<float, LookupTables::iconSize> a {};
    for (int k = 0; k < LookupTables::iconSize; ++k)
        a[(size_t) k] = k <= 16 ? -1.0f + (float) k / 8.0f : (k <= 30 ? 3.0f - (float) k / 8.0f : -1.0f);
    return a;
}

std::array<float, LookupTables::iconSize> makeSquareIcon()
{
    std::array<float, LookupTables::iconSize> a {};
    for (int k = 0; k < LookupTables::iconSize; ++k)
        a[(size_t) k] = (k == 0 || k == 31) ? -1.0f : 1.0f;
    return a;
}

std::array<float, LookupTables::iconSize> makeSawIcon()
{
    std::array<float, LookupTables::iconSize> a {};
    for (int k = 0; k < LookupTables::iconSize; ++k)
        a[(size_t) k] = (k == 0 || k == 31) ? -1.0f
                                            : (float) (std::round ((31.0 - 2.0 * k) / 31.0 * 1.0e6) / 1.0e6);
    return a;
}
} // namespace

const juce::dsp::LookupTable<float> LookupTables::sin_lut {
    [] (size_t i) { return std::sin ((float) i * 6.2831855f / 1023.0f); }, LookupTables::lutSize
};

// The triangle and saw generators read the entry before the one being generated: the table's
// initialisation writes the entries in index order into storage that already exists.
const juce::dsp::LookupTable<float> LookupTables::tri_lut {
    [] (size_t i)
    {
        if (i == 0)
            return 0.0f;
        const auto previous = LookupTables::tri_lut.getUnchecked ((float) (i - 1));
        // Traced: entry 256 reaches 1.0, entries 257 to 768 fall back to -1.0, and the rest rise
        // to -1 + 255/256 at entry 1023. Since 1/256 is a power of two, the sums stay exact.
        return (i >= 257 && i <= 768) ? previous - 1.0f / 256.0f : previous + 1.0f / 256.0f;
    },
    LookupTables::lutSize
};

const juce::dsp::LookupTable<float> LookupTables::sqr_lut {
    [] (size_t i) { return i < 512 ? 1.0f : -1.0f; }, LookupTables::lutSize
};

const juce::dsp::LookupTable<float> LookupTables::saw_lut {
    [] (size_t i)
    {
        if (i == 0)
            return 0.0f;
        const auto previous = LookupTables::saw_lut.getUnchecked ((float) (i - 1));
        // Rises by 1/512 per entry, and restarts at -1 once the previous entry is above 1.
        return previous > 1.0f ? -1.0f : previous + 1.0f / 512.0f;
    },
    LookupTables::lutSize
};

const std::array<float, LookupTables::iconSize> LookupTables::sin = makeSineIcon();
const std::array<float, LookupTables::iconSize> LookupTables::tri = makeTriIcon();
const std::array<float, LookupTables::iconSize> LookupTables::sqr = makeSquareIcon();
const std::array<float, LookupTables::iconSize> LookupTables::saw = makeSawIcon();
const std::array<float, LookupTables::iconSize> LookupTables::rnd {
    0.347562f,  -0.505279f, -0.963684f, -0.858864f, -0.775309f, 0.380347f,  0.146272f,  -0.819579f,
    0.396156f,  -0.901847f, -0.775834f, -0.803052f, -0.986126f, -0.754162f, 0.453447f,  -0.832383f,
    -0.864014f, 0.098652f,  -0.566629f, 0.041330f,  0.100206f,  0.486969f,  -0.518064f, -0.609952f,
    -0.866640f, -0.663123f, 0.234584f,  -0.626647f, 0.148309f,  0.045334f,  0.006300f,  0.0f
};

const std::array<float, LookupTables::iconSize>& LookupTables::iconFor (int waveform)
{
    switch (waveform)
    {
        case 1: return tri;
        case 2: return sqr;
        case 3: return saw;
        case 4: return rnd;
        // Any value outside 1 to 4, negatives included, gives the sine icon.
        default: return sin;
    }
}
