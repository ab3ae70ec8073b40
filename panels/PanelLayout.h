#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

#include "panels/TempoNoteMenu.h"
#include "panels/ValueFormats.h"
#include "widgets/KTArt.h"
#include "widgets/KTKnob.h"

/** The widget table of a module panel: what each control is, what it binds to, where it stands
    and how it looks, as data that ModulePanel builds, lays out and binds. A panel class gives its
    table and adds only what is its own (a display).

    Places are design pixels measured from an edge or from the middle of the panel's current size
    (the board makes a panel one pixel wider or narrower, and 370 to 372 high, depending on where
    it stands), so a widget keeps its distance from the edge it belongs to. */
namespace PanelLayout
{
/** A coordinate: an offset from the near edge, from the middle (size / 2, whole pixels) or from
    the far edge of the panel. */
struct Coord
{
    enum Edge
    {
        nearEdge,
        middle,
        farEdge
    };

    Edge edge = nearEdge;
    int offset = 0;

    constexpr int resolve (int size) const noexcept
    {
        return (edge == nearEdge ? 0 : edge == middle ? size / 2 : size) + offset;
    }
};

constexpr Coord left (int offset) { return { Coord::nearEdge, offset }; }
constexpr Coord centreX (int offset) { return { Coord::middle, offset }; }
constexpr Coord right (int offset) { return { Coord::farEdge, offset }; }
constexpr Coord top (int offset) { return { Coord::nearEdge, offset }; }
constexpr Coord centreY (int offset) { return { Coord::middle, offset }; }
constexpr Coord bottom (int offset) { return { Coord::farEdge, offset }; }

/** A size: fixed, or measured from the panel's current width (a scope across the face). */
struct Extent
{
    int amount = 0;
    bool fromPanelWidth = false;

    constexpr Extent() = default;
    constexpr Extent (int pixels) : amount (pixels) {}
    constexpr Extent (int pixels, bool ofPanelWidth) : amount (pixels), fromPanelWidth (ofPanelWidth) {}

    constexpr int resolve (int panelWidth) const noexcept { return (fromPanelWidth ? panelWidth : 0) + amount; }
};

/** The panel's width plus an offset (panelWidth (-14): 14 pixels narrower than the panel). */
constexpr Extent panelWidth (int offset) { return { offset, true }; }

struct Place
{
    Coord x, y;
    Extent width {}, height {};

    juce::Rectangle<int> resolve (int panelWidth, int panelHeight) const noexcept
    {
        return { x.resolve (panelWidth), y.resolve (panelHeight), width.resolve (panelWidth), height.resolve (panelWidth) };
    }
};

/** A place across the whole width of the panel, whatever width the board gives it. */
constexpr Place acrossPanel (Coord y, int height) { return { left (0), y, panelWidth (0), height }; }

/** How a switch reads its parameter: the test its module applies to the value. */
enum class SwitchRule
{
    onAboveHalf,  // on above 0.5 (bypass, invert, the equaliser's band shapes)
    onWhenNotZero, // on for any value but 0 (the compressor's side chain and detector filter)
    exactElseTop,  // state k for a value of exactly k, the top state for any other value (the
                   // filter's type: low-pass at 0, band-pass at 1, high-pass otherwise)
    nearestWhole   // the nearest whole value, halves up (the control modules' switches and modes)
};

enum class Kind
{
    knob,        // KTKnob with its caption label, bound to a parameter record
    jack,        // KTJack, bound to the io record at a position
    caption,     // a fixed KTLabel
    lever,       // KTStateButton bound to a parameter record, or to none (its panel drives it)
    shapeToggle, // KTDrawableButton bound to a parameter record
    icon,        // a KTDrawableComponent picture
    scope        // a ScopeDisplay that the module feeds with its output
};

/** One widget of a panel. Build rows with the functions below. */
struct Widget
{
    Kind kind = Kind::caption;
    /** Component name: a knob's caption ("" leaves it unnamed), a jack's "<knob>_cv" name. */
    const char* name = "";
    /** Parameter record of a knob or switch. */
    const char* record = "";
    /** Position of a jack's record in the module's io list. */
    int ioIndex = -1;
    Place place;
    /** Text of a caption, or of a knob's label. */
    const char* text = "";
    float fontHeight = 58.0f / 3.0f;
    /** Caption colour (0: the panel's caption colour) or a knob's cap colour (KTKnob::KnobColor). */
    juce::uint32 colour = 0;
    ValueFormats::Pair formats;
    float modulationScale = 0.5f;
    bool alwaysShowsValue = false;
    KTArt::Strip strip = KTArt::bypassStrip;
    bool blinks = false;
    SwitchRule rule = SwitchRule::onAboveHalf;
    /** Resource names of a shape toggle's two shapes, of an icon's picture, or of the picture a
        scope shows faintly on its glass ("" for none). */
    const char* offShape = "";
    const char* onShape = "";
    /** How far a knob's label reaches up over the knob's bottom edge, at most: ModulePanel keeps
        every label two pixels below the tick dots at the ends of its knob's arc. */
    float labelGap = 8.0f;
    /** A knob's tick captions (their number is its tick count; none keeps the default ticks)
        and their font height, or the waveform icons (shape numbers) at its ticks. */
    std::vector<juce::String> tickCaptions;
    float tickFontHeight = 14.0f;
    std::vector<int> waveformIcons;
    /** A knob that rests only on its ticks, and the step it shows for a host value between two. */
    bool stepped = false;
    KTKnob::HostStep hostStep = KTKnob::HostStep::nearest;
    /** Whether a knob has its caption and value label; one without shows no value. */
    bool labelled = true;
    /** The note values a right click on a knob offers at the host's tempo, if any. */
    std::optional<TempoNoteMenu::Form> tempoNotes;

    Widget& showingValueAlways() { alwaysShowsValue = true; return *this; }
    Widget& withModulationScale (float s) { modulationScale = s; return *this; }
    Widget& coloured (juce::uint32 argb) { colour = argb; return *this; }
    Widget& unnamed() { name = ""; return *this; }
    Widget& withLabelGap (float gap) { labelGap = gap; return *this; }
    Widget& withTicks (std::vector<juce::String> captions, float captionHeight = 14.0f)
    {
        tickCaptions = std::move (captions);
        tickFontHeight = captionHeight;
        return *this;
    }
    Widget& withWaveformIcons (std::vector<int> shapes) { waveformIcons = std::move (shapes); return *this; }
    /** Rests only on its ticks, which span the module type's own range of the parameter (not a
        range a loaded state may give its record), so every tick is a value the module knows. */
    Widget& steppedOnTicks (KTKnob::HostStep between = KTKnob::HostStep::nearest)
    {
        stepped = true;
        hostStep = between;
        return *this;
    }
    Widget& withoutLabel() { labelled = false; return *this; }
    Widget& offeringTempoNotes (TempoNoteMenu::Form form) { tempoNotes = form; return *this; }
    Widget& withTextHeight (float h) { fontHeight = h; return *this; }
};

/** A row of a kind at a place, named (a component name) and bound to a parameter record; the
    builders below start from it. */
inline Widget row (Kind kind, Place place, const char* name = "", const char* record = "")
{
    Widget w;
    w.kind = kind;
    w.place = place;
    w.name = name;
    w.record = record;
    return w;
}

/** A knob captioned and named after `caption`, bound to `record`. */
inline Widget knob (const char* caption, const char* record, Place place, int capColour, ValueFormats::Pair formats)
{
    auto w = row (Kind::knob, place, caption, record).coloured ((juce::uint32) capColour);
    w.text = caption;
    w.formats = formats;
    return w;
}

/** A jack bound to the module's io record at ioIndex. */
inline Widget jack (const char* name, int ioIndex, Place place)
{
    auto w = row (Kind::jack, { place.x, place.y, 32, 32 }, name);
    w.ioIndex = ioIndex;
    return w;
}

inline Widget caption (const char* text, Place place, float fontHeight)
{
    auto w = row (Kind::caption, place).withTextHeight (fontHeight);
    w.text = text;
    return w;
}

/** A switch bound to no parameter: its panel acts on clicks itself (onClick) and sets its state. */
inline Widget unboundSwitch (const char* name, KTArt::Strip strip, Place place)
{
    auto w = row (Kind::lever, place, name);
    w.strip = strip;
    return w;
}

/** A switch drawn from a strip, bound to `record`. */
inline Widget lever (const char* record, KTArt::Strip strip, Place place, SwitchRule rule = SwitchRule::onAboveHalf)
{
    auto w = unboundSwitch (record, strip, place);
    w.record = record;
    w.rule = rule;
    return w;
}

/** The effect panels' bypass switch (55 x 40 at x, y), blinking while on when asked. */
inline Widget bypass (Coord x, Coord y, bool blinks)
{
    auto w = lever ("bypass", KTArt::bypassStrip, { x, y, 55, 40 });
    w.blinks = blinks;
    return w;
}

inline Widget shapeToggle (const char* record, const char* offShape, const char* onShape, Place place, juce::uint32 argb)
{
    auto w = row (Kind::shapeToggle, place, record, record).coloured (argb);
    w.offShape = offShape;
    w.onShape = onShape;
    return w;
}

/** A picture from an embedded SVG, its black drawn in `argb`. */
inline Widget icon (const char* shape, Place place, juce::uint32 argb)
{
    auto w = row (Kind::icon, place).coloured (argb);
    w.offShape = shape;
    return w;
}

/** A signal scope showing the module's output, with an optional picture (an embedded PNG). */
inline Widget scope (Place place, const char* picture = "")
{
    auto w = row (Kind::scope, place);
    w.offShape = picture;
    return w;
}

/** What a panel is made of. */
struct Table
{
    const char* typeName;
    int widthInSlots;
    const char* face;
    /** Colour of the captions and knob labels, and whether the knob overlays are drawn dark. */
    juce::uint32 captionColour;
    bool darkKnobs;
    std::vector<Widget> widgets;
    /** Whether every parameter of the module has a control on the panel; false where the module
        writes its parameters itself (as recorded automation) and the panel shows none of them. */
    bool parametersHaveControls = true;
};
} // namespace PanelLayout
