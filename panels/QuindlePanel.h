#pragma once

#include "panels/ModulePanel.h"
#include "widgets/LevelMeter.h"

/** The equaliser's panel: frequency and gain knobs of four bands, low-cut, high-cut and makeup
    knobs, the shelf-or-bell toggles of the low and high bands, band-shape icons, the bypass
    switch and an output meter. Every knob but makeup shows its value at all times. */
class QuindlePanel : public ModulePanel
{
public:
    explicit QuindlePanel (BoardView* board);
    ~QuindlePanel() override;

    static const PanelLayout::Table& table();

    LevelMeter meter;

protected:
    void placeOwnParts (int width, int height) override;
    bool hasDisplay() const override { return true; }
    void tickDisplay (NodeBase& node) override;
};
