#include "kelvara_ide/core/editable_text.hpp"

#include <atomic>
#include <utility>

namespace kelvara_ide::core {

namespace {

// A text copied for a change gets an eighth of its size to spare: a
// keystroke would otherwise move a long text to a block of twice its size.
constexpr std::size_t SLACK_DIVISOR = 8;

}  // namespace

std::string EditableText::with_room(std::string text) {
    const std::size_t wanted = text.size() + text.size() / SLACK_DIVISOR;
    if (text.capacity() >= wanted) return text;
    // Into a buffer of its own: growing the string in place would at least
    // double it (as the library grows strings), a whole text's worth of
    // bytes nobody writes.
    std::string roomy;
    roomy.reserve(wanted);
    roomy.append(text);
    return roomy;
}

EditableText::EditableText() : text_(std::make_shared<std::string>()) {}

EditableText::EditableText(SharedText start)
    : text_(start.pointer() ? start.pointer() : std::make_shared<std::string>()),
      own_(!start.pointer()) {}

std::string& EditableText::writable(bool keep, std::size_t room) {
    if (own_ && text_.use_count() == 1) {
        // Whoever else held it let go; their reads happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
        return own_text();
    }
    // The retired buffer is taken only when it has the room already
    // (growing a string in place doubles it).
    std::shared_ptr<std::string> fresh;
    if (retired_ && retired_.use_count() == 1 && retired_->capacity() >= room + room / 16) {
        std::atomic_thread_fence(std::memory_order_acquire);
        fresh = std::const_pointer_cast<std::string>(std::move(retired_));
        fresh->clear();
    } else {
        fresh = std::make_shared<std::string>();
        fresh->reserve(room + room / SLACK_DIVISOR);
    }
    if (keep) fresh->assign(*text_);
    std::shared_ptr<const std::string> before = std::exchange(text_, std::move(fresh));
    retire(std::move(before));
    own_ = true;
    return own_text();
}

bool EditableText::replace(std::size_t at, std::size_t removed, std::string_view inserted) {
    if (std::string_view(*text_).substr(at, removed) == inserted) return false;
    writable(true, text_->size()).replace(at, removed, inserted);
    ++version_;
    return true;
}

bool EditableText::assign(std::string_view text) {
    if (text == *text_) return false;
    writable(false, text.size()).assign(text);
    ++version_;
    return true;
}

bool EditableText::assign(std::string&& text) {
    if (text == *text_) return false;
    if (own_ && text_.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        own_text() = std::move(text);
    } else {
        text_ = std::make_shared<std::string>(std::move(text));
        own_ = true;
    }
    ++version_;
    return true;
}

void EditableText::adopt_copy(std::string&& copy) {
    if (own_) return;
    adopt_copy(std::make_shared<std::string>(std::move(copy)), SharedText(text_));
}

void EditableText::retire(std::shared_ptr<const std::string> before) {
    // Only a text made here, or given as reusable, may take a later copy in
    // place.
    retired_ = own_ || SharedText::is_reusable(before) ? std::move(before) : nullptr;
}

std::shared_ptr<std::string> EditableText::take_spare(std::size_t room) {
    if (!retired_ || retired_.use_count() != 1 || retired_->capacity() < room) return nullptr;
    // The last reader let go; its reads happen before the new owner's writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::const_pointer_cast<std::string>(std::move(retired_));
}

bool EditableText::adopt_copy(std::shared_ptr<std::string> copy, const SharedText& of) {
    if (!copy || !holds(of)) return false;
    copied_from_ = text_;
    copied_at_ = version_;
    std::shared_ptr<const std::string> before = std::exchange(text_, std::move(copy));
    retire(std::move(before));
    own_ = true;
    return true;
}

bool EditableText::known_equal(const SharedText& text) const noexcept {
    if (holds(text)) return true;
    if (!text.pointer() || copied_at_ != version_) return false;
    // Compared by their shares, not their addresses: a freed text's address
    // may be taken by another.
    return !copied_from_.owner_before(text.pointer()) && !text.pointer().owner_before(copied_from_);
}

}  // namespace kelvara_ide::core
