#pragma once

#include <juce_events/juce_events.h>

class QuilletAudioProcessor;

/** Brings parameter values that hosts delivered on the audio thread into the module state
    trees, on the message thread. */
class StateSyncTimer : private juce::Timer
{
public:
    explicit StateSyncTimer (QuilletAudioProcessor& p);
    ~StateSyncTimer() override;

private:
    void timerCallback() override;
    QuilletAudioProcessor& processor;
};
