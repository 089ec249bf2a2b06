#pragma once
// Word fields. A complex field spreads over runs (fldChar begin, instrText,
// fldChar separate, the cached result Word displays, fldChar end); FieldState
// assembles it, and only the outermost field's end hands back its instruction
// and cached result. A field nested in another's instruction stands there by
// its result (IF { PAGE } = 1 ...), its own instruction is not shown; one
// nested in another's result adds its result to it (ECMA-376 Part 1,
// §17.16.2: fields nest). An EQ field becomes a deferred "eq_field" island; any
// other field contributes its cached result (a HYPERLINK field's is the link
// text the reader sees), or nothing plus the warning DOCX_FIELD_NO_RESULT
// when Word left no result to show (a link without text, and the hidden
// index, contents and authorities entries, show nothing and warn not).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

class FieldState {
  public:
    int depth() const noexcept { return static_cast<int>(separated_.size()); }
    // Whether the innermost open field has passed its separator.
    bool after_separate() const noexcept { return !separated_.empty() && separated_.back(); }
    bool in_field() const noexcept { return !separated_.empty(); }
    bool collecting_instr() const noexcept { return in_field() && !after_separate(); }
    bool in_cached_result() const noexcept { return after_separate(); }

    void begin();
    void separate();
    // (instruction, cached result) when the outermost field has just closed.
    std::optional<std::pair<std::string, std::string>> end();
    void add_instr(std::string_view text);
    void add_result(std::string_view text);
    // The result buffered so far (emptied); depth and instruction stay.
    std::string take_unclosed_result();
    // Told of each run of the cached result that holds text, whether it is
    // code; the result is code when every one was (kept past end()).
    void note_result_run(bool code) noexcept {
        result_runs_ = true;
        result_code_ = result_code_ && code;
    }
    bool result_is_code() const noexcept { return result_runs_ && result_code_; }

  private:
    // Per open field, outermost first: whether it has passed its separator.
    std::vector<bool> separated_;
    std::vector<std::string> instr_buf_;
    std::vector<std::string> result_buf_;
    bool result_runs_ = false;
    bool result_code_ = true;
};

// The field type: the trimmed instruction's first word, lower-cased; absent
// for an instruction that is only white space.
std::optional<std::string> field_type(std::string_view instr);

// wrap("eq_field", trimmed instruction) for an EQ instruction, else absent.
std::optional<std::string> eq_field_to_inline_math(std::string_view instr);

// What a closed field that is not converted as EQ contributes.
std::optional<std::string> field_result_text(std::string_view instr, std::string_view cached,
                                             core::WarningCollector* warnings);

// The cached result of a w:fldSimple: the text of every descendant t, a line
// feed per br and a space per tab, in document order.
std::string fld_simple_cached_text(const core::Element& fld);

}  // namespace kelvara::input::docx
