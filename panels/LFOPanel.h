#pragma once

#include "panels/ModulePanel.h"

/** The LFO's panel: a stepped waveform knob with the five shapes at its ticks, a rate knob that
    offers note rates at the host's tempo on a right click, an amp knob, and the three outputs at
    half, normal and double rate. */
class LFOPanel : public ModulePanel
{
public:
    explicit LFOPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
