#pragma once

#include <juce_events/juce_events.h>

/** The one background thread on which modules build their large tables, away from the audio
    thread and from the threads that deliver parameter changes. Modules hold it through a
    juce::SharedResourcePointer: it starts with the first and stops with the last. */
class TableBuilderThread : public juce::TimeSliceThread
{
public:
    TableBuilderThread() : juce::TimeSliceThread ("Quillet table builder") { startThread (juce::Thread::Priority::low); }
    ~TableBuilderThread() override { stopThread (10000); }
};
