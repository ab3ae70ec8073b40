#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modules/RegulatorNode.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"
#include "widgets/AudioVisualizerRing.h"
#include "widgets/KTSignalMonitor.h"
#include "WidgetTestSupport.h"

namespace AudioVisualizerRingTests
{

namespace
{
void push (AudioVisualizerRing& ring, const std::vector<float>& samples, int chunk)
{
    for (size_t start = 0; start < samples.size(); start += (size_t) chunk)
    {
        const float* channel = samples.data() + start;
        ring.pushSamples (&channel, 1, (int) juce::jmin ((size_t) chunk, samples.size() - start));
    }
}
} // namespace

// Every 128 samples become one (minimum, maximum) level; the ring of 512 levels wraps. Chunk
// boundaries do not matter.
TEST (AudioVisualizerRing, MinMaxPer128SamplesAndWrapAt512)
{
    for (const int chunk : { 1, 100, 128, 4096 })
    {
        SCOPED_TRACE (chunk);
        AudioVisualizerRing ring;
        EXPECT_EQ (ring.getBufferSize(), 512);
        EXPECT_EQ (ring.getSamplesPerBlock(), 128);
        EXPECT_TRUE (ring.isActive());

        // A sawtooth that falls within each group of 128 samples: min and max are known.
        std::vector<float> samples (128 * 10);
        for (size_t j = 0; j < samples.size(); ++j)
            samples[j] = (float) (j / 128) - (float) (j % 128) / 256.0f;
        push (ring, samples, chunk);

        // The first sample stores the empty starting range, then each group lands one further on.
        EXPECT_EQ (ring.getLevel (0, 1), juce::Range<float> (0.0f, 0.0f));
        for (int k = 0; k < 9; ++k)
        {
            const float top = (float) k;
            EXPECT_EQ (ring.getLevel (0, k + 2), juce::Range<float> (top - 127.0f / 256.0f, top)) << k;
        }
        EXPECT_EQ (ring.getNextSample (0), 10);
        EXPECT_EQ (ring.getLevel (0, 11), juce::Range<float> (0.0f, 0.0f)); // not written yet

        // 512 more levels: the counter wraps to the same place, every level overwritten.
        std::vector<float> constant (128 * 512, 0.5f);
        push (ring, constant, chunk);
        EXPECT_EQ (ring.getNextSample (0), 10);
        const auto ordered = ring.getLevelsInOrder (0);
        ASSERT_EQ (ordered.size(), 512u);
        EXPECT_EQ (ordered.front(), juce::Range<float> (9.0f - 127.0f / 256.0f, 9.0f)); // the oldest: the last sawtooth group
        for (size_t k = 1; k < ordered.size(); ++k)
            ASSERT_EQ (ordered[k], juce::Range<float> (0.5f, 0.5f)) << k;
    }
}

TEST (AudioVisualizerRing, PushesOnlyChannelsBothSidesHave)
{
    AudioVisualizerRing ring (2, 4, 2);
    std::vector<float> a (8, 1.0f), b (8, -1.0f), c (8, 7.0f);
    const float* three[] = { a.data(), b.data(), c.data() };
    ring.pushSamples (three, 3, 8);
    EXPECT_EQ (ring.getLevel (0, ring.getNextSample (0)), juce::Range<float> (1.0f, 1.0f));
    EXPECT_EQ (ring.getLevel (1, ring.getNextSample (1)), juce::Range<float> (-1.0f, -1.0f));
    const int before0 = ring.getNextSample (0), before1 = ring.getNextSample (1);
    ring.pushSamples (three, 1, 6);
    EXPECT_EQ (ring.getNextSample (0), (before0 + 3) % 4);
    EXPECT_EQ (ring.getNextSample (1), before1);

    // A smaller ring keeps its first levels and restarts a counter that lies past the end.
    ring.setBufferSize (2);
    EXPECT_EQ (ring.getBufferSize(), 2);
    EXPECT_LT (ring.getNextSample (0), 2);
    ring.pushSamples (three, 2, 8);
}

// The audio thread pushes constant groups while another thread reads the ring: a level is always
// one group's (minimum equals maximum), never half of one and half of another.
TEST (AudioVisualizerRing, ConcurrentPushesAndReadsNeverTear)
{
    AudioVisualizerRing ring;
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        std::vector<float> group (128);
        for (int k = 0; k < 20000; ++k)
        {
            std::fill (group.begin(), group.end(), (float) (k % 1000) / 1000.0f);
            const float* channel = group.data();
            ring.pushSamples (&channel, 1, 128);
        }
        done = true;
    });

    int reads = 0;
    while (! done.load())
    {
        const auto levels = ring.getLevelsInOrder (0);
        for (const auto& level : levels)
            ASSERT_EQ (level.getStart(), level.getEnd());
        ++reads;
    }
    audio.join();
    EXPECT_GT (reads, 0);
}

// Panels come and go while the audio thread runs: a ring is never written after it is gone
// (AddressSanitizer sees it) and its link is handed over under the callback lock.
TEST (AudioVisualizerRing, ConcurrentDisplaysComeAndGoWhileProcessing)
{
    BoardFixture board (48000.0, 64);
    auto* source = board.placeCVSource (0);
    source->signal = [] (int64_t i) { return std::sin (0.01f * (float) i); };
    auto* regulator = board.place ("Regulator", 1);
    board.connect (source, regulator, 0);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (4, 64);
        while (! done.load())
            board.process (buffer);
    });

    for (int round = 0; round < 300; ++round)
    {
        auto ring = std::make_unique<AudioVisualizerRing>();
        ring->attachTo (regulator);
        EXPECT_EQ (regulator->visualizer.load(), ring.get());
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        if (round % 2 == 0)
            ring->detach();
        ring.reset(); // the destructor detaches what is still attached
        EXPECT_EQ (regulator->visualizer.load(), nullptr);
    }
    done = true;
    audio.join();

    // A ring whose module was linked to another display meanwhile leaves that link alone.
    AudioVisualizerRing first, second;
    first.attachTo (regulator);
    regulator->visualizer = &second;
    first.detach();
    EXPECT_EQ (regulator->visualizer.load(), &second);
    regulator->visualizer = nullptr;
}

// End to end: a regulator passing a constant 0.5 feeds the ring through the real processor, and
// the scope screen drawing from the ring shows a flat line a quarter of the way down once the
// whole ring (65536 samples) has been filled.
TEST (AudioVisualizerRing, FeedsTheScopeScreen)
{
    BoardFixture board (48000.0, 512);
    auto* source = board.placeCVSource (0);
    source->setConstant (0.5f);
    auto* regulator = board.place ("Regulator", 1);
    board.connect (source, regulator, 0);

    AudioVisualizerRing ring;
    ring.attachTo (regulator);
    KTSignalMonitor monitor;
    monitor.setBounds (0, 0, 120, 64); // trace area (6, 8, 108, 48): +1 at row 8, -1 at row 56
    monitor.visualizer.setSource (&ring);

    juce::AudioBuffer<float> buffer (4, 512);
    for (int b = 0; b < 65536 / 512 + 1; ++b)
        board.process (buffer);
    EXPECT_TRUE (ring.isActive());
    for (const auto& level : ring.getLevelsInOrder (0))
        ASSERT_EQ (level, juce::Range<float> (0.5f, 0.5f));

    const auto image = WidgetTest::snapshot (monitor);
    for (int x : { 10, 40, 80, 110 })
    {
        int top = -1, bottom = -1;
        for (int y = 9; y < 56; ++y)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getAlpha() == 255 && c.getRed() < 0x70 && c.getGreen() < 0x70 && c.getBlue() < 0x70)
            {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        EXPECT_LE (top, 20) << "x " << x;
        EXPECT_GE (bottom, 19) << "x " << x;
        EXPECT_LE (bottom - top, 2) << "x " << x;
    }

    // The input pulled: the module marks the ring inactive.
    Cables::unplug (board.processor, regulator, "in");
    board.process (buffer);
    EXPECT_FALSE (ring.isActive());
    ring.detach();
}
} // namespace AudioVisualizerRingTests
