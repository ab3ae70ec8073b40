#include <gtest/gtest.h>

#include "editor/BoardMenu.h"
#include "editor/ModulePresetFiles.h"
#include "editor/PanelMenu.h"
#include "editor/PresetDialogs.h"
#include "support/EditorFixture.h"
#include "support/PatchBoard.h"
#include "support/TempFolder.h"
#include "support/WindowedTestKit.h"
#include "widgets/KTAlertWindow.h"

namespace PresetMenuWindowedTests
{

/* The menus and dialogs open real windows: these tests run under Xvfb with a window manager and
   are skipped elsewhere. */

namespace
{
using WindowedTestKit::hasDisplay;
using WindowedTestKit::waitFor;
using WindowedTestKit::handlePendingMessages;

/** The open alert window with that title (any title when none is given), once there is one;
    nullptr if none opens. */
KTAlertWindow* openAlert (const juce::String& title = {})
{
    KTAlertWindow* found = nullptr;
    waitFor ([&]
             {
                 auto& desktop = juce::Desktop::getInstance();
                 for (int i = 0; i < desktop.getNumComponents() && found == nullptr; ++i)
                     if (auto* w = dynamic_cast<KTAlertWindow*> (desktop.getComponent (i)))
                         if (w->isCurrentlyModal() && (title.isEmpty() || w->getName() == title))
                             found = w;
                 return found != nullptr;
             });
    return found;
}

/** Keys as the window system delivers them: to the window, which passes them to the component
    that has the keyboard focus. */
void typeKeys (juce::Component& window, const juce::String& text)
{
    for (auto c : text)
        window.getPeer()->handleKeyPress (juce::KeyPress ((int) c, {}, c));
}

/** Pixels of the window that change when the labels it keeps for screen readers only (drawn
    with transparent text) are hidden. */
int pixelsOfUnseenLabels (juce::Component& window)
{
    const auto shown = window.createComponentSnapshot (window.getLocalBounds());
    for (auto* child : window.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (label->findColour (juce::Label::textColourId).isTransparent())
                label->setVisible (false);
    const auto without = window.createComponentSnapshot (window.getLocalBounds());

    int differing = 0;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            differing += shown.getPixelAt (x, y) != without.getPixelAt (x, y) ? 1 : 0;
    return differing;
}

bool noAlertLeft()
{
    return waitFor ([]
                    {
                        auto& desktop = juce::Desktop::getInstance();
                        for (int i = 0; i < desktop.getNumComponents(); ++i)
                            if (dynamic_cast<KTAlertWindow*> (desktop.getComponent (i)) != nullptr)
                                return false;
                        return true;
                    });
}
} // namespace

TEST (PresetMenuWindowed, MenuAndDialogsOpenWithoutAModalLoop)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    PatchBoard pb;
    auto* module = pb.place (3);
    auto& board = pb.open();
    ASSERT_TRUE (EditorFixture::putOnDesktop (board)) << "the window was never mapped";
    auto& panel = pb.panel (3);

    // A right click opens the panel menu and returns at once, leaving the menu open.
    const juce::Point<int> at (30, 30);
    panel.mouseDown (WidgetTest::mouse (panel, at, at, WidgetTest::right));
    panel.mouseUp (WidgetTest::mouse (panel, at, at, WidgetTest::right));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_TRUE (handlePendingMessages());

    // The name prompt: "untitled" centred, and the typed text reaches the callback after "Save".
    juce::String typed;
    PresetDialogs::askForName ([&typed] (const juce::String& name) { typed = name; });
    auto* prompt = openAlert();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getName(), "Name your new preset");
    auto* editor = prompt->getTextEditor ("filename");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "untitled");
    EXPECT_EQ (editor->getJustificationType(), juce::Justification (juce::Justification::centred));
    editor->setText ("mine");
    prompt->exitModalState (1);
    EXPECT_TRUE (waitFor ([&typed] { return typed.isNotEmpty(); }));
    EXPECT_EQ (typed, "mine");
    EXPECT_TRUE (noAlertLeft());

    // "Cancel" calls nothing.
    typed = {};
    PresetDialogs::askForName ([&typed] (const juce::String& name) { typed = name; });
    prompt = openAlert();
    ASSERT_NE (prompt, nullptr);
    prompt->exitModalState (2);
    EXPECT_TRUE (noAlertLeft());
    EXPECT_TRUE (handlePendingMessages()); // the answer, posted as the alert closed, has arrived
    EXPECT_TRUE (typed.isEmpty());

    // A preset of another type raises the alert naming that type; the module stays as it was.
    TempFolder folder;
    juce::ValueTree foreign ("Tarrow");
    {
        juce::FileOutputStream out (folder / "other.qlp");
        foreign.writeToStream (out);
    }
    const auto before = module->state.toXmlString();
    PanelMenu::choosePreset (panel, folder / "other.qlp", 1);
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "This is a preset for Tarrow module, not for this one.");
    EXPECT_EQ (module->state.toXmlString(), before);
    alert->exitModalState (1);
    EXPECT_TRUE (noAlertLeft());

    board.removeFromDesktop();
}
// The name prompt takes typing at once; a name that exists is replaced only when the user
// agrees, on the board menu and on the panel menu alike.
TEST (PresetMenuWindowed, NamePromptTakesTypingAndAsksBeforeReplacing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    PatchBoard pb;
    pb.place (3);
    auto& board = pb.open();
    ASSERT_TRUE (EditorFixture::putOnDesktop (board)) << "the window was never mapped";
    auto& panel = pb.panel (3);
    TempFolder temp;

    struct Menu
    {
        const char* name;
        juce::File folder;
        const char* extension;
        std::function<void()> saveAs;
    };
    const auto boardFolder = temp / "board", moduleFolder = temp / "module";
    const Menu menus[] = {
        { "board", boardFolder, BoardMenu::extension, [&] { BoardMenu::saveAsPreset (pb.processor(), boardFolder); } },
        { "panel", moduleFolder, ModulePresetFiles::extension, [&] { PanelMenu::saveAsPreset (panel, moduleFolder); } },
    };
    for (const auto& menu : menus)
    {
        SCOPED_TRACE (menu.name);
        const auto untitled = menu.folder.getChildFile (juce::String ("untitled") + menu.extension);
        ASSERT_TRUE (menu.folder.createDirectory());

        // Typing goes straight into the field, replaces "untitled", and names the file saved.
        menu.saveAs();
        auto* prompt = openAlert ("Name your new preset");
        ASSERT_NE (prompt, nullptr);
        auto* field = prompt->getTextEditor ("filename");
        ASSERT_TRUE (EditorFixture::waitFor ([field] { return field->hasKeyboardFocus (false); }));
        EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, 8));
        // The field announces its first text through the message loop; a person's first key comes
        // after that, and so do these (typed earlier, the announcement would put "untitled" back).
        ASSERT_TRUE (handlePendingMessages());
        typeKeys (*prompt, "mine");
        EXPECT_EQ (field->getText(), "mine");
        prompt->triggerButtonClick ("Save");
        const auto mine = menu.folder.getChildFile (juce::String ("mine") + menu.extension);
        EXPECT_TRUE (EditorFixture::waitFor ([&] { return mine.existsAsFile(); }));
        EXPECT_TRUE (noAlertLeft());
        EXPECT_FALSE (untitled.exists());

        // A name that exists asks first: "Cancel" keeps the file as it was, "Replace" writes over it.
        ASSERT_TRUE (untitled.replaceWithText ("an older preset"));
        for (const auto* answer : { "Cancel", "Replace" })
        {
            menu.saveAs();
            prompt = openAlert ("Name your new preset");
            ASSERT_NE (prompt, nullptr);
            prompt->triggerButtonClick ("Save");
            auto* question = openAlert ("A preset named \"untitled\" exists.");
            ASSERT_NE (question, nullptr) << answer;
            question->triggerButtonClick (answer);
            EXPECT_TRUE (noAlertLeft());
            if (juce::String (answer) == "Cancel")
            {
                EXPECT_TRUE (handlePendingMessages()); // the answer, posted as the alert closed, has arrived
                EXPECT_EQ (untitled.loadFileAsString(), "an older preset");
            }
        }
        EXPECT_TRUE (EditorFixture::waitFor ([&] { return untitled.loadFileAsString() != "an older preset"; }));

        // A name that does not exist is saved without a question.
        ASSERT_TRUE (untitled.deleteFile());
        menu.saveAs();
        prompt = openAlert ("Name your new preset");
        ASSERT_NE (prompt, nullptr);
        prompt->triggerButtonClick ("Save");
        EXPECT_TRUE (EditorFixture::waitFor ([&] { return untitled.existsAsFile(); }));
        EXPECT_TRUE (noAlertLeft());
    }
    board.removeFromDesktop();
}

// The framework's alerts repeat their title and message in a label for screen readers, with
// transparent text; drawn by the look and feel it lay over the message ("... exists.. Replace it?").
TEST (PresetMenuWindowed, DialogsShowTheirTextsOnce)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    TempFolder folder;
    const auto existing = folder / "kept.qlpat";
    ASSERT_TRUE (existing.replaceWithText ("x"));

    PresetDialogs::askForName ([] (const juce::String&) {});
    auto* prompt = openAlert ("Name your new preset");
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (pixelsOfUnseenLabels (*prompt), 0);
    prompt->exitModalState (2);
    EXPECT_TRUE (noAlertLeft());

    PresetDialogs::askBeforeReplacing (existing, [] {});
    auto* replace = openAlert ("A preset named \"kept\" exists.");
    ASSERT_NE (replace, nullptr);
    EXPECT_EQ (pixelsOfUnseenLabels (*replace), 0);
    replace->exitModalState (2);
    EXPECT_TRUE (noAlertLeft());

    PresetDialogs::showProblem ("Something failed.");
    auto* problem = openAlert ("Something failed.");
    ASSERT_NE (problem, nullptr);
    EXPECT_EQ (pixelsOfUnseenLabels (*problem), 0);
    problem->exitModalState (1);
    EXPECT_TRUE (noAlertLeft());
}

} // namespace PresetMenuWindowedTests
