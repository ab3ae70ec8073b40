#include <gtest/gtest.h>

#include "support/WindowedTestKit.h"
#include "widgets/KTLabel.h"

namespace KTLabelWindowedTests
{

/* Keyboard focus needs a real window with the X input focus: these tests run under Xvfb with a
   window manager (which frames every window it shows) and are skipped elsewhere. */

using namespace WindowedTestKit;
using WrapperType = juce::AudioProcessor::WrapperType;

namespace
{
/** How the plug-in counts as loaded while this lives: the framework's own record, which a
    plug-in wrapper sets when it creates the plug-in. */
struct LoadedAs
{
    explicit LoadedAs (WrapperType type) { juce::PluginHostType::jucePlugInClientCurrentWrapperType = type; }
    ~LoadedAs() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = before; }

    const WrapperType before = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
};

/** A window holding a value label and, beside it, an older component that takes the keyboard. */
struct LabelWindow : juce::Component
{
    LabelWindow()
    {
        older.setWantsKeyboardFocus (true);
        addAndMakeVisible (older);
        addAndMakeVisible (label);
        older.setBounds (10, 10, 100, 30);
        label.setBounds (10, 60, 100, 30);
        setSize (300, 200);
    }

    ~LabelWindow() override
    {
        if (isOnDesktop())
            removeFromDesktop();
    }

    juce::Component older;
    KTLabel label;
};
} // namespace

// Inside a host's window the keyboard arrives after the field took it: the framework then gives it
// back to the component that had it before, and the open field takes it back. A Standalone window
// (framed by the window manager like any other) is left to the framework, as is every focus move
// while no field is open.
TEST (KTLabelWindowed, OpenFieldInAHostTakesTheKeyboardBack)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    struct Case
    {
        WrapperType loadedAs;
        bool takenBack;
    };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_VST3, true },
        { juce::AudioProcessor::wrapperType_LV2, true },
        { juce::AudioProcessor::wrapperType_Standalone, false },
        { juce::AudioProcessor::wrapperType_Undefined, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (c.loadedAs));
        const LoadedAs loadedAs (c.loadedAs);
        LabelWindow window;
        ASSERT_TRUE (show (window, true)) << "the window was never mapped and focused";

        window.label.showEditor();
        // A field that loses the keyboard for good closes (and goes) with the framework's label.
        const juce::Component::SafePointer<juce::TextEditor> field (window.label.getCurrentTextEditor());
        const auto fieldHasKeyboard = [&field] { return field != nullptr && field->hasKeyboardFocus (false); };
        ASSERT_NE (field, nullptr);
        ASSERT_TRUE (waitFor (fieldHasKeyboard)) << "the field never took the keyboard";

        // The older focus comes back, as the framework restores it when its window gains focus.
        window.older.grabKeyboardFocus();
        ASSERT_TRUE (window.older.hasKeyboardFocus (false));
        if (c.takenBack)
        {
            EXPECT_TRUE (waitFor ([&] { return field == nullptr || fieldHasKeyboard(); }));
            EXPECT_TRUE (fieldHasKeyboard()) << "the field did not take the keyboard back";
        }
        else
        {
            ASSERT_TRUE (handlePendingMessages()); // every focus notice has been handled
            EXPECT_TRUE (window.older.hasKeyboardFocus (false));
        }

        // Closed, the field lets every focus move be.
        window.label.hideEditor (true);
        ASSERT_EQ (window.label.getCurrentTextEditor(), nullptr);
        window.older.grabKeyboardFocus();
        ASSERT_TRUE (handlePendingMessages());
        EXPECT_TRUE (window.older.hasKeyboardFocus (false));
    }
}
} // namespace KTLabelWindowedTests
