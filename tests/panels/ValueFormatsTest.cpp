/*
 * Checks the ValueFormats conversions as plain tables, in both directions. The text test holds a
 * decimal-comma locale, in both the C++ global locale and the C numeric locale, for its whole run.
 * Its expected strings, such as "1.25hz" and "123457", therefore also require a decimal point and
 * no digit grouping whatever locale the host sets. The value test feeds typed numbers, with each
 * kind's range, to the converters and compares the values they return.
 */
#include <gtest/gtest.h>

#include "panels/ValueFormats.h"

#include <clocale>
#include <locale>

namespace ValueFormatsTests
{

using namespace ValueFormats;

namespace
{
/** A locale that writes a decimal comma, as many hosts' locales do. */
struct CommaDecimals : std::numpunct<char>
{
    // Comma decimals and dot grouping every three digits: a formatter that followed the global C++
    // locale would write "1,25hz" or "123.457" and fail the rows below.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

struct ScopedCommaLocale
{
    // std::locale::global returns the locale it replaced, kept for the destructor. The C locale is
    // set by name separately, because this combined locale has no name, so installing it leaves
    // the C locale unchanged.
    ScopedCommaLocale() : previous (std::locale::global (std::locale (std::locale::classic(), new CommaDecimals)))
    {
        // The first name the system has installed wins; if none is installed, the C numeric locale
        // stays as it was.
        for (const char* name : { "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8" })
            if (std::setlocale (LC_NUMERIC, name) != nullptr)
                break;
    }
    ~ScopedCommaLocale()
    {
        // Puts both back so later tests in the same process see the classic formatting; LC_NUMERIC
        // goes to "C", not to whatever it was before.
        std::locale::global (previous);
        std::setlocale (LC_NUMERIC, "C");
    }
    std::locale previous;
};
} // namespace

TEST (ValueFormats, TextOfEveryKindInAHostsCommaLocale)
{
    const ScopedCommaLocale comma;
    struct Row
    {
        ToText kind;
        float value, min, max;
        const char* text;
    };
    const Row rows[] = {
        { percentText, 0.5f, 0.0f, 1.0f, "50%" },
        { percentText, 1.0f, 0.0f, 1.0f, "100%" },
        { percentText, -1.0f, -1.0f, 1.0f, "-100%" },
        { rangePercentText, 3.0f, 1.0f, 64.0f, "3%" },
        { rangePercentText, 0.1f, 0.0f, 0.6f, "17%" },
        { rangePercentText, 4.0f, 0.01f, 5.0f, "80%" },
        { rangePercentTextDividedFirst, 0.5f, 0.0f, 1.0f, "50%" },
        { bipolarPercentText, 1.0f, 0.4f, 1.6f, "0%" },
        { bipolarPercentText, 0.4f, 0.4f, 1.6f, "-100%" },
        { bipolarPercentText, 1.6f, 0.4f, 1.6f, "100%" },
        { hzText, 20.0f, 12.0f, 360.0f, "20hz" },
        { hzText, 1234.5f, 12.0f, 5200.0f, "1235hz" },
        { hzText2, 1.25f, 0.0f, 10.0f, "1.25hz" },
        { hzText2, 3.0f, 0.0f, 10.0f, "3hz" },
        { khzText1, 18000.0f, 3000.0f, 22000.0f, "18khz" },
        { khzText1, 5000.0f, 800.0f, 20000.0f, "5khz" },
        { khzText2, 1500.0f, 120.0f, 12000.0f, "1.5khz" },
        { khzText2, 120.0f, 120.0f, 12000.0f, "0.12khz" },
        { dbText, -3.25f, -16.0f, 16.0f, "-3.3db" },
        { dbText, -0.04f, -16.0f, 16.0f, "-0db" },
        { dbText, -12.0f, -60.0f, 0.0f, "-12db" },
        { msText1, 5.0f, 1.0f, 120.0f, "5ms" },
        { msText0, 30.4f, 0.0f, 500.0f, "30ms" },
        { secondsAsMsText, 0.25f, 0.0005f, 1.5f, "250ms" },
        { secondsAsMsText, 0.0005f, 0.0005f, 1.5f, "1ms" },
        { secondsText2, 1.5f, 0.1f, 18.0f, "1.5s" },
        { ratioText, 4.0f, 1.0f, 64.0f, "4:1" },
        { ratioText, 1.5f, 1.0f, 64.0f, "1.5:1" },
        { plainText1, 1.25f, 0.0f, 10.0f, "1.3" },
        { plainText2, 123456.7f, 0.0f, 1.0e6f, "123457" },
        { bandCountText, 2.0f, 0.0f, 4.0f, "16 bands" },
        { bandCountText, 4.0f, 0.0f, 4.0f, "32 bands" },
        { bandCountText, 2.9f, 0.0f, 4.0f, "16 bands" },
        // Outside its table the index reads the nearest end.
        { bandCountText, 9.0f, 0.0f, 4.0f, "32 bands" },
        { bandCountText, -3.0f, 0.0f, 4.0f, "8 bands" },
        { bandCountText, std::numeric_limits<float>::quiet_NaN(), 0.0f, 4.0f, "8 bands" },
    };
    // Each kind gets the value and its range. For example, rangePercentText of 0.1 in 0 to 0.6 is
    // 0.1 / 0.6, about 16.7%, shown as "17%". bipolarPercentText of 1.0 in 0.4 to 1.6 is the
    // midpoint, "0%".
    for (const auto& row : rows)
        EXPECT_EQ (row.kind (row.value, row.min, row.max), juce::String (row.text)) << row.text;
}

TEST (ValueFormats, TypedNumbersToValues)
{
    struct Row
    {
        ToValue kind;
        float typed, min, max, value;
    };
    const Row rows[] = {
        { percentValue, 50.0f, 0.0f, 1.0f, 0.5f },
        { rangePercentValue, 50.0f, 1.0f, 64.0f, 32.5f },
        { rangePercentValueDividedFirst, 50.0f, 0.0f, 4.0f, 2.0f },
        { bipolarPercentValue, 0.0f, 0.4f, 1.6f, 1.0f },
        { bipolarPercentValue, -100.0f, 0.4f, 1.6f, 0.4f },
        { msToSecondsValue, 250.0f, 0.0005f, 1.5f, 0.25f },
        { khzToHzValue, 2.5f, 120.0f, 12000.0f, 2500.0f },
        { bandCountValue, 8.0f, 0.0f, 4.0f, 0.0f },
        { bandCountValue, 16.0f, 0.0f, 4.0f, 2.0f },
        { bandCountValue, 32.0f, 0.0f, 4.0f, 4.0f },
        { bandCountValue, 20.0f, 0.0f, 4.0f, 5.0f },
    };
    // For example, rangePercentValue of 50 in 1 to 64 gives 1 + 0.5 × 63 = 32.5. bandCountValue of
    // 20 gives 5, one past the last band index.
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ (row.kind (row.typed, row.min, row.max), row.value) << row.typed;
}
} // namespace ValueFormatsTests
