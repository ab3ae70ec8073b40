#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** Reads what a user types into a knob's label: a number, perhaps followed by a unit.

    The number is written the usual way (an optional sign, digits with an optional decimal point,
    an optional exponent), read the same in every locale. Text that does not start with one
    ("abc", "-", "", "nan", "inf") is no number. A number too large for a double is read as an
    infinity of its sign, one too small as zero. */
namespace TypedNumber
{
/** A unit a typed number may carry, and the factor that turns a number in it into a number in
    the unit the knob shows. */
struct Unit
{
    const char* suffix;
    double factor;
};

/** The typed number in the unit the knob shows, or nothing. A bare number is in that unit; a
    unit (compared without case, spaces around it allowed) must be one of the units given,
    anything else after the number makes the text no value. */
std::optional<double> read (const juce::String& text, const std::vector<Unit>& units);
} // namespace TypedNumber
