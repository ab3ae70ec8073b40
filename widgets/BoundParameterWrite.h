#pragma once

#include <atomic>

#include "engine/StateLock.h"

class QLAudioParameterFloat;

/** Writes a user's change, in the parameter's own units, to a widget's bound host parameter.

    The write holds the widget's binding lock when it has one (a panel's detach changes the
    binding under it on the graph update's thread), so a value never lands on a parameter that
    has meanwhile gone to another module; the parameter is read under that lock, and nothing is
    written when there is none. The widget's echo flag is up while the host's listeners are told,
    so that the widget's own listener can ignore its own change. */
void writeToBoundParameter (QLAudioParameterFloat* const& parameter, const StateLock* bindingLock,
                            std::atomic<bool>& echoFlag, float value);
