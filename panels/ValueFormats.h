#pragma once

#include <juce_core/juce_core.h>

#include "widgets/TypedNumber.h"

#include <cmath>
#include <locale>
#include <sstream>

/** The value texts of the module panels' knobs and the typed-value conversions back, as plain
    functions of (value, min, max) that a knob stores as its valueToText and textToValue.

    Every number is computed in single precision in the order written, rounded half away from
    zero at its place, then written as a default output stream writes a double (at most six
    significant digits, no trailing zeros, "-0" for a negative zero) in the classic locale, so a
    host's locale never turns "1.25hz" into "1,25hz". The suffix follows without a space. */
namespace ValueFormats
{
using ToText = juce::String (*) (float value, float min, float max);
using ToValue = float (*) (float typed, float min, float max);

/** A knob's pair of conversions; either may be none. */
struct Pair
{
    ToText toText = nullptr;
    ToValue toValue = nullptr;
};

inline float roundHalfAway (float x) noexcept { return std::round (x); }

/** A number as the panels write it, with its suffix. */
inline juce::String write (float number, const char* suffix)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << (double) number << suffix;
    return juce::String (out.str());
}

// Value to text --------------------------------------------------------------------------------
inline juce::String percentText (float v, float, float) { return write (roundHalfAway (v * 100.0f), "%"); }

inline juce::String rangePercentText (float v, float lo, float hi)
{
    return write (roundHalfAway (((v - lo) * 100.0f) / (hi - lo)), "%");
}

/** rangePercentText with the division first (two knobs of later panels compute it this way). */
inline juce::String rangePercentTextDividedFirst (float v, float lo, float hi)
{
    return write (roundHalfAway (((v - lo) / (hi - lo)) * 100.0f), "%");
}

inline juce::String bipolarPercentText (float v, float lo, float hi)
{
    return write (roundHalfAway (((v - lo) * 200.0f) / (hi - lo) - 100.0f), "%");
}

inline juce::String hzText (float v, float, float) { return write (roundHalfAway (v), "hz"); }
inline juce::String hzText2 (float v, float, float) { return write (roundHalfAway (v * 100.0f) / 100.0f, "hz"); }
inline juce::String khzText1 (float v, float, float) { return write (roundHalfAway ((v / 1000.0f) * 10.0f) / 10.0f, "khz"); }
inline juce::String khzText2 (float v, float, float) { return write (roundHalfAway ((v / 1000.0f) * 100.0f) / 100.0f, "khz"); }
inline juce::String dbText (float v, float, float) { return write (roundHalfAway (v * 10.0f) / 10.0f, "db"); }
inline juce::String msText1 (float v, float, float) { return write (roundHalfAway (v * 10.0f) / 10.0f, "ms"); }
inline juce::String msText0 (float v, float, float) { return write (roundHalfAway (v), "ms"); }
inline juce::String secondsAsMsText (float v, float, float) { return write (roundHalfAway (v * 1000.0f), "ms"); }
inline juce::String secondsText2 (float v, float, float) { return write (roundHalfAway (v * 100.0f) / 100.0f, "s"); }
inline juce::String ratioText (float v, float, float) { return write (roundHalfAway (v * 10.0f) / 10.0f, ":1"); }
inline juce::String plainText1 (float v, float, float) { return write (roundHalfAway (v * 10.0f) / 10.0f, ""); }
inline juce::String plainText2 (float v, float, float) { return write (roundHalfAway (v * 100.0f) / 100.0f, ""); }

/** The vocoder's band count for the whole value 0..4; values outside read the nearest end. */
inline juce::String bandCountText (float v, float, float)
{
    static constexpr int counts[] = { 8, 12, 16, 24, 32 };
    const float index = std::isnan (v) ? 0.0f : juce::jlimit (0.0f, 4.0f, std::trunc (v));
    return write ((float) counts[(int) index], " bands");
}

// Typed number to value ------------------------------------------------------------------------
inline float percentValue (float t, float, float) { return t / 100.0f; }
inline float rangePercentValue (float t, float lo, float hi) { return ((hi - lo) * t) / 100.0f + lo; }
inline float rangePercentValueDividedFirst (float t, float lo, float hi) { return (t / 100.0f) * (hi - lo) + lo; }
inline float bipolarPercentValue (float t, float lo, float hi) { return ((t + 100.0f) * (hi - lo)) / 200.0f + lo; }
inline float msToSecondsValue (float t, float, float) { return t / 1000.0f; }
inline float khzToHzValue (float t, float, float) { return t * 1000.0f; }

/** The index of a typed band count (8, 12, 16, 24, 32), 5 for any other number. */
inline float bandCountValue (float t, float, float)
{
    static constexpr float counts[] = { 8.0f, 12.0f, 16.0f, 24.0f, 32.0f };
    for (int i = 0; i < 5; ++i)
        if (t == counts[i])
            return (float) i;
    return 5.0f;
}

// Units of typed numbers ---------------------------------------------------------------------
/** The units a number typed into a knob may carry, which follow the text the knob shows: a
    frequency takes hz, khz and k, a time ms and s, a level db, a percentage %, a ratio ":1" and
    the band count "bands", each turned into the unit shown (a bare number is in that unit). A
    plain number takes none. */
inline std::vector<TypedNumber::Unit> unitsFor (ToText toText)
{
    if (toText == hzText || toText == hzText2)
        return { { "hz", 1.0 }, { "khz", 1000.0 }, { "k", 1000.0 } };
    if (toText == khzText1 || toText == khzText2)
        return { { "hz", 0.001 }, { "khz", 1.0 }, { "k", 1.0 } };
    if (toText == msText1 || toText == msText0 || toText == secondsAsMsText)
        return { { "ms", 1.0 }, { "s", 1000.0 } };
    if (toText == secondsText2)
        return { { "s", 1.0 }, { "ms", 0.001 } };
    if (toText == dbText)
        return { { "db", 1.0 } };
    if (toText == percentText || toText == rangePercentText || toText == rangePercentTextDividedFirst
        || toText == bipolarPercentText)
        return { { "%", 1.0 } };
    if (toText == ratioText)
        return { { ":1", 1.0 } };
    if (toText == bandCountText)
        return { { "bands", 1.0 } };
    return {};
}

// The pairs the panels give their knobs ----------------------------------------------------------
inline constexpr Pair percent { percentText, percentValue };
inline constexpr Pair rangePercent { rangePercentText, rangePercentValue };
inline constexpr Pair bipolarPercent { bipolarPercentText, bipolarPercentValue };
inline constexpr Pair hz { hzText, nullptr };
inline constexpr Pair khz1 { khzText1, khzToHzValue };
inline constexpr Pair khz2 { khzText2, khzToHzValue };
inline constexpr Pair db { dbText, nullptr };
inline constexpr Pair ms1 { msText1, nullptr };
inline constexpr Pair ratio { ratioText, nullptr };
} // namespace ValueFormats
