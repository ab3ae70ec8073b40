#pragma once

#include "panels/ModulePanel.h"

/** The CV splitter's panel: its input at the top and, after a gap, the four outputs that all
    carry the input's signal, each jack captioned with its name. */
class DispatcherPanel : public ModulePanel
{
public:
    explicit DispatcherPanel (BoardView* board);

    static const PanelLayout::Table& table();
};
