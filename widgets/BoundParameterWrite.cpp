/*
 * Converts a value in the parameter's own units to its normalised range and writes it, with the
 * echo flag raised, holding the binding lock when one is given.
 */
#include "widgets/BoundParameterWrite.h"

#include "engine/QLAudioParameterFloat.h"

void writeToBoundParameter (QLAudioParameterFloat* const& parameter, const StateLock* bindingLock,
                            std::atomic<bool>& echoFlag, float value)
{
    const auto write = [&]
    {
        if (parameter == nullptr)
            return;

        const float pmin = parameter->min, pmax = parameter->max;
        // A 20 to 20000 range maps 10010 to (10010 - 20) / 19980 = 0.5; a range whose min equals
        // its max writes 0 rather than dividing by zero.
        const float normalised = pmax != pmin ? (value - pmin) / (pmax - pmin) : 0.0f;

        echoFlag = true;
        static_cast<juce::AudioProcessorParameter*> (parameter)->setValue (normalised);
        parameter->sendValueChangedMessageToListeners (normalised);
        echoFlag = false;
    };

    if (bindingLock != nullptr)
    {
        const StateLock::ScopedLockType sl (*bindingLock);
        write();
    }
    else
    {
        write();
    }
}
