#pragma once
// An immutable text held by shared pointer, for texts read by many holders
// at once (a document's source by the model, the compile passes and the
// clean point; a leaf's display text by every copy of the leaf): copying one
// copies a pointer. It reads as the const std::string it holds; a default
// one, or one made from a null pointer, is the empty text.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kelvara_ide::core {

class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text)  // NOLINT(google-explicit-constructor): a text is one
        : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT
    explicit SharedText(std::shared_ptr<const std::string> text) noexcept
        : text_(std::move(text)) {}

    // A text whose buffer its last holder may take over and write into: an
    // EditableText that was given it keeps it as its spare once nobody reads
    // it, so that a long document opened from a file takes two buffers
    // while it is edited rather than three. Every other text stays const.
    static SharedText reusable(std::string text) {
        return SharedText(
            std::shared_ptr<const std::string>(new std::string(std::move(text)), ReusableText{}));
    }
    // Whether `text` was made by reusable(), and so may be written once its
    // holder holds it alone.
    static bool is_reusable(const std::shared_ptr<const std::string>& text) noexcept {
        return text && std::get_deleter<ReusableText>(text) != nullptr;
    }

    const std::string& str() const noexcept { return text_ ? *text_ : no_text(); }
    operator const std::string&() const noexcept { return str(); }  // NOLINT
    operator std::string_view() const noexcept { return str(); }    // NOLINT

    std::size_t size() const noexcept { return str().size(); }
    bool empty() const noexcept { return str().empty(); }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    std::string::const_iterator begin() const noexcept { return str().begin(); }
    std::string::const_iterator end() const noexcept { return str().end(); }
    // The held text object, for a holder that keeps it beside others (null
    // for the empty text made by default).
    const std::shared_ptr<const std::string>& pointer() const noexcept { return text_; }
    // Whether both hold the very same text object (not merely equal text).
    bool same_object(const SharedText& other) const noexcept { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.text_ == b.text_ || a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept {
        return a.str() == b;
    }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept {
        return a.str() == b;
    }
    friend bool operator==(const SharedText& a, const char* b) noexcept {
        return a.str() == std::string_view(b);
    }
    template <class Stream>
    friend Stream& operator<<(Stream& out, const SharedText& text) {
        out << text.str();
        return out;
    }

  private:
    // Marks a text made as a non-const object (writing it after a
    // const_cast is then sound).
    struct ReusableText {
        void operator()(const std::string* text) const noexcept { delete text; }
    };
    static const std::string& no_text() noexcept {
        static const std::string none;
        return none;
    }
    std::shared_ptr<const std::string> text_;
};

}  // namespace kelvara_ide::core
