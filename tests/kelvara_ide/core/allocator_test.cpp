#include "kelvara_ide/core/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using kelvara_ide::core::keep_large_blocks_apart;
using kelvara_ide::core::LARGE_BLOCK_BYTES;
using kelvara_ide::core::return_freed_pages_at_once;

#if defined(__GLIBC__)

// Bytes the allocator holds in blocks mapped apart from its heaps.
std::size_t mapped_bytes() { return mallinfo2().hblkhd; }

// A freed mapped block raises glibc's default threshold to its size when it
// is at most 32 MiB.
constexpr std::size_t LARGER_BYTES = std::size_t{30} << 20;

// A block of `bytes` allocated after a larger one was freed: by default
// the free raises the mapping threshold above it, and it then comes from a
// heap.
bool mapped_after_a_larger_free(std::size_t bytes) {
    void* larger = std::malloc(LARGER_BYTES);
    if (larger == nullptr) return false;
    std::memset(larger, 1, LARGER_BYTES);
    std::free(larger);
    const std::size_t before = mapped_bytes();
    void* block = std::malloc(bytes);
    const bool mapped = block != nullptr && mapped_bytes() >= before + bytes;
    std::free(block);
    return mapped;
}

TEST(Allocator, LargeBlocksStayMappedApartAfterALargerOneWasFreed) {
    if (!keep_large_blocks_apart()) {
        GTEST_SKIP() << "another allocator stands in for glibc's (a sanitizer's)";
    }
    // From the threshold on, however large the blocks freed before.
    for (const std::size_t bytes :
         {LARGE_BLOCK_BYTES, 2 * LARGE_BLOCK_BYTES, 5 * LARGE_BLOCK_BYTES}) {
        EXPECT_TRUE(mapped_after_a_larger_free(bytes)) << bytes << " bytes";
    }
    // Below it a block comes from a heap.
    const std::size_t before = mapped_bytes();
    void* small = std::malloc(LARGE_BLOCK_BYTES / 4);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(mapped_bytes(), before);
    std::free(small);
}

#endif

// The tests run under the system's malloc (or a sanitizer's): the setting
// is mimalloc's alone, so none is claimed, however often it is asked for,
// and the system's allocator goes on serving.
TEST(Allocator, FreedPagesSettingIsClaimedOnlyUnderMimalloc) {
    for (int round = 0; round < 2; ++round) EXPECT_FALSE(return_freed_pages_at_once());
    void* block = std::malloc(LARGE_BLOCK_BYTES);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, LARGE_BLOCK_BYTES);
    std::free(block);
}

}  // namespace
