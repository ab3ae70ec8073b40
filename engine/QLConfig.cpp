/*
 * Derives layout facts and storage paths from the module registry: the type names in registry
 * order, and each type's width, slot coverage and index. It also builds the folder paths for
 * presets and screenshots. The names and paths are computed once, while the program's static
 * objects are initialised.
 */
#include "engine/QLConfig.h"

#include "engine/ModuleFactory.h"

namespace Quillet
{
namespace
{
juce::StringArray namesOfModuleTypes()
{
    juce::StringArray names;
    for (const auto& type : getModuleTypes())
        names.add (type.name);
    return names;
}
} // namespace

const juce::StringArray orderedUnitNames = namesOfModuleTypes();

int getUnitWidth (const juce::String& typeName)
{
    const auto* type = findModuleType (typeName);
    return type != nullptr ? type->width : 0;
}

int getSlotsCovered (const juce::String& typeName)
{
    return juce::jmax (1, getUnitWidth (typeName));
}

int getUnitIndex (const juce::String& typeName)
{
    const auto* type = findModuleType (typeName);
    // The index is the row's offset from the start of the registry array. orderedUnitNames is
    // built by walking that same array, so both give the same position for a type.
    return type != nullptr ? (int) (type - getModuleTypes().data()) : -1;
}

juce::File getSharedDocumentsFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    // This branch covers Linux and BSD; every other platform uses the common documents folder.
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
   #else
    return juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory);
   #endif
}

const juce::String TOLVANE_DIR = getSharedDocumentsFolder().getFullPathName() + "/" + "Tolvane";
const juce::String BASE_DIR_PATH = TOLVANE_DIR + "/" + "Quillet";
const juce::String PRESET_DIR_PATH = BASE_DIR_PATH + "/" + "Presets";
const juce::String SCREENSHOT_DIR_PATH = BASE_DIR_PATH + "/" + "Screenshots";
} // namespace Quillet
