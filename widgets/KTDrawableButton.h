#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

#include "engine/StateLock.h"

class QLAudioParameterFloat;

/** A two-state toggle drawn from two vector shapes (the equaliser's band-shape toggles, the about
    box's close cross), optionally bound to a host parameter. Host changes are stored atomically
    and shown by a 17 ms timer that runs on the message thread while the button is bound. */
class KTDrawableButton : public juce::Component,
                         public juce::Timer,
                         public juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int hostIntervalMs = 17;

    KTDrawableButton (const char* offSvg, int offSize, const char* onSvg, int onSize);
    ~KTDrawableButton() override;

    void bindTo (QLAudioParameterFloat* p);
    void unbind();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    std::function<void()> onClick;
    QLAudioParameterFloat* parameter = nullptr;
    bool currentState = false;
    std::atomic<bool> pendingState { false };
    juce::Path offPath, onPath;
    juce::Colour backgroundColours[2] { juce::Colours::transparentBlack, juce::Colours::transparentBlack };
    juce::Colour pathColours[2] { juce::Colours::black, juce::Colours::black };

    /** Whether a value of the bound parameter (in its own units) shows the second shape: what its
        module acts on. Unset, any value other than 0. */
    std::function<bool (float value)> isOnForValue;

    /** When set, the lock under which the binding may change: the button holds it while it
        writes to its parameter, as a knob does. */
    const StateLock* bindingLock = nullptr;

private:
    void sendStateToHost();
    bool isOnFor (float normalised) const;

    std::atomic<bool> hostChangePending { false };
    std::atomic<bool> notifyingHost { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTDrawableButton)
};
