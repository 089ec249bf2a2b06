#pragma once
// An optional immutable string held by shared pointer. A block's raw text,
// the stamp of the text its content was built from and the fingerprint of
// the configuration that built it are read by every copy of the block, and
// a long document holds many copies of each (the parsed block, the filled
// copy, the copies moved by an edit): copying one copies a pointer, never
// the text. It reads like std::optional<std::string>: absent, or a const
// std::string. Assigning replaces the whole value; the held text is never
// changed in place, so every holder keeps seeing what it was given.
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/api/export.hpp"

namespace kelvara::core {

class SharedString {
  public:
    SharedString() noexcept = default;
    SharedString(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor)
    SharedString(std::string text)            // NOLINT(google-explicit-constructor)
        : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedString(const char* text) : SharedString(std::string(text)) {}       // NOLINT
    SharedString(std::string_view text) : SharedString(std::string(text)) {}  // NOLINT
    SharedString(const std::optional<std::string>& text)                      // NOLINT
        : text_(text ? std::make_shared<const std::string>(*text) : nullptr) {}
    SharedString(std::optional<std::string>&& text)  // NOLINT
        : text_(text ? std::make_shared<const std::string>(std::move(*text)) : nullptr) {}
    explicit SharedString(std::shared_ptr<const std::string> text) noexcept
        : text_(std::move(text)) {}

    bool has_value() const noexcept { return text_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const std::string& operator*() const noexcept { return *text_; }
    const std::string* operator->() const noexcept { return text_.get(); }
    const std::string& value() const {
        if (!text_) throw std::bad_optional_access();
        return *text_;
    }
    std::string value_or(std::string fallback) const {
        return text_ ? *text_ : std::move(fallback);
    }
    void reset() noexcept { text_.reset(); }
    template <class... Args>
    const std::string& emplace(Args&&... args) {
        text_ = std::make_shared<const std::string>(std::forward<Args>(args)...);
        return *text_;
    }

    // A copy in the standard form, for an interface that takes one.
    std::optional<std::string> optional() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }
    operator std::optional<std::string>() const { return optional(); }  // NOLINT

    // Whether both hold the very same text object (or are both absent).
    bool same_object(const SharedString& other) const noexcept { return text_ == other.text_; }

    friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
        if (a.text_ == b.text_) return true;
        return a.text_ && b.text_ && *a.text_ == *b.text_;
    }
    friend bool operator==(const SharedString& a, const std::optional<std::string>& b) noexcept {
        if (!a.text_ || !b) return !a.text_ && !b;
        return *a.text_ == *b;
    }
    friend bool operator==(const SharedString& a, const std::string& b) noexcept {
        return a.text_ && *a.text_ == b;
    }
    friend bool operator==(const SharedString& a, std::string_view b) noexcept {
        return a.text_ && *a.text_ == b;
    }
    friend bool operator==(const SharedString& a, const char* b) noexcept {
        return a.text_ && *a.text_ == std::string_view(b);
    }
    friend bool operator==(const SharedString& a, std::nullopt_t) noexcept { return !a.text_; }

    friend std::ostream& operator<<(std::ostream& out, const SharedString& text) {
        if (!text.text_) return out << "nullopt";
        return out << *text.text_;
    }

  private:
    std::shared_ptr<const std::string> text_;
};

// The one shared instance of a short value many holders stamp themselves
// with (a configuration fingerprint): equal values handed in return the same
// object, so a million stamped blocks hold one copy. A few recent values are
// kept; the rest are shared only among the holders made from one call.
KELVARA_API SharedString interned_string(const SharedString& value);

}  // namespace kelvara::core
