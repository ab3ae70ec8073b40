#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModuleFactory.h"
#include "engine/PluginProcessor.h"
#include "modules/AdsrNode.h"
#include "modules/CVWriterNode.h"
#include "modules/DispatcherNode.h"
#include "modules/EnvFollowerNode.h"
#include "modules/FendraNode.h"
#include "modules/KelvoNode.h"
#include "modules/LFONode.h"
#include "modules/LumaroNode.h"
#include "modules/MorvexNode.h"
#include "modules/QuindleNode.h"
#include "modules/RegulatorNode.h"
#include "modules/TarrowNode.h"
#include "modules/VantorNode.h"

namespace ModuleRobustnessTests
{

// Every module type over the whole operating envelope: sample rates x block sizes x inputs x
// parameter extremes x CV extremes x channel layouts. Output must stay finite (and inside the
// bound a type promises), settle without subnormals in a silent tail, and come back after a
// block of NaN. A new module type joins by adding a row to moduleTable().

namespace
{
bool isSubnormal (float v) { return std::fpclassify (v) == FP_SUBNORMAL; }

/** Checks one internal memory of a module: finite and, in a silent tail, not subnormal. */
template <typename T>
void expectCleanMemory (T m, const char* what)
{
    ASSERT_TRUE (std::isfinite (m)) << what;
    ASSERT_FALSE (std::fpclassify (m) == FP_SUBNORMAL) << what << " " << m;
}

struct ModuleEntry
{
    std::string type;
    /** Largest output magnitude the type promises for input within +-1 (infinity: only
        finiteness). */
    float outputBound = std::numeric_limits<float>::infinity();
    /** The output of the NaN block itself must already be finite. */
    bool finiteDuringNaNBlock = false;
    /** The type may scale finite input past the float range (the safety stage catches it). */
    bool mayOverflowHugeInput = false;
    /** The output bound holds for huge input too. */
    bool boundHoldsForHugeInput = false;
    /** Length of the silent tail for the edge settings, at least. */
    double edgeTailSeconds = 0.0;
    /** Extra settings (parameter k -> value) beside the generated extremes. */
    std::vector<std::vector<std::pair<int, float>>> extraSettings {};
    /** Looks at the module's own state after the silent tail. */
    std::function<void (NodeBase&, double rate)> inspectAfterSilence {};
    /** Looks at the module's own state after it has recovered from the NaN block. */
    std::function<void (NodeBase&)> inspectAfterRecovery {};
};

/** All eight reverb parameters in their order (pre-delay, decay, reverse, vibe, damping, low
    cut, high cut, mix). */
std::vector<std::pair<int, float>> lumaroSetting (std::array<float, LumaroNode::bypass> values)
{
    std::vector<std::pair<int, float>> out;
    for (int k = 0; k < LumaroNode::bypass; ++k)
        out.push_back ({ k, values[(size_t) k] });
    return out;
}

/** Checks a control module's CV output buffer: finite, within bound, and (after silence) not
    subnormal. The control modules leave the main buffer as it is; their product is here. */
void expectCleanCV (const CVOutputBuffer& out, float bound)
{
    const float* x = out.getReadPointer();
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        expectCleanMemory (x[i], "control signal");
        ASSERT_LE (std::abs (x[i]), bound) << "control signal sample " << i;
    }
}

std::function<void (NodeBase&, double)> cvCheck (std::function<void (NodeBase&)> check)
{
    return [check] (NodeBase& n, double) { check (n); };
}

const auto lfoOutputs = [] (NodeBase& n)
{
    auto& l = dynamic_cast<LFONode&> (n);
    for (const auto* b : { &l.halfRateBuffer, &l.normalRateBuffer, &l.doubleRateBuffer })
        expectCleanCV (*b, 1.0f + 1.0f / 512.0f);
};
const auto followerOutput = [] (NodeBase& n) { expectCleanCV (dynamic_cast<EnvFollowerNode&> (n).outputBuffer, 1.0f); };
const auto envelopeOutput = [] (NodeBase& n) { expectCleanCV (dynamic_cast<AdsrNode&> (n).outputBuffer, 1.0f); };
const auto regulatorOutput = [] (NodeBase& n) { expectCleanCV (dynamic_cast<RegulatorNode&> (n).outputBuffer, 1.0e7f); };
const auto dispatcherOutput = [] (NodeBase& n) { expectCleanCV (dynamic_cast<DispatcherNode&> (n).outputBuffer, 1.0e7f); };
const auto writerValues = [] (NodeBase& n)
{
    for (int k = 0; k < CVWriterNode::numInputs; ++k)
        expectCleanMemory (dynamic_cast<CVWriterNode&> (n).getValue (k), "sampled value");
};

std::vector<ModuleEntry> moduleTable()
{
    return {
        { "Vantor", 1.0f, false, false, true, 0.0, {},
          [] (NodeBase& n, double)
          {
              for (const float s : dynamic_cast<VantorNode&> (n).reductionEnvelope)
                  expectCleanMemory (s, "reduction envelope");
          },
          [] (NodeBase& n)
          {
              for (auto& g : dynamic_cast<VantorNode&> (n).gainReduction)
                  ASSERT_TRUE (std::isfinite (g.load()));
          } },
        { "Fendra", std::numeric_limits<float>::infinity(), false, false, false, 0.0, {},
          [] (NodeBase& n, double)
          {
              auto& f = dynamic_cast<FendraNode&> (n);
              for (int ch = 0; ch < 2; ++ch)
              {
                  expectCleanMemory (f.toneFilters[ch].y1, "tone filter");
                  expectCleanMemory (f.dcBlockers[ch].y1, "DC blocker");
                  expectCleanMemory (f.dcBlockers[ch].y2, "DC blocker");
                  expectCleanMemory (f.sagFilters[ch].y1, "sag filter");
                  expectCleanMemory (f.sagFilters[ch].y2, "sag filter");
              }
          },
          {} },
        { "Quindle", std::numeric_limits<float>::infinity(), false, false, false, 0.2, {}, {},
          [] (NodeBase& n)
          {
              auto& q = dynamic_cast<QuindleNode&> (n);
              ASSERT_TRUE (std::isfinite (q.outputLevel[0].load()) && std::isfinite (q.outputLevel[1].load()));
          } },
        { "Lumaro", std::numeric_limits<float>::infinity(), true, false, false, 0.0,
          // Half reversed and wet at both ends, and the long and short parts crossed.
          { lumaroSetting ({ 0.0f, 0.1f, 0.5f, 0.3f, 0.0f, 20.0f, 200.0f, 1.0f }),
            lumaroSetting ({ 500.0f, 18.0f, 0.5f, 1.2f, 1.0f, 1500.0f, 20000.0f, 1.0f }),
            lumaroSetting ({ 500.0f, 0.1f, 0.5f, 1.2f, 0.0f, 1500.0f, 200.0f, 1.0f }),
            lumaroSetting ({ 0.0f, 18.0f, 0.5f, 0.3f, 1.0f, 20.0f, 20000.0f, 1.0f }) },
          [] (NodeBase& n, double rate)
          {
              auto& l = dynamic_cast<LumaroNode&> (n);
              ASSERT_LT (l.getHighCutFrequency(), 0.5f * (float) rate);
              ASSERT_LT (l.getLowCutFrequency(), 0.5f * (float) rate);
          },
          {} },
        { "Morvex", 100.0f, false, false, false, 0.4, {},
          [] (NodeBase& n, double)
          {
              for (const auto& f : dynamic_cast<MorvexNode&> (n).followers)
                  expectCleanMemory (f.envelope, "band follower");
          },
          {} },
        { "Gain", std::numeric_limits<float>::infinity(), false, true },
        { "Kelvo", std::numeric_limits<float>::infinity(), true, false, false, 0.0, {},
          [] (NodeBase& n, double)
          {
              auto& k = dynamic_cast<KelvoNode&> (n);
              expectCleanMemory (k.compensationGain, "compensation");
              expectCleanMemory (k.smoothedInputLevel, "input level");
              expectCleanMemory (k.smoothedOutputLevel, "output level");
          },
          [] (NodeBase& n)
          {
              auto& k = dynamic_cast<KelvoNode&> (n);
              ASSERT_TRUE (std::isfinite (k.compensationGain) && std::isfinite (k.smoothedInputLevel) && std::isfinite (k.smoothedOutputLevel));
          } },
        { "Tarrow", std::numeric_limits<float>::infinity(), true, false, false, 0.0, {},
          [] (NodeBase& n, double)
          {
              auto& t = dynamic_cast<TarrowNode&> (n);
              for (int c = 0; c < 2; ++c)
              {
                  expectCleanMemory (t.feedbackFilter[(size_t) c].filterState, "feedback low-pass");
                  expectCleanMemory (t.getDelayLine (c)->read(), "delay line");
                  ASSERT_TRUE (std::isfinite (t.getDelayLine (c)->getGlide()));
              }
          },
          [] (NodeBase& n)
          {
              auto& t = dynamic_cast<TarrowNode&> (n);
              for (int c = 0; c < 2; ++c)
                  ASSERT_TRUE (std::isfinite (t.feedbackFilter[(size_t) c].filterState) && std::isfinite (t.getDelayLine (c)->read()));
          } },
        // The control modules pass the main buffer on untouched.
        { "LFO", 1.0f, false, false, false, 0.0, {}, cvCheck (lfoOutputs), lfoOutputs },
        { "EnvFollower", 1.0f, false, false, false, 0.0, {}, cvCheck (followerOutput), followerOutput },
        { "Adsr", 1.0f, false, false, false, 0.0, {}, cvCheck (envelopeOutput), envelopeOutput },
        { "Regulator", 1.0f, false, false, false, 0.0, {}, cvCheck (regulatorOutput), regulatorOutput },
        { "Dispatcher", 1.0f, false, false, false, 0.0, {}, cvCheck (dispatcherOutput), dispatcherOutput },
        { "CVWriter", 1.0f, false, false, false, 0.0, {}, cvCheck (writerValues), writerValues },
    };
}

enum class Input { noise, silence, huge };
enum class CV { none, largePositive, largeNegative, fastSine, opposingDC, loudSineNearNyquist };
enum class Layout { stereo, stereoInMonoOut, mono, noChannels };

struct Setting
{
    std::string name;
    std::vector<std::pair<int, float>> values;
    bool edge = false;
};

/** Default, all minimum, all maximum (the edges), each parameter alone at its minimum and
    maximum, then the type's extra settings. Bypass stays off: bypassed, nothing runs. */
std::vector<Setting> settingsFor (const ModuleEntry& entry, const juce::ValueTree& defaults)
{
    const auto params = defaults.getChildWithName (NodeBase::PARAMS);
    std::vector<Setting> out { { "default", {}, true }, { "all min", {}, true }, { "all max", {}, true } };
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
    for (size_t i = 0; i < entry.extraSettings.size(); ++i)
        out.push_back ({ "extra " + std::to_string (i), entry.extraSettings[i] });
    return out;
}

struct Case
{
    double rate;
    int blockSize;
    Input input;
    Setting setting;
    CV cv;
    Layout layout;
};

std::string describe (const std::string& type, const Case& c)
{
    static const char* inputs[] = { "noise", "silence", "huge" };
    static const char* cvs[] = { "no CV", "CV +1e6", "CV -1e6", "CV fast sine", "CV opposing DC", "CV loud sine near Nyquist" };
    static const char* layouts[] = { "stereo", "stereo in mono out", "mono", "no main channels" };
    return type + " " + std::to_string ((int) c.rate) + " Hz block " + std::to_string (c.blockSize) + " " + inputs[(int) c.input] + " "
           + c.setting.name + " " + cvs[(int) c.cv] + " " + layouts[(int) c.layout];
}

std::vector<Case> casesFor (const ModuleEntry& entry, double rate, const juce::ValueTree& defaults, bool hasCVInputs)
{
    std::vector<Case> cases;
    const auto settings = settingsFor (entry, defaults);
    for (const int blockSize : { 1, 17, 64, 512 })
        for (const Input input : { Input::noise, Input::silence, Input::huge })
        {
            for (const auto& s : settings)
                cases.push_back ({ rate, blockSize, input, s, CV::none, Layout::stereo });
            // The edge settings again with other layouts, and with every CV input driven hard.
            for (size_t i = 0; i < 3; ++i)
            {
                cases.push_back ({ rate, blockSize, input, settings[i], CV::none, Layout::stereoInMonoOut });
                cases.push_back ({ rate, blockSize, input, settings[i], CV::none, Layout::mono });
                // A host with the main input off (side chain on) hands over no main channels.
                cases.push_back ({ rate, blockSize, input, settings[i], CV::none, Layout::noChannels });
                if (hasCVInputs)
                    for (const CV cv : { CV::largePositive, CV::largeNegative, CV::fastSine, CV::opposingDC, CV::loudSineNearNyquist })
                        cases.push_back ({ rate, blockSize, input, settings[i], cv, Layout::stereo });
            }
        }
    return cases;
}

/** Stands in for a module's output: a one-block buffer behind a jack record plugged into an input. */
struct CVFeed
{
    QLJackNode record;
    juce::AudioBuffer<float> buffer;
};

float cvSample (CV mode, int input, int64_t i)
{
    switch (mode)
    {
        case CV::largePositive: return 1.0e6f;
        case CV::largeNegative: return -1.0e6f;
        case CV::fastSine: return 1.5f * (float) std::sin (2.7 * (double) i);
        case CV::opposingDC: return input % 2 == 0 ? 1000.0f : -1000.0f;
        case CV::loudSineNearNyquist: // a sine on even inputs, a cosine on odd ones
            return 10.0f * (float) std::sin (juce::MathConstants<double>::twoPi * 0.45 * (double) i + juce::MathConstants<double>::halfPi * (input % 2));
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

void runCase (QuilletAudioProcessor& owner, const ModuleEntry& entry, const Case& c)
{
    SCOPED_TRACE (describe (entry.type, c));
    auto state = Quillet::createModule (entry.type, nullptr, {})->state.createCopy();
    auto params = state.getChildWithName (NodeBase::PARAMS);
    for (const auto& [k, v] : c.setting.values)
        params.getChild (k).setProperty (NodeBase::PARAM_CURRENT_VALUE, (double) v, nullptr);
    auto node = Quillet::createModule (entry.type, &owner, state);
    ASSERT_NE (node, nullptr);

    const int outChannels = c.layout == Layout::stereo ? 2 : 1;
    const int bufferChannels = c.layout == Layout::mono ? 1 : (c.layout == Layout::noChannels ? 0 : 2);
    node->prepareToPlay (c.rate, c.blockSize, outChannels);

    std::vector<std::unique_ptr<CVFeed>> feeds;
    if (c.cv != CV::none)
    {
        int inputs = 0;
        for (const auto& io : node->state.getChildWithName (NodeBase::IO))
            inputs += (bool) io.getProperty (NodeBase::IO_IS_INPUT) ? 1 : 0;
        for (int n = 0; n < juce::jmin (inputs, NodeBase::maxInputs); ++n)
        {
            auto feed = std::make_unique<CVFeed>();
            feed->buffer.setSize (1, c.blockSize);
            feed->record.isInput = false;
            feed->record.readPointer = feed->buffer.getArrayOfWritePointers();
            node->inputJacks[(size_t) n].store (&feed->record);
            feeds.push_back (std::move (feed));
        }
    }

    juce::AudioBuffer<float> main (juce::jmax (1, bufferChannels), c.blockSize);
    juce::AudioBuffer<float> side (2, c.blockSize); // a live side chain for modules that key from it
    juce::MidiBuffer midi;
    juce::Random rng (42);
    int64_t position = 0;
    double energy = 0.0;
    int64_t counted = 0;

    // Blocks of the prepared size, the last one of each phase shorter when it does not divide.
    const bool overflowAllowed = entry.mayOverflowHugeInput && c.input == Input::huge;
    auto runPhase = [&] (int total, const std::function<float()>& source, bool checkOutput, bool checkSubnormals)
    {
        energy = 0.0;
        counted = 0;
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
            for (size_t f = 0; f < feeds.size(); ++f)
                for (int i = 0; i < n; ++i)
                    feeds[f]->buffer.setSample (0, i, cvSample (c.cv, (int) f, position + i));
            position += n;

            node->processBlock (view, sideView, midi);

            if (! checkOutput || (overflowAllowed && ! checkSubnormals))
                continue;
            for (int ch = 0; ch < bufferChannels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float v = view.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (v)) << "channel " << ch << " sample " << start + i;
                    ASSERT_TRUE ((c.input == Input::huge && ! entry.boundHoldsForHugeInput) || std::abs (v) <= entry.outputBound)
                        << "channel " << ch << " sample " << start + i << ": " << v;
                    ASSERT_FALSE (checkSubnormals && isSubnormal (v)) << "channel " << ch << " sample " << start + i;
                    energy += (double) v * v;
                    ++counted;
                }
        }
    };
    auto rms = [&] { return counted > 0 ? std::sqrt (energy / (double) counted) : 0.0; };

    auto signal = [&] { return inputSample (c.input, rng); };
    auto silence = [] { return 0.0f; };
    auto nan = [] { return std::numeric_limits<float>::quiet_NaN(); };

    // Block size 1 runs fewer samples: what it exercises is the per-block path.
    const int length = c.blockSize == 1 ? 256 : 2048;
    const int tail = juce::jmax (2 * length, c.setting.edge ? (int) (entry.edgeTailSeconds * c.rate) : 0);

    runPhase (length, signal, true, false);
    const double levelBefore = rms();
    if (testing::Test::HasFatalFailure())
        return;

    runPhase (tail, silence, true, true);
    if (testing::Test::HasFatalFailure())
        return;
    if (entry.inspectAfterSilence)
        entry.inspectAfterSilence (*node, c.rate);
    if (testing::Test::HasFatalFailure())
        return;

    // One block of NaN (main and side chain), then the module must come back: finite, and not
    // stuck in silence where it was audible before.
    runPhase (c.blockSize, nan, entry.finiteDuringNaNBlock, false);
    if (testing::Test::HasFatalFailure())
        return;
    runPhase (length, signal, true, false);
    if (testing::Test::HasFatalFailure())
        return;
    if (c.input == Input::noise && c.blockSize > 1 && levelBefore > 1.0e-2)
    {
        EXPECT_GT (rms(), 0.01 * levelBefore) << "silent after the NaN block";
    }
    if (entry.inspectAfterRecovery)
        entry.inspectAfterRecovery (*node);
}
} // namespace

/** A row is one type at one rate, or one share of its cases where a type's cases take long: the
    shares of a row run in parallel and together cover every case once. */
struct RobustnessRow
{
    std::string type;
    double rate = 44100.0;
    int share = 0;
    int shares = 1;
};

void PrintTo (const RobustnessRow& row, std::ostream* os)
{
    *os << row.type << " at " << row.rate << " Hz, share " << row.share + 1 << " of " << row.shares;
}

class ModuleRobustness : public testing::TestWithParam<RobustnessRow>
{
};

TEST_P (ModuleRobustness, FiniteQuietAndRecoveringEverywhere)
{
    const auto& [type, rate, share, shares] = GetParam();
    const auto table = moduleTable();
    const auto entry = std::find_if (table.begin(), table.end(), [&] (const ModuleEntry& e) { return e.type == type; });
    ASSERT_NE (entry, table.end());

    auto probe = Quillet::createModule (type, nullptr, {});
    ASSERT_NE (probe, nullptr) << type << " cannot be created";
    bool hasCVInputs = false;
    for (const auto& io : probe->state.getChildWithName (NodeBase::IO))
        hasCVInputs = hasCVInputs || (bool) io.getProperty (NodeBase::IO_IS_INPUT);

    QuilletAudioProcessor owner;
    const auto cases = casesFor (*entry, rate, probe->state, hasCVInputs);
    for (size_t index = (size_t) share; index < cases.size(); index += (size_t) shares)
    {
        runCase (owner, *entry, cases[index]);
        if (HasFatalFailure())
            return;
    }
}

namespace
{
/** Every type at every rate; the slowest types' cases are dealt out over several rows. */
std::vector<RobustnessRow> robustnessRows()
{
    const auto sharesFor = [] (const std::string& type) { return type == "Lumaro" ? 4 : (type == "Morvex" || type == "Adsr") ? 2 : 1; };
    std::vector<RobustnessRow> rows;
    for (const auto& e : moduleTable())
        for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            for (int share = 0, shares = sharesFor (e.type); share < shares; ++share)
                rows.push_back ({ e.type, rate, share, shares });
    return rows;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (AllRates, ModuleRobustness, testing::ValuesIn (robustnessRows()),
                          [] (const auto& instance) {
                              const auto& row = instance.param;
                              return row.type + "_" + std::to_string ((int) row.rate)
                                     + (row.shares > 1 ? "_part" + std::to_string (row.share + 1) : std::string());
                          });
} // namespace ModuleRobustnessTests
