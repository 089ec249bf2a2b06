#pragma once
// Inline nodes built by hand for the frontend tests, and one line per list
// of them for comparing a frontend's output with an expectation written by
// hand: words with their reading and span, numbers as #digits, blanks as _,
// dates with their components, other nodes in angle brackets.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara_test {

inline kelvara::ir::InlinePtr number(std::string digits, std::optional<kelvara::core::Span> span) {
    return std::make_shared<const kelvara::ir::Number>(std::move(digits), span);
}
inline kelvara::ir::InlinePtr word(std::string surface, std::optional<std::string> reading,
                                   std::optional<kelvara::core::Span> span = std::nullopt) {
    return std::make_shared<const kelvara::ir::Word>(std::move(surface), span, std::move(reading));
}
// A Latin word, a one-character mark and a typed blank at a code-point offset.
inline kelvara::ir::InlinePtr latin_at(const char* text, std::int64_t at, std::int64_t length) {
    return std::make_shared<const kelvara::ir::LatinWord>(text,
                                                          kelvara::core::Span(at, at + length));
}
inline kelvara::ir::InlinePtr mark_at(const char* text, std::int64_t at) {
    return std::make_shared<const kelvara::ir::Punct>(text, kelvara::core::Span(at, at + 1));
}
inline kelvara::ir::InlinePtr blank_at(std::int64_t at) {
    return std::make_shared<const kelvara::ir::Space>(" ", kelvara::core::Span(at, at + 1));
}

inline std::string show_read(const std::vector<kelvara::ir::InlinePtr>& nodes) {
    namespace ir = kelvara::ir;
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        if (node->kind() == ir::InlineKind::date) {
            const auto& date = static_cast<const ir::Date&>(*node);
            out += "<date";
            for (const auto& c : date.components) {
                out += " " + c.digits + c.marker.value_or("") + "[" + c.reading.value_or("") + "]";
                if (c.digits_span) out += '@' + std::to_string(c.digits_span->start());
                if (c.marker_span) out += '-' + std::to_string(c.marker_span->end());
            }
            out += ">";
        } else if (node->kind() == ir::InlineKind::word) {
            const auto& w = static_cast<const ir::Word&>(*node);
            out += w.surface + "[" + w.reading.value_or("") + "]";
            if (w.span)
                out += '@' + std::to_string(w.span->start()) + "-" + std::to_string(w.span->end());
        } else if (node->kind() == ir::InlineKind::number) {
            out += "#" + node->surface;
        } else if (node->kind() == ir::InlineKind::space) {
            out += "_";
        } else {
            out += "<" + node->surface + ">";
        }
    }
    return out;
}

}  // namespace kelvara_test
