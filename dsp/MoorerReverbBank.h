#pragma once

#include <array>
#include <memory>

#include "dsp/Float4.h"
#include "dsp/FrameDelayLine.h"
#include "dsp/MoorerReverb.h"

/** Four MoorerReverb reverberators that share every setting except their decay and their side
    (which signs the tap weights), run as the four lanes of one set of frame lines.

    Each lane gives, bit for bit, what a MoorerReverb prepared for the same rate and side and
    given the same settings in the same order gives for the same input: the lanes share every
    line's head positions (the MoorerReverbs' heads would move alike anyway, since their delays
    and glides come from the shared settings), the nine early-reflection taps read one stored
    input (nine lines written with the same signal hold the same samples) and every lane does
    the same arithmetic in the same order. All lanes step together: a lane fed nothing steps on
    silence.

    prepare() allocates every line; process() and the setters allocate nothing. All calls on one
    instance must come from one thread. */
class MoorerReverbBank
{
public:
    static constexpr int numLanes = 4;
    static constexpr int numTaps = MoorerReverb::numTaps;
    static constexpr int numCombs = MoorerReverb::numCombs;
    static constexpr int numAllPasses = MoorerReverb::numAllPasses;

    MoorerReverbBank();
    ~MoorerReverbBank();

    /** MoorerReverb::prepare() for every lane, lane k on the left side where isLeft[k]. */
    void prepare (float sampleRate, const std::array<bool, numLanes>& isLeft);

    void setPreDelay (float milliseconds) noexcept;
    /** Decay of one lane (MoorerReverb::setDecayFactor()). */
    void setDecayFactor (int lane, float seconds) noexcept;
    void setDamping (float amount) noexcept;
    void setVibe (float scale) noexcept;

    /** numSamples samples of every lane: inputs[k] into lane k, its output to outputs[k]. An
        output may be its own lane's input block, not another lane's. */
    void process (const float* const* inputs, float* const* outputs, int numSamples) noexcept;

    void reset() noexcept;

    float getSampleRate() const noexcept { return sampleRate; }
    float getCombLag (int k) const noexcept { return combLines[(size_t) k] != nullptr ? combLines[(size_t) k]->getLag() : 0.0f; }
    float getCombGain (int lane, int k) const noexcept { return combGains[(size_t) k].lane (lane); }
    float getTapGlide (int i) const noexcept { return tapStore != nullptr ? tapStore->getGlide (i) : 0.0f; }
    float getTapLag (int i) const noexcept { return tapStore != nullptr ? tapStore->getLag (i) : 0.0f; }
    float getTapTarget (int i) const noexcept { return tapTargets[(size_t) i]; }

private:
    void updateCombGains() noexcept;
    void updateTapTargets() noexcept;
    void stopGlideNearTarget (int tap) noexcept;
    void setCombDelay (int k, float milliseconds) noexcept;
    void setAllPassDelay (int k, float milliseconds) noexcept;
    void runTaps (const Float4* x, Float4* early, int n) noexcept;
    /** All-pass k on inputScale * input; its output goes to output, or is added to it with
        accumulate. */
    void runAllPass (int k, const Float4* input, float inputScale, Float4* output, bool accumulate, int n) noexcept;
    void runCombs (const Float4* input, Float4* sum, int n) noexcept;

    float sampleRate = 44100.0f;
    float allPassGainScale = 0.807f;
    std::array<bool, numLanes> laneIsLeft { true, false, true, false };
    std::array<float, numLanes> decayFactors { 3.0f, 3.0f, 3.0f, 3.0f };
    std::array<float, numCombs> combDelays = MoorerReverb::combBaseDelays;
    std::array<float, numAllPasses> allPassDelays = MoorerReverb::allPassBaseDelays;
    float lateDelay = 30.0f;
    float damping = 0.0f;
    float preDelay = 0.0f;

    std::unique_ptr<FrameDelayLine> tapStore;
    std::array<std::unique_ptr<FrameDelayLine>, numCombs> combLines;
    std::array<std::unique_ptr<FrameDelayLine>, numAllPasses> allPassLines;
    std::unique_ptr<FrameDelayLine> lateLine;

    // Derived from the settings above.
    std::array<Float4, numTaps> tapWeights {};
    std::array<float, numTaps> tapTargets {};
    std::array<bool, numTaps> tapMissedTarget {};
    std::array<Float4, numCombs> combGains {};
    std::array<float, numCombs> combA {}, combB {}; // feedback low-pass coefficients
    std::array<Float4, numCombs> combState {};
    std::array<float, numAllPasses> allPassGains {};
    bool prepared = false;

    /** Frames the stages go through at a time. */
    static constexpr int chunk = 256;
    /** Each comb's weighted reads over a stretch (comb k's at k * chunk). */
    std::array<Float4, numCombs * chunk> combFed {};
};
