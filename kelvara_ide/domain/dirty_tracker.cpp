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

CleanText::CleanText(core::SharedText text) : size_(text.size()) {
    if (size_ < DIGEST_BESIDE_FROM) {
        std::promise<std::string> done;
        done.set_value(kelvara::core::sha256_raw(text.str()));
        digest_ = done.get_future().share();
        return;
    }
    digest_ = std::async(std::launch::async, [text = std::move(text)]() mutable {
                  // Let go of as soon as it is read: the task
                  // itself lives as long as its result.
                  const core::SharedText held = std::move(text);
                  return kelvara::core::sha256_raw(held.str());
              }).share();
}

bool CleanText::matches(std::string_view text) const {
    return text.size() == size_ && kelvara::core::sha256_raw(text) == digest_.get();
}

std::optional<bool> CleanText::quick_match(std::string_view text) const {
    if (text.size() != size_) return false;
    if (size_ < DIGEST_BESIDE_FROM) return matches(text);
    return std::nullopt;
}

bool CleanText::matches_held(core::SharedText text) const {
    if (text.size() != size_) return false;
    std::string digest;
    {
        const core::SharedText held = std::move(text);
        digest = kelvara::core::sha256_raw(held.str());
    }
    return digest == digest_.get();
}

}  // namespace kelvara_ide::domain
