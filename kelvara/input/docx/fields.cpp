#include "kelvara/input/docx/fields.hpp"

#include <unicode/uchar.h>

#include <set>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

namespace {

std::string join(std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += part;
    parts.clear();
    return out;
}

std::string lower_ascii_and_unicode(std::string_view text) {
    std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    for (auto& cp : cps) cp = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
    return core::to_utf8(cps);
}

std::string upper_unicode(std::string_view text) {
    std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    for (auto& cp : cps) cp = static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
    return core::to_utf8(cps);
}

// The first word of already trimmed text.
std::string_view first_word(std::string_view trimmed) {
    std::size_t i = 0;
    while (i < trimmed.size()) {
        const auto step = core::decode_utf8_at(trimmed, i);
        if (step.fault == core::Utf8Fault::none && core::is_white_space(step.cp)) break;
        i += step.length;
    }
    return trimmed.substr(0, i);
}

}  // namespace

void FieldState::begin() {
    if (separated_.empty()) {
        instr_buf_.clear();
        result_buf_.clear();
        result_runs_ = false;
        result_code_ = true;
    }
    separated_.push_back(false);
}

void FieldState::separate() {
    if (!separated_.empty()) separated_.back() = true;
}

std::optional<std::pair<std::string, std::string>> FieldState::end() {
    if (separated_.empty()) return std::nullopt;
    separated_.pop_back();
    if (!separated_.empty()) return std::nullopt;
    return std::pair<std::string, std::string>{join(instr_buf_), join(result_buf_)};
}

void FieldState::add_instr(std::string_view text) {
    // Only the outermost instruction is kept; a nested one is replaced by
    // the result that follows its separator.
    if (separated_.size() == 1 && !separated_.front()) instr_buf_.emplace_back(text);
}

void FieldState::add_result(std::string_view text) {
    if (!in_cached_result()) return;
    // The shown text of the innermost field belongs to the part of the
    // field around it that is open: through every field in its result, up
    // to the first one still in its instruction.
    for (std::size_t level = separated_.size(); level-- > 0;) {
        if (separated_[level]) continue;
        if (level == 0) instr_buf_.emplace_back(text);
        return;
    }
    result_buf_.emplace_back(text);
}

std::string FieldState::take_unclosed_result() { return join(result_buf_); }

std::optional<std::string> field_type(std::string_view instr) {
    const std::string_view trimmed = core::strip_white_space(instr);
    if (trimmed.empty()) return std::nullopt;
    return lower_ascii_and_unicode(first_word(trimmed));
}

std::optional<std::string> eq_field_to_inline_math(std::string_view instr) {
    const std::string_view trimmed = core::strip_white_space(instr);
    if (trimmed.empty()) return std::nullopt;
    if (field_type(trimmed) != "eq") return std::nullopt;
    return core::inline_math::wrap("eq_field", trimmed);
}

std::optional<std::string> field_result_text(std::string_view instr, std::string_view cached,
                                             core::WarningCollector* warnings) {
    const auto type = field_type(instr);
    if (!type || *type == "eq") return std::nullopt;
    if (!cached.empty()) return std::string(cached);
    // A link without display text shows nothing, and nothing is lost; nor
    // do the fields that only mark entries for an index, a table of
    // contents or of authorities, or name a document to gather them from
    // (XE, TC, TA, RD: ECMA-376 Part 1, §17.16.5), which Word leaves hidden.
    static const std::set<std::string, std::less<>> shows_nothing = {"hyperlink", "xe", "tc", "ta",
                                                                     "rd"};
    if (shows_nothing.contains(*type)) return std::nullopt;
    if (warnings != nullptr) {
        const std::string upper = upper_unicode(*type);
        warnings->warn("DOCX_FIELD_NO_RESULT",
                       "Word field " + upper +
                           " has no cached result text; the field's content could not be read",
                       {.surface = upper, .source = "input.docx"});
    }
    return std::nullopt;
}

std::string fld_simple_cached_text(const core::Element& fld) {
    std::string out;
    // Explicit work list: the result may nest as deep as the document does.
    std::vector<const core::Element*> work;
    for (auto it = fld.children.rbegin(); it != fld.children.rend(); ++it) {
        if (*it) work.push_back(it->get());
    }
    while (!work.empty()) {
        const core::Element* node = work.back();
        work.pop_back();
        const std::string name = local_of(*node);
        if (name == "t") {
            if (node->text) out += *node->text;
        } else if (name == "br") {
            out += '\n';
        } else if (name == "tab") {
            out += ' ';
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) work.push_back(it->get());
        }
    }
    return out;
}

}  // namespace kelvara::input::docx
