#pragma once

#include <atomic>
#include <cstddef>

/** Counts heap allocations (operator new, malloc, calloc and realloc) made by the current thread
    while a Scope is alive. Works by replacing the global allocation functions; it is not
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

private:
    size_t start;
};
} // namespace AllocationCounter
