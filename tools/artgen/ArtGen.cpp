// Draws every picture of the editor into a resources folder: panel faces, the board, its shadow,
// the logo, knob caps, the socket, the screw, the switch strips, the ADSR icon and the SVG
// drawings. The browser's module pictures are the panels themselves, drawn by the editor.
// Deterministic: run it again and the files are the same. Usage: QuilletArtGen <resources folder>
#include "ArtPainter.h"
#include "FrameMarker.h"
#include "NameStrips.h"

#include <juce_gui_basics/juce_gui_basics.h>

using namespace ArtPainter;

namespace
{
// The resources folder every file goes under, resolved from the first command-line argument in
// main; save and saveSvg build their paths from it, so main must set it before either is called.
juce::File outputRoot;
// How many files save and saveSvg have written, printed once at the end of main.
int written = 0;

// Writes the image as PNG to images/<name>.png, creating the folder if needed; any failure ends
// the whole run with exit code 1.
void save (const juce::String& name, const juce::Image& image)
{
    auto file = outputRoot.getChildFile ("images").getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    // A FileOutputStream opened on an existing file writes from its end, so the old PNG is deleted
    // first; otherwise a rerun would append to it rather than replace it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
    ++written;
}

void saveSvg (const juce::String& name, const juce::String& text)
{
    auto file = outputRoot.getChildFile ("svg").getChildFile (name + ".svg");
    file.getParentDirectory().createDirectory();
    // No Unicode header bytes and "\n" line endings instead of the default "\r\n", so every
    // platform writes the same bytes.
    if (! file.replaceWithText (text, false, false, "\n"))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
    ++written;
}

/** Puts the frame markers into the top-left pixel of each frame of a vertical strip. */
void markFrames (juce::Image& strip, int numFrames)
{
    // Integer frame height, exact for strips made by strip(), whose height is frameHeight times
    // numFrames; e.g. the 64-pixel jack strip with 2 frames gets markers at (0,0) and (0,32), each
    // replacing one pixel of the art.
    const int h = strip.getHeight() / numFrames;
    for (int f = 0; f < numFrames; ++f)
        strip.setPixelAt (0, f * h, FrameMarker::colourFor (f));
}

// Builds a vertical strip of numFrames frames; drawFrame gets each frame's index and a rectangle
// at the origin, as if it were drawing a lone image, and the frame markers are added last.
template <typename DrawFrame>
juce::Image strip (int width, int frameHeight, int numFrames, DrawFrame&& drawFrame)
{
    auto image = blank (width, frameHeight * numFrames);
    {
        // The Graphics lives in its own block so that all drawing is finished before markFrames
        // writes the marker pixels, which no frame can then paint over.
        juce::Graphics g (image);
        for (int f = 0; f < numFrames; ++f)
        {
            // setOrigin moves the origin relative to the current one and the clip only ever
            // shrinks, so each frame's state is restored; without this, frame 2 would be offset by
            // three frame heights and clipped away.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (0, f * frameHeight, width, frameHeight);
            g.setOrigin (0, f * frameHeight);
            drawFrame (g, juce::Rectangle<float> ((float) width, (float) frameHeight), f);
        }
    }
    markFrames (image, numFrames);
    return image;
}

//==============================================================================
// Hardware pieces
const juce::Colour capColours[8] = {
    juce::Colour (0xff3a3b3e), // dark grey
    juce::Colour (0xffd4d4d0), // light grey
    juce::Colour (0xffe9c23c), // yellow
    juce::Colour (0xff356fc8), // blue
    juce::Colour (0xffe0659e), // pink
    juce::Colour (0xffea7f32), // orange
    juce::Colour (0xff7c7c80), // mid grey
    juce::Colour (0xff7c4fc8), // violet
};

// Three 64-pixel frames of one cap colour, passing the frame index to knobCap as its state; colour
// must be an index from 0 to 7 into capColours.
juce::Image capStrip (int colour)
{
    return strip (64, 64, 3, [colour] (juce::Graphics& g, juce::Rectangle<float> r, int frame)
    {
        knobCap (g, r.getCentre(), 19.5f, capColours[colour], frame);
    });
}

// Two 32-pixel frames of the socket: frame 0 unlit, frame 1 lit.
juce::Image jackStrip()
{
    return strip (32, 32, 2, [] (juce::Graphics& g, juce::Rectangle<float> r, int frame) { jack (g, r, frame == 1); });
}

juce::Image screwImage()
{
    auto image = blank (23, 17);
    juce::Graphics g (image);
    // Rotation 0.5 rad tilts the screw's cross; the same image is reused on the board's rails.
    screw (g, { 0.0f, 0.0f, 23.0f, 17.0f }, 0.5f);
    return image;
}

// Two frames per switch state, plain then hover, so frame f shows state f / 2 and hovers when f is
// odd.
juce::Image leverStrip (int width, int frameHeight, int states)
{
    return strip (width, frameHeight, states * 2, [states] (juce::Graphics& g, juce::Rectangle<float> r, int frame)
    {
        const int state = frame / 2;
        // Two states map to levers -1 and +1, three states to -1, 0 and +1; e.g. three states,
        // frame 5: state 2, lever 1.0, hover.
        const float lever = states == 2 ? (state == 0 ? -1.0f : 1.0f) : (float) state - 1.0f;
        leverSwitch (g, r, lever, frame % 2 == 1);
    });
}

//==============================================================================
// Faces
struct FaceStyle
{
    // Module type name; face() uses it to find the module's name strip.
    juce::String type;
    // For gradient and light looks top and bottom are the fill's two ends; wood uses only top as
    // its base; fields uses top for the outer fields and bottom for the middle one. strip is the
    // name strip's ground and ink the colour of its text and emblem.
    juce::Colour top, bottom, strip, ink;
    enum Kind { gradient, wood, light, fields } look = gradient;
    bool bareName = false;   // no strip: name and emblem printed straight onto the face
};

/** Draws the face's name strip: its ground and what NameStrips lays out in it. */
void nameStrip (juce::Graphics& g, const FaceStyle& s, const NameStrips::Strip& strip)
{
    // The strip's rectangle in face pixels, as NameStrips gives it.
    const auto area = juce::Rectangle<int> (strip.x, strip.y, strip.width, strip.height).toFloat();
    // A bare name gets no ground and no edge lines; only the text and emblem are drawn.
    if (! s.bareName)
    {
        g.setColour (s.strip);
        g.fillRect (area);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRect (area.getX(), area.getY(), area.getWidth(), 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.fillRect (area.getX(), area.getBottom() - 1.0f, area.getWidth(), 1.0f);
    }

    // The layout is in the strip's own frame: an upright strip is turned a quarter to the left,
    // read upwards.
    const juce::Graphics::ScopedSaveState saved (g);
    // A strip taller than wide is upright: rotating by -90 degrees and then translating sends
    // layout point (x, y) to (area.x + y, area.bottom - x), so the text runs upwards from the
    // strip's bottom-left corner.
    if (area.getHeight() > area.getWidth())
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (area.getX(), area.getBottom()));
    else
        g.addTransform (juce::AffineTransform::translation (area.getX(), area.getY()));

    // One typeface of the loaded art font, both for laying out and for drawing the glyphs, so that
    // measurement and drawing agree.
    const auto face = font (10.0f).getTypefacePtr();
    const auto layout = NameStrips::layOut (strip, face);
    // An empty emblem rectangle means the layout has no emblem.
    if (! layout.emblem.isEmpty())
        emblem (g, layout.emblem, s.ink);
    for (const auto& text : layout.texts)
    {
        // Texts flagged isKind are drawn in ink at 70% alpha, the rest in full ink.
        g.setColour (text.isKind ? s.ink.withAlpha (0.7f) : s.ink);
        text.glyphs (face).draw (g);
    }
}

// Paints a module face: the ground for its look, a sheen, the name strip and an edge bevel, in
// that order, so the strip sits on the ground and the bevel lines sit on top of everything.
juce::Image face (int w, int h, const FaceStyle& s, juce::uint32 seed)
{
    auto image = blank (w, h);
    juce::Graphics g (image);
    const juce::Rectangle<float> r (0.0f, 0.0f, (float) w, (float) h);

    // Each look fills the whole face; the seed makes the brush or grain texture the same on every
    // run.
    switch (s.look)
    {
        case FaceStyle::wood:
            woodGrain (g, r, s.top, seed);
            // Wood fades towards 25% black at the bottom over the grain.
            g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::black.withAlpha (0.25f), 0.0f, (float) h, false));
            g.fillRect (r);
            break;
        case FaceStyle::fields:
        {
            // Three upright colour fields: grey-green, red, grey-green.
            g.setGradientFill (juce::ColourGradient (s.top, 0.0f, 0.0f, s.top.darker (0.3f), 0.0f, (float) h, false));
            // The field seams are fixed pixel columns: outer fields at x below 131 and from 279
            // on, the middle field from 131 to 278, with a dark line at 130 and 278 and a light
            // line at 131 and 279.
            g.fillRect (0, 0, 131, h);
            g.fillRect (279, 0, w - 279, h);
            g.setGradientFill (juce::ColourGradient (s.bottom, 0.0f, 0.0f, s.bottom.darker (0.35f), 0.0f, (float) h, false));
            g.fillRect (131, 0, 148, h);
            g.setColour (juce::Colours::black.withAlpha (0.3f));
            g.fillRect (130, 0, 1, h);
            g.fillRect (278, 0, 1, h);
            g.setColour (juce::Colours::white.withAlpha (0.15f));
            g.fillRect (131, 0, 1, h);
            g.fillRect (279, 0, 1, h);
            brushTexture (g, r, seed, 0.03f);
            break;
        }
        case FaceStyle::gradient:
        case FaceStyle::light:
        default:
            g.setGradientFill (juce::ColourGradient (s.top, 0.0f, 0.0f, s.bottom, 0.0f, (float) h, false));
            g.fillRect (r);
            // Light faces get a weaker brush texture, 0.025 against 0.04.
            brushTexture (g, r, seed, s.look == FaceStyle::light ? 0.025f : 0.04f);
            break;
    }

    // A soft sheen across the upper part of the plate.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.07f), 0.0f, 0.0f, juce::Colours::white.withAlpha (0.0f), 0.0f, (float) h * 0.45f, false));
    g.fillRect (r);

    // The name strip key is built from the lowercased type, e.g. "EnvFollower" looks up
    // "face_envfollower_png"; a type without one stops the run with exit code 1.
    const auto* strip = NameStrips::find (("face_" + s.type.toLowerCase() + "_png").toRawUTF8());
    if (strip == nullptr)
    {
        std::fprintf (stderr, "no name strip for %s\n", s.type.toRawUTF8());
        std::exit (1);
    }
    nameStrip (g, s, *strip);
    bevel (g, r, 1.0f);
    return image;
}

// One module's face: its type, its face size in pixels and its painting style.
struct ModuleArt
{
    juce::String type;
    int faceW, faceH;
    FaceStyle style;
};

// Builds a style from ARGB values; type is filled in later by modules(), and bareName is left
// false.
FaceStyle style (juce::uint32 top, juce::uint32 bottom, juce::uint32 stripColour,
                 juce::uint32 ink, FaceStyle::Kind look = FaceStyle::gradient)
{
    FaceStyle s;
    s.top = juce::Colour (top);
    s.bottom = juce::Colour (bottom);
    s.strip = juce::Colour (stripColour);
    s.ink = juce::Colour (ink);
    s.look = look;
    return s;
}

// The module faces to draw, in a fixed order that also decides each face's texture seed in main.
std::vector<ModuleArt> modules()
{
    std::vector<ModuleArt> m;
    m.push_back ({ "Tarrow", 202, 365, style (0xff2f6fb3, 0xff173a66, 0xff10233f, 0xffe9eef5) });
    m.push_back ({ "Kelvo", 202, 365, style (0xff7a4a2a, 0xff4a2c18, 0xff1c1410, 0xffefe2cf, FaceStyle::wood) });
    m.push_back ({ "Morvex", 410, 365, style (0xff6f7d6e, 0xffa8342e, 0xff000000, 0xfff1ece2, FaceStyle::fields) });
    // m.back() is the module just pushed, so this line must follow Morvex's push directly; the
    // same holds for Quindle below.
    m.back().style.bareName = true;
    m.push_back ({ "Lumaro", 347, 371, style (0xffeeeae0, 0xffd6d0c2, 0xffc9c1b0, 0xff3a3632, FaceStyle::light) });
    m.push_back ({ "Fendra", 202, 365, style (0xffe9d9bf, 0xffcfb690, 0xffa0462c, 0xfff7eee0, FaceStyle::light) });
    m.push_back ({ "Vantor", 202, 365, style (0xff2e3034, 0xff1d1f22, 0xff0e0f10, 0xffd8dade) });
    m.push_back ({ "Quindle", 347, 371, style (0xff2d3a48, 0xff1a2330, 0xff000000, 0xffe6ebf0) });
    m.back().style.bareName = true;
    m.push_back ({ "Gain", 130, 371, style (0xff3b3f44, 0xff25282c, 0xff151719, 0xffe0e3e6) });
    m.push_back ({ "LFO", 135, 365, style (0xff4b3468, 0xff2a1c3d, 0xff170f22, 0xffece4f5) });
    m.push_back ({ "EnvFollower", 135, 365, style (0xff22534f, 0xff123230, 0xff0a1c1b, 0xffdff2ef) });
    m.push_back ({ "Adsr", 135, 365, style (0xff2f5331, 0xff19311b, 0xff0d1a0e, 0xffe2f0e2) });
    m.push_back ({ "Regulator", 135, 356, style (0xff3f4a6a, 0xff222a40, 0xff121725, 0xffe2e7f4) });
    m.push_back ({ "Dispatcher", 65, 371, style (0xff3778c0, 0xff18406e, 0xff0f2846, 0xffeaf2fb) });
    m.push_back ({ "CVWriter", 65, 371, style (0xff5e2a2e, 0xff36171a, 0xff1d0c0e, 0xfff4e3e4) });
    // Copies each type into its style so that face() can find the name strip.
    for (auto& art : m)
        art.style.type = art.type;
    return m;
}

// The Dispatcher face uses the fixed seed 77 and adds a 2-pixel white bar at y 83, inset 6 pixels
// on each side; for its 65-pixel width that is 53 pixels wide.
juce::Image dispatcherFace (const ModuleArt& art)
{
    auto image = face (art.faceW, art.faceH, art.style, 77);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.fillRect (6, 83, art.faceW - 12, 2);
    return image;
}

//==============================================================================
// The board, its shadow and the logo
juce::Image logo()
{
    auto image = blank (1024, 1024);
    juce::Graphics g (image);
    const juce::Rectangle<float> r (0.0f, 0.0f, 1024.0f, 1024.0f);
    // Inset by 40 pixels on each side, a 944-pixel roundel.
    const auto plate = r.reduced (40.0f);

    juce::Path roundel;
    roundel.addEllipse (plate);
    juce::DropShadow (juce::Colours::black.withAlpha (0.6f), 30, { 0, 12 }).drawForPath (g, roundel);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3b4452), plate.getX(), plate.getY(), juce::Colour (0xff10141a), plate.getRight(), plate.getBottom(), false));
    g.fillPath (roundel);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6ad0f0), plate.getX(), plate.getY(), juce::Colour (0xff1c6ea8), plate.getRight(), plate.getBottom(), false));
    // A 34-pixel ring stroked over the roundel's edge, half of it inside the fill.
    g.strokePath (roundel, juce::PathStrokeType (34.0f));

    // The quill: a long vane crossing the roundel with its shaft ending in a nib.
    juce::Path vane;
    vane.startNewSubPath (300.0f, 760.0f);
    vane.cubicTo (330.0f, 520.0f, 520.0f, 300.0f, 790.0f, 220.0f);
    vane.cubicTo (760.0f, 470.0f, 560.0f, 690.0f, 300.0f, 760.0f);
    vane.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff4f6f8), 520.0f, 300.0f, juce::Colour (0xffa9c6d8), 420.0f, 700.0f, false));
    g.fillPath (vane);
    g.setColour (juce::Colour (0xff1c2633));
    juce::Path shaft;
    shaft.startNewSubPath (250.0f, 820.0f);
    shaft.quadraticTo (480.0f, 560.0f, 760.0f, 250.0f);
    g.strokePath (shaft, juce::PathStrokeType (14.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // Seven barbs at t = 0.30 to 0.84 along the straight line from (250,820) to (760,250), not
    // along the curved shaft; e.g. i = 6 gives t 0.84, a start at (678.4, 341.2) and a 60-by-38
    // stroke down-right, in the shaft colour.
    for (int i = 0; i < 7; ++i)
    {
        const float t = 0.3f + 0.09f * (float) i;
        const juce::Point<float> p (250.0f + 510.0f * t, 820.0f - 570.0f * t);
        g.drawLine (p.x, p.y, p.x + 60.0f, p.y + 38.0f, 6.0f);
    }
    juce::Path nib;
    // The nib hangs from the shaft's start at (250,820).
    nib.addTriangle (250.0f, 820.0f, 208.0f, 880.0f, 232.0f, 790.0f);
    g.fillPath (nib);
    return image;
}

// Paints the 1626 by 1024 board: body, header with the logo and captions, side rails with screws,
// two rows of 21 slots, and a vented foot plate; the logo and screw are passed in, already drawn.
juce::Image board (const juce::Image& logoImage, const juce::Image& screwImg)
{
    auto image = blank (1626, 1024);
    juce::Graphics g (image);

    // Rack body.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff26282c), 0.0f, 0.0f, juce::Colour (0xff141517), 0.0f, 1024.0f, false));
    g.fillAll();

    // Header plate with the logo, the product name and the power caption.
    const juce::Rectangle<float> header (0.0f, 0.0f, 1626.0f, 92.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3d42), 0.0f, 0.0f, juce::Colour (0xff222428), 0.0f, 92.0f, false));
    g.fillRect (header);
    brushTexture (g, header, 11, 0.035f);
    bevel (g, header, 1.0f);
    // The 1024-pixel logo is scaled down into a 74-pixel square.
    g.drawImage (logoImage, juce::Rectangle<float> (117.0f, 14.0f, 74.0f, 74.0f));
    caption (g, "QUILLET", { 206.0f, 24.0f, 300.0f, 40.0f }, juce::Colour (0xffeef1f4), 38.0f, juce::Justification::centredLeft, 0.18f);
    caption (g, "modular effect board", { 208.0f, 62.0f, 300.0f, 18.0f }, juce::Colour (0xff8fa3b3), 14.0f, juce::Justification::centredLeft, 0.12f);
    caption (g, "TOLVANE", { 1200.0f, 38.0f, 200.0f, 20.0f }, juce::Colour (0xff7d8791), 15.0f, juce::Justification::centredLeft, 0.3f);
    g.setColour (juce::Colour (0xff101113));
    g.fillRoundedRectangle (1476.0f, 32.0f, 33.0f, 33.0f, 6.0f);
    caption (g, "power", { 1512.0f, 38.0f, 70.0f, 20.0f }, juce::Colour (0xffd6dadf), 15.0f, juce::Justification::centredLeft, 0.1f);

    // Side rails with their rack ears.
    for (const auto rail : { juce::Rectangle<float> (0.0f, 92.0f, 57.0f, 760.0f), juce::Rectangle<float> (1564.0f, 92.0f, 62.0f, 760.0f) })
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff44474d), rail.getX(), 0.0f, juce::Colour (0xff26282c), rail.getRight(), 0.0f, false));
        g.fillRect (rail);
        bevel (g, rail, 0.8f);
        for (int k = 0; k < 6; ++k)
            g.drawImageAt (screwImg, (int) rail.getCentreX() - 11, 130 + k * 130);
    }

    // Two rows of slots: a recessed bay with a rail above and below and one connector per slot.
    for (int row = 0; row < 2; ++row)
    {
        // Row 0 spans y 100 to 472 and row 1 spans y 472 to 842.
        const float top = row == 0 ? 100.0f : 472.0f;
        const float height = row == 0 ? 372.0f : 370.0f;
        const juce::Rectangle<float> bay (57.0f, top, 1507.0f, height);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0d0e10), 0.0f, top, juce::Colour (0xff1b1d20), 0.0f, top + height, false));
        g.fillRect (bay);

        for (int c = 0; c < 21; ++c)
        {
            // Slot columns are 69.5 pixels wide from x 82.6; the last one, c = 20, starts at
            // 1472.6, so all 21 end before the right rail at 1564.
            const float x = 82.6f + 69.5f * (float) c;
            g.setColour (juce::Colours::white.withAlpha (0.04f));
            g.fillRect (x, top + 6.0f, 1.0f, height - 12.0f);
            const float cx = x + 34.75f;
            // An 18-by-88 connector centred in the slot's height, with two columns of ten 3-pixel
            // pins spaced 8 apart; the last pin ends 81 pixels down, inside the connector.
            const juce::Rectangle<float> connector (cx - 9.0f, top + height * 0.5f - 44.0f, 18.0f, 88.0f);
            g.setColour (juce::Colour (0xff07080a));
            g.fillRoundedRectangle (connector.expanded (2.0f), 3.0f);
            g.setColour (juce::Colour (0xff2b2e33));
            g.fillRoundedRectangle (connector, 2.0f);
            g.setColour (juce::Colour (0xffb08d3c));
            for (int pin = 0; pin < 10; ++pin)
            {
                g.fillRect (cx - 5.0f, connector.getY() + 6.0f + 8.0f * (float) pin, 3.0f, 3.0f);
                g.fillRect (cx + 2.0f, connector.getY() + 6.0f + 8.0f * (float) pin, 3.0f, 3.0f);
            }
            // Slots are numbered 1 to 42 across both rows; e.g. row 1, column 0 is 22.
            caption (g, juce::String (row * 21 + c + 1), { cx - 20.0f, connector.getBottom() + 8.0f, 40.0f, 14.0f },
                     juce::Colour (0xff4c5157), 11.0f);
        }

        // The rails sit just above the bay and just below it; because the second bay is filled
        // later, it covers the first row's lower rail at 472, and its own upper rail at 464 to 472
        // marks the seam between the rows.
        for (const float y : { top - 8.0f, top + height - (row == 0 ? 0.0f : 0.0f) })
        {
            const juce::Rectangle<float> rail (57.0f, y, 1507.0f, 8.0f);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a5e64), 0.0f, y, juce::Colour (0xff2c2f33), 0.0f, y + 8.0f, false));
            g.fillRect (rail);
        }
    }

    // The empty strip below the second row: a vented plate.
    const juce::Rectangle<float> foot (0.0f, 850.0f, 1626.0f, 174.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2c30), 0.0f, 850.0f, juce::Colour (0xff18191b), 0.0f, 1024.0f, false));
    g.fillRect (foot);
    bevel (g, foot, 1.0f);
    // Three rows of 40 vent slots, 35 pixels apart from x 120; the last slot ends at x 1509.
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 40; ++k)
        {
            g.setColour (juce::Colour (0xff0a0b0c));
            g.fillRoundedRectangle (120.0f + (float) k * 35.0f, 895.0f + (float) row * 34.0f, 24.0f, 8.0f, 4.0f);
        }
    return image;
}

// A transparent overlay darkening the 60 pixels inside each rail's inner edge, from 30% black at
// the edge to nothing, over y 90 to 853.
juce::Image shadow()
{
    auto image = blank (1626, 1024);
    juce::Graphics g (image);
    const float top = 90.0f, bottom = 853.0f;
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.3f), 57.0f, 0.0f, juce::Colours::transparentBlack, 117.0f, 0.0f, false));
    g.fillRect (57.0f, top, 60.0f, bottom - top);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.3f), 1564.0f, 0.0f, juce::Colours::transparentBlack, 1504.0f, 0.0f, false));
    g.fillRect (1504.0f, top, 60.0f, bottom - top);
    return image;
}

juce::Image adsrIcon()
{
    auto image = blank (64, 24);
    juce::Graphics g (image);
    juce::Path env;
    env.startNewSubPath (1.0f, 21.0f);
    env.lineTo (5.0f, 3.0f);
    env.lineTo (9.0f, 11.0f);
    env.lineTo (14.0f, 11.0f);
    env.lineTo (19.0f, 21.0f);
    env.closeSubPath();
    g.setColour (juce::Colour (0xff202020));
    g.fillPath (env);
    g.setFont (font (17.0f));
    // The envelope shape fills x 1 to 19; the text gets the 43 pixels to its right, squeezed down
    // to 70% width if it does not fit.
    g.drawFittedText ("ADSR", 21, 2, 43, 21, juce::Justification::centredLeft, 1, 0.7f);
    return image;
}

// Builds a 32 by 32 SVG with one black, unfilled, round-joined stroke per path string, all with
// the same width and line caps.
juce::String svgOf (std::initializer_list<const char*> paths, float strokeWidth = 3.0f, const char* caps = "butt")
{
    juce::String s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\" width=\"32\" height=\"32\">\n";
    for (auto* d : paths)
        s << "  <path d=\"" << d << "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"" << juce::String (strokeWidth)
          << "\" stroke-linejoin=\"round\" stroke-linecap=\"" << caps << "\"/>\n";
    s << "</svg>\n";
    return s;
}
} // namespace

int main (int argc, char** argv)
{
    // Without a folder argument nothing is drawn and the exit code is 2.
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: QuilletArtGen <resources folder>\n");
        return 2;
    }

    // The GUI initialiser must exist for the whole run, since fonts, images and Graphics are used
    // throughout.
    juce::ScopedJuceInitialiser_GUI gui;
    // A relative folder is resolved against the current working directory.
    outputRoot = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // Loaded before any drawing, since captions and name strips draw with the loaded typeface.
    loadFont (juce::File (QUILLET_ART_FONT_FILE));

    for (int c = 0; c < 8; ++c)
        save ("knob_cap_" + juce::String (c), capStrip (c));
    save ("jack", jackStrip());
    const auto screw = screwImage();
    save ("screw", screw);

    save ("strip_bypass", strip (55, 40, 4, [] (juce::Graphics& g, juce::Rectangle<float> r, int f) { bypassKey (g, r, f >= 2, f % 2 == 1); }));
    save ("strip_toggle2", leverStrip (36, 36, 2));
    save ("strip_toggle3", leverStrip (32, 36, 3));
    save ("strip_invert", strip (20, 20, 4, [] (juce::Graphics& g, juce::Rectangle<float> r, int f) { invertKey (g, r, f >= 2, f % 2 == 1); }));
    save ("strip_write", strip (49, 46, 4, [] (juce::Graphics& g, juce::Rectangle<float> r, int f) { writeKey (g, r, f >= 2, f % 2 == 1); }));
    save ("strip_power", strip (18, 18, 4, [] (juce::Graphics& g, juce::Rectangle<float> r, int f) { powerKey (g, r, f >= 2, f % 2 == 1); }));

    // Faces take seeds 1, 2, 3 and so on in modules() order, skipping the Dispatcher, which has
    // its own seed; inserting a module shifts the textures of every face after it.
    juce::uint32 seed = 1;
    for (const auto& m : modules())
    {
        const auto faceImage = m.type == "Dispatcher" ? dispatcherFace (m) : face (m.faceW, m.faceH, m.style, seed++);
        save ("face_" + m.type.toLowerCase(), faceImage);
    }

    // The logo is drawn once and reused inside the board.
    const auto logoImage = logo();
    save ("logo", logoImage);
    save ("board", board (logoImage, screw));
    save ("shadow", shadow());
    save ("adsr_icon", adsrIcon());

    // Each drawing sits in the 32-pixel view box; the filter icons use the default 3-unit butt
    // strokes, while the cross uses 5-unit round caps.
    saveSvg ("eq_low_shelf", svgOf ({ "M32 16 L17 16", "M0 10 C0 10 12 10 12 10 12 10 17 16 17 16", "M0 22 C0 22 12 22 12 22 12 22 17 16 17 16" }));
    saveSvg ("eq_high_shelf", svgOf ({ "M0 16 L15 16", "M32 10 C32 10 20 10 20 10 20 10 15 16 15 16", "M32 22 C32 22 20 22 20 22 20 22 15 16 15 16" }));
    saveSvg ("eq_bell", svgOf ({ "M0 16 L7 16", "M26 16 L32 16", "M6 16 C6 16 12.199 10 16 10 19.801 10 26 16 26 16 26 16 19.801 22 16 22 12.199 22 6 16 6 16 Z" }));
    saveSvg ("eq_low_cut", svgOf ({ "M32 16 L9 16 0 28" }));
    saveSvg ("eq_high_cut", svgOf ({ "M0 16 L23 16 32 28" }));
    saveSvg ("close_cross", svgOf ({ "M5 5 L27 27", "M27 5 L5 27" }, 5.0f, "round"));

    // Drops the typeface before gui, declared earlier, is destroyed at return.
    releaseFont();
    std::printf ("%d files written to %s\n", written, outputRoot.getFullPathName().toRawUTF8());
    return 0;
}
