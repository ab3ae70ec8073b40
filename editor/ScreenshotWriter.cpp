/*
 * Captures a component and its children at scale 1 and stores the result as a PNG file named by
 * the current time in milliseconds, written through SafeFileIO.
 */
#include "editor/ScreenshotWriter.h"

juce::Image ScreenshotWriter::capture (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::File ScreenshotWriter::fileFor (const juce::File& folder)
{
    const auto name = juce::String (juce::Time::currentTimeMillis());
    const auto file = folder.getChildFile (name + ".png");
    // If that name is taken, the framework adds a bracketed number (for example name(2).png)
    // instead of overwriting the file.
    return file.exists() ? folder.getNonexistentChildFile (name, ".png", true) : file;
}

SafeFileIO::Result ScreenshotWriter::save (juce::Component& component, const juce::File& folder)
{
    const auto image = capture (component);
    if (! image.isValid())
        return SafeFileIO::Result::failure ("There is nothing to take a screenshot of.");

    // The result of createDirectory is not checked; if the folder still does not exist,
    // replaceSafely reports it as missing.
    if (! folder.isDirectory())
        folder.createDirectory();

    return SafeFileIO::replaceSafely (
        fileFor (folder), [&image] (juce::OutputStream& out)
        { return juce::PNGImageFormat().writeImageToStream (image, out); },
        16384);
}
