#pragma once

#include "panels/ModulePanel.h"

/** The envelope follower's panel: attack, release, low-cut, high-cut and amp knobs, the
    side-chain lever, the CV output and a scope of the output across the top. */
class EnvFollowerPanel : public ModulePanel
{
public:
    explicit EnvFollowerPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
