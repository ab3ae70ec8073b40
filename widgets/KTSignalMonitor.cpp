/*
 * Draws a scope screen once per resize into an image (bezel, rim, inner frame, glass, grid and
 * optional icon) and blits that image on each paint, with the visualizer child drawn in front,
 * inset into the glass. A new icon only shows after the next drawScreen call.
 */
#include "widgets/KTSignalMonitor.h"

KTSignalMonitor::KTSignalMonitor()
{
    visualizer.waveformColour = juce::Colour (0xff2f2f2f);
    addAndMakeVisible (visualizer);
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
}

KTSignalMonitor::~KTSignalMonitor() = default;

void KTSignalMonitor::resized()
{
    drawScreen();
    // The trace sits 6 pixels in from the sides and 8 from top and bottom; for a 100 by 60 monitor
    // that is (6, 8, 88, 44), and jmax keeps tiny sizes at zero.
    visualizer.setBounds (6, 8, juce::jmax (getWidth() - 12, 0), juce::jmax (getHeight() - 16, 0));
}

void KTSignalMonitor::paint (juce::Graphics& g)
{
    if (screenImage.isValid())
        g.drawImage (screenImage, getLocalBounds().toFloat());
}

void KTSignalMonitor::drawScreen()
{
    const int W = getWidth(), H = getHeight();
    // An empty image makes paint draw nothing until a later resize gives the component an area.
    if (W <= 0 || H <= 0)
    {
        screenImage = {};
        return;
    }

    // The image starts fully transparent, so the rounded bezel's corners stay clear.
    screenImage = juce::Image (juce::Image::ARGB, W, H, true);
    juce::Graphics g (screenImage);

    // Bezel and rim.
    g.setColour (juce::Colour (0xff2f2f2f));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) W, (float) H, 4.0f);
    const float w1 = (float) juce::jmax (W - 2, 0), h1 = (float) juce::jmax (H - 2, 0);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6a6a6a), w1 / 2.0f, 0.0f, juce::Colour (0xff606060), w1 / 2.0f, h1, false));
    g.fillRoundedRectangle (1.0f, 1.0f, w1, h1, 4.0f);

    // Inner frame.
    const float w2 = w1 > 6.0f ? (float) (W - 8) : 0.0f;
    const float h2 = h1 > 6.0f ? (float) (H - 8) : 0.0f;
    // The end point is kept off the start point so a zero-height frame still gives the gradient
    // two distinct points.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3f3f3f), w2 / 2.0f, 0.0f, juce::Colour (0xff2f2f2f), w2 / 2.0f, juce::jmax (h2, 0.001f), false));
    g.fillRect (4.0f, 4.0f, w2, h2);

    // Glass, lit from the top centre.
    const float w3 = juce::jmax (w2 - 4.0f, 0.0f), h3 = juce::jmax (h2 - 4.0f, 0.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, w3 / 2.0f, 0.0f, juce::Colour (0xffc0c0c0), w3 / 2.0f, juce::jmax (h3, 0.001f), true));
    g.fillRect (6.0f, 6.0f, w3, h3);

    // Grid: six columns and four rows; a step of 0 pixels draws no lines in that direction.
    g.setColour (juce::Colour (0x40808080));
    // For a glass width of 88, s is 14 and the columns fall at x = 6, 20, 34, 48, 62, 76 and 90.
    const int s = (int) w3 / 6, t = (int) h3 / 4;
    if (s > 0)
        for (int x = 6; (float) x < w3 + 6.0f; x += s)
            g.fillRect ((float) x, 6.0f, 1.0f, h3);
    if (t > 0)
        for (int y = 6; (float) y < h3 + 6.0f; y += t)
            g.fillRect (6.0f, (float) y, w3, 1.0f);

    if (icon.isValid())
    {
        // The icon fills at most 80 percent of the glass, centred on it, with the glass's offset
        // of 6 added back.
        const int iw = (int) (0.8f * w3), ih = (int) (0.8f * h3);
        const juce::Rectangle<float> area ((float) (((int) w3 - iw) / 2 + 6), (float) (((int) h3 - ih) / 2 + 6), (float) iw, (float) ih);
        g.setOpacity (juce::Colour (0x4a808080).getFloatAlpha());
        g.drawImage (icon, area, juce::RectanglePlacement::centred);
    }
}
