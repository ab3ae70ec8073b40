#pragma once

#include "panels/ModulePanel.h"

/** The saturator's panel: drive, warmth, sag, volume and mix knobs drawn dark on a light face,
    CV inputs for drive, warmth and sag, and the bypass switch. */
class FendraPanel : public ModulePanel
{
public:
    explicit FendraPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
