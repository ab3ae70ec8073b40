#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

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

private:
    void sendStateToHost();

    std::atomic<bool> hostChangePending { false };
    std::atomic<bool> notifyingHost { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTDrawableButton)
};
