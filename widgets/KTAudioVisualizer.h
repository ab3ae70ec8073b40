#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include "widgets/KTVisualizerSource.h"

/** The trace of a scope screen: the maxima of the levels a module pushes, oldest at the left and
    newest at the right, +1 at the top edge and -1 at the bottom, every fourth level. It draws no
    background (the screen's glass shows through) and ignores the mouse. The levels come from a
    KTVisualizerSource, the ring the feeding module writes; without one the trace is the flat
    line of an empty ring. */
class KTAudioVisualizer : public juce::Component
{
public:
    KTAudioVisualizer();
    ~KTAudioVisualizer() override;

    /** The ring to draw from (not owned); null draws the empty ring's flat line. */
    void setSource (const KTVisualizerSource* newSource) noexcept { source = newSource; }
    const KTVisualizerSource* getSource() const noexcept { return source; }

    void paint (juce::Graphics&) override;

    /** Draws one channel's trace into its band. */
    virtual void paintChannel (juce::Graphics&, juce::Rectangle<float> area, int channel, int numLevels, int nextSample);

    /** Levels summarised per channel when no source says otherwise, and levels skipped per point. */
    static constexpr int defaultBufferSize = 512;
    static constexpr int levelsPerPoint = 4;

    std::atomic<bool> active { true };
    juce::Colour waveformColour { 0xff2f2f2f };

private:
    const KTVisualizerSource* source = nullptr;
    juce::Path trace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KTAudioVisualizer)
};
