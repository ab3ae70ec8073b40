#pragma once

/** Envelope follower of one vocoder band: a one-pole that rises with attackCoeff and falls with
    releaseCoeff per sample (the coefficients are fractions of the gap closed each sample, so they
    do not scale with the sample rate), plus the gate that turns the envelope into a band level.

    The static follow() and gateOf() are the same maths without branches, for loops that run
    every band of a sample at once (the compiler turns the selects into SIMD blends). */
struct BandFollower
{
    float envelope = 0.0f;
    float attackCoeff = 1.0f;
    float releaseCoeff = 1.0f;

    /** attack and release are the user values; the coefficients are their complements. */
    void setTimes (float attack, float release) noexcept
    {
        attackCoeff = 1.0f - attack;
        releaseCoeff = 1.0f - release;
    }

    /** Follows the magnitude m of the band's output and returns the new envelope. */
    float process (float m) noexcept
    {
        envelope = follow (envelope, m, attackCoeff, releaseCoeff);
        return envelope;
    }

    /** The band's level: unity above 1, closed below 0.01 (so the carrier noise of a silent band
        never leaks through), the envelope itself in between. */
    float gate() const noexcept { return gateOf (envelope); }

    /** The envelope after magnitude m: closes attackCoeff of the gap when m is above it,
        releaseCoeff when below, and stays put when m equals it or is NaN. */
    static float follow (float env, float m, float attackCoeff, float releaseCoeff) noexcept
    {
        // One expression for both directions: (env - m) * r is exactly -((m - env) * r), so
        // env + (m - env) * r is the falling step env - (env - m) * r to the bit. Only the operands
        // are selected, never an arithmetic result, which lets the compiler vectorise a band loop
        // under strict floating-point semantics. With m equal (or NaN) the target is env itself
        // and the step is zero.
        const float target = (m > env || m < env) ? m : env;
        const float coeff = m > env ? attackCoeff : releaseCoeff;
        return env + (target - env) * coeff;
    }

    static float gateOf (float env) noexcept
    {
        // 0.01f is the largest float below 0.01, so "<= 0.01f" is exactly "below 0.01" for floats.
        return env > 1.0f ? 1.0f : (env <= 0.01f ? 0.0f : env);
    }
};
