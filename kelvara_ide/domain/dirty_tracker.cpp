#include "kelvara_ide/domain/dirty_tracker.hpp"

#include <utility>

namespace kelvara_ide::domain {

DirtyTracker::DirtyTracker(Callback on_change) : on_change_(std::move(on_change)) {}

void DirtyTracker::mark(bool dirty) {
    if (dirty == dirty_) {
        return;
    }
    dirty_ = dirty;
    if (on_change_) {
        on_change_(dirty_);
    }
}

}  // namespace kelvara_ide::domain
