/*
 * Runs each control module made by the factory through edge settings, CV extremes, channel
 * layouts, block sizes and sample rates, with a fresh module for every case. Each case prepares
 * the module and binds its output buffers through jack records it owns. When CV is on, it also
 * plugs a buffer-backed feed into each input jack. It then runs three phases: clean signal, one
 * damaged block, then clean signal again. After every block the main buffer must match, bit for
 * bit, its copy taken before processing. In checked phases every output sample must be finite,
 * within the amplitude bound and not subnormal.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModuleFactory.h"
#include "engine/QLJackNode.h"
#include "modules/ControlNodeBase.h"
#include "support/BoardFixture.h"

namespace ControlModuleRobustnessTests
{

// What the shared robustness table (ModuleRobustnessTest) does not feed the control modules: a
// main buffer without channels, a block of NaN on every CV input (and NaN, infinities and the
// largest floats on the audio buffers), subnormal CV, over the edge settings, sample rates and
// block sizes. Their outputs must stay finite for finite inputs, stay within the LFO's
// amplitude, never be subnormal, recover after the damaged block, and the main buffer must stay
// untouched.

namespace
{
// tiny feeds a subnormal CV value; noChannels hands processBlock a main buffer with zero channels
// but a real sample count.
enum class CV { none, largePositive, largeNegative, fastSine, tiny };
enum class Layout { stereo, mono, noChannels };

struct Setting
{
    std::string name;
    std::vector<std::pair<int, float>> values;
};

/** Default, all minimum and all maximum. */
std::vector<Setting> settingsFor (const juce::ValueTree& defaults)
{
    const auto params = defaults.getChildWithName (NodeBase::PARAMS);
    // A module without parameters gets only the default setting, since all min and all max would
    // repeat it; otherwise every parameter is pushed to its limit, with none skipped by name.
    std::vector<Setting> out { { "default", {} } };
    if (params.getNumChildren() == 0)
        return out;
    out.push_back ({ "all min", {} });
    out.push_back ({ "all max", {} });
    for (int k = 0; k < params.getNumChildren(); ++k)
    {
        const auto rec = params.getChild (k);
        out[1].values.push_back ({ k, (float) rec.getProperty (NodeBase::PARAM_MIN) });
        out[2].values.push_back ({ k, (float) rec.getProperty (NodeBase::PARAM_MAX) });
    }
    return out;
}

float cvSample (CV mode, int64_t i)
{
    switch (mode)
    {
        case CV::largePositive: return 1.0e6f;
        case CV::largeNegative: return -1.0e6f;
        // A step of 2.7 radians per sample is just under pi, so the sine sits near the Nyquist
        // frequency and changes sign on most samples while staying within plus or minus 1.5.
        case CV::fastSine: return 1.5f * (float) std::sin (2.7 * (double) i);
        case CV::tiny: return 1.0e-41f; // subnormal
        case CV::none: break;
    }
    return 0.0f;
}

// A CV source for one input: the record looks like an output jack whose readPointer is this
// one-channel buffer's pointer array, so writing the buffer changes what the module reads.
struct Feed
{
    QLJackNode record;
    juce::AudioBuffer<float> buffer;
};

bool isSubnormal (float v) { return std::fpclassify (v) == FP_SUBNORMAL; }

/** The output buffers of a control module, through its own jack records' binding. */
std::vector<const float*> outputsOf (NodeBase& node, std::vector<std::unique_ptr<QLJackNode>>& records)
{
    std::vector<const float*> out;
    for (const auto& io : node.state.getChildWithName (NodeBase::IO))
    {
        if ((bool) io.getProperty (NodeBase::IO_IS_INPUT))
            continue;
        auto record = std::make_unique<QLJackNode>();
        record->name = io.getType().toString();
        record->isInput = false;
        node.assignReadPointerToJack (record.get());
        if (record->readPointer != nullptr)
            out.push_back (record->readPointer[0]);
        records.push_back (std::move (record));
    }
    return out;
}

void runCase (const std::string& type, double rate, int blockSize, const Setting& setting, CV cv, Layout layout)
{
    SCOPED_TRACE (type + " " + std::to_string ((int) rate) + " Hz block " + std::to_string (blockSize) + " " + setting.name + " cv "
                  + std::to_string ((int) cv) + " layout " + std::to_string ((int) layout));
    auto node = Quillet::createModule (type, nullptr, {});
    ASSERT_NE (node, nullptr);
    auto params = node->state.getChildWithName (NodeBase::PARAMS);
    for (const auto& [k, v] : setting.values)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);
    // The no-channel layout still prepares the module for one output channel.
    node->prepareToPlay (rate, blockSize, layout == Layout::stereo ? 2 : 1);

    std::vector<std::unique_ptr<QLJackNode>> records;
    const auto outputs = outputsOf (*node, records);

    std::vector<std::unique_ptr<Feed>> feeds;
    int numInputs = 0;
    for (const auto& io : node->state.getChildWithName (NodeBase::IO))
        numInputs += (bool) io.getProperty (NodeBase::IO_IS_INPUT) ? 1 : 0;
    if (cv != CV::none)
        for (int n = 0; n < numInputs; ++n)
        {
            auto feed = std::make_unique<Feed>();
            feed->buffer.setSize (1, blockSize);
            feed->record.isInput = false;
            feed->record.readPointer = feed->buffer.getArrayOfWritePointers();
            node->inputJacks[(size_t) n].store (&feed->record);
            feeds.push_back (std::move (feed));
        }

    const int channels = layout == Layout::stereo ? 2 : (layout == Layout::mono ? 1 : 0);
    // main always has at least one channel of storage; for noChannels that channel is filled with
    // noise but never handed to the module.
    juce::AudioBuffer<float> main (juce::jmax (1, channels), blockSize), side (2, blockSize);
    // Gives the zero-channel view a valid pointer array to wrap.
    float* noChannel[1] = { nullptr };
    juce::MidiBuffer midi;
    juce::Random rng (11);
    int64_t position = 0;
    // Example: with parameter 2 at 1.0 the bound is 1.0 × (1 + 1/512) + 1e-6, about 1.001954.
    // Other types get FLT_MAX, which rejects only infinities that the finite check already
    // catches.
    const float ampLimit = type == "LFO" ? node->getParamValue (2) * (1.0f + 1.0f / 512.0f) + 1.0e-6f : FLT_MAX;

    // Splits total into blocks of blockSize with a shorter last block; for example, 4096 at block
    // size 17 runs 240 full blocks and one of 16.
    auto runPhase = [&] (int total, bool nanCV, bool check) {
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = juce::jmin (blockSize, total - start);
            // Noise on the audio buffers; in the damaged block NaN, infinities and the largest
            // floats instead.
            const float damaged[] = { std::numeric_limits<float>::quiet_NaN(), INFINITY, -FLT_MAX, FLT_MAX };
            // Offsetting by ch means that, in a block of four or more samples, every channel
            // carries NaN, infinity and both extremes.
            for (auto* b : { &main, &side })
                for (int ch = 0; ch < b->getNumChannels(); ++ch)
                    for (int i = 0; i < n; ++i)
                        b->setSample (ch, i, nanCV ? damaged[(i + ch) % 4] : rng.nextFloat() - 0.5f);
            for (auto& f : feeds)
                for (int i = 0; i < n; ++i)
                    f->buffer.setSample (0, i, nanCV ? std::numeric_limits<float>::quiet_NaN() : cvSample (cv, position + i));
            position += n;

            juce::AudioBuffer<float> view = channels == 0 ? juce::AudioBuffer<float> (noChannel, 0, n)
                                                          : juce::AudioBuffer<float> (main.getArrayOfWritePointers(), channels, n);
            juce::AudioBuffer<float> sideView (side.getArrayOfWritePointers(), 2, n);
            // Deep copy taken before processing. memcmp compares bits, so NaN samples in the
            // damaged block still match themselves, where a float comparison would fail.
            const juce::AudioBuffer<float> mainBefore (view.getNumChannels() > 0 ? view : juce::AudioBuffer<float>());
            node->processBlock (view, sideView, midi);

            for (int ch = 0; ch < view.getNumChannels(); ++ch)
                ASSERT_EQ (std::memcmp (view.getReadPointer (ch), mainBefore.getReadPointer (ch), sizeof (float) * (size_t) n), 0)
                    << "the main buffer changed";
            if (! check)
                continue;
            for (const auto* o : outputs)
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_TRUE (std::isfinite (o[i])) << "sample " << start + i;
                    ASSERT_LE (std::abs (o[i]), ampLimit) << "sample " << start + i;
                    // The dispatcher copies its input as it is; a subnormal source stays subnormal.
                    if (! (type == "Dispatcher" && cv == CV::tiny))
                    {
                        ASSERT_FALSE (isSubnormal (o[i])) << "sample " << start + i;
                    }
                }
        }
    };

    // Block size 1 runs 256 samples instead of 4096.
    const int length = blockSize == 1 ? 256 : 4096;
    runPhase (length, false, true);
    // An ASSERT inside the lambda only returns from that phase, so the failure is checked here
    // before the damaged block runs.
    if (testing::Test::HasFatalFailure())
        return;
    // Only the main buffer is checked in the damaged block; the full checked phase after it shows
    // whether the module recovers.
    runPhase (blockSize, true, false);
    runPhase (length, false, true);
}
} // namespace

class ControlModuleRobustness : public testing::TestWithParam<std::tuple<std::string, double>>
{
};

TEST_P (ControlModuleRobustness, FiniteBoundedAndRecoveringEverywhere)
{
    const auto& type = std::get<0> (GetParam());
    const auto rate = std::get<1> (GetParam());
    // A throwaway module supplies the default state whose limits settingsFor reads.
    auto defaults = Quillet::createModule (type, nullptr, {})->state;
    const auto settings = settingsFor (defaults);
    // Preparing the envelope builds 15 s of tables: at the high rates it runs fewer block sizes.
    const std::vector<int> blockSizes = type == "Adsr" && rate > 48000.0 ? std::vector<int> { 17, 512 } : std::vector<int> { 1, 17, 64, 512 };
    // Per rate, a module with parameters runs 4 × 3 × 5 × 3 = 180 cases, or 2 × 3 × 5 × 3 = 90 for
    // the envelope at the high rates.
    for (const int blockSize : blockSizes)
        for (const auto& s : settings)
            for (const CV cv : { CV::none, CV::largePositive, CV::largeNegative, CV::fastSine, CV::tiny })
                for (const Layout layout : { Layout::stereo, Layout::mono, Layout::noChannels })
                {
                    runCase (type, rate, blockSize, s, cv, layout);
                    // A failed ASSERT only returns from runCase, so the loop stops here rather
                    // than running every later case after the first failure.
                    if (HasFatalFailure())
                        return;
                }
}

// Six module types at five rates; each instance is named type_rate, such as LFO_44100.
INSTANTIATE_TEST_SUITE_P (AllRates, ControlModuleRobustness,
                          testing::Combine (testing::Values (std::string ("LFO"), std::string ("EnvFollower"), std::string ("Adsr"), std::string ("Regulator"),
                                                            std::string ("Dispatcher"), std::string ("CVWriter")),
                                            testing::Values (22050.0, 44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const auto& instance) {
                              return std::get<0> (instance.param) + "_" + std::to_string ((int) std::get<1> (instance.param));
                          });
} // namespace ControlModuleRobustnessTests
