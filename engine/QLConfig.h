#pragma once

#include <juce_core/juce_core.h>

namespace Quillet
{
/** The module type strings in browser order, read from the module registry's rows
    (engine/ModuleFactory); a type's position is its module-type index. */
extern const juce::StringArray orderedUnitNames;

/** Width of a module type in slots; 0 for a string that is not a module type. */
int getUnitWidth (const juce::String& typeName);

/** Slots a placed module of this type covers: its width, and its own slot for a type the
    registry does not know. */
int getSlotsCovered (const juce::String& typeName);

/** Module-type index of a type string (case-sensitive), or -1. */
int getUnitIndex (const juce::String& typeName);

extern const juce::String TOLVANE_DIR;
extern const juce::String BASE_DIR_PATH;
extern const juce::String PRESET_DIR_PATH;
extern const juce::String SCREENSHOT_DIR_PATH;

/** The folder everything lives under. On Linux the system-wide documents folder belongs to
    root, so the user's own documents folder stands in for it there. */
juce::File getSharedDocumentsFolder();

/** Whether the master bypass at a host value (0 to 1) leaves the audio untouched: what
    processBlock does and what the power switch shows. */
constexpr bool isMasterBypassed (float masterBypassValue) noexcept { return masterBypassValue > 0.5f; }

constexpr int numSlots = 42;
constexpr int numColumns = 21;
constexpr int numSlotParameters = 300;

/** Board patch and module preset files larger than this are never read: no real one comes near
    it. The board menu's load, the module preset files and the host programs share it. */
constexpr juce::int64 maxReadableFileSize = 32 * 1024 * 1024;
} // namespace Quillet
