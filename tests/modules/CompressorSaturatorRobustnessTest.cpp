#include <gtest/gtest.h>

#include <cmath>
#include <cfloat>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/QLJackNode.h"
#include "modules/FendraNode.h"
#include "modules/VantorNode.h"
#include "support/BoardFixture.h"

// Both modules over the whole operating envelope: sample rates x block sizes x inputs x
// parameter extremes x CV extremes x channel layouts. Output must stay finite, settle without
// subnormals after a silent tail and recover from a block of NaN.

namespace
{
enum class Input { noise, silence, huge };
enum class CV { none, largePositive, largeNegative, fastSine };
enum class Layout { stereo, stereoInMonoOut, mono };

struct Setting
{
    std::string name;
    std::vector<std::pair<int, float>> values;
};

/** Default, all minimum, all maximum, then each parameter alone at its minimum and maximum
    (bypass stays off: bypassed, nothing runs). */
std::vector<Setting> settingsFor (const juce::ValueTree& defaults)
{
    const auto params = defaults.getChildWithName (NodeBase::PARAMS);
    std::vector<Setting> out { { "default", {} }, { "all min", {} }, { "all max", {} } };
    for (int k = 0; k < params.getNumChildren(); ++k)
    {
        const auto rec = params.getChild (k);
        if (rec.getType().toString() == "bypass")
            continue;
        const auto lo = (float) rec.getProperty (NodeBase::PARAM_MIN), hi = (float) rec.getProperty (NodeBase::PARAM_MAX);
        out[1].values.push_back ({ k, lo });
        out[2].values.push_back ({ k, hi });
        out.push_back ({ rec.getType().toString().toStdString() + " min", { { k, lo } } });
        out.push_back ({ rec.getType().toString().toStdString() + " max", { { k, hi } } });
    }
    return out;
}

struct Case
{
    std::string module;
    double rate;
    int blockSize;
    Input input;
    Setting setting;
    CV cv;
    Layout layout;
};

std::string describe (const Case& c)
{
    static const char* inputs[] = { "noise", "silence", "huge" };
    static const char* cvs[] = { "no CV", "CV +1e6", "CV -1e6", "CV fast sine" };
    static const char* layouts[] = { "stereo", "stereo in mono out", "mono" };
    return c.module + " " + std::to_string ((int) c.rate) + " Hz block " + std::to_string (c.blockSize) + " " + inputs[(int) c.input] + " "
           + c.setting.name + " " + cvs[(int) c.cv] + " " + layouts[(int) c.layout];
}

std::vector<Case> casesFor (const std::string& module, double rate)
{
    std::vector<Case> cases;
    const auto settings = settingsFor (module == "Vantor" ? VantorNode::getDefaultState() : FendraNode::getDefaultState());
    for (const int blockSize : { 1, 17, 64, 512 })
        for (const Input input : { Input::noise, Input::silence, Input::huge })
        {
            for (const auto& s : settings)
                cases.push_back ({ module, rate, blockSize, input, s, CV::none, Layout::stereo });
            // The edge settings again with other layouts, and with every CV input driven hard.
            for (size_t i = 0; i < 3; ++i)
            {
                cases.push_back ({ module, rate, blockSize, input, settings[i], CV::none, Layout::stereoInMonoOut });
                cases.push_back ({ module, rate, blockSize, input, settings[i], CV::none, Layout::mono });
                if (module == "Fendra")
                    for (const CV cv : { CV::largePositive, CV::largeNegative, CV::fastSine })
                        cases.push_back ({ module, rate, blockSize, input, settings[i], cv, Layout::stereo });
            }
        }
    return cases;
}

/** Stands in for a CV writer: a one-block buffer behind a jack record plugged into an input. */
struct CVFeed
{
    QLJackNode record;
    juce::AudioBuffer<float> buffer;
};

float cvSample (CV mode, int64_t i)
{
    switch (mode)
    {
        case CV::largePositive: return 1.0e6f;
        case CV::largeNegative: return -1.0e6f;
        case CV::fastSine: return 1.5f * (float) std::sin (2.7 * (double) i);
        case CV::none: break;
    }
    return 0.0f;
}

float inputSample (Input input, juce::Random& rng)
{
    switch (input)
    {
        case Input::noise: return rng.nextFloat() * 2.0f - 1.0f;
        case Input::huge: return (rng.nextBool() ? 1.0f : -1.0f) * (rng.nextBool() ? FLT_MAX : 1.0e30f * rng.nextFloat());
        case Input::silence: break;
    }
    return 0.0f;
}

bool isSubnormal (float v) { return std::fpclassify (v) == FP_SUBNORMAL; }

void runCase (const Case& c)
{
    SCOPED_TRACE (describe (c));
    std::unique_ptr<NodeBase> node;
    if (c.module == "Vantor")
        node = std::make_unique<VantorNode> (nullptr, juce::ValueTree());
    else
        node = std::make_unique<FendraNode> (nullptr, juce::ValueTree());

    auto params = node->state.getChildWithName (NodeBase::PARAMS);
    for (const auto& [k, v] : c.setting.values)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);

    const int outChannels = c.layout == Layout::stereo ? 2 : 1;
    const int bufferChannels = c.layout == Layout::mono ? 1 : 2;
    node->prepareToPlay (c.rate, c.blockSize, outChannels);

    std::vector<std::unique_ptr<CVFeed>> feeds;
    if (c.cv != CV::none)
        for (int n = 0; n < 3; ++n)
        {
            auto feed = std::make_unique<CVFeed>();
            feed->buffer.setSize (1, c.blockSize);
            feed->record.isInput = false;
            feed->record.readPointer = feed->buffer.getArrayOfWritePointers();
            node->inputJacks[(size_t) n].store (&feed->record);
            feeds.push_back (std::move (feed));
        }

    juce::AudioBuffer<float> main (bufferChannels, c.blockSize);
    juce::AudioBuffer<float> side (2, c.blockSize); // a live side chain for the compressor to key from
    juce::MidiBuffer midi;
    juce::Random rng (42);
    int64_t position = 0;
    const bool isCompressor = c.module == "Vantor";

    // Blocks of the prepared size, the last one of each phase shorter when it does not divide.
    auto runPhase = [&] (int total, const std::function<float()>& source, bool checkOutput) {
        for (int start = 0; start < total; start += c.blockSize)
        {
            const int n = juce::jmin (c.blockSize, total - start);
            juce::AudioBuffer<float> view (main.getArrayOfWritePointers(), bufferChannels, n);
            juce::AudioBuffer<float> sideView (side.getArrayOfWritePointers(), 2, n);
            for (int ch = 0; ch < bufferChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    view.setSample (ch, i, source());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    sideView.setSample (ch, i, source());
            for (auto& f : feeds)
                for (int i = 0; i < n; ++i)
                    f->buffer.setSample (0, i, cvSample (c.cv, position + i));
            position += n;

            node->processBlock (view, sideView, midi);

            if (! checkOutput)
                continue;
            for (int ch = 0; ch < bufferChannels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float v = view.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (v)) << "channel " << ch << " sample " << start + i;
                    if (isCompressor)
                    {
                        ASSERT_LE (std::abs (v), 1.0f);
                    }
                }
        }
    };

    auto signal = [&] { return inputSample (c.input, rng); };
    auto silence = [] { return 0.0f; };
    auto nan = [] { return std::numeric_limits<float>::quiet_NaN(); };

    // Block size 1 runs fewer samples: what it exercises is the per-block path.
    const int length = c.blockSize == 1 ? 256 : 2048;
    runPhase (length, signal, true);
    if (testing::Test::HasFatalFailure())
        return;

    runPhase (length * 2, silence, true);
    for (int ch = 0; ch < bufferChannels; ++ch)
        for (int i = 0; i < main.getNumSamples(); ++i)
            ASSERT_FALSE (isSubnormal (main.getSample (ch, i)));

    if (auto* f = dynamic_cast<FendraNode*> (node.get()))
        for (int ch = 0; ch < 2; ++ch)
        {
            for (const float m : { f->toneFilters[ch].y1, f->sagFilters[ch].y1, f->sagFilters[ch].y2 })
            {
                ASSERT_TRUE (std::isfinite (m));
                ASSERT_FALSE (isSubnormal (m));
            }
            // The DC blocker runs in double precision.
            for (const double m : { f->dcBlockers[ch].y1, f->dcBlockers[ch].y2 })
            {
                ASSERT_TRUE (std::isfinite (m));
                ASSERT_NE (std::fpclassify (m), FP_SUBNORMAL);
            }
        }
    if (auto* v = dynamic_cast<VantorNode*> (node.get()))
        for (const float s : v->reductionEnvelope)
        {
            ASSERT_TRUE (std::isfinite (s));
            ASSERT_FALSE (isSubnormal (s));
        }

    // One block of NaN (main and side chain), then the module must come back.
    runPhase (c.blockSize, nan, false);
    runPhase (length, signal, true);
    if (auto* v = dynamic_cast<VantorNode*> (node.get()))
    {
        for (size_t ch = 0; ch < 2; ++ch)
            ASSERT_TRUE (std::isfinite (v->gainReduction[ch].load()));
    }
}
} // namespace

class CompressorSaturatorRobustness : public testing::TestWithParam<std::tuple<std::string, double>>
{
};

TEST_P (CompressorSaturatorRobustness, FiniteQuietAndRecoveringEverywhere)
{
    for (const auto& c : casesFor (std::get<0> (GetParam()), std::get<1> (GetParam())))
    {
        runCase (c);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P (AllRates, CompressorSaturatorRobustness,
                          testing::Combine (testing::Values (std::string ("Vantor"), std::string ("Fendra")),
                                            testing::Values (22050.0, 44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const auto& instance) {
                              return std::get<0> (instance.param) + "_" + std::to_string ((int) std::get<1> (instance.param));
                          });

// A stereo input meeting a mono output hands two channels to modules prepared for one; the
// compressor with side chain and detector low-pass on must process both.
TEST (CompressorSaturatorLayouts, StereoInputMonoOutputIsFullyProcessed)
{
    VantorNode comp (nullptr, {});
    auto params = comp.state.getChildWithName (NodeBase::PARAMS);
    params.getChild (VantorNode::sidechain).setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr);
    params.getChild (VantorNode::useLpf).setProperty (NodeBase::PARAM_CURRENT_VALUE, 1.0, nullptr);
    comp.prepareToPlay (22050.0, 64, 1);

    FendraNode sat (nullptr, {});
    sat.prepareToPlay (22050.0, 64, 1);

    juce::AudioBuffer<float> main (2, 64), side (2, 64);
    juce::MidiBuffer midi;
    for (int b = 0; b < 400; ++b)
    {
        // A steady side chain keys the compressor; the saturator needs a signal that its DC
        // blocker lets through.
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 64; ++i)
                main.setSample (ch, i, 0.5f * (float) std::sin (0.3 * (double) (b * 64 + i)));
            juce::FloatVectorOperations::fill (side.getWritePointer (ch), 1.0f, 64);
        }
        comp.processBlock (main, side, midi);
        sat.processBlock (main, side, midi);
    }
    EXPECT_NEAR (comp.gainReduction[0].load(), comp.gainReduction[1].load(), 1.0e-6f);
    EXPECT_LT (comp.gainReduction[1].load(), -10.0f);
    EXPECT_NEAR (main.getSample (0, 63), main.getSample (1, 63), 1.0e-6f);
    EXPECT_NE (main.getSample (1, 63), 0.0f);
}

// Host automation may arrive on any thread while a block runs. Parameter changes, including
// the compressor's coefficient updates, must reach the audio thread whole (no torn or stale
// filter state, nothing non-finite) without the audio thread waiting for them.
TEST (CompressorSaturatorLayouts, ParameterChangesFromAnotherThreadDuringProcessing)
{
    BoardFixture board (44100.0, 64);
    auto* comp = board.place ("Vantor", 0);
    auto* sat = board.place ("Fendra", 5);
    ASSERT_NE (comp, nullptr);
    ASSERT_NE (sat, nullptr);

    std::atomic<bool> done { false };
    std::thread automation ([&] {
        juce::Random rng (5);
        while (! done.load())
        {
            for (auto* node : { comp, sat })
                for (int k = 0; k < node->getNumOfParamsNeeded() - 1; ++k) // all but bypass
                    if (auto* p = node->getParameter (k))
                        p->setValueNotifyingHost (rng.nextFloat());
            if (auto* p = comp->getParameter (VantorNode::bypass))
                p->setValueNotifyingHost (rng.nextBool() ? 1.0f : 0.0f);
        }
    });

    juce::AudioBuffer<float> buffer (4, 64);
    juce::Random rng (9);
    for (int b = 0; b < 2000; ++b)
    {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, rng.nextFloat() - 0.5f);
        board.process (buffer);
        // The processor's safety stage would hide a NaN in the output; the modules' own
        // memories show it.
        auto* v = dynamic_cast<VantorNode*> (comp);
        auto* f = dynamic_cast<FendraNode*> (sat);
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_TRUE (std::isfinite (v->reductionEnvelope[c])) << "block " << b;
            ASSERT_TRUE (std::isfinite (f->toneFilters[c].y1) && std::isfinite (f->dcBlockers[c].y1) && std::isfinite (f->sagFilters[c].y1))
                << "block " << b;
        }
    }
    done = true;
    automation.join();
}
