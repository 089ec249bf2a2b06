#pragma once
// How the studio's process sets up its allocator (glibc's malloc, which
// serves it where the program is built without mimalloc; under mimalloc or
// elsewhere these calls change nothing).
//
// By default glibc raises its threshold for mapping a block of its own each
// time such a block is freed, up to 32 MiB: once a long document's source
// copy or a snapshot's per-block array had been freed, every later block
// below that size came from the thread heaps, and what those blocks left
// free stayed resident between long-lived records: at 20 MiB of text, some
// 40 MiB of the studio's peak. With a fixed threshold a large block is
// mapped and, once freed, handed back at once; the small records of the
// compile stay in the heaps as before. (A lower threshold saved more, but
// then every edit's per-block arrays of a long document took fresh pages
// from the system, and its braille came back later.)
//
// Qt-free; called once at the studio's start.
#include <cstddef>

namespace kelvara_ide::core {

// Blocks of at least this many bytes are mapped apart from the heaps.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{4} << 20;
// Free memory at the top of a heap is handed back beyond this many bytes:
// twice the mapping threshold, the ratio glibc keeps when it moves them
// itself.
inline constexpr std::size_t HEAP_TOP_KEPT_BYTES = 2 * LARGE_BLOCK_BYTES;

// Fixes both thresholds. True when the allocator took them; false where the
// allocator is another (a sanitizer's, another C library's).
bool keep_large_blocks_apart() noexcept;

// Under mimalloc (the studio's program links it), pages freed empty are
// handed back to the system at once rather than after a delay. The delay
// only runs out when the thread that owns the pages allocates again, and
// the compile's worker threads sleep once a document has compiled: what
// their passes had freed stayed resident. At 20 MiB of text that was some
// 20 MiB of the studio's peak, at open and after edits alike. True when
// mimalloc serves the process and took the setting; false elsewhere.
bool return_freed_pages_at_once() noexcept;

}  // namespace kelvara_ide::core
