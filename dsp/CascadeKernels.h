#pragma once

#include <cstddef>
#include <cstdint>

/** The equaliser's filter cascade and the stages around it, over stretches of interleaved
    stereo frames (first channel, second channel). Each section does the framework's second-order
    step (IIR::Filter, transposed direct form II) with the same operations in the same order, and
    no version fuses a multiply and an add, so every version gives the framework's samples bit for
    bit. On x86 the cascade also runs in AVX-512 registers, eight sections of both channels to a
    register; the widest the processor has is chosen when the library loads. Nothing here
    allocates or keeps state of its own. */
namespace CascadeKernels
{
enum class Level
{
    portable, ///< what every processor of the platform has; runCascade() is not available
    avx512    ///< AVX-512 F
};

/** The widest level this processor can run. */
Level widestAvailable() noexcept;

/** The level the kernels run at. */
Level activeLevel() noexcept;

/** Makes every kernel use the given level from now on (the processor must support it); for
    tests that compare the levels. */
void use (Level level) noexcept;

/** Most sections a cascade holds. */
constexpr int maxSections = 24;
/** Two lanes per section: lane 2 s + c holds section s for channel c. */
constexpr int maxLanes = 2 * maxSections;

/** The sections a stretch runs through, in order. The lanes from 2 x count on stay zero. */
struct LaneBank
{
    alignas (64) float b0[maxLanes];
    alignas (64) float b1[maxLanes];
    alignas (64) float b2[maxLanes];
    alignas (64) float a1[maxLanes];
    alignas (64) float a2[maxLanes];
    alignas (64) float v1[maxLanes]; ///< the framework's lv1 of each section and channel
    alignas (64) float v2[maxLanes]; ///< lv2
    int count = 0;
};

/** Where a stretch's output goes: every value times gain, then, with clip, through
    WaveShaperFunctions::AsymptoticClipper60Percent; the first values of the frames to left,
    the second to right (dropped where right is null); and each channel's squares, in double,
    added to sums[0] and sums[1] in sample order. */
struct Output
{
    float* left = nullptr;
    float* right = nullptr;
    float gain = 1.0f;
    bool clip = false;
    double sums[2] {};
};

/** Whether runCascade() runs at the active level. */
bool runsCascade() noexcept;

/** Runs numFrames interleaved frames of `in` through the bank's count sections (1 to 24) in
    order and puts what the last one gives out as `out` says (out.left and out.right advance
    by numFrames); the memories are updated in the bank. Returns true when an input or any
    section's output in the stretch is NaN, infinite or at least 1e37 in magnitude. Only when
    runsCascade(). */
bool runCascade (LaneBank& bank, const float* in, Output& out, size_t numFrames) noexcept;

/** frames[2 i] = left[i], frames[2 i + 1] = right[i] (left[i] again where right is null). */
void interleave (const float* left, const float* right, float* frames, size_t numFrames) noexcept;

/** Puts numFrames interleaved frames out as `out` says (out.left and out.right advance by
    numFrames). */
void finish (const float* frames, Output& out, size_t numFrames) noexcept;
} // namespace CascadeKernels
