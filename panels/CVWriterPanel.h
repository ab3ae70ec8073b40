#pragma once

#include "panels/ModulePanel.h"

class CVWriterNode;

/** The CV writer's panel: four CV inputs, cv1 to cv4, each recorded into the module's parameter
    of the same number, and the write switch that arms and disarms the recording.

    The switch shows the module's recording state from attach on, so a rebuild while recording
    shows it on. The module turns it off when the host's transport stops, through a callback
    that the panel installs on attach and takes back on detach (or, still attached, on
    destruction); the callback only reaches the panel while the panel exists. Arming writes the
    module under the state lock, so a module being replaced is never written. */
class CVWriterPanel : public ModulePanel
{
public:
    explicit CVWriterPanel (BoardView* board);
    ~CVWriterPanel() override;

    static const PanelLayout::Table& table();

    void attachToNode (NodeBase* node) override;
    void detachWithNode() override;

    KTStateButton& writeSwitch() const noexcept { return *write; }

private:
    CVWriterNode* attachedWriter();
    void writeSwitchClicked();
    void writeSwitchOff();

    KTStateButton* write = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CVWriterPanel)
};
