#pragma once

#include <cmath>

#include "widgets/LevelMeter.h"

/** The ticks of the panels' live displays, every 16 ms on the message thread. */
namespace PanelDisplays
{
constexpr float silenceDb = -100.0f;
constexpr int scopeIdleTicks = 120;

/** A linear level in decibels, not below -100; 0, negative and NaN levels read -100. */
inline float levelToDb (float linear) noexcept
{
    if (! (linear > 0.0f))
        return silenceDb;
    const float db = 20.0f * std::log10 (linear);
    return db > silenceDb ? db : silenceDb;
}

/** One meter tick from two readings in dB: bar A follows a, bar B follows b in stereo and falls
    to -100 in mono, where it repeats bar A. A reading that is not a number (a compressor block
    without samples) leaves its bar as it is. The meter repaints only when a segment changes. */
inline void meterTick (LevelMeter& meter, float a, float b, bool stereo)
{
    const float targets[2] = { a, stereo ? b : silenceDb };
    for (int bar = 0; bar < 2; ++bar)
        if (! std::isnan (targets[bar]))
            meter.smooth (bar, targets[bar]);
    meter.mono = ! stereo;
    meter.repaintIfChanged();
}

/** One scope tick: whether the trace repaints. An active trace repaints every tick; an idle one
    every second tick for 120 ticks, then stays still until it is active again. */
inline bool scopeTick (bool active, int& idleTicks) noexcept
{
    if (active)
    {
        idleTicks = 0;
        return true;
    }
    if (idleTicks >= scopeIdleTicks)
        return false;
    ++idleTicks;
    return idleTicks % 2 == 0;
}
} // namespace PanelDisplays
