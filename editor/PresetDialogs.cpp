/*
 * Preset dialogs that run without a modal loop: each window's result is handled later in a
 * callback. askForName and askBeforeReplacing open KTAlertWindows through openWindow.
 * saveUnderAskedName chains a name, a check of that name, a replace question and the save, and
 * calls stillThere before each later step because the panel can be gone by the time a window
 * answers. showProblem reports failures, and chooseFile keeps its asynchronous chooser in a
 * singleton until it answers. The functions open no window without a display.
 */
#include "editor/PresetDialogs.h"

#include "editor/QLLookAndFeel.h"
#include "widgets/KTAlertWindow.h"

namespace
{
// Button results. Save and Replace share 1 because each window uses only its own set.
constexpr int saveResult = 1;
constexpr int cancelResult = 2;
constexpr int replaceResult = 1;

/** Keeps the open file dialog alive until it has answered; one dialog at a time. It goes at the
    framework's shut-down at the latest. */
class ChooserHolder : private juce::DeletedAtShutdown
{
public:
    // Clears the singleton so that a later getInstance makes a new holder instead of returning
    // this deleted one.
    ~ChooserHolder() override { clearSingletonInstance(); }

    // Replaced by each chooseFile call, which deletes any earlier chooser.
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (ChooserHolder)
};

JUCE_IMPLEMENT_SINGLETON (ChooserHolder)

/** Without a display (a headless test) no window can open, and nobody would see one. */
bool canOpenWindows()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

/** Opens a window without a modal loop; the callback runs while the window still exists, and the
    window is deleted after it. The look and feel lives until then. */
void openWindow (KTAlertWindow* window, std::function<void (int, KTAlertWindow&)> onResult)
{
    auto lookAndFeel = QLLookAndFeel::getDefault();
    // The window holds only a raw pointer; the reference copied into the callback keeps the look
    // and feel alive for as long as the callback exists.
    window->setLookAndFeel (&*lookAndFeel);
    // The last argument has the window deleted when it is dismissed, after the callback has run.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [window, lookAndFeel, onResult = std::move (onResult)] (int result)
                                 {
                                     if (onResult)
                                         onResult (result, *window);
                                 }),
                             true);
}
} // namespace

void PresetDialogs::askForName (std::function<void (const juce::String&)> onSave)
{
    if (! canOpenWindows())
        return;
    auto* window = new KTAlertWindow ("Name your new preset", {}, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("filename", "untitled", {}, false);
    if (auto* editor = window->getTextEditor ("filename"))
    {
        editor->setJustification (juce::Justification::centred);
        // The buttons ask to come first in the focus order; the field, above them, comes before
        // them, so it takes the keyboard focus as the window opens, its text selected.
        editor->setExplicitFocusOrder (1);
    }
    // Neither button has a key shortcut.
    window->addButton ("Save", saveResult, juce::KeyPress(), juce::KeyPress());
    window->addButton ("Cancel", cancelResult, juce::KeyPress(), juce::KeyPress());

    openWindow (window,
                [onSave = std::move (onSave)] (int result, KTAlertWindow& w)
                {
                    // Only Save passes the text on; any other result drops it.
                    if (result == saveResult && onSave)
                        onSave (w.getTextEditorContents ("filename"));
                });
}

void PresetDialogs::askBeforeReplacing (const juce::File& target, std::function<void()> write)
{
    // A target that does not exist is written at once, with no window, even without a display.
    if (! target.exists())
    {
        if (write)
            write();
        return;
    }
    if (! canOpenWindows())
        return;

    auto* window = new KTAlertWindow ("A preset named \"" + target.getFileNameWithoutExtension() + "\" exists.",
                                      "Replace it?", juce::MessageBoxIconType::QuestionIcon);
    window->addButton ("Replace", replaceResult, juce::KeyPress(), juce::KeyPress());
    // Escape answers Cancel.
    window->addButton ("Cancel", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress());
    openWindow (window,
                [write = std::move (write)] (int result, KTAlertWindow&)
                {
                    if (result == replaceResult && write)
                        write();
                });
}

void PresetDialogs::saveUnderAskedName (const juce::File& folder, const juce::String& extension,
                                        std::function<bool()> stillThere,
                                        std::function<SafeFileIO::Result (const juce::String&)> save)
{
    askForName ([folder, extension, stillThere, save] (const juce::String& name)
                {
                    // The name window answers later, so the panel is checked again first.
                    if (! stillThere())
                        return;
                    folder.createDirectory();
                    // A name that SafeFileIO rejects ends the save with its message shown.
                    const auto named = SafeFileIO::fileForTypedName (folder, name, extension);
                    if (! named.ok)
                    {
                        showProblem (named.message);
                        return;
                    }
                    // save gets the typed name rather than named.file, so it works out the path
                    // itself.
                    askBeforeReplacing (named.file,
                                        [name, stillThere, save]
                                        {
                                            // The replace question is a second wait, so the check
                                            // is repeated.
                                            if (! stillThere())
                                                return;
                                            if (const auto saved = save (name); ! saved.ok)
                                                showProblem (saved.message);
                                        });
                });
}

void PresetDialogs::showProblem (const juce::String& text)
{
    if (! canOpenWindows())
        return;
    auto* window = new KTAlertWindow (text, {}, juce::MessageBoxIconType::WarningIcon);
    // Return and Escape both close the warning, and no callback follows.
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    openWindow (window, {});
}

void PresetDialogs::chooseFile (bool forSaving, const juce::File& startFolder, const juce::String& pattern,
                                std::function<void (const juce::File&)> onChosen)
{
    if (! canOpenWindows())
        return;
    auto* holder = ChooserHolder::getInstance();
    holder->chooser = std::make_unique<juce::FileChooser> ("choose a preset", startFolder, pattern);

    const int flags = juce::FileBrowserComponent::canSelectFiles
                    | (forSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode);

    // Async launch: the holder keeps the chooser alive until the callback runs.
    holder->chooser->launchAsync (flags,
                                  [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser)
                                  {
                                      const auto file = chooser.getResult();
                                      // An empty File means the chooser was cancelled, so onChosen
                                      // is not called.
                                      if (file != juce::File() && onChosen)
                                          onChosen (file);
                                  });
}
