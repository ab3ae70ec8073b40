#include "panels/TablePanel.h"

using namespace PanelLayout;

namespace
{
/** A small knob of the vocoder: its label overlaps it by two pixels only. */
Widget smallKnob (const char* caption, const char* record, Coord x, int y, int capColour, ValueFormats::Pair formats)
{
    return knob (caption, record, { x, top (y), 64, 64 }, capColour, formats).withLabelGap (2.0f);
}

constexpr juce::uint32 modeCaptionColour = 0xffeeeeee;
} // namespace

const Table& PanelTables::morvex()
{
    namespace F = ValueFormats;
    // Each row of knobs starts at the bottom of the labels above it (knob y + 64 - 2 + 21).
    // The module's io record 0 drives nasal and record 1 formant. The module takes the whole part
    // of the band count's value (3.9 runs 24 bands), and so does its knob.
    static const Table t {
        "Morvex", 6, "face_morvex_png", 0xffebebeb, false,
        {
            knob ("num_bands", "num_bands", { centreX (-60), top (21), 120, 120 }, 0, { F::bandCountText, F::bandCountValue })
                .withLabelGap (16.0f)
                .withTicks ({ "8", "12", "16", "24", "32" }, 50.0f / 3.0f)
                .steppedOnTicks (KTKnob::HostStep::towardZero),
            smallKnob ("clarity", "clarity", centreX (-69), 146, 2, F::bipolarPercent),
            smallKnob ("nasal", "nasal", centreX (4), 146, 1, F::rangePercent),
            smallKnob ("formant", "formant", centreX (-69), 229, 1, F::bipolarPercent),
            smallKnob ("mix", "mix", centreX (4), 229, 0, F::percent),
            smallKnob ("attack", "attack", left (35), 146, 0, F::rangePercent),
            smallKnob ("release", "release", left (35), 229, 0, F::rangePercent),
            smallKnob ("gain", "carrier_gain", right (-99), 16, 2, F::percent),
            smallKnob ("low", "low_gain", right (-99), 99, 0, F::percent),
            smallKnob ("mid", "mid_gain", right (-99), 182, 2, F::percent),
            smallKnob ("high", "high_gain", right (-99), 265, 0, F::percent),
            caption ("modern", { left (7), top (117), 64, 20 }, 18.0f).coloured (modeCaptionColour),
            caption ("noise", { left (63), top (117), 64, 20 }, 18.0f).coloured (modeCaptionColour),
            caption ("retro", { left (7), top (66), 64, 16 }, 18.0f).coloured (modeCaptionColour),
            caption ("sc", { left (63), top (66), 64, 16 }, 18.0f).coloured (modeCaptionColour),
            jack ("nasal_cv", 0, { left (23), top (18) }),
            caption ("nasal", { left (16), top (48), 46, 16 }, 46.0f / 3.0f).coloured (modeCaptionColour),
            jack ("formant_cv", 1, { left (79), top (18) }),
            caption ("formant", { left (67), top (48), 56, 16 }, 46.0f / 3.0f).coloured (modeCaptionColour),
            lever ("retro", KTArt::toggleStrip, { left (23), top (82), 32, 36 }),
            lever ("source", KTArt::toggleStrip, { left (79), top (82), 32, 36 }),
            bypass (centreX (-28), top (320), true),
        }
    };
    return t;
}
