#pragma once

#include <array>
#include <vector>

#include "dsp/Float4.h"

/** Eight-times oversampling of a stereo signal through three half-band stages of polyphase
    all-pass filters.

    The filters and the arithmetic are those of juce::dsp::Oversampling<float> set up for two
    channels, factor exponent 3, half-band polyphase IIR filters, maximum quality and no integer
    latency, so the result is the framework's sample for sample. What differs is the layout: in
    every stage the two channels and the two polyphase branches run in the four lanes of one
    register, with every filter memory held in a register; all three stages run side by side,
    one host sample at a time, so that their recursions overlap; and the oversampled signal is
    interleaved (left and right of each oversampled instant side by side).

    Like the framework's, the filters' memories below 1e-8 are set to 0 after each stage of each
    block, and the output is late by the filters' latency, which is not compensated.

    prepare() allocates; processUp() and processDown() allocate nothing. */
class StereoOversampler
{
public:
    static constexpr int numStages = 3;
    static constexpr int factor = 1 << numStages;

    StereoOversampler();

    /** Sizes the buffers for blocks of up to maximumBlockSize host samples and clears every
        filter memory. */
    void prepare (int maximumBlockSize);

    /** Clears every filter memory. */
    void reset() noexcept;

    /** Up-samples numSamples host samples (at most the prepared maximum). right may be nullptr,
        which counts as silence. The result is in getOversampled(). */
    void processUp (const float* left, const float* right, int numSamples) noexcept;

    /** The oversampled block of the last processUp(): 2 x factor x numSamples floats, left and
        right interleaved. The caller may change it in place before processDown(). */
    float* getOversampled() noexcept { return buffers[numStages - 1].data(); }

    /** Down-samples the oversampled block of numSamples host samples into left and right (right
        may be nullptr: that channel is computed but not written). */
    void processDown (float* left, float* right, int numSamples) noexcept;

private:
    static constexpr int maxSections = 8;

    /** One direction of one stage: lanes 0 and 1 hold the left and right channel of the first
        polyphase branch, lanes 2 and 3 those of the second. */
    struct Cascade
    {
        int numSections = 0;
        /** The last section exists in the first branch only; the second passes it by. */
        bool lastInFirstBranchOnly = false;
        std::array<Float4, maxSections> alpha {};
        std::array<Float4, maxSections> memory {};

        void design (float transitionWidth, float stopbandDb);
        void snapMemoriesToZero() noexcept;

        /** Runs count samples through the cascade, then snaps its memories: load (i) gives
            sample i's lanes, store (i, y) takes its result. */
        template <typename Load, typename Store>
        void run (int count, Load&& load, Store&& store) noexcept;
    };

    struct Stage
    {
        Cascade up, down;
        /** Lanes 0 and 1: the second branch's output of the previous down-sampled pair. */
        Float4 delay = Float4::zero();
    };

    /** True when the design has the section counts the all-stages-at-once loops are written
        for (else every stage runs over the block in turn, with the same result). */
    bool hasDesignedLayout() const noexcept;

    /** The loops that run all stages at once, with the instruction set the saturator's
        kernels use; each snaps the memories at its end. */
    static void runFusedUp (std::array<Stage, numStages>& stages, float* out, const float* left, const float* right, int n) noexcept;
    static void runFusedDown (std::array<Stage, numStages>& stages, const float* in, float* left, float* right, int n) noexcept;

    std::array<Stage, numStages> stages;
    bool allStagesAtOnce = false;
    /** Output of each up-sampling stage, interleaved; the down-sampling runs back through them. */
    std::array<std::vector<float>, numStages> buffers;
    int maximumBlock = 0;
};
