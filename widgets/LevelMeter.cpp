/*
 * Shows two segmented level bars. smooth feeds each bar's level through a rise and fall smoother
 * into levels. repaintIfChanged repaints only when some segment's colour differs from the last one
 * shown. paint lays segments up from the bottom or in from the left, and resized derives their
 * size. In mono both bars read bar 0; in reduction mode segments light where the level is below
 * their threshold.
 */
#include "widgets/LevelMeter.h"

#include <cmath>

LevelMeter::LevelMeter()
{
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
}

LevelMeter::~LevelMeter() = default;

void LevelMeter::smooth (int bar, float d) noexcept
{
    // A non-finite level would stay in the smoothing for good: the bar holds until the next
    // finite one.
    if (bar < 0 || bar > 1 || ! std::isfinite (d))
        return;

    // This is one-pole smoothing: from 0 towards 1 with a rise coefficient of 0.5 it gives 0.5,
    // then 0.75.
    auto& s = smoothers[bar];
    if (d > s.value)
        s.value += (d - s.value) * s.riseCoefficient;
    else if (d < s.value)
        s.value -= (s.value - d) * s.fallCoefficient;
    levels[bar] = s.value;
}

void LevelMeter::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    resized();
    repaint();
}

juce::Colour LevelMeter::colourFor (float level, int i) const noexcept
{
    // With floorLevel -60 and 20 segments, segment i's threshold is -60 + 3i: segment 0 lights at
    // -60 and segment 19 at -3.
    const float threshold = floorLevel - (floorLevel / (float) numSegments) * (float) i;
    const bool reached = level >= threshold;

    if (! reductionMode)
    {
        if (! reached)
            return offColour;
        // Segments 0 to 15 show green; higher lit segments show yellow below clipLevel and red
        // from it on.
        if (i < 16)
            return juce::Colours::lightgreen;
        return level < clipLevel ? juce::Colours::yellow : juce::Colours::red;
    }

    // In reduction mode a reached segment is off. Segments above 4 show green, and the lowest five
    // show yellow, or red once the level is not above floorLevel.
    if (reached)
        return offColour;
    if (i > 4)
        return juce::Colours::lightgreen;
    return level > floorLevel ? juce::Colours::yellow : juce::Colours::red;
}

juce::Colour LevelMeter::segmentColour (int bar, int segment) const noexcept
{
    return colourFor (levels[(bar == 1 && ! mono) ? 1 : 0], segment);
}

void LevelMeter::repaintIfChanged()
{
    const int n = juce::jmax (0, numSegments);
    // A size mismatch, on the first call or after numSegments changes, forces a repaint even if
    // every colour matches.
    bool changed = shownColours.size() != (size_t) (2 * n);
    shownColours.resize ((size_t) (2 * n));
    for (int bar = 0; bar < 2; ++bar)
        for (int i = 0; i < n; ++i)
        {
            const auto argb = segmentColour (bar, i).getARGB();
            auto& shown = shownColours[(size_t) (bar * n + i)];
            changed = changed || shown != argb;
            shown = argb;
        }
    if (changed)
        repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();

    if (vertical)
    {
        // The two bars sit either side of the centre, verticalGap apart.
        const int xs[2] = { W / 2 + 1 - segmentWidth - verticalGap / 2, W / 2 + verticalGap / 2 + 1 };
        const int w = juce::jmax (segmentWidth - 2, 0);
        for (int bar = 0; bar < 2; ++bar)
        {
            int left = H, bottom = H;
            // Rows left over after the last segment stay unpainted: with H = 103 and 20 segments
            // of 5, the top 3 rows are empty.
            for (int i = 0; i < numSegments && left > 0; ++i)
            {
                const int take = juce::jmin (segmentHeight, left);
                bottom -= take;
                left -= take;
                g.setColour (segmentColour (bar, i));
                // Each segment is inset one pixel on each side, leaving a 2-pixel gap between
                // neighbours.
                g.fillRect (xs[bar], bottom + 1, w, juce::jmax (take - 2, 0));
            }
        }
    }
    else
    {
        const int ys[2] = { 1, H / 2 + horizontalGap / 2 + 1 };
        // Each bar takes half the height less the gap and the 2 pixels of inset.
        const int h = juce::jmax (H / 2 - horizontalGap - 2, 0);
        for (int bar = 0; bar < 2; ++bar)
        {
            int left = W, x = 0;
            for (int i = 0; i < numSegments && left > 0; ++i)
            {
                const int take = juce::jmin (segmentWidth, left);
                g.setColour (segmentColour (bar, i));
                g.fillRect (x + 1, ys[bar], juce::jmax (take - 2, 0), h);
                x += take;
                left -= take;
            }
        }
    }
}

void LevelMeter::resized()
{
    const int W = getWidth(), H = getHeight();
    // With no area or no segments, the previous segment sizes are kept.
    if (W == 0 || H == 0 || numSegments <= 0)
        return;

    if (vertical)
    {
        segmentHeight = H / numSegments;
        // The cap only shrinks the width so that two bars fit side by side; a later, wider size
        // does not grow it back.
        segmentWidth = juce::jmin (segmentWidth, W / 2 - 1);
    }
    else
    {
        segmentWidth = W / numSegments;
        segmentHeight = juce::jmin (segmentHeight, H / 2 - 1);
    }
}
