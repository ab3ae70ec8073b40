/*
 * Builds the board's right-click menu from the processor's factory and user program lists and
 * opens it without a modal loop. It dispatches the chosen fixed item ids to the preset, export and
 * screenshot actions. Every callback that runs later holds a weak reference to the processor, and
 * the menu callback also holds a safe pointer to the board, so nothing runs once either is gone.
 * File actions return a SafeFileIO result, and a failure is reported through a dialog.
 */
#include "editor/BoardMenu.h"

#include "editor/PresetDialogs.h"
#include "editor/QLLookAndFeel.h"
#include "editor/ScreenshotWriter.h"
#include "engine/PluginProcessor.h"

namespace
{
using Result = SafeFileIO::Result;
using ProcessorRef = juce::WeakReference<QuilletAudioProcessor>;

void tell (const Result& r)
{
    // Success is silent; only a failed result shows its message.
    if (! r.ok)
        PresetDialogs::showProblem (r.message);
}
} // namespace

juce::File BoardMenu::userFolder()
{
    return juce::File (Quillet::PRESET_DIR_PATH + "/" + "User");
}

juce::File BoardMenu::screenshotFolder()
{
    return juce::File (Quillet::SCREENSHOT_DIR_PATH);
}

juce::PopupMenu BoardMenu::build (QuilletAudioProcessor& processor, juce::LookAndFeel* lookAndFeel)
{
    // Called only for its effect on the processor, and before the lists are read; the count is
    // discarded.
    processor.getNumPrograms();
    return buildFromPrograms (processor, lookAndFeel);
}

juce::PopupMenu BoardMenu::buildFromPrograms (QuilletAudioProcessor& processor, juce::LookAndFeel* lookAndFeel)
{
    return buildFromPrograms (processor, processor.getProgramList(), lookAndFeel);
}

juce::PopupMenu BoardMenu::buildFromPrograms (QuilletAudioProcessor& processor, const QuilletAudioProcessor::ProgramList& programs,
                                              juce::LookAndFeel* lookAndFeel)
{
    const int n = (int) programs.factory.size();
    const int current = processor.getCurrentProgram();
    // Program numbers from 1000 up are user programs at index current - 1000; any other number
    // outside the factory list is named "init". For example, 1002 names user entry 2.
    const bool currentIsUser = current >= 1000;

    juce::String currentName;
    bool hasCurrent = true;
    if (! currentIsUser)
        currentName = current >= 0 && current < n ? programs.factory[(size_t) current].name : juce::String ("init");
    else if (current - 1000 < (int) programs.user.size())
        currentName = programs.user[(size_t) (current - 1000)].name;
    else
        hasCurrent = false;

    const ProcessorRef weak (&processor);
    // Each action holds the weak reference and does nothing once the processor is deleted.
    const auto program = [weak] (int index)
    {
        return [weak, index]
        {
            if (auto* p = weak.get())
                p->setCurrentProgram (index);
        };
    };

    juce::PopupMenu factory;
    factory.setLookAndFeel (lookAndFeel);
    for (int i = 0; i < n; ++i)
    {
        const auto text = programs.factory[(size_t) i].name;
        juce::PopupMenu::Item item (text);
        // Factory ids start at 100000 and user ids at 1000, apart from 11 to 14, so run() ignores
        // them and the item's own action selects the program.
        item.setID (firstFactoryPatchId + i);
        // Ticks by name, so every entry with the current program's name is ticked.
        item.setTicked (hasCurrent && ! currentIsUser && text == currentName);
        item.setAction (program (i));
        factory.addItem (std::move (item));
        // Separates the first factory program from the rest.
        if (i == 0)
            factory.addSeparator();
    }

    juce::PopupMenu user;
    user.setLookAndFeel (lookAndFeel);
    for (size_t i = 0; i < programs.user.size(); ++i)
    {
        const auto& entry = programs.user[i];
        juce::PopupMenu::Item item (entry.name);
        item.setID (firstUserPatchId + (int) i);
        item.setTicked (hasCurrent && currentIsUser && entry.name == currentName);
        // Selects the entry's own program number, not its menu position.
        item.setAction (program (entry.programIndex));
        user.addItem (std::move (item));
    }

    juce::PopupMenu menu;
    menu.setLookAndFeel (lookAndFeel);
    menu.addSubMenu ("user presets", user);
    menu.addSubMenu ("factory_presets", factory);
    menu.addSeparator();
    menu.addItem (savePresetId, "save as preset");
    menu.addItem (loadPresetId, "load preset");
    menu.addItem (exportPresetId, "export as preset");
    menu.addItem (screenshotId, "screenshot");
    return menu;
}

void BoardMenu::show (QuilletAudioProcessor& processor, juce::Component& board)
{
    if (! board.isShowing())
        return;

    auto lookAndFeel = QLLookAndFeel::getDefault();
    // The look-and-feel handle is also captured by the callback, so it is still held after the
    // menu closes.
    auto menu = build (processor, &*lookAndFeel);
    const ProcessorRef weak (&processor);
    const juce::Component::SafePointer<juce::Component> safeBoard (&board);
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [weak, safeBoard, lookAndFeel] (int itemId)
                        {
                            auto* p = weak.get();
                            auto* b = safeBoard.getComponent();
                            // Dismissal gives 0, which falls to run()'s default; both the
                            // processor and the board must still exist.
                            if (p != nullptr && b != nullptr)
                                run (*p, *b, itemId);
                        });
}

void BoardMenu::run (QuilletAudioProcessor& processor, juce::Component& board, int itemId)
{
    // The file choosers call back later, so they get the weak reference, not the processor itself.
    const ProcessorRef weak (&processor);
    switch (itemId)
    {
        case loadPresetId:
            PresetDialogs::chooseFile (false, userFolder(), pattern,
                                       [weak] (const juce::File& file)
                                       {
                                           if (auto* p = weak.get())
                                               tell (load (*p, file));
                                       });
            break;

        case savePresetId:
            saveAsPreset (processor, userFolder());
            break;

        case exportPresetId:
            PresetDialogs::chooseFile (true, userFolder(), pattern,
                                       [weak] (const juce::File& file)
                                       {
                                           if (auto* p = weak.get())
                                               tell (exportTo (*p, file));
                                       });
            break;

        case screenshotId:
            tell (saveScreenshot (board, screenshotFolder()));
            break;

        default: break; // dismissed, or a submenu item, which runs its own action
    }
}

void BoardMenu::saveAsPreset (QuilletAudioProcessor& processor, const juce::File& folder)
{
    const ProcessorRef weak (&processor);
    PresetDialogs::saveUnderAskedName (folder, extension, [weak] { return weak.get() != nullptr; },
                                       [weak, folder] (const juce::String& name)
                                       { return saveUnderName (*weak.get(), folder, name); });
}

SafeFileIO::Result BoardMenu::saveUnderName (QuilletAudioProcessor& processor, const juce::File& folder,
                                             const juce::String& typedName)
{
    const auto named = SafeFileIO::fileForTypedName (folder, typedName, extension);
    // A name that gives no file returns that failure unchanged.
    if (! named.ok)
        return named;
    return exportTo (processor, named.file);
}

SafeFileIO::Result BoardMenu::exportTo (QuilletAudioProcessor& processor, const juce::File& target)
{
    juce::MemoryBlock blob;
    processor.getCurrentProgramStateInformation (blob);
    return SafeFileIO::replaceSafely (target, blob, 32768);
}

SafeFileIO::Result BoardMenu::load (QuilletAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock blob;
    const auto result = SafeFileIO::readWhole (file, blob);
    if (! result.ok)
        return result;

    // The size check comes before the int cast that loadState takes. Both an oversized blob and a
    // rejected one report the file as not a board patch.
    if (blob.getSize() > (size_t) std::numeric_limits<int>::max()
        || ! processor.loadState (blob.getData(), (int) blob.getSize()))
        return Result::failure ("The file " + file.getFileName() + " is not a board patch.", file);

    return result;
}

SafeFileIO::Result BoardMenu::saveScreenshot (juce::Component& board, const juce::File& folder)
{
    return ScreenshotWriter::save (board, folder);
}
