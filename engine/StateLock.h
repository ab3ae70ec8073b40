#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

/** A re-entrant lock that knows whether the calling thread holds it, so code that hands out
    pointers into shared records can assert that its caller holds the lock. It has the
    enter/exit/tryEnter shape of juce::CriticalSection and works with juce::ScopedLock and
    juce::ScopedTryLock. */
class StateLock
{
public:
    StateLock() = default;

    void enter() const noexcept
    {
        lock.enter();
        noteEntered();
    }

    bool tryEnter() const noexcept
    {
        if (! lock.tryEnter())
            return false;
        noteEntered();
        return true;
    }

    void exit() const noexcept
    {
        if (--depth == 0)
            owner.store (nullptr, std::memory_order_relaxed);
        lock.exit();
    }

    /** True when the calling thread holds the lock. */
    bool isHeldByCurrentThread() const noexcept
    {
        return owner.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId();
    }

    using ScopedLockType = juce::GenericScopedLock<StateLock>;
    using ScopedTryLockType = juce::GenericScopedTryLock<StateLock>;

private:
    void noteEntered() const noexcept
    {
        if (depth++ == 0)
            owner.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    }

    juce::CriticalSection lock;
    mutable std::atomic<juce::Thread::ThreadID> owner { nullptr };
    mutable int depth = 0; // only touched by the thread that holds the lock

    JUCE_DECLARE_NON_COPYABLE (StateLock)
};
