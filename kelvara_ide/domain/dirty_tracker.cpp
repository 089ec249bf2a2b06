#include "kelvara_ide/domain/dirty_tracker.hpp"

#include <utility>

#include "kelvara/core/digest.hpp"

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

CleanText::CleanText(std::string_view text)
    : size_(text.size()), digest_(kelvara::core::sha256_raw(text)) {}

bool CleanText::matches(std::string_view text) const {
    return text.size() == size_ && kelvara::core::sha256_raw(text) == digest_;
}

}  // namespace kelvara_ide::domain
