#pragma once

#include <atomic>
#include <cstddef>

/** Counts heap allocations (operator new, malloc, calloc and realloc) made by the current thread
    while a Scope is alive, and the bytes they asked for. Works by replacing the global allocation functions; it is not
    available in sanitizer builds, whose runtimes own the allocator (isAvailable() tells). */
namespace AllocationCounter
{
bool isAvailable();

class Scope
{
public:
    Scope();
    ~Scope();
    size_t count() const;

    /** Bytes asked for: an upper bound of what the scope's allocations held at any one time. */
    size_t bytes() const;

private:
    size_t start, startBytes;
};
} // namespace AllocationCounter
