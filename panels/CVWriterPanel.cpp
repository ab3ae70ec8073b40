#include "panels/CVWriterPanel.h"

#include "engine/PluginProcessor.h"
#include "modules/CVWriterNode.h"
#include "widgets/KTStateButton.h"

using namespace PanelLayout;

const Table& CVWriterPanel::table()
{
    constexpr float captionHeight = 50.0f / 3.0f;
    // Jack k binds the module's io record k, which feeds its parameter "cv_<k+1>". The module
    // writes those parameters itself: no control shows them.
    static const Table t {
        "CVWriter", 1, "face_cvwriter_png", 0xfff0f0f0, false,
        {
            jack ("cv1", 0, { centreX (-16), top (28) }),
            caption ("cv1", acrossPanel (top (58), 17), captionHeight),
            jack ("cv2", 1, { centreX (-16), top (81) }),
            caption ("cv2", acrossPanel (top (111), 17), captionHeight),
            jack ("cv3", 2, { centreX (-16), top (134) }),
            caption ("cv3", acrossPanel (top (164), 17), captionHeight),
            jack ("cv4", 3, { centreX (-16), top (188) }),
            caption ("cv4", acrossPanel (top (218), 17), captionHeight),
            unboundSwitch ("write", KTArt::writeStrip, { centreX (-25), bottom (-100), 49, 46 }),
        },
        false
    };
    return t;
}

CVWriterPanel::CVWriterPanel (BoardView* b) : ModulePanel (b, table())
{
    for (const auto& w : getWidgets())
        if (w.row.kind == Kind::lever)
            write = static_cast<KTStateButton*> (w.component);
    jassert (write != nullptr);
    write->onClick = [this] { writeSwitchClicked(); };
}

CVWriterPanel::~CVWriterPanel()
{
    write->onClick = nullptr;

    // Still attached (a board always detaches first): the module must not keep a callback into
    // a panel that is going.
    if (board == nullptr)
        return;
    const StateLock::ScopedLockType sl (board->getProcessor().getStateLock());
    if (auto* writer = attachedWriter())
        writer->setOnWritingStopped (nullptr);
}

CVWriterNode* CVWriterPanel::attachedWriter()
{
    return isDetached() ? nullptr : dynamic_cast<CVWriterNode*> (getNode());
}

void CVWriterPanel::attachToNode (NodeBase* node)
{
    ModulePanel::attachToNode (node);
    if (board == nullptr)
        return;
    const StateLock::ScopedLockType sl (board->getProcessor().getStateLock());
    auto* writer = attachedWriter();
    if (writer == nullptr)
        return;

    write->setState (writer->isWriting() ? 1 : 0);
    writer->setOnWritingStopped ([panel = juce::Component::SafePointer<CVWriterPanel> (this)]
                                 {
                                     if (panel != nullptr)
                                         panel->writeSwitchOff();
                                 });
}

void CVWriterPanel::detachWithNode()
{
    // Runs inside QLPanel::detach with the state lock held, before any module is replaced:
    // the module is still there. Its recording state stays as it is.
    ModulePanel::detachWithNode();
    if (auto* writer = dynamic_cast<CVWriterNode*> (getNode()))
        writer->setOnWritingStopped (nullptr);
}

void CVWriterPanel::writeSwitchClicked()
{
    // Held while the module arms or disarms, so a state load on a host thread cannot replace
    // the module meanwhile.
    if (board == nullptr)
        return;
    const StateLock::ScopedLockType sl (board->getProcessor().getStateLock());
    if (auto* writer = attachedWriter())
        writer->setWriting (write->currentState != 0);
}

void CVWriterPanel::writeSwitchOff()
{
    // Called by the module on the message thread; touches the switch alone.
    write->setState (0);
}
