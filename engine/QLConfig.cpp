#include "engine/QLConfig.h"

namespace Quillet
{
const juce::StringArray orderedUnitNames { "Tarrow", "Kelvo",   "Morvex",      "Lumaro", "Fendra",
                                           "Vantor", "Quindle", "Gain",        "LFO",    "EnvFollower",
                                           "Adsr",   "Regulator", "Dispatcher", "CVWriter" };

const std::map<juce::String, UnitInfo> unitNamesAndInfo {
    { "Tarrow", { 3 } },      { "Kelvo", { 3 } },       { "Morvex", { 6 } },   { "Lumaro", { 5 } },
    { "Fendra", { 3 } },      { "Vantor", { 3 } },      { "Quindle", { 5 } },  { "Gain", { 2 } },
    { "LFO", { 2 } },         { "EnvFollower", { 2 } }, { "Adsr", { 2 } },     { "Regulator", { 2 } },
    { "Dispatcher", { 1 } },  { "CVWriter", { 1 } },
};

int getUnitWidth (const juce::String& typeName)
{
    auto it = unitNamesAndInfo.find (typeName);
    return it == unitNamesAndInfo.end() ? 0 : it->second.width;
}

int getUnitIndex (const juce::String& typeName)
{
    return orderedUnitNames.indexOf (typeName, false);
}

juce::File getSharedDocumentsFolder()
{
   #if JUCE_LINUX || JUCE_BSD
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
