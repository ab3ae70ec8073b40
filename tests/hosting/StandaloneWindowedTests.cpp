#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "ChildRun.h"
#include "ForeignWindow.h"
#include "HostedQuillet.h"
#include "support/WindowedTestKit.h"

/* The built Standalone application, started as a user starts it, with a settings file whose last
   saved state the framework reads at start and trusts. It runs under Xvfb from the windowed step
   of the test script (skipped without a display). */
namespace StandaloneWindowedTests
{
/** Starting an application built with link-time optimisation on a busy machine, and closing it. */
constexpr int appBoundMs = 60000;

/** The application may reserve this much address space (it takes about 200 MB): a state that
    asks the framework for more makes it fail at start, instead of running on a promise of
    memory it never touches. */
constexpr int addressSpaceLimitMB = 1024;

/** The settings file as the framework's properties file writes it, with the given saved state,
    and one more value holding elements nested the given number of levels deep (written as text:
    the framework's writer recurses). */
void writeSettings (const juce::File& file, const juce::String& savedState, int nestedLevels)
{
    juce::XmlElement doc ("PROPERTIES");
    auto* value = doc.createNewChildElement ("VALUE");
    value->setAttribute ("name", "filterState");
    value->setAttribute ("val", savedState);
    auto text = doc.toString (juce::XmlElement::TextFormat().singleLine());
    if (nestedLevels > 0)
        text = text.replace ("</PROPERTIES>", "<VALUE name=\"nested\">" + juce::String::repeatedString ("<a>", nestedLevels) + " "
                                                 + juce::String::repeatedString ("</a>", nestedLevels) + "</VALUE></PROPERTIES>");
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithText (text));
}

/** The board in the state the application saved in its settings file, or nullptr. */
std::unique_ptr<juce::XmlElement> savedBoardIn (const juce::File& file)
{
    juce::MemoryBlock state;
    if (const auto doc = juce::XmlDocument::parse (file))
        for (auto* value : doc->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == "filterState" && ! state.fromBase64Encoding (value->getStringAttribute ("val")))
                state.reset();
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

TEST (QuilletHostingWindowed, StandaloneStartsShowsItsWindowAndClosesWhateverStateItsSettingsHold)
{
    if (! WindowedTestKit::hasDisplay())
        GTEST_SKIP() << "no display";
    const juce::File application (QUILLET_STANDALONE_APP);
    ASSERT_TRUE (application.existsAsFile()) << application.getFullPathName();

    const auto asItSavesIt = QuilletHosting::makeStateBlob (QuilletHosting::twoGainBoard()).toBase64Encoding();
    struct Row
    {
        juce::String savedState;
        int nestedLevels;
        int modulesAfter; ///< on the board the application saves when closed
    };
    const Row rows[] {
        { asItSavesIt, 0, 2 },
        { "-1.ABCD", 0, 0 },
        { "2000000000.ABCD", 0, 0 },
        { "-2147483648.QUJD", 0, 0 },
        { "99999999999.ABCD", 0, 0 },
        { asItSavesIt, 200000, 0 }, // a settings file the parser refuses: the application starts empty
    };
    for (const auto& [savedState, nestedLevels, modulesAfter] : rows)
    {
        SCOPED_TRACE (savedState.substring (0, 40) + ", nested " + juce::String (nestedLevels));
        juce::TemporaryFile home;
        ASSERT_TRUE (home.getFile().createDirectory());
        const auto config = home.getFile().getChildFile (".config");
        const auto settings = config.getChildFile ("Quillet.settings");
        writeSettings (settings, savedState, nestedLevels);

        // Started through the shell only to bound its address space; the shell becomes the application.
        ChildRun app ({ "/bin/sh", "-c", "ulimit -v " + juce::String (addressSpaceLimitMB * 1024) + " && exec \"$0\"",
                        application.getFullPathName() },
                      { "HOME=" + home.getFile().getFullPathName(), "XDG_CONFIG_HOME=" + config.getFullPathName() });

        unsigned long window = 0;
        WindowedTestKit::waitFor ([&]
        {
            window = ForeignWindow::findViewableWindowOf (app.getPid());
            return window != 0 || ! app.isRunning();
        }, appBoundMs);
        if (window == 0)
        {
            ADD_FAILURE() << "the application showed no window: it " << app.waitForExit (0).describe();
            continue;
        }
        EXPECT_TRUE (app.isRunning()) << "the application ended after showing its window";

        // Closed as a window manager's close button closes it: it saves the board it runs.
        EXPECT_TRUE (ForeignWindow::askToClose (window));
        const auto result = app.waitForExit (appBoundMs);
        EXPECT_TRUE (result.exitedCleanly()) << "the application " << result.describe();
        const auto saved = savedBoardIn (settings);
        const auto* nodes = saved != nullptr ? saved->getChildByName ("nodes") : nullptr;
        EXPECT_TRUE (nodes != nullptr && nodes->getNumChildElements() == modulesAfter)
            << "it saved " << (saved == nullptr ? juce::String ("no board") : saved->toString().substring (0, 300));
        home.getFile().deleteRecursively();
    }
}
} // namespace StandaloneWindowedTests
