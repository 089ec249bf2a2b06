#pragma once
// Warning records, run modes and the collector that gathers the warnings of
// one compilation. They have a header of their own so that code which only
// reports warnings does not pull in the exception family; errors.hpp includes
// it for StrictModeError, which carries a Warning. Their JSON forms are in
// warning_json.hpp.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/span.hpp"

namespace kelvara::core {

enum class RunMode { strict, normal, lenient };
enum class WarningLevel { info, warn, error };

KELVARA_API std::string_view to_string(RunMode mode) noexcept;
KELVARA_API std::string_view to_string(WarningLevel level) noexcept;

// Lower-cases (without trimming) and maps to a mode; ValueError
// "'{value}' is not a valid RunMode" otherwise.
KELVARA_API RunMode normalize_run_mode(std::string_view value);
inline RunMode normalize_run_mode(RunMode mode) noexcept { return mode; }

// The read-only mapping a recorded warning holds as its anchor. It has no
// write operation at all; copies share the same immutable entries.
class KELVARA_API Anchor {
  public:
    using Entry = std::pair<std::string, std::string>;

    Anchor() : entries_(std::make_shared<const std::vector<Entry>>()) {}
    Anchor(std::initializer_list<Entry> entries);
    explicit Anchor(std::vector<Entry> entries);
    explicit Anchor(const std::map<std::string, std::string>& entries);

    std::optional<std::string> get(std::string_view key) const;
    std::string get(std::string_view key, std::string fallback) const;
    bool contains(std::string_view key) const { return get(key).has_value(); }
    std::size_t size() const noexcept { return entries_->size(); }
    bool empty() const noexcept { return entries_->empty(); }
    auto begin() const noexcept { return entries_->begin(); }
    auto end() const noexcept { return entries_->end(); }
    // A plain, writable copy of the entries.
    std::vector<Entry> to_vector() const { return *entries_; }
    std::map<std::string, std::string> to_map() const;

    // Equal when both hold the same entries, whatever their order; an anchor
    // also equals a plain mapping with the same entries.
    friend KELVARA_API bool operator==(const Anchor& a, const Anchor& b);
    friend KELVARA_API bool operator==(const Anchor& a,
                                       const std::map<std::string, std::string>& b);

  private:
    std::shared_ptr<const std::vector<Entry>> entries_;
};

struct KELVARA_API Warning {
    std::string code;
    std::string message;
    WarningLevel level = WarningLevel::warn;
    std::optional<std::string> surface = std::nullopt;
    std::optional<Span> span = std::nullopt;
    std::vector<std::string> candidates = {};
    std::optional<std::string> source = std::nullopt;
    std::optional<Anchor> anchor = std::nullopt;

    friend bool operator==(const Warning&, const Warning&) = default;
};

// The optional fields of WarningCollector::warn / error.
// (Every member has an initializer so that callers may name only the ones
// they set: {.source = "frontend.math"}.)
struct KELVARA_API WarningDetails {
    std::optional<std::string> surface = std::nullopt;
    std::optional<Span> span = std::nullopt;
    std::vector<std::string> candidates = {};
    std::optional<std::string> source = std::nullopt;
    std::optional<Anchor> anchor = std::nullopt;
};

class KELVARA_API WarningCollector {
  public:
    explicit WarningCollector(RunMode mode = RunMode::normal) : mode_(mode) {}
    explicit WarningCollector(std::string_view mode) : mode_(normalize_run_mode(mode)) {}

    RunMode mode() const noexcept { return mode_; }
    bool is_bound() const noexcept { return mode_bound_; }

    // Adopts `mode` as the policy; refuses a second, different mode.
    void bind_mode(RunMode mode);
    void bind_mode(std::string_view mode);

    // Strict: throws StrictModeError. Lenient: error level stored as warn.
    void emit(Warning warning);
    void warn(std::string code, std::string message, WarningDetails details = {});
    void error(std::string code, std::string message, WarningDetails details = {});

    std::vector<Warning>& warnings() noexcept { return warnings_; }
    const std::vector<Warning>& warnings() const noexcept { return warnings_; }
    std::size_t size() const noexcept { return warnings_.size(); }
    bool empty() const noexcept { return warnings_.empty(); }
    explicit operator bool() const noexcept { return !warnings_.empty(); }
    auto begin() const noexcept { return warnings_.begin(); }
    auto end() const noexcept { return warnings_.end(); }

    std::vector<Warning> by_code(std::string_view code) const;
    // Removes every warning the predicate accepts; returns how many went.
    // If the predicate throws, nothing is removed.
    std::size_t discard(const std::function<bool(const Warning&)>& predicate);

    friend bool operator==(const WarningCollector& a, const WarningCollector& b) {
        return a.mode_ == b.mode_ && a.warnings_ == b.warnings_;
    }

  private:
    RunMode mode_;
    std::vector<Warning> warnings_;
    bool mode_bound_ = false;
};

}  // namespace kelvara::core
