/*
 * Turns typed text into a value: scanNumber finds the longest leading number by hand and hands
 * that span to std::from_chars, which reads the same in every locale; read then trims what follows
 * and matches it without case against the unit suffixes, scaling by the matching factor.
 */
#include "widgets/TypedNumber.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

/** The number at the start of the text and where it ends (0 when there is none). */
struct Scanned
{
    double value = 0.0;
    size_t end = 0;
};

Scanned scanNumber (const std::string& s)
{
    size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    // The sign is skipped because from_chars rejects a leading '+'; it is put back at the end.
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    const size_t mantissaStart = i;

    size_t digits = 0, point = std::string::npos, firstNonZero = std::string::npos;
    // A second point ends the scan, so "1.2.3" reads 1.2 and leaves ".3", which is then taken as
    // unit text.
    for (; i < s.size(); ++i)
    {
        if (isDigit (s[i]))
        {
            ++digits;
            if (s[i] != '0' && firstNonZero == std::string::npos)
                firstNonZero = i;
        }
        else if (s[i] == '.' && point == std::string::npos)
            point = i;
        else
            break;
    }
    // A lone sign or point has no digits and is no number.
    if (digits == 0)
        return {};
    if (point == std::string::npos)
        point = i;

    // An exponent counts only with at least one digit ("1e" is the number 1 and the text "e").
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        size_t j = i + 1;
        const bool negativeExponent = j < s.size() && s[j] == '-';
        if (j < s.size() && (s[j] == '-' || s[j] == '+'))
            ++j;
        if (j < s.size() && isDigit (s[j]))
        {
            for (; j < s.size() && isDigit (s[j]); ++j)
                exponent = std::min (exponent * 10 + (s[j] - '0'), 1000000L);
            if (negativeExponent)
                exponent = -exponent;
            i = j;
        }
    }

    Scanned result;
    result.end = i;
    const auto parsed = std::from_chars (s.data() + mantissaStart, s.data() + i, result.value);
    if (parsed.ec == std::errc::result_out_of_range)
    {
        // The decimal exponent of the leading digit tells overflow from underflow.
        const long leading = firstNonZero < point ? (long) (point - firstNonZero) - 1 : -(long) (firstNonZero - point);
        // For "0.005e-400", point is 1 and firstNonZero is 4, so leading is -3 and the sum -403
        // gives zero; "123e400" gives 2 + 400, an infinity.
        result.value = exponent + leading > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    else if (parsed.ec != std::errc())
    {
        return {};
    }
    if (negative)
        result.value = -result.value;
    return result;
}
} // namespace

std::optional<double> TypedNumber::read (const juce::String& text, const std::vector<Unit>& units)
{
    const auto s = text.trim().toStdString();
    const auto number = scanNumber (s);
    if (number.end == 0)
        return std::nullopt;

    const auto unit = juce::String (s.substr (number.end)).trim();
    if (unit.isEmpty())
        return number.value;

    for (const auto& u : units)
        if (unit.equalsIgnoreCase (u.suffix))
            return number.value * u.factor;
    return std::nullopt;
}
