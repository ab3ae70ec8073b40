/*
 * Stores the curve's shape and recomputes the offset f(-Q) from it.
 */
#include "dsp/SaturationCurve.h"

void SaturationCurve::setShape (float newSharpness, float newBend) noexcept
{
    sharpness = newSharpness;
    bend = newBend;
    offset = term (-bend, sharpness);
}
