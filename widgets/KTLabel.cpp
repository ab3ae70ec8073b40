#include "widgets/KTLabel.h"

#include "widgets/ControlArea.h"
#include "widgets/HostKeyboardFocus.h"
#include "widgets/QLFonts.h"
#include "widgets/KTKnob.h"

KTLabel::KTLabel() : juce::Label ({}, {})
{
}

KTLabel::~KTLabel()
{
    if (keepsHostKeyboard)
        juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void KTLabel::init (const juce::String& text, float fontHeight, juce::Colour colour, float newGap,
                    juce::Justification justification)
{
    setFont (QLFonts::futura (fontHeight));
    setJustificationType (justification);
    setColour (juce::Label::textColourId, colour);
    setText (text, juce::dontSendNotification);
    gap = newGap;
}

void KTLabel::masterResized()
{
    if (master == nullptr)
        return;

    const auto b = master->getBounds();
    const float f = getFont().getHeight();
    setBounds ((int) ((float) b.getX() - extraWidth / 2.0f),
               (int) ((float) (b.getY() + b.getHeight()) - gap),
               (int) ((float) b.getWidth() + extraWidth),
               (int) (f + 2.0f));
}

size_t KTLabel::LayoutKeyHash::operator() (const LayoutKey& key) const noexcept
{
    size_t h = std::hash<juce::String>() (key.text);
    for (const size_t part : { std::hash<float>() (key.font.getHeight()), (size_t) key.width, (size_t) key.height,
                               (size_t) key.justification })
        h = h * 31 + part;
    return h;
}

KTLabel::LayoutKey KTLabel::currentKey() const
{
    return { getText(), getFont(), getWidth(), getHeight(), getJustificationType().getFlags() };
}

const juce::GlyphArrangement& KTLabel::currentGlyphs()
{
    return currentLayout().glyphs;
}

const KTLabel::Layout& KTLabel::currentLayout()
{
    auto key = currentKey();
    if (const auto found = glyphCache.find (key); found != glyphCache.end())
        return found->second;

    // Automation shows a new value on every tick: past the bound the cache starts over, which
    // costs one layout of each text still shown.
    if (glyphCache.size() >= maxCachedTexts)
        glyphCache.clear();

    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (key.font, key.text, 0.0f, 0.0f, (float) key.width, false);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), 0.0f, 0.0f, (float) key.width, (float) key.height,
                          juce::Justification (key.justification));
    juce::Path outline;
    glyphs.createPath (outline);
    ++layoutCount;
    return glyphCache.emplace (std::move (key), Layout { std::move (glyphs), outline.getBounds() }).first->second;
}

void KTLabel::paint (juce::Graphics& g)
{
    if (getCurrentTextEditor() != nullptr)
    {
        g.fillAll (juce::Colours::transparentBlack);
        return;
    }

    g.setColour (findColour (juce::Label::textColourId));
    currentGlyphs().draw (g);
}

bool KTLabel::hitTest (int x, int y)
{
    if (master == nullptr || getCurrentTextEditor() != nullptr)
        return juce::Label::hitTest (x, y);

    const auto ink = currentLayout().ink;
    if (ink.isEmpty())
        return false;

    // The pointer's position is the corner of the screen pixel under it: a screen pixel that
    // shows the left or top edge of a letter lies up to one screen pixel before the letter. Pixel
    // (x, y) here takes the points within half a pixel of it.
    const float scale = juce::Component::getApproximateScaleFactorForComponent (this);
    const float screenPixel = scale > 0.0f ? 1.0f / scale : 1.0f;
    const auto shown = ink.withLeft (ink.getX() - screenPixel).withTop (ink.getY() - screenPixel);
    const auto cell = juce::Rectangle<float> (1.0f, 1.0f).withCentre ({ (float) x, (float) y });

    // A control's own area beside the label (another knob's cap, a jack, a switch) keeps its clicks.
    return cell.intersects (shown) && ! ControlArea::ofAControlBeside (*this, getPosition() + juce::Point<int> (x, y));
}

void KTLabel::resized()
{
    if (auto* editor = getCurrentTextEditor())
    {
        editor->setBounds (getLocalBounds());
        return;
    }

    if (getWidth() > 0 && getHeight() > 0)
        currentGlyphs();
}

void KTLabel::editorShown (juce::TextEditor* editor)
{
    juce::Component::SafePointer<KTLabel> self (this);
    juce::Label::editorShown (editor); // listeners and onEditorShow (the knob fills the field)
    if (self == nullptr)
        return;

    // The label grabs the keyboard for its field right after this; in an embedded window that
    // only works once the X input focus is inside the plug-in's window.
    if (! keepsHostKeyboard && HostKeyboardFocus::request (*this, juce::PluginHostType::getPluginLoadedAs()))
    {
        keepsHostKeyboard = true;
        juce::Desktop::getInstance().addFocusChangeListener (this);
    }
}

void KTLabel::editorAboutToBeHidden (juce::TextEditor* editor)
{
    if (keepsHostKeyboard)
        juce::Desktop::getInstance().removeFocusChangeListener (this);
    keepsHostKeyboard = false;
    juce::Label::editorAboutToBeHidden (editor); // listeners and onEditorHide (the caption's timer)
}

void KTLabel::globalFocusChanged (juce::Component* focusedComponent)
{
    // A click elsewhere in the plug-in closes the field, and the keyboard leaving the plug-in's
    // window (none focused) stays the host's; any other move while the field is open is the
    // window gaining the X focus and restoring an older focus.
    auto* field = getCurrentTextEditor();
    if (field != nullptr && focusedComponent != nullptr && focusedComponent != field
        && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        field->grabKeyboardFocus();
}
