#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** A program run as a process of its own (usually this test program again, with arguments that
    make it do one risky job), so that a crash, an abort or a hang there fails one check and not
    the whole test run. Its output goes to a file that the result carries as text. */
class ChildRun
{
public:
    struct Result
    {
        bool started = false;
        bool timedOut = false;
        bool exited = false;   ///< it ended through exit(); otherwise a signal ended it
        int exitCode = -1;
        int signal = 0;
        long peakRssKB = 0;    ///< the child's peak resident memory, as the kernel counted it
        juce::String output;   ///< what it wrote to stdout and stderr

        bool exitedCleanly() const noexcept { return started && ! timedOut && exited && exitCode == 0; }

        /** How it ended, and what it wrote, for a failure message. */
        juce::String describe() const;
    };

    /** Starts the program with the given arguments (the first is the program itself) and the
        current environment plus the given NAME=VALUE entries, which replace entries of the same
        name. */
    ChildRun (const juce::StringArray& arguments, const juce::StringArray& extraEnvironment = {});
    ~ChildRun();

    /** This test program's own executable, to run again with arguments of its own. */
    static juce::String thisProgram();

    pid_t getPid() const noexcept { return pid; }
    bool isRunning();

    /** Waits (polling, bounded) until the child ends; past the bound, kills it and says so. */
    Result waitForExit (int boundMs);

    /** Ends the child now if it still runs. */
    void kill();

private:
    bool reap (bool block);

    juce::TemporaryFile outputFile;
    pid_t pid = -1;
    Result result;
};
