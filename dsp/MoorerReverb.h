#pragma once

#include <array>
#include <memory>
#include <vector>

#include "dsp/AllPass.h"
#include "dsp/Comb.h"
#include "dsp/DelayLine.h"

/** Mono reverberator after Moorer: nine early-reflection taps, whose weighted sum passes two
    parallel all-passes; their sum feeds six parallel low-passed combs; the comb outputs plus the
    all-pass sum pass two more parallel all-passes into a short late line. The output is 0.8 times
    the early all-pass sum plus the late line.

    A left instance weights the taps with their pan values, a right instance with the negated
    values, so a stereo pair fed the same signal gives exactly opposite reflections.

    prepare() allocates every line; process() and the setters allocate nothing. Every setter
    accepts any value: non-finite values are ignored and the rest is limited so that every delay
    fits its line. All calls on one instance must come from one thread. */
class MoorerReverb
{
public:
    static constexpr int numTaps = 9;
    static constexpr int numCombs = 6;
    static constexpr int numAllPasses = 4;

    /** Longest pre-delay: keeps every tap (at most 79.7 ms) inside its one-second line and every
        pre-delay glide positive. */
    static constexpr float maxPreDelayMs = 900.0f;
    static constexpr float minVibe = 0.1f;
    /** Largest delay scale whose longest all-pass (320 ms) still fits the 500 ms lines. */
    static constexpr float maxVibe = 1.5f;
    static constexpr float minDecaySeconds = 0.01f;
    static constexpr float maxDecaySeconds = 100.0f;

    MoorerReverb();
    ~MoorerReverb();

    /** Rebuilds every line for the rate (all stored signal is lost) and recomputes the comb and
        all-pass coefficients from the current settings, which survive. Taps sit at their own
        tap times, without pre-delay, until setPreDelay() is called. */
    void prepare (float sampleRate, bool isLeft);

    /** Sets the pre-delay and lets every tap's read head glide to its new delay. */
    void setPreDelay (float milliseconds) noexcept;

    /** Decay time to -60 dB, in seconds. */
    void setDecayFactor (float seconds) noexcept;

    /** Feedback reduction 0..1 (effective up to 0.8). */
    void setDamping (float amount) noexcept;

    /** Scales every comb and all-pass delay from its base value and empties those lines. */
    void setVibe (float scale) noexcept;

    float process (float input) noexcept;

    /** The same as process() for each sample in turn (input and output may be the same block),
        stage by stage over the block so that each line is walked through in one run. */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** Silences every line and filter state; settings and head positions stay. */
    void reset() noexcept;

    float getSampleRate() const noexcept { return sampleRate; }
    const Comb& getComb (int k) const noexcept { return combs[(size_t) k]; }
    const AllPass& getAllPass (int k) const noexcept { return allPasses[(size_t) k]; }
    const DelayLine* getTapLine (int i) const noexcept
    {
        return i >= 0 && i < (int) tapLines.size() ? tapLines[(size_t) i].get() : nullptr;
    }
    /** Delay, in samples, that tap i glides to. */
    float getTapTarget (int i) const noexcept { return tapTargets[(size_t) i]; }

    /** Early reflections: delay (s), weight and pan of each tap. Tap 0 has no pan and so adds
        nothing to either side; its line still runs. */
    static constexpr std::array<float, numTaps> tapTimes { 0.0043f, 0.0225f, 0.027f, 0.0458f, 0.0572f,
                                                           0.0595f, 0.0708f, 0.0741f, 0.0797f };
    static constexpr std::array<float, numTaps> tapGains { 0.841f, 0.491f, 0.38f, 0.289f, 0.192f,
                                                           0.18f, 0.181f, 0.142f, 0.134f };
    static constexpr std::array<float, numTaps> tapPans { 0.0f, -0.3f, 0.2f, -0.45f, 0.51f,
                                                          -0.58f, 0.59f, -0.82f, 0.81f };
    /** Comb delays (ms) at vibe 1 and the cut-offs (Hz) of their feedback low-passes. */
    static constexpr std::array<float, numCombs> combBaseDelays { 50.0f, 59.0f, 67.0f, 79.0f, 83.0f, 97.0f };
    static constexpr std::array<float, numCombs> combCutoffs { 4442.0f, 4363.0f, 4312.0f, 4274.0f, 3981.0f, 3200.0f };
    /** All-pass delays (ms) at vibe 1 and their gains before scaling. */
    static constexpr std::array<float, numAllPasses> allPassBaseDelays { 320.0f, 299.0f, 181.0f, 169.0f };
    static constexpr std::array<float, numAllPasses> allPassBaseGains { 1.0f, 0.95f, 0.89f, 0.82f };

    /** Capacity of every comb and all-pass line. */
    static constexpr float stageCapacityMs = 500.0f;

private:
    void updateCombGains() noexcept;
    void updateTapTargets() noexcept;
    void stopGlideNearTarget (int tap, DelayLine& line) noexcept;

    float sampleRate = 44100.0f;
    float allPassGainScale = 0.807f;
    std::array<Comb, numCombs> combs;
    std::array<AllPass, numAllPasses> allPasses;
    std::vector<std::unique_ptr<DelayLine>> tapLines;
    std::unique_ptr<DelayLine> lateLine;
    bool isLeft = true;
    float decayFactor = 3.0f;
    std::array<float, numCombs> combDelays = combBaseDelays;
    std::array<float, numAllPasses> allPassDelays = allPassBaseDelays;
    float lateDelay = 30.0f;
    float damping = 0.0f;
    float preDelay = 0.0f;

    // Derived from the settings above.
    std::array<float, numTaps> tapWeights {};
    std::array<float, numTaps> tapTargets {};
    std::array<bool, numTaps> tapMissedTarget {};
};
