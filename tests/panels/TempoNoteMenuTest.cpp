#include <gtest/gtest.h>

#include "panels/TempoNoteMenu.h"
#include "widgets/KTKnob.h"
#include "widgets/WidgetTestSupport.h"

#include <limits>

namespace TempoNoteMenuTests
{

using Form = TempoNoteMenu::Form;

namespace
{
/** The note each menu position names, as a fraction of a whole note. */
constexpr double denominators[10] = { 1, 2, 3, 4, 6, 8, 12, 16, 24, 32 };
} // namespace

// Every item at a tempo, in both forms: the delay form a note's length, the rate form its
// repetitions per second. Tempos at or below 20 bpm, and tempos that are no usable number, give
// the 120 bpm values.
TEST (TempoNoteMenu, NoteValuesAtATempo)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row
    {
        double bpm;
        double quarterSeconds; // what a quarter note lasts at that tempo
    };
    const Row rows[] = { { 120.0, 0.5 }, { 21.0, 60.0 / 21.0 }, { 140.0, 60.0 / 140.0 }, { 20.0, 0.5 }, { 0.0, 0.5 },
                         { -90.0, 0.5 },  { nan, 0.5 },         { inf, 0.5 },           { -inf, 0.5 } };

    const auto& items = TempoNoteMenu::items();
    const int ids[10] = { 1, 2, 7, 3, 8, 4, 9, 5, 10, 6 };
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (items[(size_t) i].id, ids[i]);
        EXPECT_EQ (juce::String (items[(size_t) i].text), "1/" + juce::String ((int) denominators[i]) + " note");
    }

    for (const auto& row : rows)
        for (int i = 0; i < 10; ++i)
        {
            SCOPED_TRACE (juce::String (row.bpm) + " bpm, " + items[(size_t) i].text);
            const double seconds = row.quarterSeconds * 4.0 / denominators[i];
            EXPECT_NEAR (*TempoNoteMenu::valueFor (items[(size_t) i].id, row.bpm, Form::delay), seconds, seconds * 1.0e-6);
            EXPECT_NEAR (*TempoNoteMenu::valueFor (items[(size_t) i].id, row.bpm, Form::rate), 1.0 / seconds, 1.0e-6 / seconds);
        }

    // 21 bpm: a quarter lasts 60/21 seconds and repeats 0.35 times a second.
    EXPECT_NEAR (*TempoNoteMenu::valueFor (3, 21.0, Form::rate), 0.35f, 1.0e-6f);
    for (const int notAnItem : { 0, -1, 11 })
    {
        EXPECT_FALSE (TempoNoteMenu::valueFor (notAnItem, 120.0, Form::delay).has_value());
        EXPECT_FALSE (TempoNoteMenu::valueFor (notAnItem, 120.0, Form::rate).has_value());
    }

    // The menu: the ten items in that order, enabled, none ticked.
    const auto menu = TempoNoteMenu::build();
    juce::PopupMenu::MenuItemIterator it (menu);
    int n = 0;
    while (it.next())
    {
        const auto& item = it.getItem();
        ASSERT_LT (n, 10);
        EXPECT_EQ (item.itemID, ids[n]);
        EXPECT_EQ (item.text, juce::String (items[(size_t) n].text));
        EXPECT_TRUE (item.isEnabled);
        EXPECT_FALSE (item.isTicked);
        ++n;
    }
    EXPECT_EQ (n, 10);
}

// A chosen note reaches the knob and the host, limited to the knob's range; a dismissed menu,
// an unknown id and a note the knob already holds (after limiting) send nothing.
TEST (TempoNoteMenu, ApplyingAChoice)
{
    QuilletAudioProcessor processor;
    auto* delay = WidgetTest::parameter (processor, 0, 0.0005f, 1.5f, 0.4f);
    auto* rate = WidgetTest::parameter (processor, 1, 0.0f, 10.0f, 3.0f);
    static_cast<juce::AudioProcessorParameter*> (delay)->setValue ((0.4f - 0.0005f) / 1.4995f);
    static_cast<juce::AudioProcessorParameter*> (rate)->setValue (0.3f);

    KTKnob delayKnob, rateKnob;
    delayKnob.attachTo (delay);
    rateKnob.attachTo (rate);
    WidgetTest::ParameterRecorder delayHost (*delay), rateHost (*rate);

    struct Row
    {
        KTKnob& knob;
        WidgetTest::ParameterRecorder& host;
        Form form;
        double bpm;
        int id;
        bool changes;
        float value; // the knob's value afterwards
    };
    const Row rows[] = {
        { delayKnob, delayHost, Form::delay, 120.0, 3, true, 0.5f },    // 1/4 note
        { delayKnob, delayHost, Form::delay, 120.0, 3, false, 0.5f },   // the same again
        { delayKnob, delayHost, Form::delay, 120.0, 0, false, 0.5f },   // dismissed
        { delayKnob, delayHost, Form::delay, 120.0, 11, false, 0.5f },  // no such item
        { delayKnob, delayHost, Form::delay, 120.0, 1, true, 1.5f },    // 2 s, limited
        { delayKnob, delayHost, Form::delay, 90.0, 1, false, 1.5f },    // 2.67 s: still the top
        { delayKnob, delayHost, Form::delay, 0.0, 6, true, 0.0625f },   // 1/32 at the fallback
        { rateKnob, rateHost, Form::rate, 120.0, 10, true, 10.0f },     // 12 Hz, limited
        { rateKnob, rateHost, Form::rate, 120.0, 6, false, 10.0f },     // 16 Hz: still the top
        { rateKnob, rateHost, Form::rate, 21.0, 3, true, 0.35f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.bpm) + " bpm, id " + juce::String (row.id));
        const int before = row.host.changes.load();
        EXPECT_EQ (TempoNoteMenu::apply (row.knob, row.id, row.bpm, row.form), row.changes);
        EXPECT_NEAR (row.knob.value, row.value, 1.0e-6f);
        EXPECT_EQ (row.host.changes.load() - before, row.changes ? 1 : 0);
        const auto& p = *row.knob.parameter;
        EXPECT_NEAR (p.min + (p.max - p.min) * static_cast<const juce::AudioProcessorParameter&> (p).getValue(), row.value, 1.0e-5f);
    }
    EXPECT_EQ (delayHost.begins.load(), 0); // a menu choice is no gesture
}
} // namespace TempoNoteMenuTests
