#pragma once
// A text changed in place by one writer while readers hold it as a
// SharedText: a reader keeps the text of its moment, and the writer's next
// change copies the text first. Without readers a change works in place, so
// a keystroke in a long text moves its tail and copies nothing. A text copied
// away from a reader keeps its buffer once that reader lets go, and the copy
// after the next one is made into it (a long text then takes no fresh pages
// on every round of edit and compile).
//
// Several holders may share one EditableText to read a single copy of a
// long text (an editor and the document that follows it); only the writer
// changes it. The writer and whoever reads it through this object are on
// one thread; the SharedTexts it hands out may be read on any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara_ide/core/shared_text.hpp"

namespace kelvara_ide::core {

class EditableText {
  public:
    // `text` with the room to spare that a copy made for a change gets, so
    // that once given as SharedText::reusable it can be the spare of a copy.
    static std::string with_room(std::string text);

    // The empty text.
    EditableText();
    // `start` held as given (not copied) until the first change.
    explicit EditableText(SharedText start);

    const std::string& str() const noexcept { return *text_; }
    std::size_t size() const noexcept { return text_->size(); }
    // The text as it is now, for a reader: no copy, and later changes leave
    // it as it is.
    SharedText shared() const noexcept { return SharedText(text_); }
    // Whether `text` is the very object this text holds now.
    bool holds(const SharedText& text) const noexcept { return text.pointer() == text_; }
    // Counts the changes that altered the text (a change that leaves the
    // text as it was counts none).
    std::uint64_t version() const noexcept { return version_; }
    // Whether the text is one this object made (it may then change in place)
    // rather than the one it was given.
    bool made_here() const noexcept { return own_; }

    // Replaces the `removed` bytes at byte `at` with `inserted`; `at` must
    // not lie past the end, and `removed` is cut to the end. `inserted` must
    // not point into this text (a copy may free it). True when the text
    // changed.
    bool replace(std::size_t at, std::size_t removed, std::string_view inserted);
    // The text becomes `text`: into the buffer held when nobody else reads
    // it. True when the text changed.
    bool assign(std::string_view text);
    // The text becomes `text` itself (its buffer taken, not copied).
    bool assign(std::string&& text);
    // While the text is still the one given, takes `copy` (the same bytes,
    // made elsewhere with room to grow) as its own, so that the next change
    // copies nothing. Ignored once the text is its own.
    void adopt_copy(std::string&& copy);

    // Whether a change now would copy the text first (it was given, or a
    // reader holds it).
    bool copies_on_change() const noexcept { return !own_ || text_.use_count() > 1; }
    // The buffer of the text last copied away from, once nobody reads it and
    // it has room for `room` bytes: for a copy made on another thread, which
    // then owns it alone. Null otherwise.
    std::shared_ptr<std::string> take_spare(std::size_t room);
    // Whether take_spare(room) would answer null now only because a reader
    // still holds that buffer: once it lets go, a copy needs no fresh pages.
    bool spare_still_read(std::size_t room) const noexcept {
        return retired_ && retired_.use_count() > 1 && retired_->capacity() >= room;
    }
    // While the text is still `of`, takes `copy` (the same bytes, made
    // elsewhere with room to grow) as its own, so that the next change copies
    // nothing; `of` is then left as a change would leave it. True when taken.
    bool adopt_copy(std::shared_ptr<std::string> copy, const SharedText& of);
    // Whether `text` is known to read as this text without comparing them:
    // it is the object held, or the one a copy taken by adopt_copy was made
    // from, with no change since.
    bool known_equal(const SharedText& text) const noexcept;

  private:
    // The text, ready to be changed: copied first (with the bytes when
    // `keep`, and room for `room` bytes and some more) when a reader holds
    // it or it was given.
    std::string& writable(bool keep, std::size_t room);
    std::string& own_text() { return const_cast<std::string&>(*text_); }
    // Keeps `before`, the text just copied away from, as the spare when it
    // may be written.
    void retire(std::shared_ptr<const std::string> before);

    // Never null. Changed in place only while `own_` (made here, and so
    // made non-const) and nobody else holds it.
    std::shared_ptr<const std::string> text_;
    bool own_ = true;
    // The text last copied away from while readers held it: one made here,
    // or one given as reusable.
    std::shared_ptr<const std::string> retired_;
    std::uint64_t version_ = 0;
    // The text a copy taken by adopt_copy was made from, and the version it
    // was taken at: the two read alike until the next change. Weak, so that
    // the older text is not kept for this.
    std::weak_ptr<const std::string> copied_from_;
    std::uint64_t copied_at_ = 0;
};

}  // namespace kelvara_ide::core
