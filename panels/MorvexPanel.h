#pragma once

#include "panels/ModulePanel.h"

/** The vocoder's panel: a stepped band-count knob with its five counts, the clarity, nasal,
    formant and mix knobs under it, attack and release on the left, carrier and band gains on
    the right; CV inputs for nasal and formant, the retro and source lever switches and the
    bypass switch. */
class MorvexPanel : public ModulePanel
{
public:
    explicit MorvexPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
