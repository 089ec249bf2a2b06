#pragma once
// Frees shared objects on a thread of the process's own instead of the
// caller's: the last reference to a large tree of records (a compiled
// block's cells, a replaced document) is dropped by one long-lived helper.
// Freeing a long batch's results on the GUI thread cost it frames, and it
// contended there with the compile threads' allocator.
//
// Qt-free; any thread may hand objects over. The helper starts with the
// first object and lives as long as the process; what is still queued when
// the process exits is freed before the process's statics are destroyed.
#include <cstdint>
#include <memory>

namespace kelvara_ide::core {

// Drops `doomed` on the helper thread (nothing for a null pointer).
void release_beside(std::shared_ptr<const void> doomed);

// Returns once everything handed over before the call has been freed, and
// whatever those frees handed over in turn.
// Never call it from an object's destructor that the helper may be running.
void drain_released();

// How many objects were handed over so far, in the whole process.
std::uint64_t released_count();

// While one lives, on any thread, the helper starts on no further object
// (the one it is freeing is finished): an edit compiled meanwhile does not
// allocate against a thread that hands the same heaps' pages back. What
// waits is freed once the last one goes, or at once for drain_released.
class ReleasePause {
  public:
    ReleasePause();
    ~ReleasePause();
    ReleasePause(const ReleasePause&) = delete;
    ReleasePause& operator=(const ReleasePause&) = delete;
};

// How many objects handed over have been freed so far.
std::uint64_t freed_count();

// `object` shared as it is, but whose last reference, wherever it is
// dropped, hands `object` to release_beside instead of freeing it there.
template <class T>
std::shared_ptr<const T> released_beside(std::shared_ptr<const T> object) {
    if (!object) return object;
    const T* raw = object.get();
    return std::shared_ptr<const T>(
        raw, [held = std::move(object)](const T*) mutable { release_beside(std::move(held)); });
}

}  // namespace kelvara_ide::core
