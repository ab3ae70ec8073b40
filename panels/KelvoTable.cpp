#include "panels/TablePanel.h"

using namespace PanelLayout;

namespace
{
constexpr float knobLabelGap = 16.0f / 3.0f;
constexpr float switchCaptionHeight = 50.0f / 3.0f;

Widget filterKnob (const char* caption, const char* record, Coord x, int y, int capColour, ValueFormats::Pair formats)
{
    return knob (caption, record, { x, top (y), 64, 64 }, capColour, formats).withLabelGap (knobLabelGap);
}
} // namespace

const Table& PanelTables::kelvo()
{
    namespace F = ValueFormats;
    // The second knob row starts 8 pixels under the first row's labels (64 + 64 - 16/3 + 21).
    // The module runs low-pass only at a type of exactly 0, band-pass only at exactly 1, and
    // 12 dB per octave only at a slope of exactly 0: the levers show what it runs.
    static const Table t {
        "Kelvo", 3, "face_kelvo_png", 0xfff0f0f0, false,
        {
            filterKnob ("cutoff", "cutoff", centreX (-75), 64, 2, F::hz),
            filterKnob ("resonance", "q", centreX (10), 64, 1, F::percent),
            filterKnob ("drive", "drive", centreX (-75), 151, 1, { F::rangePercentTextDividedFirst, F::rangePercentValue }),
            filterKnob ("gain", "gain", centreX (10), 151, 1, F::percent),
            caption ("hp", { centreX (-79), top (236), 32, 18 }, switchCaptionHeight),
            // Between the type lever and the bypass switch, clear of both.
            caption ("bp", { centreX (-46), top (266), 24, 18 }, switchCaptionHeight),
            caption ("lp", { centreX (-79), top (294), 32, 18 }, switchCaptionHeight),
            // Centred over and under the slope lever, clear of the bypass switch.
            caption ("24db", { centreX (40), top (236), 44, 18 }, switchCaptionHeight),
            caption ("12db", { centreX (40), top (294), 44, 18 }, switchCaptionHeight),
            jack ("cutoff_cv", 0, { centreX (-86), top (14) }),
            caption ("cutoff", { centreX (-102), top (43), 62, 18 }, 16.0f),
            jack ("resonance_cv", 1, { centreX (-16), top (14) }),
            caption ("resonance", { centreX (-38), top (43), 74, 18 }, 16.0f),
            jack ("drive_cv", 2, { centreX (53), top (14) }),
            caption ("drive", { centreX (37), top (43), 62, 18 }, 16.0f),
            // Right of "bp", between the two levers.
            bypass (centreX (-18), top (275), true),
            lever ("type", KTArt::threeWayStrip, { centreX (-79), top (258), 32, 36 }, SwitchRule::exactElseTop),
            lever ("slope", KTArt::toggleStrip, { centreX (46), top (258), 32, 36 }, SwitchRule::onWhenNotZero),
        }
    };
    return t;
}
