#include "widgets/KTAudioVisualizer.h"

#include <cmath>

KTAudioVisualizer::KTAudioVisualizer()
{
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
    trace.preallocateSpace (3 * (defaultBufferSize / levelsPerPoint + 2));
}

KTAudioVisualizer::~KTAudioVisualizer() = default;

void KTAudioVisualizer::paint (juce::Graphics& g)
{
    g.reduceClipRegion (0, 0, getWidth(), getHeight());
    g.setColour (waveformColour);

    const int numChannels = source != nullptr ? juce::jmax (1, source->getNumChannels()) : 1;
    const int numLevels = source != nullptr ? source->getBufferSize() : defaultBufferSize;
    if (numLevels <= 0)
        return;

    // Two pixels wider on each side: the clip hides the segment that joins the newest level.
    auto area = juce::Rectangle<float> (-2.0f, 0.0f, (float) getWidth() + 4.0f, (float) getHeight());
    const float bandHeight = area.getHeight() / (float) numChannels;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto band = area.removeFromTop (bandHeight);
        const int next = source != nullptr ? source->getNextSample (c) : 0;
        paintChannel (g, band, c, numLevels, next);
    }
}

void KTAudioVisualizer::paintChannel (juce::Graphics& g, juce::Rectangle<float> area, int channel, int numLevels, int nextSample)
{
    trace.clear();
    for (int k = 0; k < numLevels; k += levelsPerPoint)
    {
        // A level beyond the band (or not a number) is drawn at its edge (or the middle): the
        // trace stays on the screen whatever a module pushes.
        const float raw = source != nullptr ? source->getLevel (channel, (nextSample + k) % numLevels).getEnd() : 0.0f;
        const float level = std::isnan (raw) ? 0.0f : juce::jlimit (-1.0f, 1.0f, raw);
        const juce::Point<float> p ((float) k, -level);
        if (k == 0)
            trace.startNewSubPath (p);
        else
            trace.lineTo (p);
    }

    // (0, -1) to the band's top-left, (0, 1) to its bottom-left, (n, -1) to its top-right.
    const auto toBand = juce::AffineTransform::fromTargetPoints (0.0f, -1.0f, area.getX(), area.getY(),
                                                                 0.0f, 1.0f, area.getX(), area.getBottom(),
                                                                 (float) numLevels, -1.0f, area.getRight(), area.getY());
    g.strokePath (trace, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt), toBand);
}
