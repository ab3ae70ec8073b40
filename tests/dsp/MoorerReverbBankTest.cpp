#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/MoorerReverbBank.h"
#include "dsp/ReverbBankKernels.h"

namespace MoorerReverbBankTests
{

// The bank against the plain form it stands for: four MoorerReverbs, given the same settings in
// the same order and the same input, must give the same samples bit for bit, lane by lane.

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

struct PlainFour
{
    std::array<MoorerReverb, 4> reverbs;

    template <typename Setter>
    void forEach (Setter&& set)
    {
        for (auto& r : reverbs)
            set (r);
    }
};
} // namespace

TEST (MoorerReverbBank, EveryLaneMatchesItsMoorerReverbBitForBit)
{
    const std::array<bool, 4> sides { true, false, true, false };
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Every instruction set the stage kernels can run at on this processor.
    std::vector<ReverbBankKernels::Level> levels { ReverbBankKernels::Level::portable };
    if (ReverbBankKernels::widestAvailable() != ReverbBankKernels::Level::portable)
        levels.push_back (ReverbBankKernels::Level::avx2);
    if (ReverbBankKernels::widestAvailable() == ReverbBankKernels::Level::avx512)
        levels.push_back (ReverbBankKernels::Level::avx512);
    struct RestoreLevel
    {
        ~RestoreLevel() { ReverbBankKernels::use (ReverbBankKernels::widestAvailable()); }
    } restoreLevel;

    // Rates from a tiny one (short lines, coarse taps) to a high one, a fractional one, and one
    // the reverberator refuses (and replaces), at the widest level; the narrower levels at the
    // rates with the shortest lines and with fractional heads.
    std::vector<std::pair<ReverbBankKernels::Level, float>> cases;
    for (const float rate : { 8000.0f, 44100.0f, 48000.0f, 44100.5f, 96000.0f, 192000.0f, 0.0f })
        cases.emplace_back (levels.back(), rate);
    for (size_t i = 0; i + 1 < levels.size(); ++i)
        for (const float rate : { 8000.0f, 44100.5f })
            cases.emplace_back (levels[i], rate);

    for (const auto& [level, rate] : cases)
    {
        ReverbBankKernels::use (level);
        SCOPED_TRACE (testing::Message() << "kernel level " << (int) level << ", rate " << rate);
        PlainFour plain;
        MoorerReverbBank bank;

        // Settings before the first prepare survive it, as in the plain form.
        plain.forEach ([] (MoorerReverb& r) { r.setVibe (1.3f); });
        bank.setVibe (1.3f);
        for (int lane = 0; lane < 4; ++lane)
        {
            plain.reverbs[(size_t) lane].prepare (rate, sides[(size_t) lane]);
            plain.reverbs[(size_t) lane].setDecayFactor (lane < 2 ? 3.0f : 2.7f);
            bank.setDecayFactor (lane, lane < 2 ? 3.0f : 2.7f);
        }
        bank.prepare (rate, sides);
        plain.forEach ([] (MoorerReverb& r) { r.setPreDelay (30.0f); });
        bank.setPreDelay (30.0f);

        juce::Random random (juce::roundToInt (rate) + 11);
        const int total = (int) (1.6f * (rate > 0.0f ? rate : 44100.0f));
        std::array<std::vector<float>, 4> in, expected, out;
        int done = 0, round = 0;
        while (done < total)
        {
            ++round;
            // A change of one setting every few blocks: extremes, values in between, and
            // values the reverberator must ignore or limit.
            switch (random.nextInt (14))
            {
                case 0:
                case 1:
                {
                    const float ms = std::array<float, 5> { 0.0f, 900.0f, 500.0f, 5000.0f, random.nextFloat() * 300.0f }[(size_t) random.nextInt (5)];
                    plain.forEach ([ms] (MoorerReverb& r) { r.setPreDelay (ms); });
                    bank.setPreDelay (ms);
                    break;
                }
                case 2:
                {
                    const float v = std::array<float, 5> { 0.1f, 1.5f, 0.3f, 7.0f, 0.3f + 0.9f * random.nextFloat() }[(size_t) random.nextInt (5)];
                    plain.forEach ([v] (MoorerReverb& r) { r.setVibe (v); });
                    bank.setVibe (v);
                    break;
                }
                case 3:
                {
                    const int lane = random.nextInt (4);
                    const float t = std::array<float, 5> { 0.01f, 100.0f, 0.1f, 18.0f, nan }[(size_t) random.nextInt (5)];
                    plain.reverbs[(size_t) lane].setDecayFactor (t);
                    bank.setDecayFactor (lane, t);
                    break;
                }
                case 4:
                {
                    const float d = std::array<float, 4> { 0.0f, 1.0f, 0.5f, nan }[(size_t) random.nextInt (4)];
                    plain.forEach ([d] (MoorerReverb& r) { r.setDamping (d); });
                    bank.setDamping (d);
                    break;
                }
                case 5:
                    if (random.nextInt (4) == 0)
                    {
                        plain.forEach ([] (MoorerReverb& r) { r.reset(); });
                        bank.reset();
                    }
                    break;
                default:
                    break;
            }

            // Blocks from nothing to longer than the bank's inner chunk; some inputs loud, the
            // last lane at times silent.
            const int n = std::min (total - done, std::array<int, 6> { 0, 1, 7, 256, 300, random.nextInt ({ 2, 1100 }) }[(size_t) random.nextInt (6)]);
            const float level = random.nextInt (10) == 0 ? 1.0e6f : 0.5f;
            for (int lane = 0; lane < 4; ++lane)
            {
                in[(size_t) lane].resize ((size_t) n);
                out[(size_t) lane].resize ((size_t) n);
                expected[(size_t) lane].clear();
                for (auto& x : in[(size_t) lane])
                    x = (lane == 3 && round % 3 == 0) ? 0.0f : level * (random.nextFloat() * 2.0f - 1.0f);
                for (float x : in[(size_t) lane])
                    expected[(size_t) lane].push_back (plain.reverbs[(size_t) lane].process (x));
            }

            const float* inputs[4] = { in[0].data(), in[1].data(), in[2].data(), in[3].data() };
            float* outputs[4] = { out[0].data(), out[1].data(), out[2].data(), in[3].data() }; // lane 3 in place
            bank.process (inputs, outputs, n);
            for (int lane = 0; lane < 4; ++lane)
            {
                const auto& got = lane == 3 ? in[3] : out[(size_t) lane];
                for (int j = 0; j < n; ++j)
                    ASSERT_TRUE (sameBits (got[(size_t) j], expected[(size_t) lane][(size_t) j]))
                        << "lane " << lane << ", sample " << done + j << ": " << got[(size_t) j] << " against "
                        << expected[(size_t) lane][(size_t) j];
            }
            done += n;
        }

        for (int i = 0; i < MoorerReverbBank::numTaps; ++i)
        {
            EXPECT_EQ (bank.getTapLag (i), plain.reverbs[0].getTapLine (i)->getLag()) << "tap " << i;
            EXPECT_EQ (bank.getTapGlide (i), plain.reverbs[0].getTapLine (i)->getGlide()) << "tap " << i;
        }
    }
}

TEST (MoorerReverbBank, UnpreparedBankIsSilent)
{
    MoorerReverbBank bank;
    std::array<std::vector<float>, 4> io;
    for (auto& v : io)
        v.assign (64, 1.0f);
    const float* inputs[4] = { io[0].data(), io[1].data(), io[2].data(), io[3].data() };
    float* outputs[4] = { io[0].data(), io[1].data(), io[2].data(), io[3].data() };
    bank.process (inputs, outputs, 64);
    for (const auto& v : io)
        for (float x : v)
            ASSERT_EQ (x, 0.0f);
}
} // namespace MoorerReverbBankTests
