#include "editor/ModulePictures.h"

#include "editor/PanelFactory.h"
#include "editor/QLPanel.h"
#include "engine/ModuleFactory.h"

juce::Image ModulePictures::of (const juce::String& typeName)
{
    const auto hash = ("module picture " + typeName).hashCode64();
    auto picture = juce::ImageCache::getFromHashCode (hash);
    if (picture.isValid())
        return picture;

    const auto* type = Quillet::findModuleType (typeName);
    auto panel = type != nullptr ? PanelFactory::createUnbound (typeName) : nullptr;
    if (panel == nullptr)
        return {};
    // As the board does with a panel it makes: the values first, then the layout (which a panel
    // makes when it is sized; the size it was built at counts too).
    panel->showValuesOf (type->defaultState());
    panel->setSize (panel->pixelWidth, PanelFactory::pictureHeightOf (typeName));
    panel->resized();
    picture = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
    juce::ImageCache::addImageToCache (picture, hash);
    return picture;
}
