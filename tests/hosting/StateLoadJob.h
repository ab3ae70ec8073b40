#pragma once

#include "HostedQuillet.h"

#include <optional>
#include <vector>

/** One risky job for a process of its own: a hosted instance holding a known board is handed
    states, one after the other, on a thread with a given stack, the way the host hands them over;
    after each, the instance must hold the board (and VST3 bypass) it should, and the process must
    not have grown beyond a small multiple of the state's size. The parent test starts this test
    program again with the job's arguments (see toArguments) and reads its exit code: 0 when every
    state was handled as it should. A crash, an abort or a hang fails the job and nothing else. */
class StateLoadJob
{
public:
    /** How the state reaches the plug-in. */
    enum class Delivery
    {
        pluginBytes, ///< the plug-in side's bytes: the VST3 component's stream, or the LV2 blob the host encodes
        lv2String    ///< LV2: the plug-in state string in the host's saved state, as given
    };

    /** What the VST3 wrapper's bypass must be after each state. */
    enum class Bypass
    {
        asBefore,
        on,
        off,
        any
    };

    QuilletHosting::Format format = QuilletHosting::Format::vst3;
    Delivery delivery = Delivery::pluginBytes;
    size_t stackBytes = 8 << 20;

    /** The board the instance must hold after each state: empty for the one it held before
        (the states are refused), otherwise board text that a fresh instance loads to compare. */
    juce::String expectedBoard;
    Bypass bypass = Bypass::asBefore;

    /** The argument that tells this test program to run a job instead of its tests. */
    static constexpr const char* flag = "--state-load-job";

    /** Writes the states to a file (lengths and bytes) and gives the arguments that run the job. */
    juce::StringArray toArguments (const std::vector<juce::MemoryBlock>& states, const juce::File& statesFile) const;

    /** Runs a job from its arguments (those after the flag); returns the process's exit code. */
    static int run (const juce::StringArray& arguments);

    /** The exit codes of a job, beyond 0. */
    enum Failure
    {
        setUpFailed = 10,
        deliveryFailed = 11,
        wrongBoard = 12,
        wrongBypass = 13,
        grewTooMuch = 14
    };
};
