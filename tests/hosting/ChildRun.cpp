/*
 * Runs a program as a separate process through posix_spawn, sends its stdout and stderr to a
 * temporary file, and records how it ended in a Result. The constructor starts the child.
 * isRunning, waitForExit and kill all end in reap, which collects the child's status once through
 * wait4 and then sets pid to -1, so later calls do nothing. Only waitForExit fills Result::output
 * from the file, and the destructor kills a child that still runs.
 */
#include "ChildRun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

juce::String ChildRun::Result::describe() const
{
    juce::String text;
    if (! started)
        text << "did not start";
    else if (timedOut)
        text << "did not finish in time and was killed";
    else if (exited)
        text << "exited with code " << exitCode;
    else
        text << "was ended by signal " << signal << " (" << ::strsignal (signal) << ")";
    // ru_maxrss is counted in kilobytes and integer division rounds down, so 1500 KB shows as 1
    // MB.
    text << ", peak memory " << (int) (peakRssKB / 1024) << " MB";
    if (output.isNotEmpty())
        text << "; its output:\n" << output.trimEnd().getLastCharacters (4000);
    return text;
}

juce::String ChildRun::thisProgram()
{
    return juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName();
}

ChildRun::ChildRun (const juce::StringArray& arguments, const juce::StringArray& extraEnvironment)
{
    std::vector<std::string> argStrings, envStrings;
    for (const auto& a : arguments)
        argStrings.push_back (a.toStdString());

    for (char** e = environ; *e != nullptr; ++e)
    {
        const juce::String entry (*e);
        // The name keeps its '=', so an extra "HOME=/tmp" replaces HOME but not HOMEPATH.
        const auto name = entry.upToFirstOccurrenceOf ("=", true, false);
        bool replaced = false;
        for (const auto& extra : extraEnvironment)
            replaced = replaced || extra.startsWith (name);
        if (! replaced)
            envStrings.push_back (*e);
    }
    for (const auto& extra : extraEnvironment)
        envStrings.push_back (extra.toStdString());

    std::vector<char*> argv, envp;
    for (auto& s : argStrings)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto outputPath = outputFile.getFile().getFullPathName().toStdString();
    // In the child, descriptor 1 is opened on the output file and 2 is then made a copy of it, so
    // both streams land in one file in the order they were written.
    posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    // posix_spawn does not search PATH, so arguments[0] must be a path to the program.
    result.started = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    if (! result.started)
        pid = -1;
}

ChildRun::~ChildRun()
{
    kill();
}

bool ChildRun::reap (bool block)
{
    // A child that never started or was already reaped leaves nothing to wait for.
    if (pid <= 0)
        return true;

    int status = 0;
    struct rusage usage {};
    const auto done = ::wait4 (pid, &status, block ? 0 : WNOHANG, &usage);
    // 0 means still running under WNOHANG; after an interrupted wait the caller simply tries
    // again.
    if (done == 0 || (done < 0 && errno == EINTR))
        return false;

    if (done == pid)
    {
        result.peakRssKB = usage.ru_maxrss;
        result.exited = WIFEXITED (status);
        result.exitCode = result.exited ? WEXITSTATUS (status) : -1;
        result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }
    // Any other wait4 failure also stops tracking the child and leaves the result's defaults in
    // place.
    pid = -1;
    return true;
}

bool ChildRun::isRunning()
{
    return pid > 0 && ! reap (false);
}

ChildRun::Result ChildRun::waitForExit (int boundMs)
{
    // With a bound of 2000 ms and the counter at 10000, the end is 12000; the child is polled
    // every 5 ms until then.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! reap (false))
    {
        if (juce::Time::getMillisecondCounter() > end)
        {
            result.timedOut = true;
            ::kill (pid, SIGKILL);
            reap (true);
            break;
        }
        juce::Thread::sleep (5);
    }
    result.output = outputFile.getFile().loadFileAsString();
    return result;
}

void ChildRun::kill()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        // The blocking reap collects the killed child, so no zombie process is left behind.
        reap (true);
    }
}
