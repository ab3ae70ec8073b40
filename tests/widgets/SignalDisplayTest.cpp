/*
 * Tests KTSignalMonitor and LevelMeter. KTSignalMonitor draws a KTVisualizerSource's levels as a
 * trace over a screen image built when it is sized. LevelMeter paints two segmented bars coloured
 * by level, in normal or reduction mode, mono or stereo, vertical or horizontal. It lays its
 * segments out from its size and moves its levels toward new targets through smooth. The helpers
 * give the monitor a constant source and find trace and segment pixels in snapshots.
 */
#include <gtest/gtest.h>

#include "WidgetTestSupport.h"
#include "widgets/KTArt.h"
#include "widgets/KTSignalMonitor.h"
#include "widgets/LevelMeter.h"

#include <thread>
#include <vector>

namespace SignalDisplayTests
{

using namespace WidgetTest;

namespace
{
/** A ring of levels set by the test: every level holds the same range. */
struct ConstantSource : KTVisualizerSource
{
    // Both ends of the range equal the level, so every column gets one value and the trace should
    // be flat; next defaults to 17.
    explicit ConstantSource (float level, int next = 17) : range (level, level), nextSample (next) {}
    int getNumChannels() const noexcept override { return 1; }
    int getBufferSize() const noexcept override { return 512; }
    // nextSample is atomic because the concurrency test stores into it from another thread while
    // paint reads it.
    int getNextSample (int) const noexcept override { return nextSample.load(); }
    juce::Range<float> getLevel (int, int) const noexcept override { return range; }

    juce::Range<float> range;
    std::atomic<int> nextSample;
};

// A trace pixel is opaque with every colour channel below 0x70, which makes it dark.
bool isTrace (juce::Colour c) { return c.getAlpha() == 255 && c.getRed() < 0x70 && c.getGreen() < 0x70 && c.getBlue() < 0x70; }

/** Rows of a monitor's column where the trace is drawn. */
std::vector<int> traceRows (const juce::Image& image, int x, int top, int bottom)
{
    std::vector<int> rows;
    for (int y = top; y < bottom; ++y)
        if (isTrace (image.getPixelAt (x, y)))
            rows.push_back (y);
    return rows;
}

// Returns the colour at the centre of segment i of bar 0 or bar 1. Vertical bars sit on either
// side of the centre line, each half of verticalGap away from it, and segment i counts up from the
// bottom edge. Horizontally, bar 0 starts at y 1 and bar 1 starts half of horizontalGap below the
// middle, and segment i counts from the left.
juce::Colour segmentPixel (const juce::Image& image, const LevelMeter& m, int bar, int i)
{
    if (m.vertical)
    {
        const int x = bar == 0 ? m.getWidth() / 2 + 1 - m.segmentWidth - m.verticalGap / 2 : m.getWidth() / 2 + m.verticalGap / 2 + 1;
        return image.getPixelAt (x + m.segmentWidth / 2 - 1, m.getHeight() - i * m.segmentHeight - m.segmentHeight / 2);
    }
    const int y = bar == 0 ? 1 : m.getHeight() / 2 + m.horizontalGap / 2 + 1;
    return image.getPixelAt (i * m.segmentWidth + m.segmentWidth / 2, y + 1);
}
} // namespace

// The 48-row trace area maps +1 to row 8 and −1 to row 56, so a level L sits at row 32 − 24L. With
// no source the trace is at row 32, a level of 0.5 is at 32 − 12 = 20, and −0.75 is at 32 + 18 =
// 50.
TEST (KTSignalMonitor, ConstantInputDrawsAFlatLine)
{
    KTSignalMonitor monitor;
    monitor.setBounds (0, 0, 120, 64); // trace area (6, 8, 108, 48)

    struct Case
    {
        const ConstantSource* source;
        int expectedRow; // where +1 is row 8 and -1 row 56
    };
    const ConstantSource half (0.5f), negative (-0.75f);
    for (const auto& c : { Case { nullptr, 32 }, Case { &half, 20 }, Case { &negative, 50 } })
    {
        monitor.visualizer.setSource (c.source);
        const auto image = snapshot (monitor);
        for (int x : { 10, 40, 80, 110 })
        {
            const auto rows = traceRows (image, x, 9, 56);
            ASSERT_FALSE (rows.empty()) << "x " << x;
            // The line may cover the expected row and the one above it, but it spans at most 2
            // rows at each sampled column.
            EXPECT_LE (rows.front(), c.expectedRow) << "x " << x;
            EXPECT_GE (rows.back(), c.expectedRow - 1) << "x " << x;
            EXPECT_LE (rows.back() - rows.front(), 2) << "x " << x; // a 2-pixel line, flat
        }
    }
}

TEST (KTSignalMonitor, ScreenKeepsItsBezelAtAnySize)
{
    // Even at 10 × 9 the monitor keeps a valid screen image as wide as itself, has the bezel
    // colour at the top centre, and stays opaque.
    for (const auto size : { juce::Point<int> (120, 64), juce::Point<int> (17, 15), juce::Point<int> (10, 9) })
    {
        KTSignalMonitor monitor;
        monitor.setBounds (0, 0, size.x, size.y);
        ASSERT_TRUE (monitor.screenImage.isValid());
        EXPECT_EQ (monitor.screenImage.getWidth(), size.x);
        const auto image = snapshot (monitor);
        EXPECT_EQ (image.getPixelAt (size.x / 2, 0), juce::Colour (0xff2f2f2f)) << size.x;
        EXPECT_TRUE (monitor.isOpaque());
    }

    // The icon shows faintly on the glass.
    KTSignalMonitor plain, marked;
    // Only marked has an icon, so more than 50 differing pixels show that the icon is drawn into
    // screenImage.
    marked.icon = KTArt::image ("adsr_icon_png");
    plain.setBounds (0, 0, 120, 64);
    marked.setBounds (0, 0, 120, 64);
    int differing = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 120; ++x)
            differing += plain.screenImage.getPixelAt (x, y) != marked.screenImage.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50);
}

// A second thread cycles the write index through 0..511 while 100 frames are painted; the test
// only requires that painting completes.
TEST (KTSignalMonitor, ConcurrentRingWritesWhilePainting)
{
    ConstantSource ring (0.25f, 0);
    KTSignalMonitor monitor;
    monitor.setBounds (0, 0, 120, 64);
    monitor.visualizer.setSource (&ring);

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        for (int i = 0; running; ++i)
            ring.nextSample.store (i % 512);
    });
    for (int frame = 0; frame < 100; ++frame)
        snapshot (monitor);
    running = false;
    audio.join();
    SUCCEED();
}

// Each case gives both bars a level in dB and probes segments 0 to 19. Normal mode fills upward in
// green through segment 15 and turns yellow or red above it: 0 dB shows red at 16 to 19, −12 dB
// shows yellow at 16, and −4 dB shows yellow at 18. Reduction mode lights from segment 19
// downward, so 0 dB leaves everything off. In mono, bar B copies bar A.
TEST (LevelMeter, SegmentsColourByLevel)
{
    const auto green = juce::Colours::lightgreen, yellow = juce::Colours::yellow, red = juce::Colours::red;
    const juce::Colour off (0xff5a5a5a);

    struct Case
    {
        bool reduction, mono;
        float levelA, levelB;
        std::vector<std::pair<int, juce::Colour>> barA, barB; // segment and colour
    };
    const Case cases[] = {
        { false, false, -60.0f, -100.0f, { { 0, green }, { 1, off } }, { { 0, off } } },
        { false, false, 0.0f, -12.0f, { { 0, green }, { 15, green }, { 16, red }, { 19, red } }, { { 15, green }, { 16, yellow }, { 17, off } } },
        { false, false, -4.0f, -100.0f, { { 18, yellow }, { 19, off } }, { { 0, off } } },
        { true, false, 0.0f, -100.0f, { { 0, off }, { 10, off }, { 19, off } }, { { 5, green }, { 4, red }, { 0, red } } },
        { true, false, -9.0f, -30.0f, { { 16, off }, { 17, off }, { 18, green }, { 19, green } }, { { 10, off }, { 11, green } } },
        { true, false, -59.0f, 0.0f, { { 4, yellow }, { 0, off } }, { { 0, off } } },
        { false, true, -30.0f, 0.0f, { { 9, green }, { 10, green }, { 11, off } }, { { 10, green }, { 11, off }, { 19, off } } },
    };

    // Every case runs in both orientations, on a 40 × 200 or a 200 × 40 meter, so segmentPixel is
    // exercised on each layout.
    for (const bool vertical : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << (vertical ? "vertical" : "horizontal") << " reduction " << c.reduction
                                             << " mono " << c.mono << " levels " << c.levelA << " " << c.levelB);
            LevelMeter meter;
            meter.offColour = off;
            meter.reductionMode = c.reduction;
            meter.mono = c.mono;
            meter.vertical = vertical;
            meter.setBounds (0, 0, vertical ? 40 : 200, vertical ? 200 : 40);
            meter.levels[0] = c.levelA;
            meter.levels[1] = c.levelB;
            const auto image = snapshot (meter);

            for (const auto& [segment, colour] : c.barA)
                EXPECT_EQ (segmentPixel (image, meter, 0, segment), colour) << "bar A segment " << segment;
            for (const auto& [segment, colour] : c.barB)
                EXPECT_EQ (segmentPixel (image, meter, 1, segment), colour) << "bar B segment " << segment;
        }
    }
}

// Segment size follows the bounds. A 20 × 205 vertical meter gets segments 10 high and 9 wide, and
// a 110 × 16 horizontal meter gets segments 5 wide and 7 high. A zero width keeps the defaults of
// 12 and 16.
TEST (LevelMeter, LaysSegmentsOutFromItsSize)
{
    LevelMeter vertical;
    vertical.setBounds (0, 0, 20, 205);
    EXPECT_EQ (vertical.segmentHeight, 10);
    EXPECT_EQ (vertical.segmentWidth, 9);

    LevelMeter horizontal;
    horizontal.setVertical (false);
    horizontal.setBounds (0, 0, 110, 16);
    EXPECT_EQ (horizontal.segmentWidth, 5);
    EXPECT_EQ (horizontal.segmentHeight, 7);

    LevelMeter empty; // a zero size keeps the defaults
    empty.setBounds (0, 0, 0, 100);
    EXPECT_EQ (empty.segmentHeight, 12);
    EXPECT_EQ (empty.segmentWidth, 16);
}

// A falling target moves the level by a tenth of the remaining gap per tick: 0 becomes −2, then −2
// + 0.1 × (−18) = −3.8, then −5.42. A rising target keeps only 1e-5 of the gap, so −5.42 jumps to
// −0.0000542. A target of −100 then makes the level fall a tenth again, to about −10.
TEST (LevelMeter, SmoothingRisesAtOnceAndFallsATenthPerTick)
{
    LevelMeter meter;
    struct Step
    {
        float target, expected;
    };
    // A new meter starts at 0 dB and falls toward the first target.
    const Step steps[] = { { -20.0f, -2.0f }, { -20.0f, -3.8f }, { -20.0f, -5.42f }, { 0.0f, -0.0000542f }, { -100.0f, -10.0000488f } };
    for (const auto& s : steps)
    {
        meter.smooth (0, s.target);
        EXPECT_NEAR (meter.levels[0], s.expected, 1e-4f) << s.target;
    }
    // Only bar 0 was smoothed, so bar 1 keeps its starting level of −100.
    EXPECT_EQ (meter.levels[1], -100.0f); // the other bar untouched
}

// Infinite and NaN targets are dropped. The level and the smoother's value stay finite, and the
// following finite targets give exactly the same levels as a meter that never saw the bad value.
TEST (LevelMeter, NonFiniteTargetsAreSkipped)
{
    for (float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (bad);
        LevelMeter meter, reference;
        for (auto* m : { &meter, &reference })
            m->smooth (0, -20.0f);

        meter.smooth (0, bad);
        EXPECT_TRUE (std::isfinite (meter.levels[0]));
        EXPECT_TRUE (std::isfinite (meter.smoothers[0].value));

        // The next finite targets move the bar as if the bad one never came.
        for (float target : { -30.0f, 0.0f, -60.0f })
        {
            meter.smooth (0, target);
            reference.smooth (0, target);
            EXPECT_EQ (meter.levels[0], reference.levels[0]) << target;
        }
    }
}
} // namespace SignalDisplayTests
