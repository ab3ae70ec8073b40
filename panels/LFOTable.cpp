/*
 * Builds the LFO face's layout table on the first call: a stepped waveform knob drawing icons 0 to
 * 4, a rate knob with fixed tick captions, an amp knob, and three output jacks bound to io records
 * 0 to 2, each captioned.
 */
#include "panels/TablePanel.h"

using namespace PanelLayout;

// The rate knob's tempo-note form makes ModulePanel listen to that knob, so a right click on it
// opens TempoNoteMenu. The 120-pixel waveform knob holds its own caption at top 96 and reaches 12
// pixels into the rate knob below.
const Table& PanelTables::lfo()
{
    namespace F = ValueFormats;
    // The waveform knob shows no value: its caption is a fixed one. A number typed into the rate
    // label is taken as hertz.
    static const Table t {
        "LFO", 2, "face_lfo_png", 0xfff0f0f0, false,
        {
            knob ("waveform", "waveform", { centreX (-60), top (0), 120, 120 }, 0, {})
                .withoutLabel()
                .withWaveformIcons ({ 0, 1, 2, 3, 4 })
                .steppedOnTicks(),
            caption ("waveform", { centreX (-60), top (96), 120, 20 }, 58.0f / 3.0f),
            knob ("rate", "rate", { centreX (-60), top (108), 120, 120 }, 0, { F::hzText2, nullptr })
                .withLabelGap (56.0f / 3.0f)
                .withTicks ({ "0hz", "1.6", "3.2", "5hz", "6.8", "8.4", "10hz" })
                .offeringTempoNotes (TempoNoteMenu::Form::rate),
            knob ("amp", "amp", { centreX (-32), top (230), 64, 64 }, 0, F::percent),
            jack ("0.5x", 0, { centreX (-59), top (307) }),
            caption ("0.5x", { centreX (-59), top (336), 32, 16 }, 46.0f / 3.0f),
            jack ("1x", 1, { centreX (-16), top (307) }),
            caption ("1x", { centreX (-16), top (336), 32, 16 }, 46.0f / 3.0f),
            jack ("2x", 2, { centreX (26), top (307) }),
            caption ("2x", { centreX (26), top (336), 32, 16 }, 46.0f / 3.0f),
        }
    };
    return t;
}
