/*
 * Counts the heap requests made by the current thread while at least one Scope is alive, along
 * with the bytes they asked for. Outside sanitizer builds it replaces the C allocation functions
 * and the global operator new and delete. Every C++ allocation goes through the counting malloc,
 * so it is counted exactly once. A Scope takes a snapshot of the thread's counters when it is
 * built and reports the growth since then.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Sanitizer builds compile none of the replacements, and isAvailable() then returns false.
 #define QUILLET_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QUILLET_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef QUILLET_COUNT_ALLOCATIONS
 #define QUILLET_COUNT_ALLOCATIONS 1
#endif

namespace
{
// These are thread_local, so allocations made on other threads, such as the audio thread, never
// show up in a test's Scope.
thread_local size_t allocations = 0;
thread_local size_t allocatedBytes = 0;
// This holds the number of live Scopes, so nested Scopes share one set of counters and counting
// stops only when the last one ends.
thread_local int activeScopes = 0;

inline void countOne (size_t size) noexcept
{
    if (activeScopes > 0)
    {
        ++allocations;
        allocatedBytes += size;
    }
}
} // namespace

#if QUILLET_COUNT_ALLOCATIONS
// glibc's own entry points: the C allocation functions below count and forward to them, so that
// buffers allocated with malloc (JUCE's HeapBlock, AudioBuffer) are seen as well as operator new.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);

extern "C" void* malloc (size_t size)
{
    countOne (size);
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t n, size_t size)
{
    countOne (n * size);
    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, size_t size)
{
    // The full new size is counted even when the block shrinks or grows in place.
    countOne (size);
    return __libc_realloc (p, size);
}

extern "C" void free (void* p)
{
    // Frees are not counted; bytes() only ever adds.
    __libc_free (p);
}

void* operator new (std::size_t size)
{
    // A zero-size request asks malloc for 1 byte, so it still returns a distinct pointer, and the
    // request is counted as one allocation.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

namespace AllocationCounter
{
bool isAvailable() { return QUILLET_COUNT_ALLOCATIONS != 0; }

Scope::Scope() : start (allocations), startBytes (allocatedBytes) { ++activeScopes; }
Scope::~Scope() { --activeScopes; }
// An outer Scope's count includes everything its inner Scopes counted.
size_t Scope::count() const { return allocations - start; }
size_t Scope::bytes() const { return allocatedBytes - startBytes; }
} // namespace AllocationCounter
