/*
 * Checks every embedded picture and drawing against fixed tables. Each PNG must decode at its
 * listed size. In a strip, the first pixel of each frame must read back as that frame's index.
 * Each SVG must parse to a drawable with a non-empty outline. The last test goes the other way:
 * every resource name ending in "_png" or "_svg" must appear in one of the two tables, so an added
 * picture or drawing fails until it is listed.
 */
#include <gtest/gtest.h>

#include "QuilletResources.h"
#include "tools/artgen/FrameMarker.h"
#include "widgets/KTArt.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace ArtResourcesTests
{

namespace
{
// frames counts the equal-height frames stacked from top to bottom in a strip; a plain picture has
// 1.
struct Picture
{
    const char* name;
    int width, height, frames;
};

// Every picture the editor and the panels use, at its exact size; strips with their frame count.
const Picture pictures[] = {
    { "board_png", 1626, 1024, 1 },        { "shadow_png", 1626, 1024, 1 },      { "logo_png", 1024, 1024, 1 },
    { "screw_png", 23, 17, 1 },            { "jack_png", 32, 64, 2 },            { "adsr_icon_png", 64, 24, 1 },
    { "knob_cap_0_png", 64, 192, 3 },      { "knob_cap_1_png", 64, 192, 3 },     { "knob_cap_2_png", 64, 192, 3 },
    { "knob_cap_3_png", 64, 192, 3 },      { "knob_cap_4_png", 64, 192, 3 },     { "knob_cap_5_png", 64, 192, 3 },
    { "knob_cap_6_png", 64, 192, 3 },      { "knob_cap_7_png", 64, 192, 3 },
    { "strip_bypass_png", 55, 160, 4 },    { "strip_toggle2_png", 36, 144, 4 },  { "strip_toggle3_png", 32, 216, 6 },
    { "strip_invert_png", 20, 80, 4 },     { "strip_write_png", 49, 184, 4 },    { "strip_power_png", 18, 72, 4 },
    { "face_tarrow_png", 202, 365, 1 },    { "face_kelvo_png", 202, 365, 1 },    { "face_morvex_png", 410, 365, 1 },
    { "face_lumaro_png", 347, 371, 1 },    { "face_fendra_png", 202, 365, 1 },   { "face_vantor_png", 202, 365, 1 },
    { "face_quindle_png", 347, 371, 1 },   { "face_gain_png", 130, 371, 1 },     { "face_lfo_png", 135, 365, 1 },
    { "face_envfollower_png", 135, 365, 1 }, { "face_adsr_png", 135, 365, 1 },   { "face_regulator_png", 135, 356, 1 },
    { "face_dispatcher_png", 65, 371, 1 }, { "face_cvwriter_png", 65, 371, 1 },
};

const char* const drawings[] = { "eq_low_shelf_svg", "eq_high_shelf_svg", "eq_bell_svg", "eq_low_cut_svg",
                                 "eq_high_cut_svg", "close_cross_svg" };
} // namespace

TEST (ArtResources, EveryPictureDecodesAtItsSizeWithItsFrames)
{
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.name);
        const auto image = KTArt::image (p.name);
        // ASSERT inside the loop ends the whole test at the first picture that fails to decode;
        // SCOPED_TRACE names that picture.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), p.width);
        EXPECT_EQ (image.getHeight(), p.height);

        if (p.frames > 1)
        {
            // For example, strip_toggle3_png is 216 high with 6 frames, so each frame is 36 high
            // and frame f's marker pixel sits at (0, 36·f).
            const int frameHeight = p.height / p.frames;
            for (int f = 0; f < p.frames; ++f)
                EXPECT_EQ (FrameMarker::frameOf (image.getPixelAt (0, f * frameHeight)), f) << "frame " << f;
        }
    }
}

TEST (ArtResources, EveryDrawingParsesToAnOutline)
{
    for (auto* name : drawings)
    {
        SCOPED_TRACE (name);
        const auto d = KTArt::named (name);
        // A name that is not embedded gives null data and stops the test here, before parsing is
        // tried.
        ASSERT_NE (d.data, nullptr);
        auto drawable = juce::Drawable::createFromImageData (d.data, (size_t) d.size);
        ASSERT_NE (drawable, nullptr);
        EXPECT_FALSE (drawable->getOutlineAsPath().isEmpty());
    }
}

TEST (ArtResources, NoEmbeddedPictureIsLeftUnchecked)
{
    std::set<std::string> listed;
    for (const auto& p : pictures)
        listed.insert (p.name);
    for (auto* d : drawings)
        listed.insert (d);

    // Resources of other kinds are skipped. A count of 1 means the name is listed; a set can never
    // hold it twice. For example, an embedded "face_x_png" missing from pictures fails with its
    // name.
    for (int i = 0; i < QuilletResources::namedResourceListSize; ++i)
    {
        const juce::String name (QuilletResources::namedResourceList[i]);
        if (name.endsWith ("_png") || name.endsWith ("_svg"))
            EXPECT_EQ (listed.count (name.toStdString()), 1u) << name;
    }
}
} // namespace ArtResourcesTests
