/*
 * Builds the saturator face's layout table on the first call: drive, warmth, sag, volume and mix
 * knobs on knob colour 6, three CV jacks across the top bound to io records 0 to 2 with captions
 * under them, and the bypass switch.
 */
#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::fendra()
{
    namespace F = ValueFormats;
    // Each jack's name is a knob's name plus _cv, so knobModulatedBy finds the drive, warmth or
    // sag knob to show that jack's modulation. The knob captioned volume binds the record gain.
    static const Table t {
        "Fendra", 3, "face_fendra_png", 0xff4f4f4f, true,
        {
            knob ("drive", "drive", { centreX (-32), centreY (-38), 64, 64 }, 6, F::rangePercent),
            knob ("warmth", "warmth", { left (21), top (66), 64, 64 }, 6, F::rangePercent),
            knob ("sag", "sag", { right (-86), top (66), 64, 64 }, 6, F::rangePercent),
            // High enough, and the bypass switch low enough, for the volume label to stay clear of
            // the switch's corner.
            knob ("volume", "gain", { left (21), bottom (-162), 64, 64 }, 6, F::percent),
            knob ("mix", "mix", { right (-86), bottom (-162), 64, 64 }, 6, F::percent),
            caption ("warmth", { centreX (-32), top (43), 64, 18 }, 16.0f),
            caption ("drive", { centreX (-102), top (43), 62, 18 }, 16.0f),
            caption ("sag", { centreX (37), top (43), 62, 18 }, 16.0f),
            jack ("drive_cv", 0, { centreX (-86), top (14) }),
            jack ("warmth_cv", 1, { centreX (-16), top (14) }),
            jack ("sag_cv", 2, { centreX (53), top (14) }),
            bypass (centreX (-28), top (287), true),
        }
    };
    return t;
}
