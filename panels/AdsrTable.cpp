#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::adsr()
{
    namespace F = ValueFormats;
    // Small enough for the widest times of two knobs side by side, and for "threshold" and the
    // widest times to keep clear of the face's border line on screen, down to the smallest window
    // scale.
    constexpr float knobText = 13.5f;
    // Times are typed in milliseconds, threshold and curve as they are.
    constexpr F::Pair plain2 { F::plainText2, nullptr };
    constexpr F::Pair plain1 { F::plainText1, nullptr };
    static const Table t {
        "Adsr", 2, "face_adsr_png", 0xfff0f0f0, false,
        {
            knob ("threshold", "threshold", { centreX (-64), top (35), 64, 64 }, 0, plain2).withTextHeight (knobText),
            knob ("attack", "attack", { centreX (-64), top (175), 64, 64 }, 0, F::ms1).withTextHeight (knobText),
            knob ("decay", "decay", { centreX (0), top (175), 64, 64 }, 0, F::ms1).withTextHeight (knobText),
            knob ("sustain", "sustain", { centreX (-64), top (251), 64, 64 }, 0, F::percent).withTextHeight (knobText),
            knob ("release", "release", { centreX (0), top (251), 64, 64 }, 0, F::ms1).withTextHeight (knobText),
            knob ("curve", "curve", { centreX (0), top (35), 64, 64 }, 0, plain1).withTextHeight (knobText),
            jack ("", 0, { centreX (-16), top (0) }),
            caption ("in", { centreX (-16), top (29), 32, 17 }, 46.0f / 3.0f),
            // The output keeps its distance from the bottom edge (322 in the top row, 320 below).
            jack ("", 1, { centreX (-16), bottom (-50) }),
            caption ("out", { centreX (-16), bottom (-23), 32, 17 }, 46.0f / 3.0f),
            // Between the first row's labels and the second row of knobs.
            scope ({ left (7), top (111), panelWidth (-14), 64 }, "adsr_icon_png"),
        }
    };
    return t;
}
