#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/MoorerReverb.h"

namespace MoorerReverbTests
{

namespace
{
struct Event
{
    float time;  // samples
    float amplitude;
};

/** A unit impulse read through a fractional delay lands on the two neighbouring samples. */
float render (const std::vector<Event>& events, int n)
{
    float y = 0.0f;
    for (const auto& e : events)
    {
        const float distance = std::abs ((float) n - e.time);
        if (distance < 1.0f)
            y += e.amplitude * (1.0f - distance);
    }
    return y;
}

double rms (const std::vector<float>& x, double fromSeconds, double toSeconds, double rate)
{
    const auto a = (size_t) (fromSeconds * rate), b = (size_t) (toSeconds * rate);
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
        sum += (double) x[i] * (double) x[i];
    return std::sqrt (sum / (double) (b - a));
}

std::vector<float> impulseResponse (MoorerReverb& reverb, int length)
{
    std::vector<float> out;
    out.reserve ((size_t) length);
    for (int n = 0; n < length; ++n)
        out.push_back (reverb.process (n == 0 ? 1.0f : 0.0f));
    return out;
}
} // namespace

TEST (MoorerReverb, EarlyReflectionsAtTheTapDelaysAndTheirLateImage)
{
    const float rate = 48000.0f;
    MoorerReverb left, right;
    left.prepare (rate, true);
    right.prepare (rate, false);

    // Up to ~100 ms only the taps and their copies 30 ms later (through the late line) are
    // heard: combs answer 50 ms after the first reflection and only reach the output through
    // the late line, the all-passes' own delays are longer still.
    const float apGains[] = { 1.0f * 0.807f, 0.95f * 0.807f, 0.89f * 0.807f, 0.82f * 0.807f };
    const float early = apGains[0] + apGains[1];
    const float late = apGains[2] + apGains[3];
    std::vector<Event> events;
    for (int i = 0; i < MoorerReverb::numTaps; ++i)
    {
        const float s = 0.6f * MoorerReverb::tapGains[(size_t) i] * MoorerReverb::tapPans[(size_t) i];
        const float t = MoorerReverb::tapTimes[(size_t) i] * rate;
        events.push_back ({ t, -0.8f * early * s });
        events.push_back ({ t + 0.030f * rate, early * late * s });
    }

    const int length = 4900;
    const auto l = impulseResponse (left, length);
    const auto r = impulseResponse (right, length);
    for (int n = 0; n < length; ++n)
    {
        ASSERT_NEAR (l[(size_t) n], render (events, n), 3e-3f) << "sample " << n;
        ASSERT_EQ (r[(size_t) n], -l[(size_t) n]) << "sample " << n;
    }

    // Nothing before the first panned tap (tap 0 has no pan).
    for (int n = 0; n < (int) (0.0225f * rate) - 1; ++n)
        ASSERT_EQ (l[(size_t) n], 0.0f) << "sample " << n;
}

TEST (MoorerReverb, TailDecaysAtTheSetRateWithoutDC)
{
    const double rate = 22050.0;
    // The combs lose 60 dB per decay time; the input all-passes recirculate 0.23 * g of their
    // signal every ~0.3 s (about 48 dB per second), which bounds how fast a short tail can fall.
    struct Case { float decaySeconds; double minDropDbPerSecond, maxDropDbPerSecond; };
    for (auto c : { Case { 1.0f, 42.0, 70.0 }, Case { 3.0f, 17.0, 30.0 }, Case { 10.0f, 4.0, 9.0 } })
    {
        MoorerReverb reverb;
        reverb.setDecayFactor (c.decaySeconds);
        reverb.prepare ((float) rate, true);
        const auto ir = impulseResponse (reverb, (int) (4.0 * rate));

        const double a = rms (ir, 0.5, 1.0, rate), b = rms (ir, 1.5, 2.0, rate);
        const double dropDb = 20.0 * std::log10 (a / b);
        EXPECT_GT (dropDb, c.minDropDbPerSecond) << "decay " << c.decaySeconds;
        EXPECT_LT (dropDb, c.maxDropDbPerSecond) << "decay " << c.decaySeconds;

        // The tail carries no offset: its mean is small next to its level.
        double mean = 0.0;
        for (size_t i = (size_t) (0.5 * rate); i < (size_t) (1.0 * rate); ++i)
            mean += ir[i];
        mean /= 0.5 * rate;
        EXPECT_LT (std::abs (mean), 0.05 * a) << "decay " << c.decaySeconds;
    }

    // A constant input settles to a constant output instead of building up.
    MoorerReverb reverb;
    reverb.setDecayFactor (3.0f);
    reverb.prepare ((float) rate, true);
    std::vector<float> out;
    for (int n = 0; n < (int) (8.0 * rate); ++n)
        out.push_back (reverb.process (1.0f));
    const auto meanOf = [&] (double from, double to)
    {
        double m = 0.0;
        for (size_t i = (size_t) (from * rate); i < (size_t) (to * rate); ++i)
            m += out[i];
        return m / ((to - from) * rate);
    };
    const double settled = meanOf (7.0, 8.0);
    EXPECT_TRUE (std::isfinite (settled));
    EXPECT_LT (std::abs (settled), 10.0);
    EXPECT_NEAR (meanOf (6.0, 7.0), settled, 0.02 * std::abs (settled) + 1e-3);
}

TEST (MoorerReverb, PreDelayGlidesEveryTapToItsTargetAndStops)
{
    // Right after prepare the taps sit at their tap times; a pre-delay of 0 stops them at once.
    {
        MoorerReverb reverb;
        reverb.prepare (44100.0f, true);
        reverb.setPreDelay (0.0f);
        reverb.process (0.0f);
        for (int i = 0; i < MoorerReverb::numTaps; ++i)
            EXPECT_EQ (reverb.getTapLine (i)->getGlide(), 0.0f) << "tap " << i;
    }

    // A glide of 2 samples or more per sample can pass over the stop window; whatever the
    // pre-delay, every tap must still come to rest at its target within a few passes.
    for (float rate : { 8000.0f, 44100.0f })
    {
        for (float preDelayMs = 0.0f; preDelayMs <= 500.0f; preDelayMs += (rate < 10000.0f ? 19.3f : 250.0f))
        {
            MoorerReverb reverb;
            reverb.prepare (rate, true);
            reverb.setPreDelay (preDelayMs);
            for (int n = 0; n < (int) (2.5f * rate); ++n)
                reverb.process (0.0f);

            for (int i = 0; i < MoorerReverb::numTaps; ++i)
            {
                const auto* line = reverb.getTapLine (i);
                ASSERT_EQ (line->getGlide(), 0.0f) << rate << " Hz, " << preDelayMs << " ms, tap " << i;
                ASSERT_NEAR (line->getLag(), (preDelayMs * 0.001f + MoorerReverb::tapTimes[(size_t) i]) * rate, 1.0f)
                    << rate << " Hz, " << preDelayMs << " ms, tap " << i;
            }

            // Preparing again puts every tap back at its own tap time, at rest.
            reverb.prepare (rate, true);
            for (int i = 0; i < MoorerReverb::numTaps; ++i)
            {
                EXPECT_EQ (reverb.getTapLine (i)->getGlide(), 0.0f);
                EXPECT_NEAR (reverb.getTapLine (i)->getLag(), MoorerReverb::tapTimes[(size_t) i] * rate, 0.01f);
            }
        }
    }
}

TEST (MoorerReverb, CombFeedbackFollowsDecayDampingAndVibe)
{
    MoorerReverb reverb;
    reverb.prepare (44100.0f, true);

    const float atThreeSeconds[] = { 0.8913f, 0.8730f, 0.8570f, 0.8337f, 0.8260f, 0.7998f };
    for (int k = 0; k < MoorerReverb::numCombs; ++k)
        EXPECT_NEAR (reverb.getComb (k).getGain(), atThreeSeconds[k], 1e-4f) << "comb " << k;
    EXPECT_NEAR (reverb.getComb (0).getLowPassPole(), 0.53106f, 1e-5f);
    EXPECT_NEAR (reverb.getComb (5).getLowPassPole(), 0.63386f, 1e-5f);

    struct Range { float decay; float lo, hi; };
    for (auto r : { Range { 18.0f, 0.9635f, 0.9810f }, Range { 0.1f, 0.0012f, 0.0316f } })
    {
        reverb.setDecayFactor (r.decay);
        EXPECT_NEAR (reverb.getComb (5).getGain(), r.lo, 1e-4f);
        EXPECT_NEAR (reverb.getComb (0).getGain(), r.hi, 1e-4f);
    }

    reverb.setDecayFactor (3.0f);
    reverb.setDamping (0.8f);
    const float atMostDamping = reverb.getComb (2).getGain();
    EXPECT_NEAR (atMostDamping, 0.2f * atThreeSeconds[2], 1e-4f);
    reverb.setDamping (1.0f);
    EXPECT_EQ (reverb.getComb (2).getGain(), atMostDamping);
    reverb.setDamping (0.0f);

    // Vibe scales every comb and all-pass delay and the comb feedback with it.
    reverb.setVibe (1.2f);
    EXPECT_NEAR (reverb.getComb (5).getLine()->getLag(), 0.1164f * 44100.0f, 0.01f);
    EXPECT_NEAR (reverb.getAllPass (0).getLine()->getLag(), 0.384f * 44100.0f, 0.01f);
    EXPECT_NEAR (reverb.getComb (5).getGain(), std::pow (10.0f, -3.0f * 116.4f / 3000.0f), 1e-4f);
    reverb.setVibe (1.0f);
    EXPECT_NEAR (reverb.getComb (5).getLine()->getLag(), 0.097f * 44100.0f, 0.01f);
    EXPECT_NEAR (reverb.getComb (5).getGain(), atThreeSeconds[5], 1e-4f);
}

TEST (MoorerReverb, ExtremeSettingsKeepTheOutputFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float rates[] = { 0.0f, -1.0f, nan, 1000.0f, 22050.0f, 192000.0f };
    for (float rate : rates)
    {
        MoorerReverb reverb;
        reverb.prepare (rate, false);
        EXPECT_GE (reverb.getSampleRate(), 1000.0f);
        for (float v : { nan, inf, -inf, -1e9f, 0.0f, 1e9f })
        {
            reverb.setPreDelay (v);
            reverb.setDecayFactor (v);
            reverb.setDamping (v);
            reverb.setVibe (v);
            juce::Random random (11);
            for (int n = 0; n < 2000; ++n)
                ASSERT_TRUE (std::isfinite (reverb.process (random.nextFloat() * 2.0f - 1.0f))) << rate << " Hz, value " << v;
        }
        for (int k = 0; k < MoorerReverb::numCombs; ++k)
            EXPECT_LT (std::abs (reverb.getComb (k).getGain()), 1.0f);
    }

    // Unprepared: silent, no crash.
    MoorerReverb unprepared;
    unprepared.setVibe (1.2f);
    unprepared.setPreDelay (30.0f);
    EXPECT_EQ (unprepared.process (1.0f), 0.0f);
}

TEST (MoorerReverb, BlockProcessingMatchesSampleBySample)
{
    MoorerReverb bySample, byBlock;
    for (auto* reverb : { &bySample, &byBlock })
    {
        reverb->setDecayFactor (5.0f);
        reverb->setVibe (1.1f);
        reverb->prepare (44100.0f, false);
        reverb->setPreDelay (250.0f); // taps gliding while the blocks run
    }

    juce::Random random (8);
    std::vector<float> block;
    for (int round = 0; round < 200; ++round)
    {
        block.resize ((size_t) random.nextInt ({ 0, 700 }));
        for (auto& x : block)
            x = random.nextFloat() * 2.0f - 1.0f;
        std::vector<float> expected;
        for (float x : block)
            expected.push_back (bySample.process (x));

        byBlock.process (block.data(), block.data(), (int) block.size()); // in place
        for (size_t j = 0; j < block.size(); ++j)
            ASSERT_EQ (block[j], expected[j]) << "round " << round << ", sample " << j;
    }
}
} // namespace MoorerReverbTests
