#pragma once

#include "panels/ModulePanel.h"
#include "widgets/LevelMeter.h"

/** The gain module's panel: pan and gain knobs with their CV inputs (both drawn at the full CV
    scale, as the module applies them), the invert switch and a horizontal output meter. */
class GainPanel : public ModulePanel
{
public:
    explicit GainPanel (BoardView* board);
    ~GainPanel() override;

    static const PanelLayout::Table& table();

    LevelMeter meter;

protected:
    void placeOwnParts (int width, int height) override;
    bool hasDisplay() const override { return true; }
    void tickDisplay (NodeBase& node) override;
};
