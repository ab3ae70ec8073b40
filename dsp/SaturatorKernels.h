#pragma once

/** The saturator's per-sample arithmetic over runs of oversampled samples, written so that the
    compiler vectorises it. On x86 each kernel is also built for AVX2 and AVX-512, and the
    widest the processor has is chosen when the library loads (the saturator's oversampler follows
    the same choice); every version does the same operations
    in the same order (no fused multiply-adds), so all give the same result bit for bit. No
    kernel allocates or keeps state. */
namespace SaturatorKernels
{
enum class Level
{
    portable, ///< what every processor of the platform has (SSE2 on x86-64)
    avx2,
    avx512 ///< AVX-512 F and VL
};

/** The widest kernels this processor can run. */
Level widestAvailable() noexcept;

/** The level the kernels (and the saturator's oversampler) run at. */
Level activeLevel() noexcept;

/** Makes every kernel call use the given level from now on (the processor must support it);
    for tests that compare the levels. */
void use (Level level) noexcept;

/** e^x for a run of values: within two units in the last place of the correctly rounded value
    for x in [-87.3, 88.7]; 0 below (where e^x is subnormal or smaller) and infinity above. */
void exponential (const float* x, float* y, int count) noexcept;

/** The saturation curve and soft limiter for count values:
        q = x * drive, d = q - bend, z = d / (1 - e^(-k d)) - offset, w = z / (1 + |z|),
    with the curve's term taken from its series where |k d| is below seriesLimit (see
    SaturationCurve). */
void shape (const float* x, float* w, int count, float drive, float sharpness, float bend, float offset) noexcept;

/** Pushes count interleaved stereo pairs of w against their envelope e normalised by each
    channel's peak: w *= (e / peak)^-amount, or 0 where that ratio is not above 0 (the ratio
    taken as e times the reciprocal of the peak). Raises magnitudes[0] and magnitudes[1] to the
    largest magnitude of the left and of the right results. */
void sag (float* w, const float* e, int count, float peakLeft, float peakRight, float amount, float* magnitudes) noexcept;

/** Largest magnitude of the left and of the right values of count interleaved pairs. */
void peakMagnitudes (const float* w, int count, float& left, float& right) noexcept;

/** u = u * dryGain + ((w * rescale) / compensation) * wetGain for count interleaved pairs, with
    rescale per channel; with onlyLeft, the right values of u stay as they are. */
void mix (float* u, const float* w, int count, float rescaleLeft, float rescaleRight, float compensation, float dryGain, float wetGain, bool onlyLeft) noexcept;
} // namespace SaturatorKernels
