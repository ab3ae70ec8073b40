/*
 * Builds the gain panel from its table and adds a horizontal level meter. resized places the
 * table's widgets and then calls placeOwnParts to set the meter. Because hasDisplay is true,
 * ModulePanel's animation timer calls tickDisplay on each tick, and tickDisplay feeds the meter
 * the module's per-channel RMS in decibels.
 */
#include "panels/GainPanel.h"

#include "modules/GainNode.h"
#include "panels/PanelDisplays.h"

using namespace PanelLayout;

const Table& GainPanel::table()
{
    namespace F = ValueFormats;
    // The module's io record 0 drives pan and record 1 gain, whatever their names.
    static const Table t {
        "Gain", 2, "face_gain_png", 0xfff0f0f0, false,
        {
            knob ("pan", "pan", { centreX (-32), top (71), 64, 64 }, 2, F::percent).withModulationScale (1.0f),
            knob ("gain", "gain", { centreX (-32), top (150), 64, 64 }, 1, F::percent).withModulationScale (1.0f),
            jack ("pan_cv", 0, { centreX (-43), top (16) }),
            jack ("gain_cv", 1, { centreX (10), top (16) }),
            caption ("pan", { centreX (-49), top (44), 42, 19 }, 50.0f / 3.0f),
            caption ("gain", { centreX (4), top (44), 42, 19 }, 50.0f / 3.0f),
            lever ("invert", KTArt::invertStrip, { centreX (-12), top (237), 24, 24 }),
            caption ("invert", { centreX (-28), top (260), 56, 16 }, 50.0f / 3.0f).coloured (0xffebebeb),
        }
    };
    return t;
}

GainPanel::GainPanel (BoardView* b) : ModulePanel (b, table())
{
    meter.setVertical (false);
    addAndMakeVisible (meter);
}

GainPanel::~GainPanel() = default;

void GainPanel::placeOwnParts (int width, int)
{
    // Centres a 100-pixel meter on the face at y 290, so a face 140 wide puts it at x 20 to 120.
    meter.setBounds (width / 2 - 50, 290, 100, 18);
}

void GainPanel::tickDisplay (NodeBase& node)
{
    auto* gain = dynamic_cast<GainNode*> (&node);
    // A node that is not a GainNode leaves the meter as it is.
    if (gain == nullptr)
        return;
    const float a = PanelDisplays::levelToDb (gain->getRMS (0));
    const bool stereo = node.numChannels > 1;
    // A mono module passes silence as the second level and tells meterTick it is not stereo.
    const float b = stereo ? PanelDisplays::levelToDb (gain->getRMS (1)) : PanelDisplays::silenceDb;
    PanelDisplays::meterTick (meter, a, b, stereo);
}
