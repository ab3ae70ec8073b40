#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>

class KTKnob;

/** The text label of the module panels: a knob's caption (which shows the knob's value while it
    moves and becomes a text field when edited), and the fixed captions of jacks and switches.
    It paints its own text from a cache of laid-out glyphs, so the many labels of a board do not
    lay their text out on every repaint. An entry is kept per text and everything its layout
    depends on (font, size, justification), so a text shown again at another height or width is
    laid out anew; the cache holds at most maxCachedTexts entries. */
class KTLabel : public juce::Label,
                private juce::FocusChangeListener
{
public:
    /** Most texts the glyph cache keeps laid out at once. */
    static constexpr size_t maxCachedTexts = 64;

    KTLabel();
    ~KTLabel() override;

    /** Font (the product's face at fontHeight), justification, text colour, text (without a change
        notification) and gap in one go. A knob's label must be initialised before it is bound. */
    void init (const juce::String& text, float fontHeight, juce::Colour colour, float gap,
               juce::Justification justification);

    /** Places the label under its knob, overlapping the knob's bottom edge by gap. */
    void masterResized();

    void paint (juce::Graphics&) override;
    void resized() override;

    /** A knob's label is as wide as its widest value and may reach over its neighbours: it takes
        a click only within the box round the letters it shows, and there not where a control
        beside it has its own area (ControlArea); anywhere while its text field is open. Other
        labels take clicks over their whole bounds. */
    bool hitTest (int x, int y) override;

    /** Number of layouts made so far (each text once per font, size and justification). */
    int getLayoutCount() const noexcept { return layoutCount; }

    /** The glyphs of the current text as the label draws it now, laid out if not yet cached. */
    const juce::GlyphArrangement& currentGlyphs();

    /** What a layout depends on: the text, the font, the label's size and justification. */
    struct LayoutKey
    {
        juce::String text;
        juce::Font font;
        int width = 0, height = 0, justification = 0;

        bool operator== (const LayoutKey& other) const
        {
            return text == other.text && font == other.font && width == other.width && height == other.height
                && justification == other.justification;
        }
    };

    struct LayoutKeyHash
    {
        size_t operator() (const LayoutKey& key) const noexcept;
    };

    KTKnob* master = nullptr;
    float gap = 6.0f;
    float extraWidth = 0.0f;
    /** A laid-out text and the box round its letters. */
    struct Layout
    {
        juce::GlyphArrangement glyphs;
        juce::Rectangle<float> ink;
    };
    std::unordered_map<LayoutKey, Layout, LayoutKeyHash> glyphCache;

private:
    LayoutKey currentKey() const;
    const Layout& currentLayout();

    /** Inside a host's window the text field asks the host for the keyboard first, and keeps it
        while it is open: when the X focus arrives after the field took the keyboard, the
        framework hands the keyboard back to the component that had it before. */
    void editorShown (juce::TextEditor*) override;
    void editorAboutToBeHidden (juce::TextEditor*) override;
    void globalFocusChanged (juce::Component* focusedComponent) override;

    int layoutCount = 0;
    bool keepsHostKeyboard = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTLabel)
};
