/*
 * Applies a module preset again and again on the test thread while a second thread keeps running
 * audio blocks through the same board, with an LFO cabled into the Kelvo cutoff. The loop and the
 * audio thread share only three atomics: a stop flag, a flag for non-finite output and a block
 * count. When both threads are done, the test checks that every sample stayed finite, that the
 * last preset's values are in place and that the cable is still connected.
 */
#include <gtest/gtest.h>

#include "editor/ModulePresetFiles.h"
#include "support/BoardFixture.h"
#include "support/Cables.h"

#include <atomic>
#include <thread>

namespace PresetApplyConcurrentTests
{

TEST (PresetApplyConcurrent, PresetsApplyWhileTheAudioThreadRuns)
{
    // A preset is applied on the message thread without the callback lock while blocks run.
    BoardFixture fixture (48000.0, 256);
    auto* lfo = fixture.place ("LFO", 0);
    auto* kelvo = fixture.place ("Kelvo", 2);
    ASSERT_NE (lfo, nullptr);
    ASSERT_NE (kelvo, nullptr);
    ASSERT_TRUE (Cables::connect (fixture.processor, lfo, "normalRate", kelvo, "cutoff"));

    juce::ValueTree preset;
    {
        // The copy is taken under the state lock so the template is read while no other writer can
        // touch the module's tree.
        const StateLock::ScopedLockType sl (fixture.processor.getStateLock());
        preset = kelvo->state.createCopy();
    }

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           // Each block is refilled with the same sine, so only the board's
                           // processing can make a sample non-finite.
                           while (! stop.load())
                           {
                               for (int c = 0; c < 2; ++c)
                                   for (int i = 0; i < 256; ++i)
                                       buffer.setSample (c, i, 0.5f * std::sin (0.05f * (float) i));
                               fixture.process (buffer);
                               ++blocks;
                               for (int c = 0; c < 2; ++c)
                                   for (int i = 0; i < 256; ++i)
                                       if (! std::isfinite (buffer.getSample (c, i)))
                                           finite = false;
                           }
                       });

    // Waiting for the first block makes sure presets are applied while audio is already running,
    // not before it starts.
    while (blocks.load() == 0)
        std::this_thread::yield();

    // At least 200 presets, and on until the audio thread has run 20 more blocks meanwhile.
    auto params = preset.getChildWithName (NodeBase::PARAMS);
    const int blocksBefore = blocks.load();
    int n = 0;
    for (; n < 200 || blocks.load() < blocksBefore + 20; ++n)
    {
        // Each pass writes a new cutoff (n = 0 gives 100, n = 3 gives 250) and cycles type through
        // 0, 1 and 2.
        params.getChildWithName ("cutoff").setProperty (NodeBase::PARAM_CURRENT_VALUE, 100.0 + 50.0 * n, nullptr);
        params.getChildWithName ("type").setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) (n % 3), nullptr);
        ModulePresetFiles::apply (*kelvo, preset);
    }
    stop = true;
    audio.join();

    EXPECT_TRUE (finite.load());
    const int last = n - 1;
    // Cutoff is clamped at 20000: if the loop ends at n = 400, then last = 399 and 100 + 50 * 399
    // = 20050, which reads back as 20000.
    EXPECT_FLOAT_EQ (kelvo->getParamValue (0), juce::jmin (20000.0f, 100.0f + 50.0f * (float) last));
    EXPECT_FLOAT_EQ (kelvo->getParamValue (4), (float) (last % 3));
    // Applying a preset must not drop the cable into the cutoff jack.
    EXPECT_TRUE (Cables::jack (fixture.processor, kelvo, "cutoff")->connectedTo != nullptr);
}
} // namespace PresetApplyConcurrentTests
