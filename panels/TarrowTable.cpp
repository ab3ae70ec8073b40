#include "panels/TablePanel.h"

using namespace PanelLayout;

const Table& PanelTables::tarrow()
{
    namespace F = ValueFormats;
    // The delay is held in seconds and shown and typed in milliseconds. Its label hangs higher
    // over the large knob than the others do. The captions beside the arc's second and sixth
    // ticks carry no unit (their neighbours show it), so they keep clear of the tick dots.
    static const Table t {
        "Tarrow", 3, "face_tarrow_png", 0xfff0f0f0, false,
        {
            knob ("delay", "delay", { centreX (-60), top (48), 120, 120 }, 4, { F::secondsAsMsText, F::msToSecondsValue })
                .withLabelGap (17.0f)
                .withTicks ({ "0ms", "40", "0.1s", "0.25s", "0.5s", "0.8", "1.5s" })
                .offeringTempoNotes (TempoNoteMenu::Form::delay),
            knob ("feedback", "feedback", { centreX (-80), top (157), 64, 64 }, 2, F::percent),
            knob ("focus", "focus", { centreX (16), top (157), 64, 64 }, 1, F::percent),
            knob ("mix", "mix", { centreX (-80), top (234), 64, 64 }, 0, F::percent),
            knob ("gain", "gain", { centreX (16), top (234), 64, 64 }, 0, F::percent),
            jack ("delay_cv", 0, { centreX (-86), top (14) }),
            caption ("delay", { centreX (-102), top (43), 62, 18 }, 16.0f),
            jack ("feedback_cv", 1, { centreX (-16), top (14) }),
            caption ("feedback", { centreX (-32), top (43), 64, 18 }, 16.0f),
            jack ("mix_cv", 2, { centreX (53), top (14) }),
            caption ("mix", { centreX (37), top (43), 62, 18 }, 16.0f),
            // Below the round part of the mix and gain knobs, so it never takes their clicks.
            bypass (centreX (-28), top (291), true),
        }
    };
    return t;
}
