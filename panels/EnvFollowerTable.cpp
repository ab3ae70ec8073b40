#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::envFollower()
{
    namespace F = ValueFormats;
    constexpr float knobText = 56.0f / 3.0f;
    // The cut knobs' frequencies are wide: smaller, so a turning knob's value stays clear of
    // its neighbour's caption.
    constexpr float cutKnobText = 50.0f / 3.0f;
    // Attack and release are smoothing coefficients: shown as where they stand in their range.
    // The knobs of a row stand a whole knob apart, so their rings never touch.
    static const Table t {
        "EnvFollower", 2, "face_envfollower_png", 0xfff0f0f0, false,
        {
            knob ("attack", "attack", { centreX (-64), top (98), 64, 64 }, 0, F::rangePercent).withTextHeight (knobText),
            knob ("release", "release", { centreX (0), top (98), 64, 64 }, 0, F::rangePercent).withTextHeight (knobText),
            knob ("low_cut", "hp_cutoff", { centreX (-64), top (174), 64, 64 }, 0, F::hz).withTextHeight (cutKnobText),
            knob ("high_cut", "lp_cutoff", { centreX (0), top (174), 64, 64 }, 0, F::hz).withTextHeight (cutKnobText),
            knob ("amp", "amp", { centreX (-32), top (250), 64, 64 }, 0, F::percent).withTextHeight (knobText),
            lever ("use_sc", KTArt::toggleStrip, { right (-39), top (310), 32, 36 }, SwitchRule::nearestWhole),
            caption ("sc", { right (-39), top (292), 32, 17 }, 50.0f / 3.0f),
            jack ("", 0, { centreX (-16), top (326) }),
            caption ("out", { centreX (-16), top (353), 32, 17 }, 46.0f / 3.0f),
            scope ({ left (7), top (20), panelWidth (-14), 76 }),
        }
    };
    return t;
}
