#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::lumaro()
{
    namespace F = ValueFormats;
    // Rows follow each other down the face: the small knobs stand under the decay knob's label,
    // the cut knobs under the damping knob's label. The vibe knob reaches over the lower edges of
    // the two knobs above it and lies on top of them. The large knobs' labels stand low enough
    // to keep clear of the tick captions at the ends of their arcs.
    static const Table t {
        "Lumaro", 5, "face_lumaro_png", 0xff3f3f3f, true,
        {
            knob ("pre_delay", "pre_delay", { centreX (-120), top (10), 120, 120 }, 0, { F::msText0, nullptr })
                .withLabelGap (19.0f)
                .withTicks ({ "0ms", "35", "90", "160", "250", "360", "500ms" }),
            knob ("decay", "decay", { centreX (0), top (10), 120, 120 }, 0, { F::secondsText2, nullptr })
                .withLabelGap (19.0f)
                .withTicks ({ "0.1s", "1s", "3", "5", "8", "12", "18s" }),
            knob ("reverse", "reverse", { centreX (-118), top (136), 64, 64 }, 2, F::percent),
            knob ("vibe", "vibe", { centreX (-60), top (100), 120, 120 }, 4, F::rangePercent)
                .withLabelGap (16.0f)
                .withTicks ({ "plate", "", "", "", "", "", "hall" }),
            knob ("damping", "damping", { centreX (53), top (136), 64, 64 }, 0, F::percent),
            knob ("low_cut", "low_cut", { centreX (-118), top (221), 64, 64 }, 0, F::hz),
            knob ("mix", "mix", { centreX (-32), top (229), 64, 64 }, 0, F::percent),
            knob ("high_cut", "high_cut", { centreX (53), top (221), 64, 64 }, 0, F::hz),
            bypass (centreX (-28), top (310), true),
        }
    };
    return t;
}
