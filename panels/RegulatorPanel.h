#pragma once

#include "panels/ModulePanel.h"

/** The CV regulator's panel: the input at the top, a scope of the output, the dim, remap
    (rectify, through, bipolar) and invert levers, quantize and gain knobs, the output at the
    bottom. */
class RegulatorPanel : public ModulePanel
{
public:
    explicit RegulatorPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
