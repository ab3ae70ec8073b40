/*
 * Shows one frame of an image strip as a multi-state switch, driven by clicks, vertical drags or a
 * bound host parameter. changeState is where every change passes: it clamps the state, sends it to
 * the host if asked and starts or stops the blink. Host changes may arrive on any thread;
 * parameterValueChanged only stores them, and the host timer applies them on the message thread.
 */
#include "widgets/KTStateButton.h"

#include "engine/QLAudioParameterFloat.h"
#include "widgets/BoundParameterWrite.h"
#include "engine/QLConfig.h"

#include <cmath>

// At least one frame is assumed; null image data leaves the strip invalid, and paint then draws
// nothing.
KTStateButton::KTStateButton (int frames, const char* imageData, int imageSize, bool switchesOnDrag)
    : stripImage (imageData != nullptr ? juce::ImageCache::getFromMemory (imageData, imageSize) : juce::Image()),
      numFrames (juce::jmax (1, frames)),
      dragSwitch (switchesOnDrag)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPaintingIsUnclipped (true);
}

KTStateButton::KTStateButton (const KTArt::Strip& strip)
    : KTStateButton (strip.numFrames, KTArt::named (strip.resourceName).data, KTArt::named (strip.resourceName).size,
                     strip.switchesOnDrag)
{
}

KTStateButton::~KTStateButton()
{
    unbind();
}

void KTStateButton::bindTo (QLAudioParameterFloat* p, bool invertedState)
{
    // Unbinding first means a rebind never leaves the switch listening to its old parameter.
    unbind();
    if (p == nullptr)
        return;

    parameter = p;
    inverted = invertedState;
    p->addListener (this);

    // The parameter's normalised value (0 to 1) is mapped to the state it shows, without writing
    // back to the host.
    changeState (stateFor (static_cast<juce::AudioProcessorParameter*> (p)->getValue()), false);
    repaint();

    // Host changes are picked up by this timer; nothing starts a timer on the host's thread.
    startTimer (hostTimer, hostIntervalMs);
}

void KTStateButton::unbind()
{
    // A switch that was never bound (one its panel drives) is left untouched: its clicks read
    // the pointer without the binding lock.
    if (parameter != nullptr)
    {
        parameter->removeListener (this);
        parameter = nullptr;
    }
    // The host timer is stopped even when nothing was bound.
    stopTimer (hostTimer);
}

void KTStateButton::setState (int newState)
{
    changeState (newState, false);
    repaint();
}

void KTStateButton::setBlink (bool)
{
    blink = true;
    if (! isTimerRunning (blinkTimer))
        startTimer (blinkTimer, blinkIntervalMs);
}

void KTStateButton::changeState (int newState, bool toHost)
{
    const int previous = currentState;
    // With three states, a request for 5 becomes 2 and one for -1 becomes 0.
    currentState = juce::jlimit (0, getNumStates() - 1, newState);
    if (toHost)
        sendStateToHost();
    updateBlinkTimer (previous);
}

int KTStateButton::stateFor (float normalised) const
{
    // The power switch shows what the processor does with the master bypass, not a rounding of it.
    if (inverted)
        return Quillet::isMasterBypassed (normalised) ? 0 : 1;
    // With min 0 and max 4, a normalised 0.5 gives v = 2 and state 2; without stateForValue the
    // cast truncates, so 2.9 also shows state 2.
    const float v = parameter->min + (parameter->max - parameter->min) * normalised;
    return stateForValue ? stateForValue (v) : (int) v;
}

void KTStateButton::sendStateToHost()
{
    // Inverted, state 1 (on) is written as 0 and state 0 as 1.
    writeToBoundParameter (parameter, bindingLock, notifyingHost, inverted ? (float) (1 - currentState) : (float) currentState);
}

void KTStateButton::updateBlinkTimer (int previousState)
{
    if (! blink)
        return;

    // Only a move between off and on starts or stops the blink; a move from state 1 to state 2
    // leaves it running.
    if (currentState > 0 && previousState == 0)
        startTimer (blinkTimer, blinkIntervalMs);
    else if (currentState == 0 && previousState > 0)
        stopTimer (blinkTimer);
}

//==============================================================================
void KTStateButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
void KTStateButton::mouseExit (const juce::MouseEvent&) { repaint(); }
void KTStateButton::mouseDown (const juce::MouseEvent&) { repaint(); }

void KTStateButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragSwitch)
        return;

    const float y = (float) e.getPosition().y;
    // -1 marks that no drag has set an anchor since the last release.
    if (dragAnchorY == -1.0f)
        dragAnchorY = y;

    // With the anchor at 100, a pointer at 113 gives d = 13 > 12 and one state down. The anchor
    // then moves to 113, so each further state needs another 12 or more pixels.
    const float d = y - dragAnchorY;
    int next = currentState;
    if (d > (float) dragStep && currentState > 0)
        next = currentState - 1; // dragging down turns the switch down
    else if (d < (float) -dragStep && currentState < getNumStates() - 1)
        next = currentState + 1;
    else
        return;

    changeState (next, true);
    repaint();
    dragAnchorY = y;
    draggedSincePress = true;
}

void KTStateButton::mouseUp (const juce::MouseEvent& e)
{
    // A release inside the switch advances the state cyclically, 2 going to 0 with three states,
    // unless a drag already switched it.
    if (getLocalBounds().contains (e.getPosition()) && ! draggedSincePress)
    {
        changeState ((currentState + 1) % getNumStates(), true);
        repaint();
    }

    dragAnchorY = -1.0f;
    draggedSincePress = false;
    repaint();

    // onClick runs on every release, including one after a drag or one outside the switch.
    if (onClick)
        onClick();
}

//==============================================================================
void KTStateButton::parameterValueChanged (int, float newValue)
{
    // Runs on whatever thread changed the parameter, the audio thread included: only stores.
    if (notifyingHost || parameter == nullptr)
        return;

    // The guard returns while notifyingHost is set, so changes arriving then are not queued for
    // display.
    pendingState.store (stateFor (newValue));
    hostChangePending.store (true);
}

void KTStateButton::timerCallback (int timerID)
{
    if (timerID == blinkTimer)
    {
        blinkPhase = ! blinkPhase;
        // While hovered the hover frame is shown whatever the phase, so no repaint is needed.
        if (! isMouseOverOrDragging() && currentState > 0)
            repaint();
        return;
    }

    // exchange clears the flag, so several host changes between ticks show only the last stored
    // state.
    if (timerID == hostTimer && hostChangePending.exchange (false))
    {
        changeState (pendingState.load(), false);
        repaint();
    }
}

int KTStateButton::frameToDraw() const
{
    // State n uses frame 2n and its hovered look 2n + 1. Blinking alternates frames 2 and 0
    // whatever the on state is, and hovering overrides the blink.
    int index = 2 * currentState;
    if (currentState > 0 && blink)
        index = blinkPhase ? 2 : 0;
    if (isMouseOverOrDragging())
        index = 2 * currentState + 1;
    // The index is wrapped into the strip: with 3 frames, state 1 hovered gives index 3, which
    // draws frame 0.
    return ((index % numFrames) + numFrames) % numFrames;
}

void KTStateButton::paint (juce::Graphics& g)
{
    if (! stripImage.isValid())
        return;

    const int frameHeight = stripImage.getHeight() / numFrames;
    // The strip is dimmed to 0.8 opacity while the button is held down.
    g.setOpacity (isMouseButtonDown() ? 0.8f : 1.0f);
    g.drawImage (stripImage, 0, 0, getWidth(), getHeight(), 0, frameToDraw() * frameHeight, stripImage.getWidth(), frameHeight);
}
