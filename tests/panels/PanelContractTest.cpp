#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "editor/PanelFactory.h"
#include "QuilletResources.h"
#include "tools/artgen/NameStrips.h"

#include <set>
#include <typeinfo>

namespace PanelContractTests
{

using namespace PanelTestKit;
using PanelLayout::Kind;

namespace
{
/** Where a control takes room: a knob its round cap (64 pixels across at most: a larger knob
    only has room for its tick captions or icons around it), anything else its bounds. */
bool overlaps (const ModulePanel::Built& a, const ModulePanel::Built& b)
{
    const auto ra = a.component->getBounds(), rb = b.component->getBounds();
    if (! ra.intersects (rb))
        return false;
    const auto capRadius = [] (juce::Rectangle<int> knob) { return (float) juce::jmin (knob.getWidth(), 64) / 2.0f; };
    const auto roundAgainst = [&] (juce::Rectangle<int> knob, juce::Rectangle<int> other)
    {
        const auto c = knob.toFloat().getCentre();
        const auto nearest = other.toFloat().getConstrainedPoint (c);
        return nearest.getDistanceFrom (c) < capRadius (knob);
    };
    if (a.row.kind == Kind::knob && b.row.kind == Kind::knob)
        return ra.toFloat().getCentre().getDistanceFrom (rb.toFloat().getCentre()) < capRadius (ra) + capRadius (rb);
    if (a.row.kind == Kind::knob)
        return roundAgainst (ra, rb);
    if (b.row.kind == Kind::knob)
        return roundAgainst (rb, ra);
    return true;
}

bool isControl (Kind kind)
{
    return kind == Kind::knob || kind == Kind::jack || kind == Kind::lever || kind == Kind::shapeToggle;
}

juce::AudioProcessorParameter* parameterOf (const ModulePanel::Built& b)
{
    switch (b.row.kind)
    {
        case Kind::knob: return static_cast<KTKnob*> (b.component)->parameter;
        case Kind::lever: return static_cast<KTStateButton*> (b.component)->parameter;
        case Kind::shapeToggle: return static_cast<KTDrawableButton*> (b.component)->parameter;
        case Kind::jack:
        case Kind::caption:
        case Kind::icon:
        case Kind::scope: return nullptr;
    }
    return nullptr;
}
} // namespace

// The contract every panel in the type table keeps, in the top row and in the bottom row.
TEST (PanelContract, EveryRegisteredTypeKeepsTheContract)
{
    ASSERT_FALSE (PanelFactory::rows().empty());
    for (const auto& row : PanelFactory::rows())
        for (const int slot : { 0, 22 })
        {
            SCOPED_TRACE (juce::String (row.typeName) + " in slot " + juce::String (slot));
            EditorFixture ef;
            ef.fixture.place ("Gain", slot == 0 ? 10 : 0); // another module first: indices are not positions
            auto* node = ef.fixture.place (row.typeName, slot);
            ef.board().refresh();
            auto* panel = panelAt (ef, slot);
            ASSERT_NE (panel, nullptr);
            auto& processor = ef.processor();

            EXPECT_EQ (panel->getName(), juce::String (row.typeName));
            const int width = (int) ((float) Quillet::getUnitWidth (row.typeName) * 69.5f);
            EXPECT_EQ (panel->pixelWidth, width);
            EXPECT_TRUE (panel->getWidth() == width || panel->getWidth() == width + 1) << panel->getWidth();
            EXPECT_EQ (panel->getHeight(), slot < 21 ? 372 : 370);

            std::vector<KTJack*> sockets;
            {
                const StateLock::ScopedLockType sl (processor.getStateLock());

                // Every io record is shown by exactly one jack, bound both ways.
                const auto io = node->state.getChildWithName (NodeBase::IO);
                for (const auto& rec : io)
                {
                    auto* record = processor.findJack (rec[NodeBase::IO_ID].toString());
                    ASSERT_NE (record, nullptr);
                    int shown = 0;
                    for (const auto& b : panel->getWidgets())
                        if (b.row.kind == Kind::jack && static_cast<KTJack*> (b.component)->jackNode == record)
                            ++shown;
                    EXPECT_EQ (shown, 1) << rec.getType().toString();
                    EXPECT_NE (dynamic_cast<KTJack*> (record->jackComponent), nullptr);
                }
                for (const auto& b : panel->getWidgets())
                    if (b.row.kind == Kind::jack)
                    {
                        sockets.push_back (static_cast<KTJack*> (b.component));
                        EXPECT_NE (sockets.back()->jackNode, nullptr) << b.row.name;
                    }
                EXPECT_EQ ((int) sockets.size(), io.getNumChildren());

                // Every parameter but bypass has exactly one control bound to its host parameter;
                // none where the module writes its parameters itself.
                for (const auto& rec : node->state.getChildWithName (NodeBase::PARAMS))
                {
                    const auto name = rec.getType().toString();
                    auto* host = ModulePanel::findParameter (processor, *node, name);
                    ASSERT_NE (host, nullptr) << name;
                    int bound = 0;
                    for (const auto& b : panel->getWidgets())
                        bound += parameterOf (b) == host ? 1 : 0;
                    if (! panel->getTable().parametersHaveControls)
                    {
                        EXPECT_EQ (bound, 0) << name;
                    }
                    else if (name == "bypass")
                    {
                        EXPECT_LE (bound, 1);
                    }
                    else
                    {
                        EXPECT_EQ (bound, 1) << name;
                    }
                }
            }

            // Everything inside the face; no two controls on top of each other.
            const auto face = panel->getLocalBounds();
            const auto& widgets = panel->getWidgets();
            for (size_t i = 0; i < widgets.size(); ++i)
            {
                EXPECT_TRUE (face.contains (widgets[i].component->getBounds())) << widgets[i].row.name << " " << widgets[i].row.text;
                if (! isControl (widgets[i].row.kind))
                    continue;
                for (size_t j = i + 1; j < widgets.size(); ++j)
                {
                    const bool clash = isControl (widgets[j].row.kind) && overlaps (widgets[i], widgets[j]);
                    EXPECT_FALSE (clash) << widgets[i].row.name << " / " << widgets[j].row.name;
                }
            }

            // Detached: nothing of the engine points at its sockets, no control at a parameter.
            detachAll (ef);
            {
                const StateLock::ScopedLockType sl (processor.getStateLock());
                const std::set<QLJackWidget*> own (sockets.begin(), sockets.end());
                for (auto* record : processor.getAllJacks())
                    EXPECT_EQ (own.count (record->jackComponent), 0u);
            }
            for (const auto& b : widgets)
                EXPECT_EQ (parameterOf (b), nullptr) << b.row.name;
            for (auto* socket : sockets)
                EXPECT_EQ (socket->jackNode, nullptr);
        }
}
namespace
{
/** A text as a label shows it: its advance width (what the label must hold) and its letters'
    outline box when centred in the label's bounds, uncut, in the panel's pixels. */
struct Text
{
    juce::String text;
    float width = 0.0f;
    juce::Rectangle<float> ink;
    /** The width of a space in the text's font. */
    float space = 0.0f;
};

Text measure (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    const float width = glyphs.getBoundingBox (0, -1, true).getWidth();
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                          juce::Justification::centred);
    juce::Path outline;
    glyphs.createPath (outline);
    return { text, width, outline.getBounds(), font.getStringWidthFloat (" ") };
}

Text measure (const juce::String& text, const juce::Font& font, juce::Rectangle<int> label)
{
    return measure (text, font, label.toFloat());
}

/** The widest text a knob shows for any value of its range (its ends, every step of a stepped
    knob, a sweep between and the values just below each power of ten), in the font its label
    shows values in. */
Text widestValue (KTKnob& knob)
{
    const auto font = knob.label->getFont().withHeight (0.9f * knob.captionFontHeight);
    const float saved = knob.value;
    Text widest;
    const auto consider = [&] (float v)
    {
        knob.value = v;
        auto t = measure (knob.formatValue(), font, knob.label->getBounds());
        if (t.width > widest.width)
            widest = t;
    };
    constexpr int sweep = 2000;
    for (int i = 0; i <= sweep; ++i)
        consider (knob.minValue + (knob.maxValue - knob.minValue) * (float) i / (float) sweep);
    // Just below each power of ten, where a text has the most digits before a unit changes.
    for (float decade = 0.01f; decade <= 1.0e6f; decade *= 10.0f)
        for (const float v : { decade * 0.99995f, -decade * 0.99995f, decade * 0.9995f, -decade * 0.9995f })
            if (v >= knob.minValue && v <= knob.maxValue)
                consider (v);
    if (knob.stepped)
        for (float v = std::ceil (knob.minValue); v <= knob.maxValue; v += 1.0f)
            consider (v);
    knob.value = saved;
    return widest;
}

/** A round area (a knob's cap, a jack's nut) or a rectangle. */
struct Solid
{
    juce::String name;
    juce::Rectangle<float> area;
    bool round = false;

    bool meets (juce::Rectangle<float> r) const
    {
        if (! round)
            return area.intersects (r);
        const auto c = area.getCentre();
        return r.getConstrainedPoint (c).getDistanceFrom (c) < area.getWidth() / 2.0f;
    }
};

/** What the picture of a jack or a switch covers: the pixels it paints at least half opaque,
    taken from the picture the control itself paints, placed where it lies in the panel. */
struct Picture
{
    juce::String name;
    juce::Rectangle<int> area;
    juce::Image picture;

    static Picture of (const juce::String& name, juce::Component& control)
    {
        return { name, control.getBounds(), control.createComponentSnapshot (control.getLocalBounds(), false, 1.0f) };
    }

    /** True when a pixel whose centre lies in r is painted at least half opaque (or, with
        leastAlpha 1, painted at all). */
    bool meets (juce::Rectangle<float> r, int leastAlpha = 128) const
    {
        const auto overlap = r.getIntersection (area.toFloat());
        for (int y = (int) std::floor (overlap.getY()); y < (int) std::ceil (overlap.getBottom()); ++y)
            for (int x = (int) std::floor (overlap.getX()); x < (int) std::ceil (overlap.getRight()); ++x)
                if (r.contains ((float) x + 0.5f, (float) y + 0.5f)
                    && picture.getPixelAt (x - area.getX(), y - area.getY()).getAlpha() >= leastAlpha)
                    return true;
        return false;
    }
};

/** The room a knob label's text editor takes around the typed text: its border and indents on
    both sides, and the caret. */
float editorRoom()
{
    juce::TextEditor editor;
    return (float) (editor.getBorder().getLeftAndRight() + 2 * editor.getLeftIndent()) + 2.0f;
}

/** The least font height of any text of a panel (7 pixels on screen at the default scale) and
    the least distance between the letters of two texts, in the panel's pixels. */
constexpr float minTextHeight = 28.0f / 3.0f;
constexpr float minTextGap = 2.0f;

/** How far from a knob's centre its tick captions and its tick dots stand, and the dots' size. */
constexpr float tickCaptionRadius = 43.166668f;
constexpr float tickDotRadius = 27.833334f;
constexpr float tickDotSize = 4.0f;

/** The frame round a panel's face: the panel's rim and border, where no text belongs. */
constexpr float panelFrame = 4.0f;

/** True when two texts' letters stand closer than minTextGap. */
bool tooClose (juce::Rectangle<float> a, juce::Rectangle<float> b)
{
    return a.expanded (minTextGap).intersects (b);
}

/** True when two texts stand side by side on one line (their letters share some height) with
    less than a space of the wider-spaced of their fonts between them, so that they read as one. */
bool runTogether (const Text& a, const Text& b)
{
    const bool oneLine = a.ink.getY() < b.ink.getBottom() && b.ink.getY() < a.ink.getBottom();
    const float apart = juce::jmax (b.ink.getX() - a.ink.getRight(), a.ink.getX() - b.ink.getRight());
    return oneLine && apart < juce::jmax (a.space, b.space);
}

/** Where a panel's texts belong: its face, minTextGap inside the border line that the panel's
    frame draws round it, as for any other text. */
juce::Rectangle<float> textArea (const QLPanel& panel)
{
    return panel.getLocalBounds().toFloat().reduced (panelFrame + minTextGap);
}

/** Every panel size the board gives a type: its panels' edges are rounded to whole pixels, so
    the width depends on the column it starts in (even or odd), the height on the row. */
template <typename Check>
void forEveryPlacement (const PanelFactory::Row& row, Check&& check, float windowScale = QuilletEditor::defaultScale)
{
    for (const int column : { 0, 1 })
    {
        EditorFixture ef;
        for (const int slot : { column, 21 + column })
            ef.fixture.place (row.typeName, slot);
        ef.editor->uiScale = windowScale;
        ef.board().refresh();
        ef.board().resized();
        for (const int slot : { column, 21 + column })
        {
            auto* panel = panelAt (ef, slot);
            ASSERT_NE (panel, nullptr);
            SCOPED_TRACE (juce::String (row.typeName) + " in slot " + juce::String (slot) + " at "
                          + juce::String (panel->getWidth()) + " x " + juce::String (panel->getHeight()));
            check (*panel);
        }
    }
}
} // namespace

// Every caption, knob label and tick caption shows its whole text, at a readable size, uncut by its
// box, inside the panel's face and two pixels clear of the border line round it, at least two
// pixels from the other texts and a space from those beside it on one line, two pixels from the
// knobs' tick dots (a label from its own knob's too), and clear of the jacks and switches; a knob's label holds
// every value of its knob, also as a typed text. A turning knob shows its value in place of its
// caption: the value must keep its distance from what the other texts show at rest.
TEST (PanelContract, EveryTextIsWholeInsideThePanelAndClearOfOtherTextsJacksAndSwitches)
{
    for (const auto& row : PanelFactory::rows())
        forEveryPlacement (row, [] (ModulePanel& panel)
        {
            struct Label
            {
                juce::Rectangle<float> box; // where the text is drawn, and cut
                std::vector<Text> resting, shown; // shown: every text it may show
            };
            std::vector<Label> labels;
            std::vector<Picture> solids;
            struct Dot
            {
                juce::Point<float> centre;
                const KTKnob* knob;
            };
            std::vector<Dot> dots; // the knobs' tick dots
            for (const auto& b : panel.getWidgets())
            {
                switch (b.row.kind)
                {
                    case Kind::jack: solids.push_back (Picture::of ("jack " + juce::String (b.row.name), *b.component)); break;
                    case Kind::lever:
                    case Kind::shapeToggle: solids.push_back (Picture::of ("switch " + juce::String (b.row.name), *b.component)); break;
                    case Kind::caption:
                    {
                        auto* label = static_cast<KTLabel*> (b.component);
                        EXPECT_GE (label->getFont().getHeight(), minTextHeight) << "the caption " << label->getText() << " is too small";
                        const auto t = measure (label->getText(), label->getFont(), label->getBounds());
                        labels.push_back ({ label->getBounds().toFloat(), { t }, { t } });
                        break;
                    }
                    case Kind::knob:
                    {
                        auto& knob = *static_cast<KTKnob*> (b.component);
                        if (! knob.tickCaptions.empty())
                            EXPECT_GE (knob.tickFontHeight, minTextHeight) << "the tick captions of " << b.row.record << " are too small";
                        // The tick captions stand round the knob, each centred in a box of 48 x 20
                        // on a circle outside its ticks.
                        const auto centre = knob.getBounds().toFloat().getCentre();
                        for (int k = 0; k < knob.numTicks; ++k)
                        {
                            const float angle = KTKnob::arcStart + (float) k * KTKnob::arcSpan / (float) juce::jmax (1, knob.numTicks - 1);
                            dots.push_back ({ { centre.x + tickDotRadius * std::sin (angle), centre.y - tickDotRadius * std::cos (angle) }, &knob });
                        }
                        for (size_t k = 0; k < knob.tickCaptions.size(); ++k)
                        {
                            if (knob.tickCaptions[k].isEmpty())
                                continue;
                            const float angle = KTKnob::arcStart + (float) k * KTKnob::arcSpan / (float) juce::jmax (1, (int) knob.tickCaptions.size() - 1);
                            const juce::Point<float> at (centre.x + tickCaptionRadius * std::sin (angle), centre.y - tickCaptionRadius * std::cos (angle));
                            const auto box = juce::Rectangle<float> (48.0f, 20.0f).withCentre (at);
                            const auto t = measure (knob.tickCaptions[k], juce::Font (knob.tickFontHeight), box);
                            labels.push_back ({ box, { t }, { t } });
                        }
                        if (knob.label == nullptr)
                            break;
                        // The label shows the value a little smaller than the caption.
                        EXPECT_GE (0.9f * knob.captionFontHeight, minTextHeight) << "the label of " << b.row.record << " is too small";
                        auto value = widestValue (knob);
                        EXPECT_LE (value.width + editorRoom(), (float) knob.label->getWidth())
                            << "the value " << value.text << " of " << b.row.record << " is cut in its edit box";
                        Label l { knob.label->getBounds().toFloat(), {}, { value } };
                        if (b.row.alwaysShowsValue)
                            l.resting.push_back (value);
                        else
                        {
                            const auto caption = measure (knob.captionText, juce::Font (knob.label->getFont()).withHeight (knob.captionFontHeight),
                                                          knob.label->getBounds());
                            l.resting.push_back (caption);
                            l.shown.push_back (caption);
                        }
                        labels.push_back (l);
                        break;
                    }
                    case Kind::icon:
                    case Kind::scope: break;
                }
            }

            // A caption's box (where its text may stand) holds no pixel of a switch beside it: only
            // the switch it stands right over or under (the one it names) may reach into it.
            for (const auto& b : panel.getWidgets())
                if (b.row.kind == Kind::caption)
                    for (const auto& s : solids)
                        if (s.name.startsWith ("switch")
                            && ! (s.area.getX() <= b.component->getBounds().getCentreX() && b.component->getBounds().getCentreX() < s.area.getRight()))
                            EXPECT_FALSE (s.meets (b.component->getBounds().toFloat(), 1))
                                << "the box of the caption \"" << b.row.text << "\" at " << b.component->getBounds().toString()
                                << " reaches over the " << s.name << " at " << s.area.toString();

            const auto face = textArea (panel);
            for (size_t i = 0; i < labels.size(); ++i)
                for (const auto& t : labels[i].shown)
                {
                    EXPECT_LE (t.width, labels[i].box.getWidth()) << "\"" << t.text << "\" is cut";
                    EXPECT_TRUE (labels[i].box.contains (t.ink)) << "\"" << t.text << "\" at " << t.ink.toString() << " is cut by its box at "
                                                                 << labels[i].box.toString();
                    EXPECT_TRUE (face.contains (t.ink)) << "\"" << t.text << "\" at " << t.ink.toString() << " is within " << minTextGap
                                                        << " pixels of the face's border line (texts inside " << face.toString() << ")";
                    for (const auto& dot : dots)
                        EXPECT_GE (t.ink.getConstrainedPoint (dot.centre).getDistanceFrom (dot.centre), tickDotSize / 2.0f + minTextGap)
                            << "\"" << t.text << "\" at " << t.ink.toString() << " is within " << minTextGap << " pixels of the tick dot at "
                            << dot.centre.toString() << " of the knob " << dot.knob->getName();
                    for (const auto& s : solids)
                    {
                        EXPECT_FALSE (s.meets (t.ink))
                            << "\"" << t.text << "\" at " << t.ink.toString() << " meets the " << s.name << " at " << s.area.toString();
                    }
                    for (size_t j = 0; j < labels.size(); ++j)
                        if (j != i)
                            for (const auto& other : labels[j].resting)
                            {
                                EXPECT_FALSE (tooClose (t.ink, other.ink))
                                    << "\"" << t.text << "\" at " << t.ink.toString() << " is within " << minTextGap << " pixels of \""
                                    << other.text << "\" at " << other.ink.toString();
                                EXPECT_FALSE (runTogether (t, other))
                                    << "\"" << t.text << "\" at " << t.ink.toString() << " runs into \"" << other.text << "\" at "
                                    << other.ink.toString() << " on one line, less than a space apart";
                            }
                }
        });
}

// Each face prints its module's name in a strip of its own: no control, display or text of the
// panel lies on it, wherever the board places the panel.
TEST (PanelContract, NothingOfThePanelLiesOnItsFacesNameStrip)
{
    for (const auto& row : PanelFactory::rows())
        forEveryPlacement (row, [] (ModulePanel& panel)
        {
            const auto* strip = NameStrips::find (panel.getTable().face);
            ASSERT_NE (strip, nullptr) << panel.getTable().face;
            const auto& faceImage = panel.faceImage;
            ASSERT_TRUE (faceImage.isValid());
            ASSERT_TRUE (faceImage.getBounds().contains (juce::Rectangle<int> (strip->x, strip->y, strip->width, strip->height)));

            // The face is drawn stretched over the panel inside a 4 pixel frame.
            const float sx = (float) (panel.getWidth() - 8) / (float) faceImage.getWidth();
            const float sy = (float) (panel.getHeight() - 8) / (float) faceImage.getHeight();
            const juce::Rectangle<float> area (4.0f + (float) strip->x * sx, 4.0f + (float) strip->y * sy,
                                               (float) strip->width * sx, (float) strip->height * sy);

            for (const auto& b : panel.getWidgets())
            {
                auto bounds = b.component->getBounds().toFloat();
                if (b.row.kind == Kind::knob)
                {
                    // The cap and its ring of ticks, and the label's text at rest.
                    const float r = juce::jmin (bounds.getWidth(), 64.0f) / 2.0f;
                    EXPECT_FALSE ((Solid { "", bounds.withSizeKeepingCentre (2.0f * r, 2.0f * r), true }.meets (area))) << b.row.record;
                    if (auto* label = static_cast<KTKnob*> (b.component)->label)
                        EXPECT_FALSE (measure (label->getText(), label->getFont(), label->getBounds()).ink.intersects (area)) << label->getText();
                }
                else if (b.row.kind == Kind::caption)
                {
                    auto* label = static_cast<KTLabel*> (b.component);
                    EXPECT_FALSE (measure (label->getText(), label->getFont(), label->getBounds()).ink.intersects (area)) << label->getText();
                }
                else
                {
                    EXPECT_FALSE ((Solid { "", b.row.kind == Kind::jack ? bounds.reduced (2.5f) : bounds, b.row.kind == Kind::jack }.meets (area)))
                        << b.row.name << " " << b.row.offShape;
                }
            }
        });
}

namespace
{
/** Where a control takes its own clicks, as the pixels of the panel it covers: a knob's cap (the
    pixels its cap picture paints at least half opaque, where the knob draws it), a jack's socket
    and a switch or a toggle (their whole frame). */
struct OwnArea
{
    juce::Component* control = nullptr;
    juce::String name;
    std::vector<juce::Point<int>> pixels;
};

std::vector<OwnArea> ownAreas (ModulePanel& panel)
{
    std::vector<OwnArea> areas;
    for (const auto& b : panel.getWidgets())
    {
        OwnArea area { b.component, b.row.kind == Kind::knob ? juce::String ("the knob ") + b.row.record : juce::String (b.row.name), {} };
        const auto bounds = b.component->getBounds();
        switch (b.row.kind)
        {
            case Kind::knob:
            {
                const auto& cap = static_cast<KTKnob*> (b.component)->capImage;
                const int d = (bounds.getWidth() - 64) / 2; // the cap's frame is centred in the knob
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        if (cap.getPixelAt (x, y).getAlpha() >= 128)
                            area.pixels.push_back (bounds.getPosition() + juce::Point<int> (d + x, d + y));
                break;
            }
            case Kind::jack:
            case Kind::lever:
            case Kind::shapeToggle:
                for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
                    for (int x = bounds.getX(); x < bounds.getRight(); ++x)
                        area.pixels.push_back ({ x, y });
                break;
            case Kind::caption:
            case Kind::icon:
            case Kind::scope: continue;
        }
        areas.push_back (std::move (area));
    }
    return areas;
}

/** What a click at a point of the panel reaches, asked of the panel and of the board. */
struct Reached
{
    juce::Component* fromPanel = nullptr;
    juce::Component* fromBoard = nullptr;

    bool both (const juce::Component* c) const { return fromPanel == c && fromBoard == c; }

    juce::String describe() const
    {
        const auto name = [] (juce::Component* c)
        {
            return c == nullptr ? juce::String ("nothing") : "\"" + c->getName() + "\" (a " + juce::String (typeid (*c).name()) + ")";
        };
        return name (fromPanel) + " from the panel, " + name (fromBoard) + " from the board";
    }
};

Reached reachedAt (ModulePanel& panel, juce::Point<float> p)
{
    auto* board = panel.getParentComponent();
    return { panel.getComponentAt (p), board == nullptr ? nullptr : board->getComponentAt (board->getLocalPoint (&panel, p)) };
}
} // namespace

// A control takes every click on its own area (a knob's cap, a jack, a switch), whatever label or
// other control's bounds reach over it, from the panel and from the board.
TEST (PanelContract, EveryPointOfAControlsOwnAreaReachesTheControl)
{
    for (const auto& row : PanelFactory::rows())
        forEveryPlacement (row, [] (ModulePanel& panel)
        {
            for (const auto& area : ownAreas (panel))
            {
                EXPECT_FALSE (area.pixels.empty()) << area.name;
                int missed = 0;
                juce::String firstMiss;
                for (const auto pixel : area.pixels)
                {
                    const auto reached = reachedAt (panel, pixel.toFloat());
                    if (! reached.both (area.control) && missed++ == 0)
                        firstMiss = pixel.toString() + " reaches " + reached.describe();
                }
                EXPECT_EQ (missed, 0) << area.name << " loses " << missed << " pixels; the first at " << firstMiss;
            }
        });
}

// A click anywhere on a letter of a knob label (the whole letter, ascenders and descenders
// included) reaches the label, which opens its text field, except where a control has its own
// area (and a pixel round a cap's edge): however far other knobs' bounds reach over the label,
// from the panel and from the board, at the default and the smallest window scale. Away from its
// letters the label takes no click.
TEST (PanelContract, EveryLetterOfAKnobLabelTakesAClickWhereNoControlHasItsOwnArea)
{
    for (const float windowScale : { QuilletEditor::defaultScale, QuilletEditor::minimumScale })
        for (const auto& row : PanelFactory::rows())
            forEveryPlacement (row, [windowScale] (ModulePanel& panel)
            {
                SCOPED_TRACE ("window scale " + juce::String (windowScale));
                auto* board = panel.getParentComponent();
                ASSERT_NE (board, nullptr);
                std::set<std::pair<int, int>> taken;
                for (const auto& area : ownAreas (panel))
                    for (const auto pixel : area.pixels)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                if (dynamic_cast<KTKnob*> (area.control) != nullptr || (dx == 0 && dy == 0))
                                    taken.insert ({ pixel.x + dx, pixel.y + dy });
                const auto isTaken = [&taken] (juce::Point<float> p)
                {
                    const auto pixel = p.roundToInt();
                    return taken.count ({ pixel.x, pixel.y }) != 0;
                };

                for (const auto& b : panel.getWidgets())
                {
                    auto* label = b.row.kind == Kind::knob ? static_cast<KTKnob*> (b.component)->label : nullptr;
                    if (label == nullptr)
                        continue;
                    juce::GlyphArrangement glyphs;
                    glyphs.addLineOfText (label->getFont(), label->getText(), 0.0f, 0.0f);
                    const auto box = label->getBounds().toFloat();
                    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                                          juce::Justification::centred);
                    for (int g = 0; g < glyphs.getNumGlyphs(); ++g)
                    {
                        juce::Path outline;
                        glyphs.getGlyph (g).createPath (outline);
                        const auto letter = outline.getBounds();
                        if (letter.isEmpty())
                            continue;
                        int missed = 0;
                        juce::String firstMiss;
                        const auto check = [&] (juce::Point<float> p, juce::Component* reached, const juce::String& where)
                        {
                            if (reached != label && ! isTaken (p) && missed++ == 0)
                                firstMiss = where + " reaches " + (reached == nullptr ? juce::String ("nothing") : "\"" + reached->getName() + "\" (a " + juce::String (typeid (*reached).name()) + ")");
                        };

                        // Every point of the letter, in steps of half a pixel, from the panel and
                        // from the board.
                        for (float y = letter.getY();; y = juce::jmin (y + 0.5f, letter.getBottom()))
                        {
                            for (float x = letter.getX();; x = juce::jmin (x + 0.5f, letter.getRight()))
                            {
                                const juce::Point<float> p (x, y);
                                check (p, panel.getComponentAt (p), "the panel's point " + p.toString());
                                check (p, board->getComponentAt (board->getLocalPoint (&panel, p)), "the board's point " + p.toString());
                                if (x >= letter.getRight())
                                    break;
                            }
                            if (y >= letter.getBottom())
                                break;
                        }

                        // Every pixel of the window that shows a part of the letter: the pointer's
                        // position is the pixel's corner, which may lie before the letter (where
                        // the label's box holds that corner).
                        const auto onBoard = board->getLocalArea (&panel, letter);
                        for (int y = (int) std::floor (onBoard.getY()); (float) y < onBoard.getBottom(); ++y)
                            for (int x = (int) std::floor (onBoard.getX()); (float) x < onBoard.getRight(); ++x)
                            {
                                const juce::Point<int> pixel (x, y);
                                const auto corner = panel.getLocalPoint (board, pixel.toFloat());
                                if (label->getBounds().contains (corner.roundToInt()))
                                    check (corner, board->getComponentAt (pixel), "the board's pixel " + pixel.toString());
                            }

                        EXPECT_EQ (missed, 0) << "the letter \"" << juce::String::charToString (glyphs.getGlyph (g).getCharacter())
                                              << "\" of \"" << label->getText() << "\" at " << letter.toString() << " misses " << missed
                                              << " clicks; the first at " << firstMiss;
                    }

                    // Away from its letters (more than a window pixel and the rounding to the
                    // panel's pixels), the label leaves the clicks to what lies behind it.
                    juce::Path outline;
                    glyphs.createPath (outline);
                    const float screenPixel = 1.0f / windowScale;
                    const auto letters = outline.getBounds();
                    const auto near = letters.withLeft (letters.getX() - screenPixel - 1.0f).withTop (letters.getY() - screenPixel - 1.0f)
                                          .withRight (letters.getRight() + 1.0f).withBottom (letters.getBottom() + 1.0f);
                    int taken = 0;
                    juce::String firstTaken;
                    for (float y = box.getY(); y < box.getBottom(); y += 0.5f)
                        for (float x = box.getX(); x < box.getRight(); x += 0.5f)
                        {
                            const juce::Point<float> p (x, y);
                            if (! near.contains (p) && (panel.getComponentAt (p) == label || board->getComponentAt (board->getLocalPoint (&panel, p)) == label)
                                && taken++ == 0)
                                firstTaken = p.toString();
                        }
                    EXPECT_EQ (taken, 0) << "the label \"" << label->getText() << "\" with its letters at " << letters.toString() << " takes "
                                         << taken << " clicks away from them; the first at " << firstTaken;
                }
            }, windowScale);
}

// The texts a face prints in its name strip keep the panel's rules for text: readable where the
// panel draws its face, whole, inside the strip and apart from each other.
TEST (PanelContract, EveryTextOfAFaceIsReadableWholeAndApart)
{
    const auto face = juce::Typeface::createSystemTypefaceFor (QuilletResources::LeagueSpartanRegular_otf,
                                                               (size_t) QuilletResources::LeagueSpartanRegular_otfSize);
    ASSERT_NE (face, nullptr);
    for (const auto& row : PanelFactory::rows())
        forEveryPlacement (row, [&face] (ModulePanel& panel)
        {
            const auto* strip = NameStrips::find (panel.getTable().face);
            ASSERT_NE (strip, nullptr) << panel.getTable().face;
            // The face is drawn stretched over the panel inside a 4 pixel frame: a text's height
            // runs down the face, or across it in an upright strip.
            const bool upright = strip->height > strip->width;
            const float scale = upright ? (float) (panel.getWidth() - 8) / (float) panel.faceImage.getWidth()
                                        : (float) (panel.getHeight() - 8) / (float) panel.faceImage.getHeight();
            const float gapScale = juce::jmin ((float) (panel.getWidth() - 8) / (float) panel.faceImage.getWidth(),
                                               (float) (panel.getHeight() - 8) / (float) panel.faceImage.getHeight());
            const auto layout = NameStrips::layOut (*strip, face);
            const juce::Rectangle<float> frame ((float) juce::jmax (strip->width, strip->height), (float) juce::jmin (strip->width, strip->height));
            std::vector<juce::Rectangle<float>> inks;
            for (const auto& text : layout.texts)
            {
                EXPECT_GE (text.height * scale, minTextHeight) << "\"" << text.text << "\" is too small";
                EXPECT_LE (text.width (face), text.area.getWidth()) << "\"" << text.text << "\" is cut";
                juce::Path outline;
                text.glyphs (face).createPath (outline);
                const auto ink = outline.getBounds();
                EXPECT_TRUE (frame.contains (ink)) << "\"" << text.text << "\" at " << ink.toString() << " leaves its strip";
                EXPECT_FALSE (ink.intersects (layout.emblem)) << "\"" << text.text << "\" meets the emblem";
                for (const auto& other : inks)
                    EXPECT_FALSE (tooClose (ink * gapScale, other * gapScale)) << "\"" << text.text << "\" at " << ink.toString() << " is too close to " << other.toString();
                inks.push_back (ink);
            }
        });
}
} // namespace PanelContractTests

namespace PanelContractTests
{
namespace
{
/** The window scales the editor takes: the default (its largest), the smallest, and one between
    (a 1366 x 768 display). */
constexpr float windowScales[] = { 0.75f, 0.536f, 0.41f };

/** A pixel of the board that shows a part (a text's letters, a control) as the screen shows it:
    one that changes by at least this much in a colour channel when the part is hidden. */
constexpr int visibleChange = 32;

/** The board's pixels over an area, as the screen shows them at the window's scale. */
juce::Image boardPixels (juce::Component& board, juce::Rectangle<int> area)
{
    return board.createComponentSnapshot (area, true, 1.0f);
}

/** The board pixels (in the board's coordinates) where a part of a panel shows: those that change
    visibly when the part is hidden. */
std::vector<juce::Point<int>> pixelsOf (juce::Component& part, juce::Component& board, juce::Rectangle<int> area,
                                        const juce::Image& shown)
{
    part.setVisible (false);
    const auto hidden = boardPixels (board, area);
    part.setVisible (true);
    std::vector<juce::Point<int>> pixels;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto a = shown.getPixelAt (x, y), b = hidden.getPixelAt (x, y);
            const int change = juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
            if (change >= visibleChange)
                pixels.push_back (area.getPosition() + juce::Point<int> (x, y));
        }
    return pixels;
}

/** Where the panel's face lies on the board's screen pixels: the panel draws it on the whole
    pixels nearest to its edges, 4 design pixels inside the panel's bounds, inside the border line. */
juce::Rectangle<int> faceOnScreen (const QLPanel& panel, float scale)
{
    const float x = (float) panel.getX() * scale, y = (float) panel.getY() * scale;
    const int left = juce::roundToInt (x + 4.0f * scale), top = juce::roundToInt (y + 4.0f * scale);
    const int right = juce::roundToInt (x + (float) (panel.getWidth() - 4) * scale);
    const int bottom = juce::roundToInt (y + (float) (panel.getHeight() - 4) * scale);
    return { left, top, right - left, bottom - top };
}

bool touches (const std::vector<juce::Point<int>>& a, const std::set<std::pair<int, int>>& b)
{
    for (const auto p : a)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (b.count ({ p.x + dx, p.y + dy }) != 0)
                    return true;
    return false;
}
} // namespace

// What the screen shows at every window scale, where the panels' edges and texts land on whole
// pixels: every caption and knob label keeps two design pixels of face between its letters and
// the border line round the face, counted in whole screen pixels as a pointer measures them (two
// design pixels rounded to the nearest screen pixel), and its letters touch no other text and no
// pixel of a control, display or picture (a switch, a jack, a knob) beside them: only the control
// a text stands right over or under (its own knob, the jack or switch it names) may come that near.
TEST (PanelContract, EveryTextOnScreenKeepsClearOfTheBorderLineAndOfOtherPartsAtEveryWindowScale)
{
    for (const float scale : windowScales)
        for (const auto& row : PanelFactory::rows())
            forEveryPlacement (row, [scale] (ModulePanel& panel)
            {
                SCOPED_TRACE ("window scale " + juce::String (scale));
                auto& board = *panel.getParentComponent();
                const auto area = board.getLocalArea (&panel, panel.getLocalBounds()).expanded (2).getIntersection (board.getLocalBounds());
                const auto shown = boardPixels (board, area);
                const auto face = faceOnScreen (panel, scale);

                struct Part
                {
                    juce::String name;
                    juce::Component* component;
                    const juce::Component* ownKnob;
                    bool isText;
                    std::vector<juce::Point<int>> pixels;
                };
                std::vector<Part> parts;
                for (const auto& b : panel.getWidgets())
                {
                    if (b.row.kind == Kind::caption)
                        parts.push_back ({ "the caption \"" + static_cast<KTLabel*> (b.component)->getText() + "\"", b.component, nullptr, true, {} });
                    else
                        parts.push_back ({ juce::String ("the ") + (b.row.kind == Kind::knob ? "knob " + juce::String (b.row.record) : juce::String (b.row.name) + " " + juce::String (b.row.offShape)),
                                           b.component, nullptr, false, {} });
                    if (b.row.kind == Kind::knob)
                        if (auto* label = static_cast<KTKnob*> (b.component)->label)
                            parts.push_back ({ "the label \"" + label->getText() + "\"", label, b.component, true, {} });
                }
                for (auto& part : parts)
                    part.pixels = pixelsOf (*part.component, board, area, shown);
                bool failed = false;

                for (const auto& text : parts)
                {
                    if (! text.isText || text.pixels.empty())
                        continue;
                    auto ink = juce::Rectangle<int> (text.pixels.front(), text.pixels.front() + juce::Point<int> (1, 1));
                    for (const auto p : text.pixels)
                        ink = ink.getUnion ({ p.x, p.y, 1, 1 });
                    // Whole screen pixels of face between the letters and the border line.
                    const int clear = juce::jmin (juce::jmin (ink.getX() - face.getX(), face.getRight() - ink.getRight()),
                                                  juce::jmin (ink.getY() - face.getY(), face.getBottom() - ink.getBottom()));
                    EXPECT_GE (clear, juce::roundToInt (minTextGap * scale))
                        << text.name << " shows at " << ink.toString() << " on screen, " << clear << " screen pixels ("
                        << (float) clear / scale << " design pixels) from the border line round the face at " << face.toString();
                    if (clear < juce::roundToInt (minTextGap * scale))
                        failed = true;

                    for (const auto& other : parts)
                    {
                        if (&other == &text || other.component == text.ownKnob)
                            continue;
                        const auto otherBounds = board.getLocalArea (&panel, other.component->getBounds());
                        if (! other.isText && otherBounds.getX() <= ink.getCentreX() && ink.getCentreX() < otherBounds.getRight())
                            continue; // the control the text stands over or under
                        if (other.pixels.empty())
                            continue;
                        std::set<std::pair<int, int>> otherPixels;
                        for (const auto p : other.pixels)
                            otherPixels.insert ({ p.x, p.y });
                        const bool touching = touches (text.pixels, otherPixels);
                        EXPECT_FALSE (touching) << text.name << " at " << ink.toString() << " touches " << other.name;
                        failed = failed || touching;
                    }
                }

                if (failed)
                {
                    // The panel as the screen shows it, in the build folder, to look at.
                    const auto file = juce::File (QUILLET_RENDER_DIR).getChildFile ("screen-" + panel.getName() + "-" + juce::String (panel.getSlot())
                                                                                     + "-" + juce::String (scale) + ".png");
                    file.deleteFile();
                    juce::FileOutputStream out (file);
                    juce::PNGImageFormat().writeImageToStream (shown, out);
                }
            }, scale);
}
} // namespace PanelContractTests
