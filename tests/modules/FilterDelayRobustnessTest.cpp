/*
 * Builds each module type from a table, expands its default state into a grid of cases, and drives
 * each case through one fresh node. moduleTypes says how to build a type and which internal
 * memories to read; settingsFor and casesFor turn its parameter ranges into Case records; runCase
 * prepares the node, plugs CVFeed buffers into its input jacks when CV is on, and runs four phases
 * in a fixed order: signal, silence, one NaN block, signal again. Each test instance takes one
 * type name and one rate, and stops at the first fatal failure.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/QLJackNode.h"
#include "modules/KelvoNode.h"
#include "modules/TarrowNode.h"

// Each module type of the table over the whole operating envelope: sample rates x block sizes x
// inputs x parameter extremes x CV extremes x channel layouts. Output must stay finite, settle
// without subnormals after a silent tail and recover from a block of NaN. A module type joins by
// adding one row to moduleTypes().

namespace
{
/** One module type under test: how to build it, and the internal memories that must stay
    finite and free of subnormals (its output is checked for every type). */
struct ModuleType
{
    std::string name;
    std::function<std::unique_ptr<NodeBase>()> make;
    std::function<juce::ValueTree()> defaultState;
    // How many input jacks get a CVFeed when a case drives CV; zero makes casesFor skip the CV
    // cases.
    int numCVInputs;
    // Values read after each phase: all must be finite, and after the silent phase none may be
    // subnormal.
    std::function<std::vector<float> (NodeBase&)> memories;
};

std::vector<ModuleType> moduleTypes()
{
    return {
        { "Kelvo", [] { return std::make_unique<KelvoNode> (nullptr, juce::ValueTree()); }, &KelvoNode::getDefaultState, 3,
          [] (NodeBase& n) {
              auto& k = dynamic_cast<KelvoNode&> (n);
              return std::vector<float> { k.compensationGain, k.smoothedInputLevel, k.smoothedOutputLevel };
          } },
        { "Tarrow", [] { return std::make_unique<TarrowNode> (nullptr, juce::ValueTree()); }, &TarrowNode::getDefaultState, 3,
          [] (NodeBase& n) {
              auto& t = dynamic_cast<TarrowNode&> (n);
              std::vector<float> m;
              for (int c = 0; c < 2; ++c)
              {
                  m.push_back (t.feedbackFilter[(size_t) c].filterState);
                  // Channels 0 and 1 are read whatever channel count the case prepared the node
                  // with.
                  m.push_back (t.getDelayLine (c)->read());
                  m.push_back (t.getDelayLine (c)->getGlide());
              }
              return m;
          } },
    };
}

enum class Input { noise, silence, huge };
enum class CV { none, largePositive, largeNegative, fastSine };
enum class Layout { stereo, stereoInMonoOut, mono, noChannels };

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
    // casesFor takes the first three entries as the edge settings, so default, all min and all max
    // must stay at indices 0, 1 and 2; default stores nothing and keeps the state as built.
    std::vector<Setting> out { { "default", {} }, { "all min", {} }, { "all max", {} } };
    for (int k = 0; k < params.getNumChildren(); ++k)
    {
        const auto rec = params.getChild (k);
        if (rec.getType().toString() == "bypass")
            continue;
        const auto lo = (float) rec.getProperty (NodeBase::PARAM_MIN), hi = (float) rec.getProperty (NodeBase::PARAM_MAX);
        out[1].values.push_back ({ k, lo });
        out[2].values.push_back ({ k, hi });
        // A parameter whose record type is "drive" adds the cases "drive min" and "drive max",
        // each with only that parameter moved.
        out.push_back ({ rec.getType().toString().toStdString() + " min", { { k, lo } } });
        out.push_back ({ rec.getType().toString().toStdString() + " max", { { k, hi } } });
    }
    return out;
}

struct Case
{
    const ModuleType* type;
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
    static const char* layouts[] = { "stereo", "stereo in mono out", "mono", "no channels" };
    // The name arrays are indexed by enum ordinal, so they must list their entries in the order
    // the enums declare them.
    return c.type->name + " " + std::to_string ((int) c.rate) + " Hz block " + std::to_string (c.blockSize) + " " + inputs[(int) c.input] + " "
           + c.setting.name + " " + cvs[(int) c.cv] + " " + layouts[(int) c.layout];
}

// Per block size and input this adds every setting in stereo, plus three edge settings times three
// other layouts and, when CV inputs exist, three CV modes: 12 × (settings + 18) cases in all.
std::vector<Case> casesFor (const ModuleType& type, double rate)
{
    std::vector<Case> cases;
    const auto settings = settingsFor (type.defaultState());
    for (const int blockSize : { 1, 17, 64, 512 })
        for (const Input input : { Input::noise, Input::silence, Input::huge })
        {
            for (const auto& s : settings)
                cases.push_back ({ &type, rate, blockSize, input, s, CV::none, Layout::stereo });
            // The edge settings again with other layouts, and with every CV input driven hard.
            for (size_t i = 0; i < 3; ++i)
            {
                for (const Layout layout : { Layout::stereoInMonoOut, Layout::mono, Layout::noChannels })
                    cases.push_back ({ &type, rate, blockSize, input, settings[i], CV::none, layout });
                if (type.numCVInputs > 0)
                    for (const CV cv : { CV::largePositive, CV::largeNegative, CV::fastSine })
                        cases.push_back ({ &type, rate, blockSize, input, settings[i], cv, Layout::stereo });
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
        // 2.7 radians per sample gives a period of about 2.3 samples, so the CV swings between
        // ±1.5 almost every sample.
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
        // Half the samples are ±FLT_MAX, the rest up to 1e30 in magnitude with a random sign.
        case Input::huge: return (rng.nextBool() ? 1.0f : -1.0f) * (rng.nextBool() ? FLT_MAX : 1.0e30f * rng.nextFloat());
        case Input::silence: break;
    }
    return 0.0f;
}

bool isSubnormal (float v) { return std::fpclassify (v) == FP_SUBNORMAL; }

void runCase (const Case& c)
{
    SCOPED_TRACE (describe (c));
    auto node = c.type->make();

    auto params = node->state.getChildWithName (NodeBase::PARAMS);
    for (const auto& [k, v] : c.setting.values)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);

    // Only the stereo layout prepares two output channels; stereo in mono out prepares one while
    // the buffer still carries two.
    const int outChannels = c.layout == Layout::stereo ? 2 : 1;
    const int bufferChannels = c.layout == Layout::mono ? 1 : (c.layout == Layout::noChannels ? 0 : 2);
    node->prepareToPlay (c.rate, c.blockSize, outChannels);

    std::vector<std::unique_ptr<CVFeed>> feeds;
    if (c.cv != CV::none)
        for (int n = 0; n < c.type->numCVInputs; ++n)
        {
            auto feed = std::make_unique<CVFeed>();
            feed->buffer.setSize (1, c.blockSize);
            feed->record.isInput = false;
            // The node reads CV through this pointer array, so writing feed->buffer before each
            // processBlock sets what the input sees.
            feed->record.readPointer = feed->buffer.getArrayOfWritePointers();
            node->inputJacks[(size_t) n].store (&feed->record);
            feeds.push_back (std::move (feed));
        }

    // At least one channel is allocated so the backing buffer exists; with no channels the views
    // below wrap zero of them.
    juce::AudioBuffer<float> main (juce::jmax (1, bufferChannels), c.blockSize);
    juce::AudioBuffer<float> side (2, c.blockSize);
    juce::MidiBuffer midi;
    juce::Random rng (42);
    int64_t position = 0;

    // Blocks of the prepared size, the last one of each phase shorter when it does not divide.
    auto runPhase = [&] (int total, const std::function<float()>& source, bool checkOutput) {
        for (int start = 0; start < total; start += c.blockSize)
        {
            // With 2048 samples and block size 17 this gives 120 blocks of 17 and a last one of 8.
            const int n = juce::jmin (c.blockSize, total - start);
            // The views wrap main's and side's channel pointers with n samples, so the node
            // processes the same memory that is filled and checked here.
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

            // The NaN phase skips the output check; only recovery afterwards is asserted.
            if (! checkOutput)
                continue;
            for (int ch = 0; ch < bufferChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (std::isfinite (view.getSample (ch, i))) << "channel " << ch << " sample " << start + i;
        }
    };

    auto checkMemories = [&] (bool quiet) {
        for (const float m : c.type->memories (*node))
        {
            ASSERT_TRUE (std::isfinite (m));
            if (quiet)
            {
                ASSERT_FALSE (isSubnormal (m));
            }
        }
    };

    auto signal = [&] { return inputSample (c.input, rng); };
    auto silence = [] { return 0.0f; };
    auto nan = [] { return std::numeric_limits<float>::quiet_NaN(); };

    // Block size 1 runs fewer samples: what it exercises is the per-block path.
    const int length = c.blockSize == 1 ? 256 : 2048;
    runPhase (length, signal, true);
    // An ASSERT inside runPhase only leaves the lambda, so the case is stopped here before the
    // memories are read.
    if (testing::Test::HasFatalFailure())
        return;
    checkMemories (false);

    runPhase (length * 2, silence, true);
    // main holds the samples of the last silent block, which must have settled to zero or normal
    // values.
    for (int ch = 0; ch < bufferChannels; ++ch)
        for (int i = 0; i < main.getNumSamples(); ++i)
            ASSERT_FALSE (isSubnormal (main.getSample (ch, i)));
    checkMemories (true);

    // One block of NaN (main and side chain), then the module must come back.
    runPhase (c.blockSize, nan, false);
    runPhase (length, signal, true);
    checkMemories (false);
}
} // namespace

class FilterDelayRobustness : public testing::TestWithParam<std::tuple<std::string, double>>
{
};

TEST_P (FilterDelayRobustness, FiniteQuietAndRecoveringEverywhere)
{
    const auto types = moduleTypes();
    for (const auto& type : types)
    {
        // Each instance runs only the type whose name matches its first parameter.
        if (type.name != std::get<0> (GetParam()))
            continue;
        for (const auto& c : casesFor (type, std::get<1> (GetParam())))
        {
            runCase (c);
            // Stops at the first case with a fatal failure, so its trace is the one reported.
            if (HasFatalFailure())
                return;
        }
    }
}

// Two type names times five rates give ten instances; the names must match the ModuleType name
// fields or an instance runs nothing.
INSTANTIATE_TEST_SUITE_P (AllRates, FilterDelayRobustness,
                          testing::Combine (testing::Values (std::string ("Kelvo"), std::string ("Tarrow")),
                                            testing::Values (22050.0, 44100.0, 48000.0, 96000.0, 192000.0)),
                          [] (const auto& instance) {
                              // The rate is cast to int, so an instance is named as in
                              // "Tarrow_22050".
                              return std::get<0> (instance.param) + "_" + std::to_string ((int) std::get<1> (instance.param));
                          });
