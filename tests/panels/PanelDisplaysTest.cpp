#include <gtest/gtest.h>

#include "PanelTestKit.h"
#include "modules/VantorNode.h"
#include "panels/PanelDisplays.h"
#include "panels/ScopeDisplay.h"
#include "panels/VantorPanel.h"
#include "support/RepaintRecorder.h"

#include <limits>

namespace PanelDisplaysTests
{

using namespace PanelTestKit;

TEST (PanelDisplays, LevelsInDecibels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> rows[] = { { 0.0f, -100.0f }, { -1.0f, -100.0f }, { nan, -100.0f },
                                             { 1.0e-6f, -100.0f }, { 1.0f, 0.0f }, { 0.5f, -6.0206f } };
    for (const auto& [linear, db] : rows)
        EXPECT_NEAR (PanelDisplays::levelToDb (linear), db, 1.0e-3f) << linear;
}

// A silent normal meter right after attach falls from 0 dB by a tenth of the distance per tick;
// in mono bar B falls to silence and repeats bar A; a reading that is not a number leaves its bar.
TEST (PanelDisplays, MeterTicks)
{
    LevelMeter meter;
    const float expected[] = { -10.0f, -19.0f, -27.1f };
    for (const float e : expected)
    {
        PanelDisplays::meterTick (meter, -100.0f, -100.0f, true);
        EXPECT_NEAR (meter.levels[0], e, 1.0e-3f);
        EXPECT_NEAR (meter.levels[1], e, 1.0e-3f);
    }
    for (int tick = 4; tick <= 9; ++tick)
        PanelDisplays::meterTick (meter, -100.0f, -100.0f, true);
    EXPECT_LT (meter.levels[0], -60.0f); // empty from the ninth tick on

    LevelMeter mono;
    PanelDisplays::meterTick (mono, -6.0f, 0.0f, false);
    EXPECT_TRUE (mono.mono);
    EXPECT_NEAR (mono.levels[0], -0.6f, 1.0e-3f);
    EXPECT_NEAR (mono.levels[1], -10.0f, 1.0e-3f);
    EXPECT_EQ (mono.segmentColour (1, 19), mono.segmentColour (0, 19));

    PanelDisplays::meterTick (mono, std::numeric_limits<float>::quiet_NaN(), 0.0f, true);
    EXPECT_NEAR (mono.levels[0], -0.6f, 1.0e-3f);
    EXPECT_FALSE (mono.mono);
}

// A tick repaints the meter only when a segment of either bar changes colour: a still meter (a
// steady tone, silence) costs no repaint. The bars follow their targets at once here.
TEST (PanelDisplays, MeterRepaintsOnlyWhenASegmentChanges)
{
    LevelMeter meter;
    meter.setBounds (0, 0, 36, 240);
    meter.setVisible (true);
    for (auto& s : meter.smoothers)
        s.riseCoefficient = s.fallCoefficient = 1.0f;
    RepaintRecorder recorder (meter);

    struct Row
    {
        float a, b;
        bool stereo, repaints;
    };
    // 20 segments over 60 dB: one every 3 dB, lit from -60, -57, ... -3.
    const Row rows[] = {
        { -31.0f, -31.0f, true, true },  // the first tick shows something new
        { -31.0f, -31.0f, true, false }, // nothing moved
        { -32.0f, -31.5f, true, false }, // moved within the same segments
        { -29.0f, -31.5f, true, true },  // bar A reached the next segment
        { -29.0f, -34.0f, true, true },  // bar B dropped one
        { -1.0f, -34.0f, true, true },   // the top segment lights yellow
        { 0.5f, -34.0f, true, true },    // ... and turns red at the clip level
        { 0.5f, -34.0f, false, true },   // in mono bar B repeats bar A
        { 0.5f, -34.0f, false, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.a) + ", " + juce::String (row.b) + (row.stereo ? " stereo" : " mono"));
        recorder.clear();
        PanelDisplays::meterTick (meter, row.a, row.b, row.stereo);
        EXPECT_EQ (recorder.wholeComponent(), row.repaints);
    }
}

TEST (PanelDisplays, ScopeRepaintsEverySecondIdleTickFor120Ticks)
{
    int idle = 0, repaints = 0;
    for (int i = 0; i < 200; ++i)
        repaints += PanelDisplays::scopeTick (false, idle) ? 1 : 0;
    EXPECT_EQ (repaints, 60);
    EXPECT_TRUE (PanelDisplays::scopeTick (true, idle));
    EXPECT_EQ (idle, 0);
    EXPECT_FALSE (PanelDisplays::scopeTick (false, idle));
    EXPECT_TRUE (PanelDisplays::scopeTick (false, idle));
}

// The compressor's meter, fed from the module's reduction: one segment per decibel, lit from
// the top down, read from the pixels.
TEST (PanelDisplays, CompressorReductionSegments)
{
    const std::pair<float, int> rows[] = { { -5.5f, 5 }, { -5.0f, 4 }, { -25.0f, 20 }, { 0.0f, 0 } };
    for (const auto& [reduction, lit] : rows)
    {
        SCOPED_TRACE (reduction);
        EditorFixture ef;
        auto* panel = placeWithPanel<VantorPanel> (ef, "Vantor", 0);
        auto* node = dynamic_cast<VantorNode*> (ef.processor().nodes[0].get());
        ASSERT_NE (node, nullptr);
        node->gainReduction[0].store (reduction);
        node->gainReduction[1].store (reduction);
        for (int i = 0; i < 200; ++i)
            panel->animationTimerTick();

        auto& meter = panel->meter;
        const auto image = WidgetTest::snapshot (meter);
        const int segment = meter.getHeight() / meter.numSegments;
        const int x = meter.getWidth() / 2 + 1 - meter.segmentWidth - meter.verticalGap / 2 + (meter.segmentWidth - 2) / 2;
        int litSegments = 0;
        for (int i = 0; i < meter.numSegments; ++i)
        {
            const auto c = image.getPixelAt (x, meter.getHeight() - i * segment - segment / 2);
            litSegments += c != juce::Colours::darkgrey ? 1 : 0;
            if (c != juce::Colours::darkgrey)
                EXPECT_GT (i, 19 - lit) << "segment " << i; // from the top down
        }
        EXPECT_EQ (litSegments, lit);

        // Detached, the meter no longer follows the module.
        detachAll (ef);
        node->gainReduction[0].store (0.0f);
        const float shown = meter.levels[0];
        panel->animationTimerTick();
        EXPECT_EQ (meter.levels[0], shown);
    }
}

// A scope panel's scope is fed by its module from attach to detach. The envelope and the
// regulator report whether their input has a cable: unplugged, the scope repaints on every
// second tick for 120 ticks and then rests. The follower always counts as fed.
TEST (PanelDisplays, ScopesFollowTheirModules)
{
    struct Row
    {
        const char* type;
        bool reportsInput;
    };
    for (const auto& row : { Row { "EnvFollower", false }, Row { "Adsr", true }, Row { "Regulator", true } })
    {
        SCOPED_TRACE (row.type);
        EditorFixture ef (64);
        auto* lfo = ef.fixture.place ("LFO", 0);
        auto* node = ef.fixture.place (row.type, 1);
        if (row.reportsInput)
        {
            ASSERT_TRUE (Cables::connect (ef.processor(), lfo, "normalRate", node, "in"));
        }
        ef.board().refresh();
        auto* panel = panelAt (ef, 1);
        ASSERT_NE (panel, nullptr);
        auto* scope = panel->scopeDisplay();
        ASSERT_NE (scope, nullptr);
        EXPECT_EQ (node->visualizer.load(), &scope->ring);
        EXPECT_TRUE (panel->isTimerRunning (QLPanel::animationTimer));

        juce::AudioBuffer<float> buffer (2, 64);
        const auto process = [&] (int blocks)
        {
            for (int b = 0; b < blocks; ++b)
                ef.fixture.process (buffer);
        };
        const int before = scope->ring.getNextSample (0);
        process (8); // 512 samples: four levels
        EXPECT_EQ (scope->ring.getNextSample (0), (before + 4) % 512);
        for (int i = 0; i < 130; ++i)
            ASSERT_TRUE (scope->tick()) << i;

        if (row.reportsInput)
            Cables::unplug (ef.processor(), node, "in");
        process (1);
        EXPECT_EQ (scope->ring.isActive(), ! row.reportsInput);
        int repaints = 0;
        for (int i = 0; i < 200; ++i)
            repaints += scope->tick() ? 1 : 0;
        EXPECT_EQ (repaints, row.reportsInput ? 60 : 200);

        // Detached: the module no longer feeds the scope, and the scope no longer ticks.
        detachAll (ef);
        EXPECT_EQ (node->visualizer.load(), nullptr);
        EXPECT_FALSE (scope->isLinked());
        EXPECT_FALSE (panel->isTimerRunning (QLPanel::animationTimer));
        const int frozen = scope->ring.getNextSample (0);
        process (16);
        EXPECT_EQ (scope->ring.getNextSample (0), frozen);
    }
}
} // namespace PanelDisplaysTests
