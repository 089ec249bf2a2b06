#pragma once
// The unsaved-changes flag of one open document. Subscribers (the asterisk
// in a tab title, the arming of autosave) react to edges: the callback runs
// only when the flag really flips, never on a repeated mark with the same
// value. Used on the owning controller's thread only; no locks.
#include <functional>

namespace kelvara_ide::domain {

class DirtyTracker {
  public:
    using Callback = std::function<void(bool dirty)>;

    // Starts clean. `on_change` is required; an empty one is never called.
    explicit DirtyTracker(Callback on_change);

    bool is_dirty() const noexcept { return dirty_; }

    // Stores `dirty`; on a change, calls the callback with the new value
    // after storing it, so that the callback reads the new state. An error
    // of the callback reaches the caller with the flag already changed.
    void mark(bool dirty);

  private:
    bool dirty_ = false;
    Callback on_change_;
};

}  // namespace kelvara_ide::domain
