#include <juce_events/juce_events.h>

/* The product is built without modal loops, so the framework in the product library has no
   MessageManager::runDispatchLoopUntil. The tests (built with JUCE_MODAL_LOOPS_PERMITTED) need it
   to pump the message loop; this is the framework's own loop, over the same system queue. */
#if JUCE_MODAL_LOOPS_PERMITTED
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

bool MessageManager::runDispatchLoopUntil (int millisecondsToRunFor)
{
    jassert (isThisTheMessageThread());

    const auto endTime = Time::currentTimeMillis() + millisecondsToRunFor;

    while (quitMessageReceived.get() == 0)
    {
        if (! dispatchNextMessageOnSystemQueue (millisecondsToRunFor >= 0))
            Thread::sleep (1);

        if (millisecondsToRunFor >= 0 && Time::currentTimeMillis() >= endTime)
            break;
    }

    return quitMessageReceived.get() == 0;
}
} // namespace juce
#endif
