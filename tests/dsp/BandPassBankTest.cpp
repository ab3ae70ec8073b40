/*
 * Holds BandPassBank against JUCE's StateVariableTPTFilter in band-pass mode, one reference filter
 * per band, and checks how bands beyond the requested count and reset() treat the filter state.
 * The bank is prepared with a sample rate, and each band is set with setBand and retuned with
 * setCutoffFrequency. Then process() takes one channel's sample and writes one output per band
 * into the caller's array, for the first count bands.
 */
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>

#include <juce_dsp/juce_dsp.h>

#include "dsp/BandPassBank.h"

namespace BandPassBankTests
{

namespace
{
using JuceFilter = juce::dsp::StateVariableTPTFilter<float>;

JuceFilter makeJuceBandPass (double sampleRate, float cutoff, float q)
{
    JuceFilter f;
    f.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    // Two channels are prepared because the test calls processSample on channels 0 and 1, and each
    // channel keeps its own state.
    f.prepare ({ sampleRate, 64, 2 });
    f.setResonance (q);
    f.setCutoffFrequency (cutoff);
    return f;
}
} // namespace

TEST (BandPassBank, MatchesJucesStateVariableBandPassOverNoise)
{
    // Every band of the bank against its own JUCE filter, both channels fed different noise, over
    // the range of cut-offs and resonances the vocoder uses, with a retune half-way through.
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const float resonances[] = { 0.7071f, 6.0f / std::sqrt (2.0f), 12.5f / std::sqrt (2.0f), 19.0f / std::sqrt (2.0f) };
    constexpr int bands = BandPassBank::maxBands;

    float maxDeviation = 0.0f;
    for (double sr : rates)
        for (float q : resonances)
        {
            SCOPED_TRACE (juce::String (sr) + " Hz, Q " + juce::String (q));
            BandPassBank bank;
            bank.prepare (sr);
            std::array<JuceFilter, bands> reference;
            auto cutoffFor = [sr] (int b, float shift) {
                // Bands are log-spaced from 40 Hz at band 0 to 40 * 600 = 24000 Hz at the last,
                // scaled by shift and capped at 0.49 of the sample rate, below the half-rate limit
                // JUCE's filter accepts. At 22050 Hz the cap is 10804.5 Hz, so the upper bands
                // pile up there.
                return (float) juce::jmin (0.49 * sr, 40.0 * std::pow (600.0, (double) b / (bands - 1)) * shift);
            };
            for (int b = 0; b < bands; ++b)
            {
                bank.setBand (b, cutoffFor (b, 1.0f), q);
                reference[(size_t) b] = makeJuceBandPass (sr, cutoffFor (b, 1.0f), q);
            }

            juce::Random rng (3);
            std::array<float, bands> out {};
            for (int i = 0; i < 6000; ++i)
            {
                if (i == 3000)
                    for (int b = 0; b < bands; ++b)
                    {
                        // The retune happens without a reset on either side, so the new
                        // coefficients act on running state in both.
                        bank.setCutoffFrequency (b, cutoffFor (b, 1.37f));
                        reference[(size_t) b].setCutoffFrequency (cutoffFor (b, 1.37f));
                    }

                for (int ch = 0; ch < 2; ++ch)
                {
                    // Channel 1 runs at 0.3 of the level, so any mix-up of channel states would
                    // show.
                    const float x = (rng.nextFloat() * 2.0f - 1.0f) * (ch == 0 ? 1.0f : 0.3f);
                    bank.process (ch, x, bands, out.data());
                    for (int b = 0; b < bands; ++b)
                    {
                        const float expected = reference[(size_t) b].processSample (ch, x);
                        const float deviation = std::abs (out[(size_t) b] - expected);
                        maxDeviation = std::max (maxDeviation, deviation);
                        // The tolerance is relative above magnitude 1 and absolute below it: an
                        // expected 3.0 allows 3e-6, while an expected 0.2 still allows 1e-6.
                        ASSERT_LE (deviation, 1.0e-6f * std::max (1.0f, std::abs (expected)))
                            << "band " << b << " channel " << ch << " sample " << i;
                    }
                }
            }
        }
    // The largest deviation over all cases goes into gtest's recorded test properties.
    RecordProperty ("max_deviation", juce::String (maxDeviation).toStdString());
}

TEST (BandPassBank, BandsAboveTheCountKeepTheirStateAndResetClearsAll)
{
    BandPassBank bank;
    bank.prepare (48000.0);
    for (int b = 0; b < BandPassBank::maxBands; ++b)
        bank.setBand (b, 200.0f + 300.0f * (float) b, 3.0f);

    std::array<float, BandPassBank::maxBands> out {};
    for (int i = 0; i < 100; ++i)
        bank.process (0, i % 7 == 0 ? 1.0f : -0.2f, BandPassBank::maxBands, out.data());

    // Run only the lower 8 bands for a while, then all again: the upper bands must continue
    // exactly where they stopped, as a filter that was not called.
    BandPassBank twin = bank;
    // The lower 8 bands advance on a different input here, so only bands 8 and up can be compared
    // with the twin.
    for (int i = 0; i < 50; ++i)
        bank.process (0, 0.25f, 8, out.data());
    bank.process (0, 0.5f, BandPassBank::maxBands, out.data());
    std::array<float, BandPassBank::maxBands> expected {};
    twin.process (0, 0.5f, BandPassBank::maxBands, expected.data());
    for (int b = 8; b < BandPassBank::maxBands; ++b)
        EXPECT_EQ (out[(size_t) b], expected[(size_t) b]) << "band " << b;

    // Channel 1 never ran: silence in, silence out.
    bank.process (1, 0.0f, BandPassBank::maxBands, out.data());
    for (float y : out)
        EXPECT_EQ (y, 0.0f);

    // reset() must also clear channel 0, whose bands all hold state from the runs above.
    bank.reset();
    bank.process (0, 0.0f, BandPassBank::maxBands, out.data());
    for (float y : out)
        EXPECT_EQ (y, 0.0f);
}
} // namespace BandPassBankTests
