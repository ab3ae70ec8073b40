#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::envFollower()
{
    namespace F = ValueFormats;
    // Small enough for the cut knobs' wide frequencies to stay a space from the neighbouring
    // caption and clear of the face's border line, and for the amp label to stay clear of the
    // output jack below it, which keeps its distance from the bottom edge, while the amp knob's
    // tick dots keep theirs from the cut knobs' frequencies.
    constexpr float knobText = 15.0f;
    // Attack and release are smoothing coefficients: shown as where they stand in their range.
    // The knobs of a row stand a whole knob apart, so their rings never touch.
    static const Table t {
        "EnvFollower", 2, "face_envfollower_png", 0xfff0f0f0, false,
        {
            knob ("attack", "attack", { centreX (-64), top (98), 64, 64 }, 0, F::rangePercent).withTextHeight (knobText),
            knob ("release", "release", { centreX (0), top (98), 64, 64 }, 0, F::rangePercent).withTextHeight (knobText),
            knob ("low_cut", "hp_cutoff", { centreX (-64), top (174), 64, 64 }, 0, F::hz).withTextHeight (knobText),
            knob ("high_cut", "lp_cutoff", { centreX (0), top (174), 64, 64 }, 0, F::hz).withTextHeight (knobText),
            // High enough for its label to stay clear of the output jack below it.
            knob ("amp", "amp", { centreX (-32), top (246), 64, 64 }, 0, F::percent).withTextHeight (knobText),
            lever ("use_sc", KTArt::toggleStrip, { right (-39), top (310), 32, 36 }, SwitchRule::nearestWhole),
            caption ("sc", { right (-39), top (292), 32, 17 }, 50.0f / 3.0f),
            // The output and its caption keep their distance from the bottom edge (322 in the top
            // row, 320 below), so "out" stays clear of the border line in either row, on screen too.
            jack ("", 0, { centreX (-16), bottom (-50) }),
            caption ("out", { centreX (-16), bottom (-23), 32, 17 }, 46.0f / 3.0f),
            scope ({ left (7), top (20), panelWidth (-14), 76 }),
        }
    };
    return t;
}
