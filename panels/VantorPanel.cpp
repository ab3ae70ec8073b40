/*
 * Builds the compressor's panel from a static table of knobs, captions, levers and the bypass, and
 * adds a vertical gain-reduction meter, which the table does not hold. The constructor sets the
 * meter to reduction mode with a decibel floor before adding it. placeOwnParts centres the meter
 * horizontally. Each display tick copies the node's per-channel gain reduction, which is already
 * in decibels, into the meter. Mono nodes send silence for the second channel.
 */
#include "panels/VantorPanel.h"

#include "modules/VantorNode.h"
#include "panels/PanelDisplays.h"

using namespace PanelLayout;

const Table& VantorPanel::table()
{
    namespace F = ValueFormats;
    // The module switches its side chain and detector filter on for any value but 0.
    static const Table t {
        "Vantor", 3, "face_vantor_png", 0xfff0f0f0, false,
        {
            knob ("threshold", "threshold", { centreX (-86), top (24), 64, 64 }, 1, F::db),
            knob ("ratio", "ratio", { centreX (21), top (24), 64, 64 }, 1, F::ratio),
            knob ("attack", "attack", { centreX (-86), top (106), 64, 64 }, 1, F::ms1),
            knob ("release", "release", { centreX (21), top (106), 64, 64 }, 1, F::ms1),
            knob ("makeup", "makeup", { centreX (-86), top (188), 64, 64 }, 1, F::db),
            knob ("mix", "mix", { centreX (21), top (188), 64, 64 }, 1, F::percent),
            caption ("GR", { centreX (-25), top (15), 48, 16 }, 50.0f / 3.0f).coloured (0xffd0d0d0),
            bypass (centreX (-28), top (285), true),
            lever ("sidechain", KTArt::toggleStrip, { centreX (-70), top (284), 32, 36 }, SwitchRule::onWhenNotZero),
            lever ("use_lpf", KTArt::toggleStrip, { centreX (37), top (284), 32, 36 }, SwitchRule::onWhenNotZero),
            caption ("sc", { centreX (-74), top (267), 40, 16 }, 58.0f / 3.0f),
            caption ("lpf", { centreX (33), top (267), 40, 16 }, 46.0f / 3.0f),
        }
    };
    return t;
}

VantorPanel::VantorPanel (BoardView* b) : ModulePanel (b, table())
{
    // Both levels start at 0, which is no reduction, so the meter shows nothing until the first
    // tick.
    meter.reductionMode = true;
    meter.levels[0] = meter.levels[1] = 0.0f;
    meter.floorLevel = -20.0f;
    meter.verticalGap = 3;
    for (auto& s : meter.smoothers)
        s.fallCoefficient = 0.3f;
    meter.setVertical (true);
    addAndMakeVisible (meter);
}

VantorPanel::~VantorPanel() = default;

void VantorPanel::placeOwnParts (int width, int)
{
    // The meter is 22 pixels wide and centred: on a 300-pixel panel x = 150 - 11 = 139, so it
    // spans 139 to 161.
    meter.setBounds (width / 2 - 11, 24, 22, 254);
}

void VantorPanel::tickDisplay (NodeBase& node)
{
    // Only a VantorNode carries gainReduction; any other node leaves the meter unchanged.
    auto* compressor = dynamic_cast<VantorNode*> (&node);
    if (compressor == nullptr)
        return;
    // Already in decibels (0 or below).
    const bool stereo = node.numChannels > 1;
    // The values go to meterTick as they are, with no levelToDb conversion, unlike the equaliser's
    // output levels.
    PanelDisplays::meterTick (meter, compressor->gainReduction[0].load(),
                              stereo ? compressor->gainReduction[1].load() : PanelDisplays::silenceDb, stereo);
}
