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

/** Whether runCascade() runs at the active level. */
bool runsCascade() noexcept;

/** Runs numFrames interleaved frames of `in` through the bank's count sections (1 to 24) in
    order and writes what the last one puts out to `out` (which must not overlap `in`); the
    memories are updated in the bank. Returns true when an input or any section's output in the
    stretch is NaN, infinite or at least 1e37 in magnitude. Only when runsCascade(). */
bool runCascade (LaneBank& bank, const float* in, float* out, size_t numFrames) noexcept;

/** frames[2 i] = left[i], frames[2 i + 1] = right[i] (left[i] again where right is null). */
void interleave (const float* left, const float* right, float* frames, size_t numFrames) noexcept;

/** Every value of numFrames interleaved frames times gain, then, with clip, through
    WaveShaperFunctions::AsymptoticClipper60Percent; the first values go to left, the second to
    right (dropped where right is null). */
void finish (const float* frames, float* left, float* right, size_t numFrames, float gain, bool clip) noexcept;
} // namespace CascadeKernels
