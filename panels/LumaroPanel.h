#pragma once

#include "panels/ModulePanel.h"

/** The reverb's panel: large pre-delay, decay and plate-to-hall knobs with tick captions, the
    reverse, damping, low-cut, high-cut and mix knobs, all drawn dark on a light face, and the
    bypass switch. No jacks, no display. */
class LumaroPanel : public ModulePanel
{
public:
    explicit LumaroPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
