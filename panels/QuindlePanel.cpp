/*
 * Builds the equaliser's panel from a static widget table and adds a vertical output meter, which
 * the table does not hold. The constructor hands the table to ModulePanel and styles the meter.
 * placeOwnParts sets the meter's position from the panel's width. On each display tick,
 * tickDisplay reads the node's linear output levels, converts them to decibels and feeds them to
 * the meter. Nodes that are not equalisers are ignored.
 */
#include "panels/QuindlePanel.h"

#include "modules/QuindleNode.h"
#include "panels/PanelDisplays.h"

using namespace PanelLayout;

namespace
{
constexpr juce::uint32 shapeColour = 0xfff0d389;
constexpr juce::uint32 iconColour = 0xfff0f0f0;

/** A band knob: unnamed, captioned with its unit, showing its value at all times. */
Widget bandKnob (const char* unit, const char* record, Coord x, int y, int capColour, ValueFormats::Pair formats)
{
    return knob (unit, record, { x, top (y), 64, 64 }, capColour, formats).unnamed().showingValueAlways();
}
} // namespace

const Table& QuindlePanel::table()
{
    namespace F = ValueFormats;
    // Column positions measured from the centre: xL holds band frequencies, xR band gains, xK the
    // low- and high-cut knobs, and xI the shape toggles and icons. They are recomputed on every
    // call, but only the first call's values reach t, since t is static.
    const auto xL = centreX (-78), xR = centreX (13), xK = centreX (-158), xI = centreX (-12);
    // The bands stack from high at the top (y 21) to low at the bottom (y 249), 76 pixels apart,
    // with each frequency knob level with its gain knob.
    static const Table t {
        "Quindle", 5, "face_quindle_png", 0xfff0f0f0, false,
        {
            bandKnob ("hz", "lcf_freq", xK, 73, 4, F::hz),
            bandKnob ("hz", "low_freq", xL, 249, 6, F::hz),
            bandKnob ("", "low_gain", xR, 249, 6, F::db),
            bandKnob ("hz", "low_mid_freq", xL, 173, 6, F::hz),
            bandKnob ("", "low_mid_gain", xR, 173, 6, F::db),
            bandKnob ("khz", "high_mid_freq", xL, 97, 6, F::khz2),
            bandKnob ("", "high_mid_gain", xR, 97, 6, F::db),
            bandKnob ("khz", "high_freq", xL, 21, 6, F::khz1),
            bandKnob ("", "high_gain", xR, 21, 6, F::db),
            bandKnob ("khz", "hcf_freq", xK, 197, 2, F::khz1),
            knob ("makeup", "makeup", { centreX (93), top (19), 64, 64 }, 1, F::db).unnamed(),
            shapeToggle ("low_type", "eq_low_shelf_svg", "eq_bell_svg", { xI, top (272), 24, 24 }, shapeColour),
            shapeToggle ("high_type", "eq_high_shelf_svg", "eq_bell_svg", { xI, top (44), 24, 24 }, shapeColour),
            bypass (centreX (-28), top (324), false),
            icon ("eq_bell_svg", { xI, top (196), 24, 24 }, iconColour),
            icon ("eq_bell_svg", { xI, top (120), 24, 24 }, iconColour),
            icon ("eq_low_cut_svg", { centreX (-137), top (57), 21, 21 }, iconColour),
            icon ("eq_high_cut_svg", { centreX (-137), top (181), 21, 21 }, iconColour),
        }
    };
    return t;
}

QuindlePanel::QuindlePanel (BoardView* b) : ModulePanel (b, table())
{
    meter.verticalGap = 3;
    meter.offColour = juce::Colour (0xff5a5a5a);
    meter.setVertical (true);
    addAndMakeVisible (meter);
}

QuindlePanel::~QuindlePanel() = default;

// The meter's top is at 112, from 19 + 64 - 5 + 21 = 99 plus 13. Its left edge moves with the
// width: a 300-pixel panel puts it at 150 + 114 = 264.
void QuindlePanel::placeOwnParts (int width, int)
{
    // Under the makeup knob's label (19 + 64 - 5 + 21), 13 pixels down.
    meter.setBounds (width / 2 + 114, 112, 24, 234);
}

void QuindlePanel::tickDisplay (NodeBase& node)
{
    // A node of any other type leaves the meter as it is.
    auto* equaliser = dynamic_cast<QuindleNode*> (&node);
    if (equaliser == nullptr)
        return;
    // For a mono node, channel 1 is never read: the second level is silenceDb, and the stereo flag
    // goes to meterTick as well.
    const bool stereo = node.numChannels > 1;
    // Each level is loaded from its atomic exactly once per tick before levelToDb converts it.
    PanelDisplays::meterTick (meter, PanelDisplays::levelToDb (equaliser->outputLevel[0].load()),
                              stereo ? PanelDisplays::levelToDb (equaliser->outputLevel[1].load()) : PanelDisplays::silenceDb,
                              stereo);
}
