#include "kelvara_ide/core/allocator.hpp"

#if defined(__GLIBC__)
#include <dlfcn.h>
#include <malloc.h>
#endif
#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#define KELVARA_IDE_MIMALLOC_HEADER 1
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

bool return_freed_pages_at_once() noexcept {
#if defined(__GLIBC__) && defined(KELVARA_IDE_MIMALLOC_HEADER)
    // Looked up rather than linked: only the programs link mimalloc, and
    // this library also runs in the tests under the system's malloc.
    using SetOption = decltype(&mi_option_set);
    using GetOption = decltype(&mi_option_get);
    auto* const set = reinterpret_cast<SetOption>(dlsym(RTLD_DEFAULT, "mi_option_set"));
    auto* const get = reinterpret_cast<GetOption>(dlsym(RTLD_DEFAULT, "mi_option_get"));
    if (set == nullptr || get == nullptr) return false;
    set(mi_option_decommit_delay, 0);
    return get(mi_option_decommit_delay) == 0;
#else
    return false;
#endif
}

}  // namespace kelvara_ide::core
