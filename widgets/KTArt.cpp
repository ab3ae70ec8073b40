/*
 * Looks up embedded resources by name, decodes them through the image cache, picks knob cap strips
 * by colour, and prepares resampled pictures for opaque drawing.
 */
#include "widgets/KTArt.h"

#include "QuilletResources.h"

KTArt::Data KTArt::named (const char* resourceName)
{
    int size = 0;
    const char* data = QuilletResources::getNamedResource (resourceName, size);
    // A missing resource yields null data with size 0, whatever the lookup left in size.
    return { data, data != nullptr ? size : 0 };
}

juce::Image KTArt::image (const char* resourceName)
{
    const auto d = named (resourceName);
    if (d.data == nullptr)
        return {};
    return juce::ImageCache::getFromMemory (d.data, d.size);
}

juce::Image KTArt::capStrip (int colour)
{
    static const char* const names[] = { "knob_cap_0_png", "knob_cap_1_png", "knob_cap_2_png", "knob_cap_3_png",
                                         "knob_cap_4_png", "knob_cap_5_png", "knob_cap_6_png", "knob_cap_7_png" };
    // Colours outside 0 to 7 are clamped, so -1 gives strip 0 and 9 gives strip 7.
    return image (names[juce::jlimit (0, 7, colour)]);
}

juce::Image KTArt::resampledForScreen (const juce::Image& picture, int width, int height)
{
    auto resampled = picture.rescaled (width, height, juce::Graphics::highResamplingQuality);
    if (! resampled.hasAlphaChannel())
        return resampled;

    {
        const juce::Image::BitmapData pixels (resampled, juce::Image::BitmapData::readOnly);
        // The first pixel that is not fully opaque returns the image with its alpha channel kept.
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
                if (pixels.getPixelColour (x, y).getAlpha() != 0xff)
                    return resampled;
    }
    return resampled.convertedToFormat (juce::Image::RGB);
}
