#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

class KTKnob;
class QuilletAudioProcessor;

/** The note values a right click on a tempo knob offers: ten notes, whole to thirty-second with
    the triplets between, at the host's tempo. A delay knob takes the note's length in seconds, a
    rate knob its repetitions per second.

    The values are a pure function of (item, tempo, form); apply() puts one on a knob; show()
    opens the menu without a modal loop. The choice arrives later from the message loop, when the
    board may have rebuilt its panels (a graph update, a state load): it is applied only while the
    knob still exists and its panel still holds its module. */
class TempoNoteMenu
{
public:
    /** What the knob holds: a note's length in seconds, or its rate in hertz. */
    enum class Form
    {
        delay,
        rate
    };

    struct Item
    {
        int id;
        const char* text;
    };

    /** Tempos at or below this (and tempos that are not finite numbers) count as 120 bpm. */
    static constexpr float tempoThreshold = 20.0f;

    /** The ten items in menu order (ids 1 to 6 the plain notes, 7 to 10 the triplets). */
    static const std::array<Item, 10>& items();

    /** A quarter note at the tempo: its length in seconds (delay) or its rate in hertz (rate),
        computed in single precision. */
    static float quarterValue (double bpm, Form form) noexcept;

    /** The value an item sets at the tempo, or nothing for an id that is no item (0 is a
        dismissed menu). */
    static std::optional<float> valueFor (int itemId, double bpm, Form form) noexcept;

    /** Sets the knob to the item's value, limited to the knob's range, as a turn of the knob
        does (the host hears it). An id that is no item, or a value the knob already shows,
        changes nothing and tells nobody. True when the knob changed. */
    static bool apply (KTKnob& knob, int itemId, double bpm, Form form);

    /** The menu: the ten items, none ticked. */
    static juce::PopupMenu build (juce::LookAndFeel* lookAndFeel = nullptr);

    /** Opens the menu at the pointer for a knob on screen, with the processor's tempo as it is
        now, and returns at once. */
    static void show (KTKnob& knob, QuilletAudioProcessor& processor, Form form);
};
