#pragma once

#include "panels/ModulePanel.h"
#include "widgets/LevelMeter.h"

/** The compressor's panel: threshold, ratio, attack, release, makeup and mix knobs, the side-chain
    and detector low-pass levers, the bypass switch and a gain-reduction meter, one segment per
    decibel, lit from the top down. */
class VantorPanel : public ModulePanel
{
public:
    explicit VantorPanel (BoardView* board);
    ~VantorPanel() override;

    static const PanelLayout::Table& table();

    LevelMeter meter;

protected:
    void placeOwnParts (int width, int height) override;
    bool hasDisplay() const override { return true; }
    void tickDisplay (NodeBase& node) override;
};
