#pragma once
// The unsaved-changes flag of one open document. Subscribers (the asterisk
// in a tab title, the arming of autosave) react to edges: the callback runs
// only when the flag really flips, never on a repeated mark with the same
// value. Used on the owning controller's thread only; no locks.
#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara_ide/core/shared_text.hpp"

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

// The source text of a clean point, remembered by its length and SHA-256
// digest instead of being held: a held copy kept the text as saved alive
// beside every later version, and made the first edit of a long source copy
// it whole. Telling a text from it costs nothing while the lengths differ
// and one digest of the text when they agree. The digest of a long text is
// taken on a thread of its own (the text is held only until then), so a
// save or an open does not wait for it; a comparison that needs it does.
class CleanText {
  public:
    // From this many bytes on, the digest is taken beside the caller.
    static constexpr std::size_t DIGEST_BESIDE_FROM = std::size_t{1} << 20;

    // The empty text.
    CleanText() : CleanText(core::SharedText{}) {}
    explicit CleanText(core::SharedText text);

    // Whether `text` is the remembered text (byte for byte, as far as
    // SHA-256 tells).
    bool matches(std::string_view text) const;
    // The same answer where it is cheap: at once when the lengths differ or
    // the text is shorter than DIGEST_BESIDE_FROM; absent for a long text of
    // the remembered length, whose digest took a frame's time (use
    // matches_held).
    std::optional<bool> quick_match(std::string_view text) const;
    // matches for a text held meanwhile, told on the calling thread (a
    // helper's); the text is let go of once its digest is taken.
    bool matches_held(core::SharedText text) const;

  private:
    std::size_t size_ = 0;
    std::shared_future<std::string> digest_;
};

}  // namespace kelvara_ide::domain
