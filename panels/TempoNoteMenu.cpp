/*
 * Computes the tempo menu's note values and applies a chosen one to a knob. A quarter note is
 * derived from the tempo, scaled per item id, limited to the knob's range and set only when it
 * differs. show() reads the tempo once and opens the menu asynchronously. Its callback rechecks
 * that the knob and its panel are still live before applying the choice.
 */
#include "panels/TempoNoteMenu.h"

#include "editor/QLLookAndFeel.h"
#include "editor/QLPanel.h"
#include "engine/PluginProcessor.h"
#include "widgets/KTKnob.h"

#include <cmath>

namespace
{
// Both fallbacks describe a quarter note at 120 bpm: half a second long, or two per second.
constexpr float fallbackQuarterSeconds = 0.5f; // 120 bpm
constexpr float fallbackQuarterHz = 2.0f;
} // namespace

const std::array<TempoNoteMenu::Item, 10>& TempoNoteMenu::items()
{
    static const std::array<Item, 10> list { {
        { 1, "1/1 note" },
        { 2, "1/2 note" },
        { 7, "1/3 note" },
        { 3, "1/4 note" },
        { 8, "1/6 note" },
        { 4, "1/8 note" },
        { 9, "1/12 note" },
        { 5, "1/16 note" },
        { 10, "1/24 note" },
        { 6, "1/32 note" },
    } };
    return list;
}

float TempoNoteMenu::quarterValue (double bpm, Form form) noexcept
{
    const float tempo = (float) bpm;
    // The negated comparison also rejects NaN, because every comparison with NaN is false.
    // isfinite then rejects positive infinity.
    if (! (tempo > tempoThreshold) || ! std::isfinite (tempo))
        return form == Form::delay ? fallbackQuarterSeconds : fallbackQuarterHz;
    // At 90 bpm a delay quarter is 60 / 90 ≈ 0.667 s, and a rate quarter is 90 / 60 = 1.5 Hz.
    return form == Form::delay ? 60.0f / tempo : tempo / 60.0f;
}

std::optional<float> TempoNoteMenu::valueFor (int itemId, double bpm, Form form) noexcept
{
    const float q = quarterValue (bpm, form);
    if (form == Form::delay)
    {
        // Lengths scale from the quarter, and each triplet is two thirds of the next plain note
        // up. At 120 bpm (q = 0.5 s), id 9 (1/12) gives 0.5 / 3 ≈ 0.167 s, which is two thirds of
        // the 1/8 note's 0.25 s.
        switch (itemId)
        {
            case 1: return q * 4.0f;
            case 2: return q + q;
            case 7: return (q * 4.0f) / 3.0f;
            case 3: return q;
            case 8: return (q + q) / 3.0f;
            case 4: return q * 0.5f;
            case 9: return q / 3.0f;
            case 5: return q * 0.25f;
            case 10: return (q * 0.5f) / 3.0f;
            case 6: return q * 0.125f;
            default: return std::nullopt;
        }
    }

    // Rates scale the other way. At 120 bpm (q = 2 Hz), id 6 (1/32) gives 16 Hz and id 8 (1/6)
    // gives (2 × 0.5) × 3 = 3 Hz.
    switch (itemId)
    {
        case 1: return q * 0.25f;
        case 2: return q * 0.5f;
        case 7: return (q * 0.25f) * 3.0f;
        case 3: return q;
        case 8: return (q * 0.5f) * 3.0f;
        case 4: return q + q;
        case 9: return q * 3.0f;
        case 5: return q * 4.0f;
        case 10: return (q + q) * 3.0f;
        case 6: return q * 8.0f;
        default: return std::nullopt;
    }
}

bool TempoNoteMenu::apply (KTKnob& knob, int itemId, double bpm, Form form)
{
    const auto value = valueFor (itemId, bpm, form);
    if (! value.has_value())
        return false;

    // Limited first, so that a note beyond the range on a knob already at its end sends nothing.
    const float limited = juce::jlimit (juce::jmin (knob.minValue, knob.maxValue), juce::jmax (knob.minValue, knob.maxValue), *value);
    // Exact float equality: only a value identical to the current one is skipped.
    if (limited == knob.value)
        return false;
    knob.setValue (limited);
    return true;
}

juce::PopupMenu TempoNoteMenu::build (juce::LookAndFeel* lookAndFeel)
{
    juce::PopupMenu menu;
    // A null look and feel leaves the menu on the default one.
    menu.setLookAndFeel (lookAndFeel);
    for (const auto& item : items())
        menu.addItem (item.id, item.text);
    return menu;
}

void TempoNoteMenu::show (KTKnob& knob, QuilletAudioProcessor& processor, Form form)
{
    // A knob that is not on screen opens no menu.
    if (! knob.isShowing())
        return;

    // Read once, when the menu opens; the processor outlives every panel.
    const double bpm = processor.transportBpm.load (std::memory_order_relaxed);
    auto lookAndFeel = QLLookAndFeel::getDefault();
    auto menu = build (&*lookAndFeel);

    // The SafePointer turns null once the knob is deleted, so a late choice cannot touch a freed
    // knob.
    const juce::Component::SafePointer<KTKnob> safeKnob (&knob);
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [safeKnob, bpm, form, lookAndFeel] (int itemId)
                        {
                            auto* k = safeKnob.getComponent();
                            if (k == nullptr)
                                return; // its panel was rebuilt while the menu was open
                            auto* panel = k->findParentComponentOfClass<QLPanel>();
                            if (panel == nullptr || panel->isDetached())
                                return; // the panel has let go of its module and is about to go
                            // A dismissed menu reports id 0, which valueFor maps to nothing, so
                            // apply changes nothing.
                            apply (*k, itemId, bpm, form);
                        });
}
