#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/PluginProcessor.h"
#include "engine/QLAudioParameterFloat.h"
#include "tools/artgen/FrameMarker.h"

#include <atomic>
#include <string>

/** Helpers for driving widgets headless: synthesised mouse events, snapshots, and a parameter
    listener that records what reaches the host. */
namespace WidgetTest
{
/** A mouse event at a point of the component in its own fractional pixels, as the framework
    hands them to a component drawn at a scale. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                 juce::ModifierKeys mods, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             downPosition, now, 1, dragged);
}

inline juce::MouseEvent mouse (juce::Component& c, juce::Point<int> position, juce::Point<int> downPosition,
                               juce::ModifierKeys mods, bool dragged = false)
{
    return mouseAt (c, position.toFloat(), downPosition.toFloat(), mods, dragged);
}

inline const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys commandLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier };
inline const juce::ModifierKeys commandRight { juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::commandModifier };
inline const juce::ModifierKeys none {};

/** The component drawn alone (with its children) on a clear image at scale 1. */
inline juce::Image snapshot (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

/** A host parameter of a real processor, given a range and default as a module would. */
inline QLAudioParameterFloat* parameter (QuilletAudioProcessor& processor, int index, float min, float max,
                                         float defaultValue = 0.0f, float skewFactor = 0.0f, float skewMag = 1.0f)
{
    auto* p = processor.getSlotParameter (index);
    p->min = min;
    p->max = max;
    p->defaultValue = defaultValue;
    p->skewFactor = skewFactor;
    p->skewMag = skewMag;
    return p;
}

inline void setFromHost (juce::AudioProcessorParameter& p, float normalised)
{
    p.setValue (normalised);
    p.sendValueChangedMessageToListeners (normalised);
}

/** Records what reaches a parameter's listeners: values sent and change gestures. */
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    explicit ParameterRecorder (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~ParameterRecorder() override { param.removeListener (this); }

    void parameterValueChanged (int, float v) override
    {
        ++changes;
        last = v;
    }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& param;
    std::atomic<int> changes { 0 }, begins { 0 }, ends { 0 };
    std::atomic<float> last { -1.0f };
};

/** What reaches a parameter's listeners, in order: '[' a change gesture begins, 'v' a value,
    ']' the gesture ends. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureLog() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { events += 'v'; }
    void parameterGestureChanged (int, bool starting) override { events += starting ? '[' : ']'; }

    /** Every gesture that begins ends, before the next one begins; none ends that did not begin.
        (Values may come outside one: a host or a state load sets them so.) */
    bool gesturesPaired() const
    {
        bool open = false;
        for (const char c : events)
        {
            if (c == 'v')
                continue;
            if ((c == '[') == open)
                return false;
            open = ! open;
        }
        return ! open;
    }

    juce::AudioProcessorParameter& param;
    std::string events;
};

inline bool isGreen (juce::Colour c) { return c.getGreen() > 200 && c.getRed() < 140 && c.getBlue() < 120 && c.getAlpha() > 200; }
inline bool isWhite (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200 && c.getAlpha() > 200; }

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

inline int countPixels (const juce::Image& image, bool (*predicate) (juce::Colour))
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += predicate (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}
} // namespace WidgetTest
