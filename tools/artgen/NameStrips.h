#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <vector>

/** Where each panel face prints its module's name and what it prints there: a rectangle in the
    face picture's own pixels, put where none of the panel's controls, displays or texts stands,
    and the texts laid out in it. The art generator draws the texts; the panel tests check the
    panel against the strip and the texts against the panel's rules for text. A strip taller than
    wide prints the name reading upwards. */
namespace NameStrips
{
struct Strip
{
    const char* face;
    int x, y, width, height;
    /** The module's name (printed in capitals) and what kind of module it is. */
    const char* name;
    const char* kind;
    /** The strip runs along the very bottom of the face, where the panel's lower screws reach
        up into its lower part. */
    bool footer = false;
};

inline constexpr Strip strips[] = {
    // Under the bypass button, the lower screws standing in the strip.
    { "face_tarrow_png", 0, 332, 202, 33, "Tarrow", "delay", true },
    { "face_kelvo_png", 0, 316, 202, 30, "Kelvo", "ladder filter" },
    // Left of the bypass button.
    { "face_morvex_png", 0, 313, 170, 30, "Morvex", "vocoder" },
    { "face_lumaro_png", 0, 319, 140, 30, "Lumaro", "reverb" },
    { "face_fendra_png", 0, 327, 202, 38, "Fendra", "saturator", true },
    { "face_vantor_png", 0, 327, 202, 38, "Vantor", "compressor", true },
    { "face_quindle_png", 0, 328, 140, 24, "Quindle", "equaliser" },
    { "face_gain_png", 0, 319, 130, 30, "Gain", "gain and pan" },
    // Upright, left of the amp knob.
    { "face_lfo_png", 0, 230, 32, 72, "LFO", "oscillator" },
    // Upright, left of the amp knob and the output.
    { "face_envfollower_png", 0, 250, 32, 96, "Follower", "envelope" },
    // Left of the output, above the lower screw.
    { "face_adsr_png", 0, 326, 48, 23, "Adsr", "envelope" },
    { "face_regulator_png", 0, 310, 48, 24, "Regulator", "cv shaper" },
    { "face_dispatcher_png", 0, 315, 65, 34, "Disp", "splitter" },
    // Under the write button.
    { "face_cvwriter_png", 0, 322, 65, 34, "Writer", "cv writer" },
};

/** The smallest font height of a text on a face, in the face picture's pixels. Every text of a
    panel is at least 28/3 panel pixels high, and a panel draws its face up to 135 : 131 smaller
    than the picture in the direction of a text's height (across a face 135 wide, which an
    upright strip's text runs along). */
inline constexpr float minTextHeight = 9.7f;

/** The least distance between the letters of two texts, in the face picture's pixels. */
inline constexpr float minTextGap = 2.0f;

/** How far a panel's lower screws reach up into a footer strip. */
inline constexpr float footerScrewClearance = 18.0f;

/** The largest height of the name, and the letter spacing of the name and of the kind. */
inline constexpr float maxNameHeight = 18.0f;
inline constexpr float nameTracking = 0.12f;
inline constexpr float kindTracking = 0.1f;

/** A text of a strip: drawn in its area with the face's font at its height and letter spacing,
    placed by its justification; the kind is drawn fainter than the name. */
struct Text
{
    juce::String text;
    juce::Rectangle<float> area;
    float height = 0.0f, tracking = 0.0f;
    juce::Justification justification { juce::Justification::centred };
    bool isKind = false;

    juce::Font font (const juce::Typeface::Ptr& face) const
    {
        return juce::Font (face).withHeight (height).withExtraKerningFactor (tracking);
    }

    /** The text's glyphs as a single line placed in its area, none left out. */
    juce::GlyphArrangement glyphs (const juce::Typeface::Ptr& face) const
    {
        juce::GlyphArrangement g;
        g.addLineOfText (font (face), text, 0.0f, 0.0f);
        g.justifyGlyphs (0, g.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
        return g;
    }

    float width (const juce::Typeface::Ptr& face) const { return font (face).getStringWidthFloat (text); }
};

/** What a strip shows, in the strip's own frame: (0, 0) at its top left, the longer side across
    (an upright strip is laid out as if turned a quarter to the right, read upwards). An empty
    emblem area draws no emblem. */
struct Layout
{
    juce::Rectangle<float> emblem;
    std::vector<Text> texts;
};

/** Lays out a strip with the face's font. The name and the kind keep minTextHeight at least:
    where the kind has no room at that height it is left out, then the emblem makes room for the
    name, and a strip with no room for the name at that height shows the emblem alone (as a small
    strip nearly square always does). */
inline Layout layOut (const Strip& s, const juce::Typeface::Ptr& face)
{
    const float w = (float) juce::jmax (s.width, s.height), h = (float) juce::jmin (s.width, s.height);
    const auto name = juce::String (s.name).toUpperCase();
    const auto widthAt = [&] (const juce::String& text, float height, float tracking)
    { return juce::Font (face).withHeight (height).withExtraKerningFactor (tracking).getStringWidthFloat (text); };
    // The largest height up to `most` at which the text fits the width, or 0 below the least.
    const auto fitted = [&] (const juce::String& text, float most, float room, float tracking)
    {
        const float width = widthAt (text, most, tracking);
        const float height = width > room ? most * (room - 1.0f) / width : most;
        return height >= minTextHeight ? height : 0.0f;
    };

    Layout layout;
    if (s.footer)
    {
        // The emblem, the name and the kind share one line above the screws.
        auto line = juce::Rectangle<float> (w, h - footerScrewClearance).reduced (8.0f, 2.0f);
        const float lineHeight = line.getHeight();
        layout.emblem = line.removeFromLeft (lineHeight);
        line.removeFromLeft (6.0f);
        const float nameHeight = juce::jmax (minTextHeight, juce::jmin (lineHeight, maxNameHeight));
        const float nameWidth = widthAt (name, nameHeight, nameTracking);
        layout.texts.push_back ({ name, line.removeFromLeft (nameWidth + 2.0f), nameHeight, nameTracking, juce::Justification::bottomLeft });
        line.removeFromLeft (6.0f);
        const float kindHeight = juce::jmax (minTextHeight, nameHeight * 0.55f);
        if (widthAt (s.kind, kindHeight, kindTracking) <= line.getWidth())
            layout.texts.push_back ({ s.kind, line, kindHeight, kindTracking, juce::Justification::bottomLeft, true });
        return layout;
    }

    const auto row = juce::Rectangle<float> (w, h).reduced (w < 80.0f ? 3.0f : 8.0f, w < 80.0f ? 2.0f : 3.0f);
    const float markSize = juce::jmin (h - 6.0f, 22.0f);
    const auto emblemAlone = [&]
    {
        layout.emblem = juce::Rectangle<float> (markSize, markSize).withCentre ({ w / 2.0f, 3.0f + markSize / 2.0f });
        return layout;
    };

    // A small strip nearly square shows the emblem.
    if (w < 80.0f && w < 2.0f * h)
        return emblemAlone();

    // Emblem, then the name over the kind.
    if (w >= 80.0f)
    {
        auto line = row;
        const auto mark = line.removeFromLeft (markSize).withSizeKeepingCentre (markSize, markSize);
        line.removeFromLeft (6.0f);
        const float kindHeight = minTextHeight;
        const float nameRoom = line.getHeight() - kindHeight;
        if (const float nameHeight = fitted (name, juce::jmin (nameRoom, maxNameHeight), line.getWidth(), nameTracking);
            nameHeight > 0.0f && widthAt (s.kind, kindHeight, kindTracking) <= line.getWidth())
        {
            layout.emblem = mark;
            auto nameLine = line.removeFromTop (nameRoom);
            layout.texts.push_back ({ name, nameLine, nameHeight, nameTracking, juce::Justification::bottomLeft });
            layout.texts.push_back ({ s.kind, line, kindHeight, kindTracking, juce::Justification::topLeft, true });
            return layout;
        }
        // The emblem and the name alone.
        if (const float nameHeight = fitted (name, juce::jmin (line.getHeight(), maxNameHeight), line.getWidth(), nameTracking); nameHeight > 0.0f)
        {
            layout.emblem = mark;
            layout.texts.push_back ({ name, line, nameHeight, nameTracking, juce::Justification::centredLeft });
            return layout;
        }
    }

    // The name alone across the strip.
    if (const float nameHeight = fitted (name, juce::jmin (row.getHeight(), maxNameHeight - 2.0f), row.getWidth(), nameTracking); nameHeight > 0.0f)
    {
        layout.texts.push_back ({ name, row, nameHeight, nameTracking, juce::Justification::centred });
        return layout;
    }

    // No room for the name.
    return emblemAlone();
}

/** The strip of a face (its resource name), or nullptr. */
inline const Strip* find (const char* face)
{
    for (const auto& s : strips)
        if (std::strcmp (s.face, face) == 0)
            return &s;
    return nullptr;
}
} // namespace NameStrips
