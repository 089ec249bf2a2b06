#pragma once
// One line per list of inline nodes, for comparing a frontend's output with
// an expectation written by hand: words with their reading and span, numbers
// as #digits, blanks as _, dates with their components, other nodes in angle
// brackets.
#include <string>
#include <vector>

#include "kelvara/ir/inline.hpp"

namespace kelvara_test {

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
                if (c.digits_span) out += "@" + std::to_string(c.digits_span->start());
                if (c.marker_span) out += "-" + std::to_string(c.marker_span->end());
            }
            out += ">";
        } else if (node->kind() == ir::InlineKind::word) {
            const auto& w = static_cast<const ir::Word&>(*node);
            out += w.surface + "[" + w.reading.value_or("") + "]";
            if (w.span)
                out += "@" + std::to_string(w.span->start()) + "-" + std::to_string(w.span->end());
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
