/*
 * Painting routines for the art generator: each one draws a piece of hardware (knob cap, screw,
 * socket, lever switch, keys, emblem) or a surface (brushed metal, wood grain, bevel) into a
 * caller's Graphics, inside the given rectangle. Shapes are built from local helpers that lay a
 * soft shadow first and then fill gradients over it, so the call order within each routine decides
 * what sits on top. The one shared state is the typeface: loadFont sets it, font and caption draw
 * with it, and releaseFont drops it, so loadFont must come before any text. The textures take a
 * seed for juce::Random, so the same seed gives the same picture on every run.
 */
#include "ArtPainter.h"

namespace
{
// Set by loadFont, cleared by releaseFont, read by font().
juce::Typeface::Ptr artFace;

// t = 0 gives a and t = 1 gives b.
juce::Colour mix (juce::Colour a, juce::Colour b, float t) { return a.interpolatedWith (b, t); }

// A vertical gradient from top to bottom across the ellipse's box.
void fillEllipseGradient (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour top, juce::Colour bottom)
{
    g.setGradientFill (juce::ColourGradient (top, r.getX(), r.getY(), bottom, r.getX(), r.getBottom(), false));
    g.fillEllipse (r);
}

// Six vertices on a circle; rotation is the first vertex's angle in radians from +x, with y
// pointing down. pi/6 puts vertices straight up and down, leaving flat sides at left and right; 0
// puts them at left and right, leaving flat top and bottom.
juce::Path hexagon (juce::Point<float> c, float radius, float rotation)
{
    juce::Path p;
    for (int i = 0; i < 6; ++i)
    {
        const float a = rotation + juce::MathConstants<float>::twoPi * (float) i / 6.0f;
        const juce::Point<float> q (c.x + radius * std::cos (a), c.y + radius * std::sin (a));
        if (i == 0)
            p.startNewSubPath (q);
        else
            p.lineTo (q);
    }
    p.closeSubPath();
    return p;
}

// Draws only the shadow, so it must come before the shape's fill for the fill to cover it.
void softShadow (juce::Graphics& g, const juce::Path& shape, float alpha, int radius, juce::Point<int> offset)
{
    juce::DropShadow (juce::Colours::black.withAlpha (alpha), radius, offset).drawForPath (g, shape);
}

// A round lamp with a 1-pixel dark rim; lit, it adds a halo and a bright core, otherwise a
// darkened core; the highlight is stronger when lit.
void lamp (juce::Graphics& g, juce::Point<float> c, float radius, juce::Colour lit, bool on)
{
    const auto body = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (c);
    g.setColour (juce::Colour (0xff121212));
    g.fillEllipse (body.expanded (1.0f));

    if (on)
    {
        // The halo fades to nothing at 2.6 times the radius, exactly the edge of the body expanded
        // by 1.6 radii; e.g. radius 3.2 fades out 8.32 pixels from the centre.
        juce::ColourGradient glow (lit.withAlpha (0.55f), c.x, c.y, lit.withAlpha (0.0f), c.x + radius * 2.6f, c.y, true);
        g.setGradientFill (glow);
        g.fillEllipse (body.expanded (radius * 1.6f));
        juce::ColourGradient core (lit.brighter (0.9f), c.x - radius * 0.3f, c.y - radius * 0.3f, lit.darker (0.3f),
                                   c.x + radius, c.y + radius, true);
        g.setGradientFill (core);
    }
    else
    {
        juce::ColourGradient core (lit.darker (1.6f), c.x - radius * 0.3f, c.y - radius * 0.3f, lit.darker (3.0f),
                                   c.x + radius, c.y + radius, true);
        g.setGradientFill (core);
    }
    g.fillEllipse (body);
    g.setColour (juce::Colours::white.withAlpha (on ? 0.7f : 0.25f));
    g.fillEllipse (juce::Rectangle<float> (radius * 0.7f, radius * 0.5f).withCentre (c.translated (-radius * 0.25f, -radius * 0.4f)));
}

// A raised rounded key: shadow, vertical gradient, a top highlight line inset by the corner
// radius, a dark outline, and a cyan ring when hovered.
void keyBody (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour base, bool hover)
{
    juce::Path outline;
    outline.addRoundedRectangle (r, corner);
    softShadow (g, outline, 0.55f, 3, { 0, 1 });

    const auto b = hover ? base.brighter (0.18f) : base;
    g.setGradientFill (juce::ColourGradient (b.brighter (0.35f), r.getX(), r.getY(), b.darker (0.45f), r.getX(), r.getBottom(), false));
    g.fillPath (outline);

    g.setColour (juce::Colours::white.withAlpha (0.22f));
    g.drawLine (r.getX() + corner, r.getY() + 0.7f, r.getRight() - corner, r.getY() + 0.7f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    if (hover)
    {
        g.setColour (juce::Colour (0xff4fc3f7).withAlpha (0.75f));
        g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.0f);
    }
}
} // namespace

void ArtPainter::loadFont (const juce::File& fontFile)
{
    juce::MemoryBlock data;
    if (! fontFile.loadFileAsData (data))
    {
        std::fprintf (stderr, "cannot read the font %s\n", fontFile.getFullPathName().toRawUTF8());
        std::exit (1);
    }
    // Becomes the typeface for every font() call until releaseFont.
    artFace = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

void ArtPainter::releaseFont()
{
    artFace = nullptr;
}

juce::Font ArtPainter::font (float height)
{
    // Every font uses the loaded typeface at the requested height.
    return juce::Font (artFace).withHeight (height);
}

juce::Image ArtPainter::blank (int width, int height)
{
    // Cleared to transparent, so any area left unpainted stays transparent in the saved PNG; the
    // software type keeps the pixels in memory for the marker writes and PNG encoding.
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// State 0 is plain; state 1 brightens the colour by 0.12; state 2 darkens it by 0.18 and draws a
// lower cap, with a smaller, closer shadow (radius 4, offset 1 instead of 7 and 3) and a highlight
// at 0.16 alpha instead of 0.3.
void ArtPainter::knobCap (juce::Graphics& g, juce::Point<float> c, float radius, juce::Colour base, int state)
{
    const auto b = state == 1 ? base.brighter (0.12f) : (state == 2 ? base.darker (0.18f) : base);
    const auto body = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (c);

    juce::Path disc;
    disc.addEllipse (body);
    softShadow (g, disc, state == 2 ? 0.55f : 0.75f, state == 2 ? 4 : 7, { 0, state == 2 ? 1 : 3 });

    // Skirt with a knurled edge.
    g.setGradientFill (juce::ColourGradient (b.darker (0.2f), c.x, body.getY(), b.darker (0.9f), c.x, body.getBottom(), false));
    g.fillEllipse (body);

    // 48 knurl ticks alternating white and black, each running from radius - 3.2 to radius - 0.6
    // (16.3 to 18.9 at radius 19.5), their alpha varying from 0.06 to 0.18 around the rim.
    for (int i = 0; i < 48; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / 48.0f;
        const float light = 0.5f + 0.5f * std::cos (a + 2.3f);
        g.setColour ((i % 2 == 0 ? juce::Colours::white : juce::Colours::black).withAlpha (0.06f + 0.12f * light));
        g.drawLine (c.x + (radius - 3.2f) * std::sin (a), c.y - (radius - 3.2f) * std::cos (a),
                    c.x + (radius - 0.6f) * std::sin (a), c.y - (radius - 0.6f) * std::cos (a), 0.9f);
    }

    // Top face: lit from the upper left.
    const auto top = body.reduced (radius * 0.2f);
    g.setGradientFill (juce::ColourGradient (b.brighter (0.45f), top.getX(), top.getY(), b.darker (0.35f), top.getRight(), top.getBottom(), false));
    g.fillEllipse (top);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawEllipse (top, 0.8f);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.drawEllipse (top.reduced (1.0f), 0.6f);

    // Concentric machining rings.
    for (int i = 1; i < 5; ++i)
    {
        g.setColour ((i % 2 == 0 ? juce::Colours::white : juce::Colours::black).withAlpha (0.035f));
        // Rings inset by 0.12, 0.24, 0.36 and 0.48 of the radius.
        g.drawEllipse (top.reduced ((float) i * radius * 0.12f), 0.7f);
    }

    // Specular highlight.
    const auto spot = juce::Rectangle<float> (radius * 0.9f, radius * 0.55f).withCentre (c.translated (-radius * 0.28f, -radius * 0.38f));
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (state == 2 ? 0.16f : 0.3f), spot.getCentreX(), spot.getCentreY(),
                                             juce::Colours::white.withAlpha (0.0f), spot.getRight(), spot.getBottom(), true));
    g.fillEllipse (spot);
}

void ArtPainter::screw (juce::Graphics& g, juce::Rectangle<float> area, float rotation)
{
    // A slotted rail hole with a Phillips-head screw in it.
    g.setColour (juce::Colour (0xff0c0c0c).withAlpha (0.85f));
    // In a 23 by 17 area the slot is 22 by 11 with rounded ends.
    g.fillRoundedRectangle (area.reduced (0.5f, 3.0f), 5.0f);

    // The head is 3 pixels smaller than the area's shorter side: 14 pixels for a 23 by 17 area,
    // with cross arms 4.48 pixels from its centre.
    const float d = juce::jmin (area.getWidth(), area.getHeight()) - 3.0f;
    const auto head = juce::Rectangle<float> (d, d).withCentre (area.getCentre());
    juce::Path disc;
    disc.addEllipse (head);
    softShadow (g, disc, 0.6f, 2, { 0, 1 });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe4e4e0), head.getX(), head.getY(), juce::Colour (0xff6e6e70), head.getRight(), head.getBottom(), false));
    g.fillEllipse (head);
    g.setColour (juce::Colour (0xff3a3a3c));
    g.drawEllipse (head, 0.7f);

    const auto c = head.getCentre();
    const float r = d * 0.32f;
    g.setColour (juce::Colour (0xff2a2a2c));
    // Two strokes 90 degrees apart form the cross, turned by rotation.
    for (int k = 0; k < 2; ++k)
    {
        const float a = rotation + juce::MathConstants<float>::halfPi * (float) k;
        g.drawLine (c.x - r * std::cos (a), c.y - r * std::sin (a), c.x + r * std::cos (a), c.y + r * std::sin (a), 1.6f);
    }
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillEllipse (juce::Rectangle<float> (d * 0.35f, d * 0.22f).withCentre (c.translated (-d * 0.18f, -d * 0.26f)));
}

void ArtPainter::jack (juce::Graphics& g, juce::Rectangle<float> area, bool lit)
{
    const auto c = area.getCentre();
    // A 32-pixel area gives R = 13.5, a ring 18.2 pixels across and a hole 10.5 pixels across; the
    // glow reaches R + 2.5, the area's half-width, so it fades out at the area's edge.
    const float R = area.getWidth() * 0.5f - 2.5f;

    if (lit)
    {
        juce::ColourGradient glow (juce::Colour (0xffffc24a).withAlpha (0.8f), c.x, c.y, juce::Colour (0xffffc24a).withAlpha (0.0f), c.x + R + 2.5f, c.y, true);
        g.setGradientFill (glow);
        g.fillEllipse (area);
    }

    auto nut = hexagon (c, R, juce::MathConstants<float>::pi / 6.0f);
    softShadow (g, nut, 0.6f, 3, { 0, 1 });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd8d8d6), c.x - R, c.y - R, juce::Colour (0xff5c5c60), c.x + R, c.y + R, false));
    g.fillPath (nut);
    g.setColour (juce::Colour (0xff2c2c2e));
    g.strokePath (nut, juce::PathStrokeType (0.8f));

    const auto ring = juce::Rectangle<float> (R * 1.35f, R * 1.35f).withCentre (c);
    fillEllipseGradient (g, ring, juce::Colour (0xff8a8a8c), juce::Colour (0xffe2e2e0));
    g.setColour (juce::Colour (0xff303032));
    g.drawEllipse (ring, 0.7f);

    const auto hole = juce::Rectangle<float> (R * 0.78f, R * 0.78f).withCentre (c);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff000000), c.x, hole.getY(), juce::Colour (0xff2a2a2a), c.x, hole.getBottom(), false));
    g.fillEllipse (hole);

    if (lit)
    {
        g.setColour (juce::Colour (0xffffb020));
        g.drawEllipse (ring.expanded (0.8f), 1.3f);
    }
}

void ArtPainter::leverSwitch (juce::Graphics& g, juce::Rectangle<float> area, float lever, bool hover)
{
    const auto c = area.getCentre();
    // A 36-pixel square area gives R = 10.8 and a mounting plate 24.8 pixels across.
    const float R = juce::jmin (area.getWidth(), area.getHeight()) * 0.30f;

    // Mounting plate and nut.
    const auto plate = juce::Rectangle<float> (R * 2.3f, R * 2.3f).withCentre (c);
    g.setColour (juce::Colour (0xff151515).withAlpha (0.8f));
    g.fillEllipse (plate.expanded (1.0f));
    if (hover)
    {
        g.setColour (juce::Colour (0xff4fc3f7));
        g.drawEllipse (plate.expanded (0.5f), 1.5f);
    }
    auto nut = hexagon (c, R * 1.02f, 0.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe0e0de), c.x - R, c.y - R, juce::Colour (0xff626266), c.x + R, c.y + R, false));
    g.fillPath (nut);
    g.setColour (juce::Colour (0xff2c2c2e));
    g.strokePath (nut, juce::PathStrokeType (0.7f));
    fillEllipseGradient (g, juce::Rectangle<float> (R * 1.1f, R * 1.1f).withCentre (c), juce::Colour (0xff707074), juce::Colour (0xffd6d6d4));

    // Bat-handle lever, seen from the front: it reaches up or down from the nut, foreshortened.
    const float reach = area.getHeight() * 0.40f * lever;
    // A centred lever, seen end-on, gets a smaller ball: 0.55 of R against 0.62.
    const float tipR = R * (std::abs (lever) > 0.01f ? 0.62f : 0.55f);
    const juce::Point<float> tip (c.x, c.y - reach);

    // A trapezoid that widens from 0.32 R half-width at the nut to 0.55 of the ball's radius at
    // the tip.
    juce::Path stem;
    stem.startNewSubPath (c.x - R * 0.32f, c.y);
    stem.lineTo (tip.x - tipR * 0.55f, tip.y);
    stem.lineTo (tip.x + tipR * 0.55f, tip.y);
    stem.lineTo (c.x + R * 0.32f, c.y);
    stem.closeSubPath();
    softShadow (g, stem, 0.5f, 2, { 1, 2 });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff8c8c90), c.x - R * 0.4f, c.y, juce::Colour (0xfff4f4f2), c.x + R * 0.1f, c.y, true));
    g.fillPath (stem);

    const auto ball = juce::Rectangle<float> (tipR * 2.0f, tipR * 2.0f).withCentre (tip);
    juce::Path knob;
    knob.addEllipse (ball);
    softShadow (g, knob, 0.55f, 2, { 1, 2 });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffafaf8), ball.getX(), ball.getY(), juce::Colour (0xff6a6a6e), ball.getRight(), ball.getBottom(), false));
    g.fillEllipse (ball);
    g.setColour (juce::Colour (0xff3a3a3c));
    g.drawEllipse (ball, 0.6f);
}

void ArtPainter::bypassKey (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool hover)
{
    // A 55 by 40 frame gives a 49 by 32 key; the lamp sits 7.5 pixels from its left edge, and the
    // label fills what remains after 12 pixels.
    const auto key = area.reduced (3.0f, 4.0f);
    keyBody (g, key, 4.0f, juce::Colour (0xff38383a), hover);
    lamp (g, { key.getX() + 7.5f, key.getCentreY() }, 3.2f, juce::Colour (0xffff3b2f), on);
    caption (g, "bypass", key.withTrimmedLeft (12.0f).withTrimmedRight (1.0f), juce::Colour (0xffe8e8e8), 10.5f,
             juce::Justification::centred, 0.0f);
}

void ArtPainter::invertKey (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool hover)
{
    // A 20-pixel frame gives a 17-pixel disc; on turns it blue and brightens the sign.
    const auto key = area.reduced (1.5f);
    juce::Path disc;
    disc.addEllipse (key);
    softShadow (g, disc, 0.6f, 2, { 0, 1 });
    const auto base = on ? juce::Colour (0xff2f8fd8) : juce::Colour (0xff3a3a3c);
    const auto b = hover ? base.brighter (0.2f) : base;
    g.setGradientFill (juce::ColourGradient (b.brighter (0.4f), key.getX(), key.getY(), b.darker (0.5f), key.getRight(), key.getBottom(), false));
    g.fillEllipse (key);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (key, 0.8f);

    // The polarity sign: a ring crossed by a slash.
    const auto sign = key.reduced (key.getWidth() * 0.27f);
    g.setColour (on ? juce::Colours::white : juce::Colour (0xffb8b8b8));
    g.drawEllipse (sign, 1.1f);
    g.drawLine (sign.getRight() + 1.0f, sign.getY() - 1.0f, sign.getX() - 1.0f, sign.getBottom() + 1.0f, 1.1f);
}

void ArtPainter::writeKey (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool hover)
{
    const auto key = area.reduced (3.0f);
    // On changes both the body colour and the lamp; the lamp sits 12 pixels below the top and the
    // label fills the area below 20 pixels.
    keyBody (g, key, 5.0f, on ? juce::Colour (0xff7a1e1e) : juce::Colour (0xff3a3a3c), hover);
    lamp (g, { key.getCentreX(), key.getY() + 12.0f }, 4.5f, juce::Colour (0xffff2d2d), on);
    caption (g, "write", key.withTrimmedTop (20.0f).withTrimmedBottom (3.0f), juce::Colour (0xffececec), 12.0f,
             juce::Justification::centred, 0.04f);
}

void ArtPainter::powerKey (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool hover)
{
    const auto key = area.reduced (1.0f);
    juce::Path disc;
    disc.addEllipse (key);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a5a5c), key.getX(), key.getY(), juce::Colour (0xff141414), key.getRight(), key.getBottom(), false));
    g.fillPath (disc);
    if (hover)
    {
        g.setColour (juce::Colour (0xff4fc3f7));
        g.drawEllipse (key.reduced (0.5f), 1.0f);
    }
    // In an 18-pixel frame the key is 16 pixels and the lamp's radius 4.32.
    lamp (g, key.getCentre(), key.getWidth() * 0.27f, juce::Colour (0xff39e06b), on);
}

void ArtPainter::caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour,
                          float height, juce::Justification justification, float tracking)
{
    g.setColour (colour);
    // tracking is passed as the font's extra kerning factor, so it spaces letters in proportion to
    // the height.
    g.setFont (font (height).withExtraKerningFactor (tracking));
    // false: text too wide for the area is not cut short with an ellipsis.
    g.drawText (text, area, justification, false);
}

void ArtPainter::emblem (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    // Inset by 6% of the width; the ring's stroke is 8% of the inner width but at least 1 pixel,
    // e.g. 1.41 pixels for a 20-pixel area.
    const auto r = area.reduced (area.getWidth() * 0.06f);
    const float s = r.getWidth();
    g.setColour (colour);
    g.drawEllipse (r, juce::jmax (1.0f, s * 0.08f));

    // A quill: a leaf-shaped vane with its shaft reaching past the ring to the lower left.
    juce::Path vane;
    const auto c = r.getCentre();
    vane.startNewSubPath (c.x - s * 0.30f, c.y + s * 0.30f);
    vane.quadraticTo (c.x - s * 0.22f, c.y - s * 0.28f, c.x + s * 0.34f, c.y - s * 0.34f);
    vane.quadraticTo (c.x + s * 0.28f, c.y + s * 0.22f, c.x - s * 0.30f, c.y + s * 0.30f);
    vane.closeSubPath();
    g.fillPath (vane);
    // The shaft runs from outside the ring at -0.46 of the width to inside the vane at -0.2,
    // towards the lower left.
    g.drawLine (c.x - s * 0.46f, c.y + s * 0.46f, c.x - s * 0.2f, c.y + s * 0.2f, juce::jmax (1.0f, s * 0.07f));
}

void ArtPainter::brushTexture (juce::Graphics& g, juce::Rectangle<float> area, juce::uint32 seed, float strength)
{
    // The same seed always gives the same strokes, which keeps every generated face the same
    // between runs.
    juce::Random random ((juce::int64) seed);
    // One stroke per 1.67 pixels of height: a 365-pixel face gets 219.
    const int lines = (int) (area.getHeight() * 0.6f);
    for (int i = 0; i < lines; ++i)
    {
        const float y = area.getY() + random.nextFloat() * area.getHeight();
        const float x0 = area.getX() + random.nextFloat() * area.getWidth() * 0.6f;
        const float len = area.getWidth() * (0.2f + 0.6f * random.nextFloat());
        const bool light = random.nextBool();
        g.setColour ((light ? juce::Colours::white : juce::Colours::black).withAlpha (strength * (0.4f + 0.6f * random.nextFloat())));
        // Strokes start in the left 60% of the area and are 20% to 80% of its width long, cut off
        // at the right edge; their alpha ranges from 0.4 to 1.0 times strength.
        g.fillRect (x0, y, juce::jmin (len, area.getRight() - x0), 1.0f);
    }
}

void ArtPainter::woodGrain (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, juce::uint32 seed)
{
    juce::Random random ((juce::int64) seed);
    g.setGradientFill (juce::ColourGradient (base.brighter (0.12f), area.getX(), area.getY(), base.darker (0.25f), area.getRight(), area.getBottom(), false));
    g.fillRect (area);

    // Long grain lines that wander across the board, with a knot bending them.
    const juce::Point<float> knot (area.getX() + area.getWidth() * 0.68f, area.getY() + area.getHeight() * 0.36f);
    // One wandering line per 3.2 pixels of width: 202 pixels gives 63 lines.
    const int lines = (int) (area.getWidth() / 3.2f);
    for (int i = 0; i < lines; ++i)
    {
        const float x = area.getX() + (float) i * area.getWidth() / (float) lines + random.nextFloat() * 2.0f;
        const float phase = random.nextFloat() * 6.28f;
        const float amp = 1.0f + random.nextFloat() * 2.5f;
        juce::Path p;
        // Each line is sampled every 4 pixels down the area; the first sample starts the path,
        // since y begins exactly at the top.
        for (float y = area.getY(); y <= area.getBottom(); y += 4.0f)
        {
            const float dy = y - knot.y;
            const float dx = x - knot.x;
            // The knot pushes lines sideways, away from it, by up to 14 pixels, falling off with
            // distance: at 30 pixels it is 14/e, about 5.2. dx uses the line's base x, so a line
            // left of the knot bends left.
            const float bend = 14.0f * std::exp (-(dx * dx + dy * dy) / 900.0f) * (dx >= 0.0f ? 1.0f : -1.0f);
            const float px = x + amp * std::sin (phase + y * 0.018f) + bend;
            if (y == area.getY())
                p.startNewSubPath (px, y);
            else
                p.lineTo (px, y);
        }
        const bool dark = random.nextFloat() < 0.55f;
        g.setColour ((dark ? base.darker (0.7f) : base.brighter (0.35f)).withAlpha (0.18f + 0.25f * random.nextFloat()));
        g.strokePath (p, juce::PathStrokeType (0.6f + random.nextFloat() * 1.1f));
    }

    for (int ring = 0; ring < 5; ++ring)
    {
        g.setColour (base.darker (0.8f).withAlpha (0.25f));
        // Five ellipses around the knot, from 4 by 9 to 20 by 37 pixels.
        g.drawEllipse (juce::Rectangle<float> (4.0f + ring * 4.0f, 9.0f + ring * 7.0f).withCentre (knot), 0.9f);
    }
}

// One-pixel light lines on the top and left edges and dark lines on the bottom and right, inside
// r; strength scales both alphas, e.g. 0.8 gives 0.224 white and 0.36 black.
void ArtPainter::bevel (juce::Graphics& g, juce::Rectangle<float> r, float strength)
{
    g.setColour (juce::Colours::white.withAlpha (0.28f * strength));
    g.fillRect (r.getX(), r.getY(), r.getWidth(), 1.0f);
    g.fillRect (r.getX(), r.getY(), 1.0f, r.getHeight());
    g.setColour (juce::Colours::black.withAlpha (0.45f * strength));
    g.fillRect (r.getX(), r.getBottom() - 1.0f, r.getWidth(), 1.0f);
    g.fillRect (r.getRight() - 1.0f, r.getY(), 1.0f, r.getHeight());
}
