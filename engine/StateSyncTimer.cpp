#include "engine/StateSyncTimer.h"

#include "engine/PluginProcessor.h"

StateSyncTimer::StateSyncTimer (QuilletAudioProcessor& p) : processor (p)
{
    startTimer (40);
}

StateSyncTimer::~StateSyncTimer()
{
    stopTimer();
}

void StateSyncTimer::timerCallback()
{
    // Never block the message thread on a state load running elsewhere: try again next tick.
    const StateLock::ScopedTryLockType sl (processor.getStateLock());
    if (sl.isLocked())
        processor.syncParamValuesToState();
}
