/*
 * Runs a feedback delay on up to two channels. Each channel writes a one-pole low-passed sum of
 * its input and its echo into its own delay line, and outputs a gain-scaled blend of dry signal
 * and echo; the block then passes the VintageViber stage. prepareToPlay builds the lines, the
 * filter weights and the stage from one snapshot of the parameters. processBlock picks up later
 * changes, moving the delay by gliding the read head toward a new target. Delay, feedback and mix
 * can be modulated by CV, read once every cvInterval samples, and the lines are emptied when the
 * host stops.
 */
#include "modules/TarrowNode.h"

#include <cmath>

#include "dsp/InputGuard.h"
#include "dsp/UsableSampleRate.h"
#include "engine/DefaultStateBuilder.h"
#include "engine/PluginProcessor.h"

TarrowNode::TarrowNode (QuilletAudioProcessor* p, juce::ValueTree s) : NodeBase ("Tarrow", p)
{
    adoptState (s, getDefaultState());
    isDummy = false;
}

TarrowNode::~TarrowNode() = default;

juce::ValueTree TarrowNode::getDefaultState()
{
    DefaultStateBuilder b ("Tarrow");
    const auto delayJack = b.jack ("delay", true);
    const auto feedbackJack = b.jack ("feedback", true);
    const auto mixJack = b.jack ("mix", true);
    b.param ("delay", 0.0005, 1.5, 0.4f, delayJack, 0.8f, 0.1f)
        .param ("feedback", 0.0, 0.99, 0.05f, feedbackJack)
        .param ("mix", 0.0, 1.0, 0.15f, mixJack)
        .param ("focus", 0.0, 1.0, 0.2f, {}, 0.5f, 0.5f)
        .param ("gain", 0.4, 1.0, 1.0f)
        .param ("bypass", 0.0, 1.0, 0.0f);
    return b.build();
}

const DelayLine* TarrowNode::getDelayLine (int channel) const noexcept
{
    // Returns null for channels outside 0 and 1.
    return channel >= 0 && channel < 2 ? delayLines[(size_t) channel].get() : nullptr;
}

bool TarrowNode::isHostPlaying() const noexcept
{
    return processor != nullptr && processor->posInfo.isPlaying;
}

void TarrowNode::prepareToPlay (double newSampleRate, int maximumBlockSize, int numOutputChannels)
{
    NodeBase::prepareToPlay (newSampleRate, maximumBlockSize, numOutputChannels);
    // The usable rate replaces the stored rate, and every later sample count is taken at it.
    const float sr = usableSampleRate (sampleRate);
    sampleRate = sr;

    // Everything is built from one snapshot of the values; a change arriving meanwhile differs
    // from the snapshot and is taken up at the first block.
    const float delaySamples = getParamValue (delay) * sr;

    // Line length and glide time are sample counts at that rate.
    lineLength = (int) ((double) sr * lineSeconds);
    glideTime = sr * glideSeconds;

    // The new stage is configured and prepared before it replaces the current one.
    auto stage = std::make_unique<VintageViber>();
    stage->setFocus (getParamValue (focus));
    stage->prepare ((double) sr, blockSize);
    vintageViber = std::move (stage);

    // The pole is computed from the rate in whole hertz.
    const auto pole = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * feedbackCutoffHz / (double) (int) sr);
    for (auto& f : feedbackFilter)
    {
        // This is a one-pole low-pass: each step keeps pole times the memory and adds (1 - pole)
        // times the new value, so a constant input settles at that value.
        f.inputWeight = 1.0f - pole;
        f.stateWeight = pole;
    }

    for (auto& line : delayLines)
    {
        // Each fresh line has its write head at 0 and its read head at lineLength - delaySamples.
        line = std::make_unique<DelayLine> (lineLength);
        line->setWritePosition (0.0f);
        line->setReadPosition ((float) lineLength - delaySamples);
    }
    // aimedTarget records the delay the heads are set for, so the first block starts no glide.
    aimedTarget = delaySamples;
    // processBlock does nothing until this flag is set.
    prepared = true;
}

// Called on stop: empties the line, halts any glide and puts both heads back at their prepared
// positions for the given delay.
void TarrowNode::restartLine (DelayLine& line, float delaySamples) noexcept
{
    line.clear();
    line.setGlide (0.0f);
    line.setWritePosition (0.0f);
    line.setReadPosition ((float) lineLength - delaySamples);
}

// For example, a lag of 100 samples, a target of 1100 and a glideTime of 500 give a glide of 2 per
// sample.
void TarrowNode::aimGlides (float targetSamples) noexcept
{
    // The distance arrives at the target after glideTime samples.
    for (auto& line : delayLines)
        line->setGlide ((targetSamples - line->getLag()) / glideTime);
}

float TarrowNode::modulatedTarget (const BlockSettings& s, int n) const noexcept
{
    // Takes the stored delay plus the scaled CV at sample n, clamps it to the delay range in
    // seconds, then converts it to samples.
    return clampModulated (s.delaySeconds + s.delayCV[n] * delayCVScale, delayMin, delayMax) * sampleRate;
}

void TarrowNode::processBlock (juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (! prepared)
        return;

    // Parameters and CV pointers are read once per block; a null CV pointer leaves the stored
    // value in force.
    const BlockSettings s { getParamValue (delay), getParamValue (feedback), getParamValue (mix), getParamValue (gain),
                            getCVInput (delayInput), getCVInput (feedbackInput), getCVInput (mixInput) };
    const float storedTarget = s.delaySeconds * sampleRate;

    // The first block found stopped after playback empties the lines and passes untouched.
    const bool playing = isHostPlaying();
    // This check comes before the bypass check, so a bypassed node still empties its lines on
    // stop.
    if (wasPlaying && ! playing)
    {
        wasPlaying = false;
        for (auto& line : delayLines)
            restartLine (*line, storedTarget);
        aimedTarget = storedTarget;
        return;
    }
    wasPlaying = playing;

    // Bypass leaves the block untouched and skips the focus and glide updates below.
    if (getParamValue (bypass) > 0.5f)
        return;

    // Changes stored since the last block take effect here, on the audio thread.
    const float focusValue = getParamValue (focus);
    // The stage is reconfigured only when the focus actually differs.
    if (focusValue != vintageViber->getFocus())
        vintageViber->setFocus (focusValue);

    // Without a delay CV, a new stored delay starts a glide once. With a delay CV, runChannel
    // re-aims at every segment instead.
    if (s.delayCV == nullptr && storedTarget != aimedTarget)
    {
        aimGlides (storedTarget);
        aimedTarget = storedTarget;
    }

    // At most two channels are processed; any further channels pass through and also skip the
    // VintageViber stage.
    const int numCh = juce::jmin (main.getNumChannels(), 2);
    const int numSamples = main.getNumSamples();
    if (numCh == 0 || numSamples <= 0)
        return;

    // NaN or absurd levels would circulate in the loop for good.
    for (int c = 0; c < numCh; ++c)
        InputGuard::limit (main.getWritePointer (c), numSamples);

    // While no glide runs and no CV moves the delay, the heads move one whole sample per
    // sample and the lines can be stepped as runs; a glide needs its checks at every sample.
    bool steady = s.delayCV == nullptr;
    for (int c = 0; c < numCh; ++c)
        steady = steady && delayLines[(size_t) c]->getGlide() == 0.0f;

    // runBothSteady can decline, and then each channel runs on its own below.
    if (steady && numCh == 2 && runBothSteady (main.getWritePointer (0), main.getWritePointer (1), numSamples, s))
    {
    }
    else
    {
        for (int c = 0; c < numCh; ++c)
        {
            if (steady)
                runSteady (c, main.getWritePointer (c), numSamples, s);
            else
                runChannel (c, main.getWritePointer (c), numSamples, s);
        }
    }

    // Records the target at the start of the last segment. For example, 100 samples and a
    // cvInterval of 16 give (99 / 16) * 16 = 96. Unplugging the CV then compares the stored delay
    // with where the heads were last aimed.
    if (s.delayCV != nullptr)
        aimedTarget = modulatedTarget (s, (numSamples - 1) / cvInterval * cvInterval);

    vintageViber->process (juce::dsp::AudioBlock<float> (main.getArrayOfWritePointers(), (size_t) numCh, 0, (size_t) numSamples));
}

namespace
{
/** The feedback and mix CV readings, taken at every 16th sample of the block. */
struct LoopControls
{
    // Both amounts start at the stored values and hold each reading until the next one.
    float feedbackAmount, mixAmount;

    void read (const float* feedbackCV, const float* mixCV, float storedFeedback, float storedMix, int n) noexcept
    {
        // A missing CV leaves its amount untouched; otherwise the sum is clamped to the
        // parameter's range.
        if (feedbackCV != nullptr)
            feedbackAmount = TarrowNode::clampModulated (storedFeedback + feedbackCV[n] * TarrowNode::feedbackCVScale,
                                                         TarrowNode::feedbackMin, TarrowNode::feedbackMax);
        if (mixCV != nullptr)
            mixAmount = TarrowNode::clampModulated (storedMix + mixCV[n] * TarrowNode::mixCVScale, TarrowNode::mixMin, TarrowNode::mixMax);
    }
};
} // namespace

bool TarrowNode::runBothSteady (float* left, float* right, int numSamples, const BlockSettings& s) noexcept
{
    DelayLine* const lines[2] = { delayLines[0].get(), delayLines[1].get() };
    LoopControls controls { s.feedbackAmount, s.mixAmount };
    const bool anyCV = s.feedbackCV != nullptr || s.mixCV != nullptr;
    // The filter memories are worked on as locals and written back only if the lines actually ran.
    float memory[2] = { feedbackFilter[0].filterState, feedbackFilter[1].filterState };
    const float inputWeight[2] = { feedbackFilter[0].inputWeight, feedbackFilter[1].inputWeight };
    const float stateWeight[2] = { feedbackFilter[0].stateWeight, feedbackFilter[1].stateWeight };
    float* const io[2] = { left, right };
    const float gainValue = s.gainValue;

    // Each call gets the sample index j and both echoes, and fills the two values the lines write.
    const bool ran = DelayLine::runTogether (lines, numSamples, [&] (int j, const float* echoes, float* toWrite) {
        if (anyCV && j % cvInterval == 0)
            controls.read (s.feedbackCV, s.mixCV, s.feedbackAmount, s.mixAmount, j);
        for (int c = 0; c < 2; ++c)
        {
            const float x = io[c][j];
            const float d = echoes[c];
            // The line receives the low-passed sum of the fed-back echo and the input. The output
            // blends dry and echo: mix 0.15, input 1 and echo 0 give 0.85 times the gain.
            memory[c] = stateWeight[c] * memory[c] + inputWeight[c] * (controls.feedbackAmount * d + x);
            toWrite[c] = memory[c];
            io[c][j] = gainValue * ((1.0f - controls.mixAmount) * x + controls.mixAmount * d);
        }
    });

    if (ran)
        for (int c = 0; c < 2; ++c)
            feedbackFilter[(size_t) c].filterState = memory[c];
    return ran;
}

void TarrowNode::runSteady (int c, float* io, int numSamples, const BlockSettings& s) noexcept
{
    auto& filter = feedbackFilter[(size_t) c];
    LoopControls controls { s.feedbackAmount, s.mixAmount };
    const bool anyCV = s.feedbackCV != nullptr || s.mixCV != nullptr;
    float memory = filter.filterState;
    const float inputWeight = filter.inputWeight, stateWeight = filter.stateWeight;
    const float gainValue = s.gainValue;

    // The lambda's return value is what the line writes at that sample.
    delayLines[(size_t) c]->run (numSamples, [&] (int j, float d) {
        if (anyCV && j % cvInterval == 0)
            controls.read (s.feedbackCV, s.mixCV, s.feedbackAmount, s.mixAmount, j);
        const float x = io[j];
        memory = stateWeight * memory + inputWeight * (controls.feedbackAmount * d + x);
        io[j] = gainValue * ((1.0f - controls.mixAmount) * x + controls.mixAmount * d);
        return memory;
    });

    filter.filterState = memory;
}

void TarrowNode::runChannel (int c, float* io, int numSamples, const BlockSettings& s) noexcept
{
    auto& line = *delayLines[(size_t) c];
    auto& filter = feedbackFilter[(size_t) c];
    LoopControls controls { s.feedbackAmount, s.mixAmount };
    // Without a delay CV, the target stays at the stored delay for the whole block.
    float target = s.delaySeconds * sampleRate;
    float memory = filter.filterState;
    const float inputWeight = filter.inputWeight, stateWeight = filter.stateWeight;
    const float gainValue = s.gainValue;
    const float glideSamples = glideTime;

    // Segments of 16 samples: the CV is read at each segment's first sample.
    for (int start = 0; start < numSamples; start += cvInterval)
    {
        // CV values are read at the segment's first sample and hold for the whole segment.
        controls.read (s.feedbackCV, s.mixCV, s.feedbackAmount, s.mixAmount, start);
        const bool reAim = s.delayCV != nullptr;
        if (reAim)
            target = modulatedTarget (s, start);
        const float segmentTarget = target;
        const float feedbackAmount = controls.feedbackAmount, mixAmount = controls.mixAmount;
        float* const segment = io + start;

        auto control = [reAim, segmentTarget, glideSamples] (int j, float distance, float& glide) {
            // With a delay CV, the glide is re-aimed once per segment, at its first sample.
            if (reAim && j == 0)
                glide = (segmentTarget - distance) / glideSamples;
            // A glide ends within one sample of its target, and also once it has passed it: a
            // large step can cross the one-sample window, and the glide would otherwise run on
            // around the whole line.
            if (glide != 0.0f
                && (std::abs (distance - segmentTarget) < 1.0f || (glide > 0.0f && distance > segmentTarget) || (glide < 0.0f && distance < segmentTarget)))
                glide = 0.0f;
        };

        // The last segment may be short: 100 samples run as six segments of 16 and one of 4.
        line.runGliding (juce::jmin (cvInterval, numSamples - start), control, [&] (int j, float d) {
            const float x = segment[j];
            memory = stateWeight * memory + inputWeight * (feedbackAmount * d + x);
            segment[j] = gainValue * ((1.0f - mixAmount) * x + mixAmount * d);
            return memory;
        });
    }

    // Saved so that the next block continues the filter where this one ended.
    filter.filterState = memory;
}
