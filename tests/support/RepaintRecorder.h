#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Collects what a component is asked to repaint, in its own pixels, without a window: while it
    lives, the component's cached image is a probe that takes every invalidation (its own and its
    children's) and passes none on. Only for components that are painted directly with
    paintEntireComponent, never through their parent. */
class RepaintRecorder
{
public:
    explicit RepaintRecorder (juce::Component& c) : component (c)
    {
        component.setCachedComponentImage (probe = new Probe());
        clear(); // installing it repaints the component once
    }

    ~RepaintRecorder() { component.setCachedComponentImage (nullptr); }

    void clear()
    {
        probe->region.clear();
        probe->wholeComponent = false;
    }

    /** The areas asked for since the last clear. */
    const juce::RectangleList<int>& region() const { return probe->region; }

    /** Whether the whole component was asked for, by a plain repaint() or by area. */
    bool wholeComponent() const
    {
        return probe->wholeComponent || probe->region.containsRectangle (component.getLocalBounds());
    }

private:
    struct Probe : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override
        {
            wholeComponent = true;
            return false;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            region.add (area);
            return false;
        }
        void releaseResources() override {}

        juce::RectangleList<int> region;
        bool wholeComponent = false;
    };

    juce::Component& component;
    Probe* probe = nullptr; // owned by the component

    JUCE_DECLARE_NON_COPYABLE (RepaintRecorder)
};
