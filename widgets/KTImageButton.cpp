/*
 * Implements a picture tile that repaints on each mouse change and starts a drag-and-drop carrying
 * its component name when dragged. It paints the image scaled to its height inside a frame that
 * lights up on hover.
 */
#include "widgets/KTImageButton.h"

KTImageButton::KTImageButton (juce::Image picture) : image (std::move (picture))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setPaintingIsUnclipped (true);
}

void KTImageButton::mouseEnter (const juce::MouseEvent&) { repaint(); }
void KTImageButton::mouseExit (const juce::MouseEvent&) { repaint(); }
void KTImageButton::mouseDown (const juce::MouseEvent&) { repaint(); }
void KTImageButton::mouseUp (const juce::MouseEvent&) { repaint(); }

void KTImageButton::mouseDrag (const juce::MouseEvent&)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    // Without a drag container there is nowhere to drag to, and a drag that is already active is
    // not restarted on later drag events.
    if (container == nullptr || container->isDragAndDropActive())
        return;

    container->startDragging (juce::var (getName()), this, juce::ScaledImage(), false, nullptr, nullptr);

    // The picture that follows the pointer is the tile as it looks now (hovered and pressed).
    if (container->isDragAndDropActive())
        container->setCurrentDragImage (juce::ScaledImage (createComponentSnapshot (getLocalBounds(), true, 1.0f)));
}

void KTImageButton::paint (juce::Graphics& g)
{
    if (! image.isValid() || image.getHeight() <= 0)
        return;

    const float tileHeight = (float) getHeight();
    // r is the picture's width at the tile's height: a 200 by 100 image in a 40-pixel tile gives r
    // = 80, drawn 74 by 34 at a 3-pixel inset.
    const float r = (float) image.getWidth() / (float) image.getHeight() * tileHeight;
    const float pictureWidth = juce::jmax (r - 6.0f, 0.0f);
    const float pictureHeight = juce::jmax (tileHeight - 6.0f, 0.0f);
    // Centres the width r on the tile's middle and then insets it by 3; the frame starts 2 pixels
    // left of the picture.
    const float x0 = -0.5f * r + (float) (getWidth() / 2) + 3.0f;

    g.setColour (juce::Colour (isMouseOverOrDragging() ? 0xff6e6e0b : 0xff464646));
    g.fillRect (x0 - 2.0f, 1.0f, juce::jmax (pictureWidth + 4.0f, 0.0f), juce::jmax (pictureHeight + 4.0f, 0.0f));

    g.setOpacity (isMouseButtonDown() ? 0.8f : 1.0f);
    g.drawImage (image, { x0, 3.0f, pictureWidth, pictureHeight }, juce::RectanglePlacement::stretchToFit);
}
