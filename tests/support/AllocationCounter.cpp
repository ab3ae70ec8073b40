#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 #define QUILLET_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define QUILLET_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef QUILLET_COUNT_ALLOCATIONS
 #define QUILLET_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local size_t allocations = 0;
thread_local int activeScopes = 0;
} // namespace

#if QUILLET_COUNT_ALLOCATIONS
void* operator new (std::size_t size)
{
    if (activeScopes > 0)
        ++allocations;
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

Scope::Scope() : start (allocations) { ++activeScopes; }
Scope::~Scope() { --activeScopes; }
size_t Scope::count() const { return allocations - start; }
} // namespace AllocationCounter
