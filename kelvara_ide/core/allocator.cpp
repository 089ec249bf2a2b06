#include "kelvara_ide/core/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvara_ide::core {

bool keep_large_blocks_apart() noexcept {
#if defined(__GLIBC__)
    // mallopt answers 1 when it took the value; a replacement allocator's
    // stand-in answers otherwise.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES)) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(HEAP_TOP_KEPT_BYTES)) == 1;
    return mapped && trimmed;
#else
    return false;
#endif
}

}  // namespace kelvara_ide::core
