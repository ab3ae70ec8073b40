#pragma once

/** The reverberator bank's stage arithmetic over runs of four-lane frames (four floats per
    frame, frame k at p[4k .. 4k + 3]), written so that the compiler vectorises it across
    frames. On x86 each kernel is also built for AVX2 and AVX-512 and the widest the processor
    has is chosen when the library loads; every version does the same operations in the same
    order (no fused multiply-adds), so all give the same result bit for bit.

    Every kernel reads a delay line's stored frames through "in": the frame read at step k is
    keep * in[k] + frac * in[k + 1], lane by lane (a read head's linear interpolation). Callers
    make sure no run writes a frame it also reads. No kernel allocates or keeps state. */
namespace ReverbBankKernels
{
enum class Level
{
    portable, ///< what every processor of the platform has (SSE2 on x86-64)
    avx2,
    avx512 ///< AVX-512 F
};

Level widestAvailable() noexcept;
Level activeLevel() noexcept;
/** Makes every kernel call use the given level from now on (the processor must support it);
    for tests that compare the levels. */
void use (Level level) noexcept;

/** sum[k] = (first ? 0 : sum[k]) + read[k] * weights (weights: one value per lane). */
void weightedTap (const float* in, float keep, float frac, const float* weights, float* sum, int frames, bool first) noexcept;

/** d = read[k], v = gain * d + xScale * x[k]; r = d - gain * v; out[k] = accumulate ? out[k] + r
    : r; toLine[k] = 0.23 * v. */
void allPass (const float* in, float keep, float frac, float gain, const float* x, float xScale, float* out, bool accumulate, float* toLine,
              int frames) noexcept;

/** d = read[k]; fed[k] = (gains * d) * a (gains: one value per lane); sum[k] = sum[k] + d. */
void combFeed (const float* in, float keep, float frac, const float* gains, float a, float* fed, float* sum, int frames) noexcept;

/** y[k] = 0.8 * c[k] + read[k]; toLine[k] = w[k]. */
void lateOut (const float* in, float keep, float frac, const float* c, const float* w, float* y, float* toLine, int frames) noexcept;
} // namespace ReverbBankKernels
