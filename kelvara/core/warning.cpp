#include "kelvara/core/warning.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/span_json.hpp"
#include "kelvara/core/warning_json.hpp"

namespace kelvara::core {

std::string_view to_string(RunMode mode) noexcept {
    switch (mode) {
        case RunMode::strict:
            return "strict";
        case RunMode::normal:
            return "normal";
        case RunMode::lenient:
            return "lenient";
    }
    return "normal";
}

std::string_view to_string(WarningLevel level) noexcept {
    switch (level) {
        case WarningLevel::info:
            return "info";
        case WarningLevel::warn:
            return "warn";
        case WarningLevel::error:
            return "error";
    }
    return "warn";
}

RunMode normalize_run_mode(std::string_view value) {
    // Full, locale-independent lower-casing (as the mode names are matched
    // everywhere else); no trimming: " strict" stays refused.
    std::string lowered;
    // An ASCII name (every name a caller passes in practice) lowers alike
    // without ICU, whose case mapping would otherwise be set up for it.
    const bool ascii = std::all_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        lowered.reserve(value.size());
        for (const char c : value)
            lowered.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    } else {
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(value.data(), static_cast<int32_t>(value.size())))
            .toLower(icu::Locale::getRoot())
            .toUTF8String(lowered);
    }
    if (lowered == "strict") return RunMode::strict;
    if (lowered == "normal") return RunMode::normal;
    if (lowered == "lenient") return RunMode::lenient;
    throw ValueError(repr(lowered) + " is not a valid RunMode");
}

Anchor::Anchor(std::initializer_list<Entry> entries) : Anchor(std::vector<Entry>(entries)) {}

Anchor::Anchor(std::vector<Entry> entries) {
    // Later entries for the same key replace earlier ones, keeping the first position.
    std::vector<Entry> unique;
    for (auto& e : entries) {
        auto it = std::find_if(unique.begin(), unique.end(),
                               [&](const Entry& u) { return u.first == e.first; });
        if (it != unique.end()) {
            it->second = std::move(e.second);
        } else {
            unique.push_back(std::move(e));
        }
    }
    entries_ = std::make_shared<const std::vector<Entry>>(std::move(unique));
}

Anchor::Anchor(const std::map<std::string, std::string>& entries)
    : entries_(std::make_shared<const std::vector<Entry>>(entries.begin(), entries.end())) {}

std::map<std::string, std::string> Anchor::to_map() const {
    return std::map<std::string, std::string>(entries_->begin(), entries_->end());
}

bool operator==(const Anchor& a, const std::map<std::string, std::string>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& e : a) {
        auto it = b.find(e.first);
        if (it == b.end() || it->second != e.second) return false;
    }
    return true;
}

std::optional<std::string> Anchor::get(std::string_view key) const {
    for (const auto& e : *entries_)
        if (e.first == key) return e.second;
    return std::nullopt;
}

std::string Anchor::get(std::string_view key, std::string fallback) const {
    auto v = get(key);
    return v ? *v : std::move(fallback);
}

Json anchor_to_json(const Anchor& anchor) {
    Json out = Json::object();
    for (const auto& e : anchor) out[e.first] = e.second;
    return out;
}

bool operator==(const Anchor& a, const Anchor& b) {
    if (a.size() != b.size()) return false;
    for (const auto& e : a) {
        auto v = b.get(e.first);
        if (!v || *v != e.second) return false;
    }
    return true;
}

Json warning_to_dict(const Warning& warning) {
    Json out = Json::object();
    out["code"] = warning.code;
    out["level"] = std::string(to_string(warning.level));
    out["message"] = warning.message;
    if (warning.surface) out["surface"] = *warning.surface;
    if (warning.span) out["span"] = span_to_json(*warning.span);
    if (!warning.candidates.empty()) out["candidates"] = warning.candidates;
    if (warning.source) out["source"] = *warning.source;
    if (warning.anchor && !warning.anchor->empty()) {
        out["anchor"] = anchor_to_json(*warning.anchor);
    }
    return out;
}

void WarningCollector::bind_mode(RunMode mode) {
    if (mode_bound_ && mode != mode_) {
        throw ValueError("WarningCollector already bound to run mode " + repr(to_string(mode_)) +
                         "; cannot rebind to " + repr(to_string(mode)) +
                         ". A single collector must not be shared across contexts with "
                         "different run modes \xE2\x80\x94 give each mode its own collector, or "
                         "construct both contexts with the same mode.");
    }
    mode_ = mode;
    mode_bound_ = true;
}

void WarningCollector::bind_mode(std::string_view mode) { bind_mode(normalize_run_mode(mode)); }

void WarningCollector::emit(Warning warning) {
    if (mode_ == RunMode::strict) throw StrictModeError(std::move(warning));
    if (mode_ == RunMode::lenient && warning.level == WarningLevel::error) {
        warning.level = WarningLevel::warn;
    }
    warnings_.push_back(std::move(warning));
}

namespace {
Warning make_warning(std::string code, std::string message, WarningLevel level,
                     WarningDetails details) {
    return Warning{std::move(code),
                   std::move(message),
                   level,
                   std::move(details.surface),
                   details.span,
                   std::move(details.candidates),
                   std::move(details.source),
                   std::move(details.anchor)};
}
}  // namespace

void WarningCollector::warn(std::string code, std::string message, WarningDetails details) {
    emit(make_warning(std::move(code), std::move(message), WarningLevel::warn, std::move(details)));
}

void WarningCollector::error(std::string code, std::string message, WarningDetails details) {
    emit(
        make_warning(std::move(code), std::move(message), WarningLevel::error, std::move(details)));
}

std::vector<Warning> WarningCollector::by_code(std::string_view code) const {
    std::vector<Warning> out;
    for (const auto& w : warnings_)
        if (w.code == code) out.push_back(w);
    return out;
}

std::size_t WarningCollector::discard(const std::function<bool(const Warning&)>& predicate) {
    std::vector<Warning> kept;
    kept.reserve(warnings_.size());
    for (const auto& w : warnings_)
        if (!predicate(w)) kept.push_back(w);
    const std::size_t removed = warnings_.size() - kept.size();
    warnings_.swap(kept);
    return removed;
}

Json warnings_to_list(const WarningCollector& collector) {
    Json out = Json::array();
    for (const auto& w : collector) out.push_back(warning_to_dict(w));
    return out;
}

}  // namespace kelvara::core
