#pragma once

#include "panels/ModulePanel.h"

/** The ladder filter's panel: cutoff, resonance, drive and gain knobs, CV inputs for cutoff,
    resonance and drive, the three-way filter type lever, the slope lever and the bypass
    switch. */
class KelvoPanel : public ModulePanel
{
public:
    explicit KelvoPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
