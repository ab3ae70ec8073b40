#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "StateLoadJob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    // A test that may crash the host starts this program again to run that job alone (in its
    // parent's home), and reads the exit code.
    if (argc > 1 && std::strcmp (argv[1], StateLoadJob::flag) == 0)
    {
        int code = 0;
        {
            juce::ScopedJuceInitialiser_GUI juce;
            juce::StringArray arguments;
            for (int i = 2; i < argc; ++i)
                arguments.add (argv[i]);
            code = StateLoadJob::run (arguments);
            std::fflush (stdout);
        }
        return code;
    }

    // The hosted plug-in makes its folders under the user's documents, and JUCE's LV2 host looks
    // in ~/.lv2 before anywhere else. ctest hands this program a home of its own; run by hand,
    // it makes a temporary one, so nothing lands in a real user's folders and no installed
    // bundle hides the freshly built one.
    juce::TemporaryFile ownHome;
    if (std::getenv ("QUILLET_TEST_HOME") == nullptr)
    {
        const auto home = ownHome.getFile();
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    int result = 0;
    {
        // This thread becomes the host's message thread: VST3 and LV2 hosting calls belong on it.
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    ownHome.getFile().deleteRecursively();
    return result;
}
