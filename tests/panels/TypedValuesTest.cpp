#include <gtest/gtest.h>

#include "PanelTestKit.h"

#include <cmath>

namespace TypedValuesTests
{

using namespace PanelTestKit;

namespace
{
struct Typed
{
    const char* text;
    float value; // what the knob holds after the text, starting from the kind's start value
};

/** Types each text into the label of a real panel's knob, starting from the same value each
    time, and checks the value, what reaches the host and what the label shows again. */
void checkKind (const char* type, const char* record, float start, std::initializer_list<Typed> rows)
{
    SCOPED_TRACE (juce::String (type) + " " + record);
    EditorFixture ef;
    auto* panel = placeWithPanel (ef, type, 0);
    ASSERT_NE (panel, nullptr);
    auto* knob = panel->knobFor (record);
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (knob->label, nullptr);
    const auto& host = *knob->parameter;

    for (const auto& row : rows)
    {
        knob->setValue (start);
        ASSERT_EQ (knob->value, start);
        knob->displayValueOnLabel(); // as the label's editor opens
        typeInto (*knob, row.text);
        EXPECT_NEAR (knob->value, row.value, std::abs (row.value) * 1.0e-6f) << '"' << row.text << '"';
        const float hostValue = host.min + (host.max - host.min) * static_cast<const juce::AudioProcessorParameter&> (host).getValue();
        EXPECT_TRUE (std::isfinite (hostValue)) << row.text;
        EXPECT_NEAR (hostValue, row.value, (host.max - host.min) * 1.0e-5f) << '"' << row.text << '"';
        EXPECT_EQ (knob->label->getText(), knob->formatValue()) << row.text; // the value is shown again
        EXPECT_FALSE (knob->label->getText().startsWith ("-0")) << row.text;
    }
}
} // namespace

// Junk, an empty text, "nan", "inf" and a unit of another quantity change nothing. A number too
// large for any value stands for the end of the range on its side. "-0" is 0.
TEST (TypedValues, FrequencyInHertz)
{
    checkKind ("Kelvo", "cutoff", 1000.0f,
               { { "800", 800.0f }, { "800hz", 800.0f }, { " 440 Hz ", 440.0f }, { "2k", 2000.0f }, { "2khz", 2000.0f },
                 { "1.5khz", 1500.0f }, { "1.5e3", 1500.0f }, { "abc", 1000.0f }, { "", 1000.0f }, { "-", 1000.0f },
                 { "nan", 1000.0f }, { "inf", 1000.0f }, { "hz", 1000.0f }, { "3ms", 1000.0f }, { "2k5", 1000.0f },
                 { "1e999", 20000.0f }, { "-1e999", 60.0f }, { "1e-999", 60.0f }, { "-0", 60.0f }, { "25000", 20000.0f } });
}

TEST (TypedValues, FrequencyInKilohertz)
{
    // The knob shows khz: a bare number is kilohertz.
    checkKind ("Quindle", "high_mid_freq", 3000.0f,
               { { "2", 2000.0f }, { "800hz", 800.0f }, { "2k", 2000.0f }, { "1.5khz", 1500.0f }, { "0.5", 500.0f },
                 { "junk", 3000.0f }, { "", 3000.0f }, { "nan", 3000.0f }, { "2db", 3000.0f }, { "1e999", 12000.0f },
                 { "-0", 120.0f } });
}

TEST (TypedValues, Time)
{
    checkKind ("Vantor", "release", 30.0f,
               { { "250", 250.0f }, { "250ms", 250.0f }, { "0.25s", 250.0f }, { "1 s", 1000.0f }, { "2s", 1100.0f },
                 { "abc", 30.0f }, { "", 30.0f }, { "nan", 30.0f }, { "5hz", 30.0f }, { "1e999", 1100.0f }, { "-0", 5.0f } });
    // Seconds shown as seconds, and seconds shown as milliseconds.
    checkKind ("Lumaro", "decay", 3.0f,
               { { "1.5", 1.5f }, { "1.5s", 1.5f }, { "250ms", 0.25f }, { "ms", 3.0f }, { "1e999", 18.0f }, { "-0", 0.1f } });
    checkKind ("Tarrow", "delay", 0.4f,
               { { "250", 0.25f }, { "250ms", 0.25f }, { "0.25s", 0.25f }, { "x", 0.4f }, { "1e999", 1.5f }, { "-0", 0.0005f } });
}

TEST (TypedValues, Level)
{
    checkKind ("Vantor", "threshold", -12.0f,
               { { "-3db", -3.0f }, { "-3", -3.0f }, { "-3 dB", -3.0f }, { "abc", -12.0f }, { "", -12.0f }, { "nan", -12.0f },
                 { "-3%", -12.0f }, { "1e999", 0.0f }, { "-1e999", -60.0f }, { "-0", 0.0f } });
}

TEST (TypedValues, Percent)
{
    checkKind ("Vantor", "mix", 0.25f,
               { { "50", 0.5f }, { "50%", 0.5f }, { "50 %", 0.5f }, { "abc", 0.25f }, { "", 0.25f }, { "nan", 0.25f },
                 { "50hz", 0.25f }, { "1e999", 1.0f }, { "-1e999", 0.0f }, { "-0", 0.0f } });
    // Around zero: "-0" is 0 and is shown as "0%".
    checkKind ("Gain", "pan", 0.5f, { { "-50%", -0.5f }, { "-0", 0.0f }, { "-0%", 0.0f }, { "-", 0.5f } });
}

TEST (TypedValues, Ratio)
{
    checkKind ("Vantor", "ratio", 4.0f,
               { { "8", 8.0f }, { "8:1", 8.0f }, { "1.5:1", 1.5f }, { "abc", 4.0f }, { "", 4.0f }, { "nan", 4.0f },
                 { "8:2", 4.0f }, { "1e999", 64.0f }, { "-0", 1.0f } });
}

TEST (TypedValues, BandCount)
{
    // The knob holds the index of 8, 12, 16, 24 or 32 bands; another number takes the last.
    checkKind ("Morvex", "num_bands", 1.0f,
               { { "8", 0.0f }, { "16 bands", 2.0f }, { "24bands", 3.0f }, { "abc", 1.0f }, { "", 1.0f }, { "nan", 1.0f },
                 { "16hz", 1.0f }, { "20", 4.0f }, { "1e999", 4.0f }, { "-0", 4.0f } });
}

// What a knob shows, typed back, gives the value it showed: every knob of every panel, over its
// whole range.
TEST (TypedValues, ShownTextTypedBackShowsTheSame)
{
    for (const auto& row : PanelFactory::rows())
    {
        SCOPED_TRACE (row.typeName);
        EditorFixture ef;
        auto* panel = placeWithPanel (ef, row.typeName, 0);
        ASSERT_NE (panel, nullptr);
        for (const auto& b : panel->getWidgets())
        {
            auto* knob = dynamic_cast<KTKnob*> (b.component);
            if (knob == nullptr || knob->label == nullptr || knob->parameter == nullptr)
                continue;
            constexpr int steps = 200;
            for (int i = 0; i <= steps; ++i)
            {
                const float v = knob->minValue + (knob->maxValue - knob->minValue) * (float) i / (float) steps;
                knob->setValue (v);
                const auto shown = knob->formatValue();
                knob->setValue (i < steps / 2 ? knob->maxValue : knob->minValue); // so that the text has to act
                knob->displayValueOnLabel();
                typeInto (*knob, shown);
                EXPECT_EQ (knob->formatValue(), shown) << b.row.record;
            }
        }
    }
}
} // namespace TypedValuesTests
