/*
 * Builds and runs a panel's context menu: removing the module, choosing a user or factory preset,
 * saving, loading or exporting a preset, and taking a screenshot. Menu actions and file dialogs
 * finish later, so each callback holds the panel through a SafePointer and does nothing once the
 * panel is gone. Every read or write of module state takes the processor's state lock and checks
 * through liveNode that a real module is still there, reporting moduleGone otherwise.
 */
#include "editor/PanelMenu.h"

#include "editor/ModulePresetFiles.h"
#include "editor/PresetDialogs.h"
#include "editor/QLLookAndFeel.h"
#include "editor/QLPanel.h"
#include "editor/ScreenshotWriter.h"
#include "engine/PluginProcessor.h"

namespace
{
using Result = SafeFileIO::Result;

// One shared failure for every way the panel can lack a live module: no board, detached, no node,
// or a dummy node.
const Result moduleGone = Result::failure ("The module is no longer on the board.");

void showIfFailed (const Result& r)
{
    if (! r.ok)
        PresetDialogs::showProblem (r.message);
}

/** The panel's module, or nullptr once the panel has let go of it. Call with the state lock held. */
NodeBase* liveNode (QLPanel& panel)
{
    // A detached panel or a dummy node counts as gone, so no preset is applied to or saved from
    // it.
    if (panel.board == nullptr || panel.isDetached())
        return nullptr;
    auto* node = panel.getNode();
    return node != nullptr && ! node->isDummy.load() ? node : nullptr;
}

// source is the value stored in panel.presetSource when an item is chosen; item ids run from
// firstId, one per file in list order.
juce::PopupMenu presetSubmenu (QLPanel& panel, const juce::Array<juce::File>& files, int source, int firstId,
                               bool separatorAfterFirst, juce::LookAndFeel* lookAndFeel)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel);
    const juce::Component::SafePointer<QLPanel> safePanel (&panel);
    for (int i = 0; i < files.size(); ++i)
    {
        const auto file = files[i];
        const auto text = file.getFileNameWithoutExtension();
        juce::PopupMenu::Item item (text);
        item.setID (firstId + i);
        // Ticked only when source and name both match, so a user and a factory preset of the same
        // name are told apart.
        item.setTicked (panel.presetSource == source && panel.presetName == text);
        // The file is captured by value, so choosing the item later loads the file this menu
        // showed.
        item.setAction ([safePanel, file, source]
                        {
                            if (auto* p = safePanel.getComponent())
                                PanelMenu::choosePreset (*p, file, source);
                        });
        menu.addItem (std::move (item));
        // Sets apart the first factory entry, which listFactory puts first when a file named init
        // exists.
        if (i == 0 && separatorAfterFirst)
            menu.addSeparator();
    }
    return menu;
}
} // namespace

juce::PopupMenu PanelMenu::build (QLPanel& panel, const juce::File& userFolder, const juce::File& factoryFolder,
                                  juce::LookAndFeel* lookAndFeel)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel);
    menu.addItem (removeId, "remove");
    menu.addSeparator();
    menu.addSubMenu ("user presets",
                     presetSubmenu (panel, ModulePresetFiles::listUser (userFolder), 1, firstUserPresetId, false, lookAndFeel));
    menu.addSubMenu ("factory_presets",
                     presetSubmenu (panel, ModulePresetFiles::listFactory (factoryFolder), 0, firstFactoryPresetId, true,
                                    lookAndFeel));
    menu.addSeparator();
    menu.addItem (savePresetId, "save as preset");
    menu.addItem (loadPresetId, "load preset");
    menu.addItem (exportPresetId, "export as preset");
    menu.addSeparator();
    menu.addItem (screenshotId, "screenshot");
    return menu;
}

void PanelMenu::show (QLPanel& panel)
{
    if (! panel.isShowing())
        return;

    auto lookAndFeel = QLLookAndFeel::getDefault();
    const auto type = panel.getName();
    auto menu = build (panel, ModulePresetFiles::userFolder (type), ModulePresetFiles::factoryFolder (type), &*lookAndFeel);

    const juce::Component::SafePointer<QLPanel> safePanel (&panel);
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [safePanel, lookAndFeel] (int itemId)
                        {
                            if (auto* p = safePanel.getComponent())
                                run (*p, itemId);
                        });
}

// Dialog-driven items return at once; their callbacks run later and look the panel up again
// through safePanel.
void PanelMenu::run (QLPanel& panel, int itemId)
{
    const auto type = panel.getName();
    const juce::Component::SafePointer<QLPanel> safePanel (&panel);
    switch (itemId)
    {
        case removeId:
            panel.removeModule();
            break;

        case screenshotId:
            showIfFailed (saveScreenshot (panel, ModulePresetFiles::screenshotFolder (type)));
            break;

        case loadPresetId:
            // The dialog starts in the user folder, but any chosen file still goes through read,
            // which refuses a preset of another module type.
            PresetDialogs::chooseFile (false, ModulePresetFiles::userFolder (type), ModulePresetFiles::pattern,
                                       [safePanel] (const juce::File& file)
                                       {
                                           if (auto* p = safePanel.getComponent())
                                               showIfFailed (applyPreset (*p, file));
                                       });
            break;

        case savePresetId:
            saveAsPreset (panel, ModulePresetFiles::userFolder (type));
            break;

        case exportPresetId:
            PresetDialogs::chooseFile (true, ModulePresetFiles::userFolder (type), ModulePresetFiles::pattern,
                                       [safePanel] (const juce::File& file)
                                       {
                                           if (auto* p = safePanel.getComponent())
                                               showIfFailed (exportTo (*p, file));
                                       });
            break;

        default: break; // dismissed, or a submenu item, which runs its own action
    }
}

// The file is read and checked before the lock is taken, so file access never happens with the
// state lock held.
SafeFileIO::Result PanelMenu::applyPreset (QLPanel& panel, const juce::File& file)
{
    juce::ValueTree preset;
    const auto result = ModulePresetFiles::read (file, panel.getName(), preset);
    if (! result.ok)
        return result;

    if (panel.board == nullptr)
        return moduleGone;
    // Holding the lock here keeps the liveNode check and the apply in one locked span; apply takes
    // the same lock again inside.
    const StateLock::ScopedLockType sl (panel.board->getProcessor().getStateLock());
    auto* node = liveNode (panel);
    if (node == nullptr)
        return moduleGone;
    ModulePresetFiles::apply (*node, preset);
    return result;
}

// The tick and name move only on success, so after a failed load the menu still marks the preset
// last applied.
void PanelMenu::choosePreset (QLPanel& panel, const juce::File& file, int source)
{
    const auto result = applyPreset (panel, file);
    if (! result.ok)
    {
        PresetDialogs::showProblem (result.message);
        return;
    }
    panel.presetSource = source;
    panel.presetName = file.getFileNameWithoutExtension();
}

namespace
{
// Serialises under the lock but writes the file after the lock is released, so disk writes never
// hold the state lock.
Result writeModuleState (QLPanel& panel, const juce::File& target)
{
    if (panel.board == nullptr)
        return moduleGone;

    juce::MemoryBlock bytes;
    {
        const StateLock::ScopedLockType sl (panel.board->getProcessor().getStateLock());
        auto* node = liveNode (panel);
        if (node == nullptr)
            return moduleGone;
        bytes = ModulePresetFiles::serialise (*node);
    }
    return SafeFileIO::replaceSafely (target, bytes);
}
} // namespace

void PanelMenu::saveAsPreset (QLPanel& panel, const juce::File& userFolder)
{
    const juce::Component::SafePointer<QLPanel> safePanel (&panel);
    // The first callback tells the dialog whether the panel still exists; the second saves under
    // the typed name.
    PresetDialogs::saveUnderAskedName (userFolder, ModulePresetFiles::extension,
                                       [safePanel] { return safePanel.getComponent() != nullptr; },
                                       [safePanel, userFolder] (const juce::String& name)
                                       { return saveUnderName (*safePanel.getComponent(), userFolder, name); });
}

// The typed name becomes a file in the user folder, and the panel is marked with that user preset
// (source 1) only when the write succeeds.
SafeFileIO::Result PanelMenu::saveUnderName (QLPanel& panel, const juce::File& userFolder, const juce::String& typedName)
{
    const auto named = SafeFileIO::fileForTypedName (userFolder, typedName, ModulePresetFiles::extension);
    if (! named.ok)
        return named;

    const auto result = writeModuleState (panel, named.file);
    if (result.ok)
    {
        panel.presetSource = 1;
        panel.presetName = named.file.getFileNameWithoutExtension();
    }
    return result;
}

// Unlike saveUnderName, an export leaves the panel's preset source and name as they were.
SafeFileIO::Result PanelMenu::exportTo (QLPanel& panel, const juce::File& target)
{
    return writeModuleState (panel, target);
}

SafeFileIO::Result PanelMenu::saveScreenshot (QLPanel& panel, const juce::File& folder)
{
    return ScreenshotWriter::save (panel, folder);
}
