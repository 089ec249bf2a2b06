#include "kelvara/core/xml_escape.hpp"

namespace kelvara::core {

namespace {

// How one escaping writes the characters beyond markup: an empty reference
// leaves the character as it is.
struct References {
    std::string_view quote;
    std::string_view tab;
    std::string_view line_feed;
    std::string_view carriage_return;
};

void append_escaped(std::string& out, std::string_view text, const References& refs) {
    out.reserve(out.size() + text.size());
    for (const char ch : text) {
        std::string_view ref;
        switch (ch) {
            case '&':
                ref = "&amp;";
                break;
            case '<':
                ref = "&lt;";
                break;
            case '>':
                ref = "&gt;";
                break;
            case '"':
                ref = refs.quote;
                break;
            case '\t':
                ref = refs.tab;
                break;
            case '\n':
                ref = refs.line_feed;
                break;
            case '\r':
                ref = refs.carriage_return;
                break;
            default:
                break;
        }
        if (ref.empty()) {
            out += ch;
        } else {
            out += ref;
        }
    }
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
    std::string out;
    append_escaped(out, text, {});
    return out;
}

std::string escape_xml_attribute(std::string_view value) {
    std::string out;
    append_escaped(out, value, {"&quot;", "&#09;", "&#10;", "&#13;"});
    return out;
}

std::string quote_xml_attribute(std::string_view value) {
    const bool has_double = value.find('"') != std::string_view::npos;
    const bool has_single = value.find('\'') != std::string_view::npos;
    // Quotes that cannot clash stay as they are; with both kinds present the
    // double ones become references.
    const char quote = has_double && !has_single ? '\'' : '"';
    std::string out(1, quote);
    append_escaped(out, value,
                   {has_double && has_single ? "&quot;" : "", "&#9;", "&#10;", "&#13;"});
    out += quote;
    return out;
}

}  // namespace kelvara::core
