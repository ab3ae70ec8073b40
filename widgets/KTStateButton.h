#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

#include "engine/StateLock.h"
#include "widgets/KTArt.h"

class QLAudioParameterFloat;

/** The image switch of the kit: bypass buttons, lever switches, the invert button, the write key
    and the power button. A vertical strip of frames, two per state (as shown, and hovered);
    switched by clicks or, on the lever strips, by vertical drags of 12 pixels a state; optionally
    blinking while on and bound to a host parameter.

    Host changes may arrive on any thread: they are stored atomically and flagged, and a 17 ms
    timer that runs on the message thread while the switch is bound shows them. */
class KTStateButton : public juce::Component,
                      public juce::MultiTimer,
                      public juce::AudioProcessorParameter::Listener
{
public:
    enum TimerId
    {
        blinkTimer = 0,
        hostTimer = 1
    };

    static constexpr int blinkIntervalMs = 500;
    static constexpr int hostIntervalMs = 17;
    static constexpr int dragStep = 12;

    /** numFrames frames of the strip in imageData; switchesOnDrag makes vertical drags switch. */
    KTStateButton (int numFrames, const char* imageData, int imageSize, bool switchesOnDrag);
    explicit KTStateButton (const KTArt::Strip& strip);
    ~KTStateButton() override;

    /** Binds the switch to a host parameter and shows its current value; inverted makes it the
        power switch over the master bypass: on exactly while the processor lets the audio
        through, and a click sends 1 - state. */
    void bindTo (QLAudioParameterFloat* p, bool invertedState = false);
    void unbind();

    /** Sets the state without telling the host (owners' own updates), keeps the blink going. */
    void setState (int newState);
    void setBlink (bool);
    int getNumStates() const noexcept { return juce::jmax (1, numFrames / 2); }

    /** The strip frame that paint() draws now. */
    int frameToDraw() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback (int timerID) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    std::function<void()> onClick;
    juce::Image stripImage;
    int numFrames;
    bool blinkPhase = false;
    int currentState = 0;
    bool blink = false;
    std::atomic<int> pendingState { 0 };
    QLAudioParameterFloat* parameter = nullptr;
    bool inverted = false;
    float dragAnchorY = -1.0f;
    bool dragSwitch;
    bool draggedSincePress = false;

    /** The state a value of the bound parameter (in its own units) shows: the state its module
        acts on. Unset, the value's whole part. The inverted power switch ignores it. */
    std::function<int (float value)> stateForValue;

    /** When set, the lock under which the binding may change (a panel's detach runs under it on
        the graph update's thread): the switch holds it while it writes to its parameter, as a
        knob does. */
    const StateLock* bindingLock = nullptr;

private:
    /** The state a value of the bound parameter (0 to 1) shows. */
    int stateFor (float normalised) const;
    void changeState (int newState, bool toHost);
    void sendStateToHost();
    void updateBlinkTimer (int previousState);

    std::atomic<bool> hostChangePending { false };
    std::atomic<bool> notifyingHost { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTStateButton)
};
