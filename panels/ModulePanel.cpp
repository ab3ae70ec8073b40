#include "panels/ModulePanel.h"

#include "engine/PluginProcessor.h"
#include "panels/ScopeDisplay.h"
#include "panels/TempoNoteMenu.h"
#include "widgets/KTArt.h"
#include "widgets/KTDrawableButton.h"
#include "widgets/KTDrawableComponent.h"
#include "widgets/KTKnob.h"
#include "widgets/KTLabel.h"
#include "widgets/KTStateButton.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

using namespace PanelLayout;

namespace
{
constexpr float captionGap = 8.0f;
/** The least room between a text's letters and a knob's tick dots. */
constexpr float textGap = 2.0f;

/** How far a knob's label reaches up over the knob's bottom edge: as far as its row asks, but
    never higher than textGap below the tick dots at the two ends of the arc, which stand low on
    either side of it. The label's text lies inside the label, so its letters keep that room too. */
float labelGapFor (const Widget& row, int knobHeight)
{
    // The end dots' lower edge, below the knob's centre (the arc's gap faces down).
    const float endDotsDepth = -std::cos (KTKnob::arcStart) * KTKnob::tickRadius + KTKnob::tickDotSize / 2.0f;
    return juce::jmin (row.labelGap, std::floor ((float) knobHeight / 2.0f - endDotsDepth - textGap));
}

bool isOn (SwitchRule rule, float value) noexcept
{
    switch (rule)
    {
        case SwitchRule::onWhenNotZero: return value != 0.0f;
        case SwitchRule::nearestWhole: return std::round (value) >= 1.0f;
        case SwitchRule::onAboveHalf:
        case SwitchRule::exactElseTop: break;
    }
    return value > 0.5f;
}

/** The state a switch of that many states shows for a value of its parameter (in the
    parameter's own units), always one of its states. */
int stateFor (SwitchRule rule, float value, int numStates) noexcept
{
    if (rule == SwitchRule::nearestWhole)
        return std::isnan (value) ? 0 : (int) juce::jlimit (0.0f, (float) juce::jmax (0, numStates - 1), std::round (value));
    if (rule == SwitchRule::exactElseTop)
    {
        for (int k = 0; k < numStates - 1; ++k)
            if (value == (float) k)
                return k;
        return numStates - 1;
    }
    return isOn (rule, value) ? 1 : 0;
}

/** The module type's own range of a parameter record, when the type defines one. */
std::optional<juce::Range<float>> ownRange (NodeBase& node, const juce::String& record)
{
    const auto params = node.state.getChildWithName (NodeBase::PARAMS);
    const int k = params.indexOf (params.getChildWithName (record));
    if (k < 0)
        return {};
    // Past the type's own records the clamp gives the value back unchanged.
    constexpr float far = std::numeric_limits<float>::max();
    const float lo = node.clampToOwnRange (k, -far), hi = node.clampToOwnRange (k, far);
    if (lo == -far || hi == far || ! (lo < hi))
        return {};
    return juce::Range<float> (lo, hi);
}

/** Room a label's text editor takes around the typed text: its border and indents on both sides,
    and the caret. */
float editorRoom()
{
    static const float room = []
    {
        juce::TextEditor editor;
        return (float) (editor.getBorder().getLeftAndRight() + 2 * editor.getLeftIndent()) + 2.0f;
    }();
    return room;
}

/** The width of the widest text a knob shows for a value of its range: texts of the range's
    ends and of values across it (each step of a stepped knob), measured with every digit set as
    the font's widest, so a value between the ones measured never shows wider. */
float widestValueWidth (KTKnob& knob)
{
    const auto font = knob.label->getFont().withHeight (0.9f * knob.captionFontHeight);
    juce::juce_wchar widestDigit = '0';
    for (juce::juce_wchar d = '1'; d <= '9'; ++d)
        if (font.getStringWidthFloat (juce::String::charToString (d)) > font.getStringWidthFloat (juce::String::charToString (widestDigit)))
            widestDigit = d;

    const float lo = knob.minValue, hi = knob.maxValue, saved = knob.value;
    float widest = 0.0f;
    const auto measure = [&] (float v)
    {
        knob.value = v;
        auto text = knob.formatValue();
        for (juce::juce_wchar d = '0'; d <= '9'; ++d)
            text = text.replaceCharacter (d, widestDigit);
        widest = juce::jmax (widest, font.getStringWidthFloat (text));
    };
    constexpr int samples = 256;
    for (int i = 0; i <= samples; ++i)
        measure (lo + (hi - lo) * (float) i / (float) samples);
    if (knob.stepped && hi - lo <= 64.0f)
        for (float v = std::ceil (lo); v <= hi; v += 1.0f)
            measure (v);
    knob.value = saved;
    return widest;
}

/** Widens a knob's label (centred under the knob) to hold its caption and, once the knob knows
    its range, every value of it, also typed into the label's edit box. */
void fitLabel (KTKnob& knob, const Widget& row, bool withValues)
{
    auto& label = *knob.label;
    const auto captionFont = label.getFont().withHeight (knob.captionFontHeight);
    float needed = captionFont.getStringWidthFloat (row.text) + 4.0f;
    if (withValues)
    {
        // Many knobs share a formatter and a range: each is measured once (on the message thread).
        using Key = std::tuple<ValueFormats::ToText, float, float, bool, float>;
        static std::map<Key, float> measured;
        const Key key { row.formats.toText, knob.minValue, knob.maxValue, knob.stepped, knob.captionFontHeight };
        auto found = measured.find (key);
        if (found == measured.end())
        {
            // Loaded boards may bring ranges of their own: the table starts over before it grows
            // past what the module types' own ranges need many times over.
            if (measured.size() >= 1024)
                measured.clear();
            found = measured.emplace (key, widestValueWidth (knob)).first;
        }
        needed = juce::jmax (needed, found->second + editorRoom());
    }
    label.extraWidth = 2.0f * std::ceil (juce::jmax (0.0f, needed - (float) row.place.width.amount) / 2.0f);
}

std::unique_ptr<juce::Component> makeWidget (const Widget& row, const Table& table, ModulePanel& panel,
                                             std::vector<std::unique_ptr<juce::Component>>& extras)
{
    const auto textColour = juce::Colour (row.kind == Kind::caption && row.colour != 0 ? row.colour : table.captionColour);

    switch (row.kind)
    {
        case Kind::knob:
        {
            auto knob = std::make_unique<KTKnob>();
            knob->setName (row.name);
            knob->setColor ((KTKnob::KnobColor) row.colour);
            if (table.darkKnobs)
            {
                knob->darkText = true;
                knob->drawOverlay();
                knob->repaint();
            }
            if (row.labelled)
            {
                auto label = std::make_unique<KTLabel>();
                label->init (row.text, row.fontHeight, textColour, row.labelGap, juce::Justification::centred);
                knob->setLabelPtr (label.get());
                // A caption wider than its knob widens its label rather than losing its last letters.
                fitLabel (*knob, row, false);
                extras.push_back (std::move (label));
            }
            if (! row.tickCaptions.empty())
            {
                knob->tickFontHeight = row.tickFontHeight;
                knob->setTextList (row.tickCaptions);
            }
            if (! row.waveformIcons.empty())
                knob->setWaveformIcons (row.waveformIcons);
            knob->stepped = row.stepped;
            knob->hostStep = row.hostStep;
            if (row.formats.toText != nullptr)
                knob->valueToText = row.formats.toText;
            if (row.formats.toValue != nullptr)
                knob->textToValue = row.formats.toValue;
            knob->typedUnits = ValueFormats::unitsFor (row.formats.toText);
            knob->modulationScale = row.modulationScale;
            if (row.tempoNotes.has_value())
                knob->addListener (&panel);
            return knob;
        }
        case Kind::jack:
        {
            auto jack = std::make_unique<KTJack>();
            jack->setName (row.name);
            jack->jackListener = &panel;
            return jack;
        }
        case Kind::caption:
        {
            auto label = std::make_unique<KTLabel>();
            label->init (row.text, row.fontHeight, textColour, captionGap, juce::Justification::centred);
            label->setInterceptsMouseClicks (false, false);
            return label;
        }
        case Kind::lever:
        {
            auto button = std::make_unique<KTStateButton> (row.strip);
            button->setName (row.name);
            if (row.blinks)
                button->setBlink (true);
            button->stateForValue = [rule = row.rule, states = button->getNumStates()] (float v) { return stateFor (rule, v, states); };
            return button;
        }
        case Kind::shapeToggle:
        {
            const auto off = KTArt::named (row.offShape), on = KTArt::named (row.onShape);
            auto toggle = std::make_unique<KTDrawableButton> (off.data, off.size, on.data, on.size);
            toggle->setName (row.name);
            toggle->pathColours[0] = toggle->pathColours[1] = juce::Colour (row.colour);
            toggle->isOnForValue = [rule = row.rule] (float v) { return isOn (rule, v); };
            return toggle;
        }
        case Kind::icon:
        {
            const auto svg = KTArt::named (row.offShape);
            auto picture = std::make_unique<KTDrawableComponent> (svg.data, svg.size);
            if (picture->drawable != nullptr)
                picture->drawable->replaceColour (juce::Colours::black, juce::Colour (row.colour));
            return picture;
        }
        case Kind::scope:
        {
            auto scope = std::make_unique<ScopeDisplay>();
            if (*row.offShape != 0)
                scope->setIcon (KTArt::image (row.offShape));
            return scope;
        }
    }
    return nullptr;
}
} // namespace

ModulePanel::ModulePanel (BoardView* b, const Table& t)
    : QLPanel (b, t.widthInSlots, KTArt::named (t.face).data, KTArt::named (t.face).size), table (t)
{
    setName (table.typeName);

    for (const auto& entry : table.widgets)
    {
        std::vector<std::unique_ptr<juce::Component>> extras;
        auto widget = makeWidget (entry, table, *this, extras);
        if (widget == nullptr)
            continue;
        addAndMakeVisible (*widget);
        for (auto& extra : extras)
        {
            addAndMakeVisible (*extra);
            owned.push_back (std::move (extra));
        }
        built.push_back ({ entry, widget.get() });
        owned.push_back (std::move (widget));
    }

    // A label takes the clicks over its letters (it opens its text field there) wherever another
    // knob's bounds reach over it: the labels lie above the other controls, and yield to a
    // control's own area (a cap, a jack, a switch).
    for (auto& b : built)
        if (b.row.kind == Kind::knob)
            if (auto* label = static_cast<KTKnob*> (b.component)->label)
                label->toFront (false);
}

ModulePanel::~ModulePanel()
{
    for (auto& b : built)
        if (b.row.kind == Kind::jack)
            static_cast<KTJack*> (b.component)->jackListener = nullptr;
    stopTimer (modulationTimer);
    stopTimer (animationTimer);
    modulatedKnobs.clear();

    // Widgets go in reverse order of construction, each control letting go of its parameter.
    built.clear();
    while (! owned.empty())
        owned.pop_back();
}

//==============================================================================
void ModulePanel::resized()
{
    const int w = getWidth(), h = getHeight();
    for (auto& b : built)
    {
        const auto bounds = b.row.place.resolve (w, h);
        auto* label = b.row.kind == Kind::knob ? static_cast<KTKnob*> (b.component)->label : nullptr;
        if (label != nullptr)
            label->gap = labelGapFor (b.row, bounds.getHeight());
        b.component->setBounds (bounds);
        // A knob places its label only when its size changes; it follows a move too.
        if (label != nullptr)
            label->masterResized();
    }
    placeOwnParts (w, h);
}

//==============================================================================
QLAudioParameterFloat* ModulePanel::findParameter (QuilletAudioProcessor& processor, NodeBase& node,
                                                   const juce::String& record)
{
    const auto rec = node.state.getChildWithName (NodeBase::PARAMS).getChildWithName (record);
    if (! rec.isValid() || ! rec.hasProperty (NodeBase::PARAM_ID))
        return nullptr;
    // A loaded state holds the index as text: only a whole number counts, so a damaged entry
    // never reads as index 0 (another module's parameter).
    const auto text = rec.getProperty (NodeBase::PARAM_ID).toString().trim();
    const int index = text.getIntValue();
    if (text.isEmpty() || juce::String (index) != text)
        return nullptr;
    // Only the slot parameters belong to modules; anything else (the master bypass included)
    // binds nothing.
    return processor.getSlotParameter (index);
}

void ModulePanel::attachToNode (NodeBase* node)
{
    if (board == nullptr || node == nullptr)
        return;
    auto& processor = board->getProcessor();
    const StateLock::ScopedLockType sl (processor.getStateLock());
    if (isDetached())
        return; // a detached panel is never bound again

    setAttachedNode (node);
    const auto io = node->state.getChildWithName (NodeBase::IO);

    for (auto& b : built)
    {
        const auto& entry = b.row;
        switch (entry.kind)
        {
            case Kind::knob:
            {
                auto* parameter = findParameter (processor, *node, entry.record);
                auto& knob = *static_cast<KTKnob*> (b.component);
                knob.setEnabled (parameter != nullptr);
                if (knob.label != nullptr)
                    knob.label->setEnabled (parameter != nullptr);
                if (parameter != nullptr)
                    bindKnob (knob, parameter);
                if (parameter != nullptr && entry.stepped)
                    if (const auto range = ownRange (*node, entry.record))
                        knob.setRange (range->getStart(), range->getEnd());
                if (knob.label != nullptr && parameter != nullptr)
                {
                    fitLabel (knob, entry, true);
                    knob.label->masterResized();
                }
                break;
            }
            case Kind::lever:
            {
                if (*entry.record == 0)
                    break; // a switch its panel drives
                auto* parameter = findParameter (processor, *node, entry.record);
                b.component->setEnabled (parameter != nullptr);
                auto& button = *static_cast<KTStateButton*> (b.component);
                button.bindingLock = &processor.getStateLock();
                button.bindTo (parameter);
                break;
            }
            case Kind::shapeToggle:
            {
                auto* parameter = findParameter (processor, *node, entry.record);
                b.component->setEnabled (parameter != nullptr);
                auto& toggle = *static_cast<KTDrawableButton*> (b.component);
                toggle.bindingLock = &processor.getStateLock();
                toggle.bindTo (parameter);
                break;
            }
            case Kind::jack:
            {
                const auto rec = entry.ioIndex >= 0 && entry.ioIndex < io.getNumChildren() ? io.getChild (entry.ioIndex) : juce::ValueTree();
                bindSocket (*static_cast<KTJack*> (b.component), rec.getProperty (NodeBase::IO_ID).toString());
                break;
            }
            case Kind::scope:
                static_cast<ScopeDisplay*> (b.component)->linkTo (*node);
                break;
            case Kind::caption:
            case Kind::icon:
                break;
        }
    }

    for (auto& b : built)
        if (b.row.kind == Kind::knob && b.row.alwaysShowsValue)
        {
            auto* knob = static_cast<KTKnob*> (b.component);
            knob->showValueAlways = true;
            knob->displayValueOnLabel();
        }

    if (hasDisplay() || hasScope())
        startTimer (animationTimer, tickIntervalMs);
}

void ModulePanel::showValuesOf (const juce::ValueTree& moduleState)
{
    const auto params = moduleState.getChildWithName (NodeBase::PARAMS);
    for (auto& b : built)
    {
        if (*b.row.record == 0)
            continue;
        const auto rec = params.getChildWithName (b.row.record);
        if (! rec.isValid())
            continue;
        const float value = (float) rec.getProperty (NodeBase::PARAM_CURRENT_VALUE, rec.getProperty (NodeBase::PARAM_DEFAULT));
        switch (b.row.kind)
        {
            case Kind::knob:
            {
                auto& knob = *static_cast<KTKnob*> (b.component);
                knob.skewFactor = (float) rec.getProperty (NodeBase::PARAM_SKEW_FACTOR);
                knob.skewMag = (float) rec.getProperty (NodeBase::PARAM_SKEW_MAG, 1.0f);
                knob.setRange ((float) rec.getProperty (NodeBase::PARAM_MIN), (float) rec.getProperty (NodeBase::PARAM_MAX));
                knob.setValue (value);
                if (knob.label != nullptr)
                {
                    fitLabel (knob, b.row, true);
                    knob.label->masterResized();
                }
                if (b.row.alwaysShowsValue)
                {
                    knob.showValueAlways = true;
                    knob.displayValueOnLabel();
                }
                break;
            }
            case Kind::lever:
            {
                auto& button = *static_cast<KTStateButton*> (b.component);
                button.setState (button.stateForValue != nullptr ? button.stateForValue (value) : (int) value);
                break;
            }
            case Kind::shapeToggle:
            {
                auto& toggle = *static_cast<KTDrawableButton*> (b.component);
                toggle.currentState = toggle.isOnForValue != nullptr ? toggle.isOnForValue (value) : value != 0.0f;
                toggle.repaint();
                break;
            }
            case Kind::jack:
            case Kind::caption:
            case Kind::icon:
            case Kind::scope: break;
        }
    }
}

void ModulePanel::detachWithNode()
{
    // Runs inside QLPanel::detach, with the state lock held: the knobs are unbound there. The
    // module is still alive here (a graph update detaches panels before it replaces modules).
    if (auto* scope = scopeDisplay())
        scope->unlink();
    for (auto& b : built)
    {
        if (b.row.kind == Kind::lever)
            static_cast<KTStateButton*> (b.component)->unbind();
        else if (b.row.kind == Kind::shapeToggle)
            static_cast<KTDrawableButton*> (b.component)->unbind();
    }
}

void ModulePanel::syncJackConnections()
{
    if (board == nullptr)
        return;
    const StateLock::ScopedLockType sl (board->getProcessor().getStateLock());
    if (isDetached())
        return;

    for (auto* socket : getBoundSockets())
    {
        const auto* record = socket->jackNode;
        // The display reads the source's record, so a source without a panel still shows.
        const auto* peer = record != nullptr ? record->connectedTo : nullptr;
        if (peer != nullptr)
            jackConnected (socket, dynamic_cast<KTJack*> (peer->jackComponent));
    }
}

void ModulePanel::jackConnected (KTJack* own, KTJack*)
{
    if (own == nullptr)
        return;
    if (auto* knob = knobModulatedBy (own->getName()))
        showModulation (*own, *knob);
}

void ModulePanel::jackDisconnected (KTJack* own)
{
    if (own != nullptr)
        hideModulation (*own);
}

void ModulePanel::knobRightClicked (KTKnob* knob)
{
    if (board == nullptr || knob == nullptr || isDetached())
        return;
    for (auto& b : built)
        if (b.component == knob && b.row.tempoNotes.has_value())
            TempoNoteMenu::show (*knob, board->getProcessor(), *b.row.tempoNotes);
}

void ModulePanel::animationTimerTick()
{
    if (board == nullptr)
        return;
    // Never waits: a graph update in progress (which detaches the panel before it replaces any
    // module) only delays the display to the next tick.
    const StateLock::ScopedTryLockType sl (board->getProcessor().getStateLock());
    if (! sl.isLocked() || isDetached())
        return;
    if (auto* scope = scopeDisplay())
        scope->tick();
    if (auto* node = getNode())
        tickDisplay (*node);
}

//==============================================================================
juce::Component* ModulePanel::find (Kind kind, const juce::String& record) const
{
    for (auto& b : built)
        if (b.row.kind == kind && record == b.row.record)
            return b.component;
    return nullptr;
}

KTKnob* ModulePanel::knobFor (const juce::String& record) const
{
    return static_cast<KTKnob*> (find (Kind::knob, record));
}

KTStateButton* ModulePanel::switchFor (const juce::String& record) const
{
    return static_cast<KTStateButton*> (find (Kind::lever, record));
}

KTDrawableButton* ModulePanel::toggleFor (const juce::String& record) const
{
    return static_cast<KTDrawableButton*> (find (Kind::shapeToggle, record));
}

ScopeDisplay* ModulePanel::scopeDisplay() const
{
    for (auto& b : built)
        if (b.row.kind == Kind::scope)
            return static_cast<ScopeDisplay*> (b.component);
    return nullptr;
}

KTJack* ModulePanel::jackAt (int ioIndex) const
{
    for (auto& b : built)
        if (b.row.kind == Kind::jack && b.row.ioIndex == ioIndex)
            return static_cast<KTJack*> (b.component);
    return nullptr;
}

KTKnob* ModulePanel::knobModulatedBy (const juce::String& jackName) const
{
    if (! jackName.endsWith ("_cv"))
        return nullptr;
    const auto caption = jackName.dropLastCharacters (3);
    for (auto& b : built)
        if (b.row.kind == Kind::knob && caption == b.row.name && caption.isNotEmpty())
            return static_cast<KTKnob*> (b.component);
    return nullptr;
}
