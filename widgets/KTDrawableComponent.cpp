#include "widgets/KTDrawableComponent.h"

// Parses the SVG once at construction and leaves drawable null for missing data or a failed parse,
// in which case paint draws nothing.
KTDrawableComponent::KTDrawableComponent (const char* svg, int size)
{
    if (svg != nullptr && size > 0)
        drawable = juce::Drawable::createFromImageData (svg, (size_t) size);
    setInterceptsMouseClicks (false, false);
    setPaintingIsUnclipped (true);
}

KTDrawableComponent::~KTDrawableComponent() = default;

void KTDrawableComponent::paint (juce::Graphics& g)
{
    if (drawable != nullptr)
        drawable->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}
