#pragma once

/** Envelope follower of one vocoder band: a one-pole that rises with attackCoeff and falls with
    releaseCoeff per sample (the coefficients are fractions of the gap closed each sample, so they
    do not scale with the sample rate), plus the gate that turns the envelope into a band level. */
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
        if (m > envelope)
            envelope = envelope + (m - envelope) * attackCoeff;
        else if (m < envelope)
            envelope = envelope - (envelope - m) * releaseCoeff;
        return envelope;
    }

    /** The band's level: unity above 1, closed below 0.01 (so the carrier noise of a silent band
        never leaks through), the envelope itself in between. */
    float gate() const noexcept
    {
        if (envelope > 1.0f)
            return 1.0f;
        if ((double) envelope < 0.01)
            return 0.0f;
        return envelope;
    }
};
