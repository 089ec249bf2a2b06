// Watches the blocks a test program asks operator new for while a
// measurement is open: the largest one, and how many reach a given size.
// It replaces the program's global operator new and delete, so include it
// in exactly one source file of a test program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kelvara_test::allocation_watch {

inline std::atomic<bool> measuring{false};
inline std::atomic<std::size_t> largest{0};
inline std::atomic<std::size_t> at_least_count{0};
inline std::atomic<std::size_t> at_least_bytes{0};
inline std::atomic<std::size_t> total_bytes{0};

inline void note(std::size_t size) noexcept {
    if (!measuring.load(std::memory_order_relaxed)) return;
    const std::size_t bound = at_least_bytes.load(std::memory_order_relaxed);
    if (bound != 0 && size >= bound) at_least_count.fetch_add(1, std::memory_order_relaxed);
    total_bytes.fetch_add(size, std::memory_order_relaxed);
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
}

inline void* allocate(std::size_t size) {
    note(size);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// The largest block asked for while `work` runs.
template <class Work>
std::size_t largest_allocation(Work&& work) {
    largest = 0;
    measuring = true;
    work();
    measuring = false;
    return largest.load();
}

// How many blocks of `bytes` or more are asked for while `work` runs.
template <class Work>
std::size_t allocations_of_at_least(std::size_t bytes, Work&& work) {
    at_least_count = 0;
    at_least_bytes = bytes;
    measuring = true;
    work();
    measuring = false;
    at_least_bytes = 0;
    return at_least_count.load();
}

// The bytes of all the blocks asked for while `work` runs, freed or not: a
// count of the work done that no load on the machine changes.
template <class Work>
std::size_t bytes_allocated(Work&& work) {
    total_bytes = 0;
    measuring = true;
    work();
    measuring = false;
    return total_bytes.load();
}

}  // namespace kelvara_test::allocation_watch

void* operator new(std::size_t size) { return kelvara_test::allocation_watch::allocate(size); }
void* operator new[](std::size_t size) { return kelvara_test::allocation_watch::allocate(size); }
// The non-throwing forms too, so that a block from one (the library's
// temporary buffers) is never returned to another heap.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    kelvara_test::allocation_watch::note(size);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    kelvara_test::allocation_watch::note(size);
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
