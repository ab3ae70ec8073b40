/*
 * Implements a toggle that flips on a release inside its bounds and writes the new state, as 0 or
 * 1, to its bound parameter. It mirrors host changes: the listener callback only stores the
 * pending state atomically, and the timer that bindTo starts applies that state on the message
 * thread. bindTo calls unbind first, so the button listens to one parameter at a time; unbind also
 * stops the timer.
 */
#include "widgets/KTDrawableButton.h"

#include "engine/QLAudioParameterFloat.h"
#include "widgets/BoundParameterWrite.h"

namespace
{
juce::Path outlineOf (const char* svg, int size)
{
    // Missing or unparsable SVG data gives an empty path, which paint then skips.
    if (svg == nullptr || size <= 0)
        return {};
    if (auto drawable = juce::Drawable::createFromImageData (svg, (size_t) size))
        return drawable->getOutlineAsPath();
    return {};
}

void fitInto (juce::Path& path, juce::Rectangle<float> area)
{
    if (path.isEmpty() || area.isEmpty())
        return;
    // Scales the outline to fit the area with its proportions kept, centred.
    path.applyTransform (juce::RectanglePlacement (juce::RectanglePlacement::centred)
                             .getTransformToFit (path.getBounds(), area));
}
} // namespace

KTDrawableButton::KTDrawableButton (const char* offSvg, int offSize, const char* onSvg, int onSize)
    : offPath (outlineOf (offSvg, offSize)), onPath (outlineOf (onSvg, onSize))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPaintingIsUnclipped (true);
}

KTDrawableButton::~KTDrawableButton()
{
    unbind();
}

void KTDrawableButton::bindTo (QLAudioParameterFloat* p)
{
    unbind();
    if (p == nullptr)
        return;

    parameter = p;
    p->addListener (this);
    // Reads the parameter's current value so the button shows the right state before any host
    // change arrives.
    currentState = isOnFor (static_cast<juce::AudioProcessorParameter*> (p)->getValue());
    repaint();
    startTimer (hostIntervalMs);
}

bool KTDrawableButton::isOnFor (float normalised) const
{
    // For a -1 to 1 range, normalised 0.5 gives 0, which counts as off under the default rule.
    const float v = parameter->min + (parameter->max - parameter->min) * normalised;
    return isOnForValue ? isOnForValue (v) : v != 0.0f;
}

void KTDrawableButton::unbind()
{
    // A switch that was never bound (one its panel drives) is left untouched: its clicks read
    // the pointer without the binding lock.
    if (parameter != nullptr)
    {
        parameter->removeListener (this);
        parameter = nullptr;
    }
    stopTimer();
}

void KTDrawableButton::sendStateToHost()
{
    writeToBoundParameter (parameter, bindingLock, notifyingHost, currentState ? 1.0f : 0.0f);
}

void KTDrawableButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
void KTDrawableButton::mouseExit (const juce::MouseEvent&) { repaint(); }
void KTDrawableButton::mouseDown (const juce::MouseEvent&) { repaint(); }

void KTDrawableButton::mouseUp (const juce::MouseEvent& e)
{
    if (getLocalBounds().contains (e.getPosition()))
    {
        // The state flips before the write so the host receives the new value; onClick runs after
        // both.
        currentState = ! currentState;
        sendStateToHost();
        repaint();
        if (onClick)
            onClick();
    }
    repaint();
}

void KTDrawableButton::parameterValueChanged (int, float newValue)
{
    // Runs on whatever thread changed the parameter: only stores.
    if (notifyingHost || parameter == nullptr)
        return;
    pendingState.store (isOnFor (newValue));
    hostChangePending.store (true);
}

void KTDrawableButton::timerCallback()
{
    if (hostChangePending.exchange (false))
    {
        // Several host changes between ticks collapse into the last stored state.
        currentState = pendingState.load();
        repaint();
    }
}

void KTDrawableButton::resized()
{
    const auto area = getLocalBounds().toFloat();
    fitInto (offPath, area);
    fitInto (onPath, area);
}

void KTDrawableButton::paint (juce::Graphics& g)
{
    const int s = currentState ? 1 : 0;
    // A held press draws both the fill and the shape at 80 percent alpha.
    const float alpha = isMouseButtonDown() ? 0.8f : 1.0f;

    g.setColour (backgroundColours[s].withMultipliedAlpha (alpha));
    g.fillRect (getLocalBounds());

    auto colour = isEnabled() ? pathColours[s] : juce::Colours::darkgrey;
    if (isMouseOverOrDragging())
        colour = colour.withMultipliedBrightness (0.9f);

    const auto& path = currentState ? onPath : offPath;
    if (! path.isEmpty())
    {
        g.setColour (colour.withMultipliedAlpha (alpha));
        g.fillPath (path);
    }
}
