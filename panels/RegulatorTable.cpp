#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::regulator()
{
    namespace F = ValueFormats;
    constexpr float captionText = 46.0f / 3.0f;
    // The levers' captions stand on one line: small enough for "bipolar" and "invert" to keep a
    // space apart, and "invert" clear of the face's border line.
    constexpr float leverText = 14.0f;
    // Small enough for "quantize" to keep clear of the face's border line.
    constexpr float knobText = 16.0f;
    // Quantize reads as a share of its range, computed with the division first.
    constexpr F::Pair quantize { F::rangePercentTextDividedFirst, F::rangePercentValueDividedFirst };
    // The module rounds its levers to whole values: remap 0 rectifies, 1 passes, 2 makes bipolar.
    static const Table t {
        "Regulator", 2, "face_regulator_png", 0xfff0f0f0, false,
        {
            knob ("quantize", "quantize", { centreX (-64), top (237), 64, 64 }, 0, quantize).withTextHeight (knobText),
            knob ("gain", "gain", { centreX (0), top (237), 64, 64 }, 0, F::percent).withTextHeight (knobText),
            caption ("dim", { centreX (-69), top (166), 44, 17 }, leverText),
            // Inside the face, centred over its lever.
            caption ("invert", { centreX (22), top (166), 46, 17 }, leverText),
            // Wide enough for the whole word, centred over the remap lever.
            caption ("bipolar", { centreX (-27), top (166), 54, 17 }, leverText),
            caption ("rectify", { centreX (-23), top (213), 46, 17 }, leverText),
            caption ("in", { centreX (-16), top (29), 32, 17 }, captionText),
            jack ("", 0, { centreX (-16), top (0) }),
            caption ("out", { centreX (-16), bottom (-23), 32, 17 }, captionText),
            jack ("", 1, { centreX (-16), bottom (-50) }),
            lever ("invert", KTArt::toggleStrip, { centreX (29), top (183), 32, 36 }, SwitchRule::nearestWhole),
            lever ("dim", KTArt::toggleStrip, { centreX (-63), top (183), 32, 36 }, SwitchRule::nearestWhole),
            lever ("remap", KTArt::threeWayStrip, { centreX (-16), top (183), 32, 36 }, SwitchRule::nearestWhole),
            scope ({ left (7), top (45), panelWidth (-14), panelWidth (-24) }),
        }
    };
    return t;
}
