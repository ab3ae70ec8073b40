#pragma once

#include "panels/ModulePanel.h"

/** The envelope's panel: threshold, curve, attack, decay, sustain and release knobs, the gate
    input and envelope output, and a scope of the output marked with the ADSR picture. */
class AdsrPanel : public ModulePanel
{
public:
    explicit AdsrPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
