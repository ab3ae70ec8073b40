#pragma once

#include "panels/ModulePanel.h"

/** The delay's panel: a large delay-time knob that offers note lengths at the host's tempo on a
    right click, feedback, focus, mix and gain knobs, CV inputs for delay, feedback and mix, and
    the bypass switch. */
class TarrowPanel : public ModulePanel
{
public:
    explicit TarrowPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
