#pragma once
// Latin and Greek words in prose: the first letter carries the script-class
// sign (twice for a word in capitals), later letters are bare cells except a
// capital, which takes the capital sign again (McDonald); inside a
// stretch of running English a lowercase word drops its lowercase sign unless
// a digit run came before it. Also the letter-sign warning that every writer
// of letter cells reports through.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::core {
class BackendContext;
}
namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend {

// The cells of one word, in source order; reads the running-English flags of
// ctx.options (english_run_active, english_run_after_digit) and never writes
// them.
std::vector<ir::BrailleCell> translate_latin(const ir::LatinWord& node, core::BackendContext& ctx,
                                             const core::config::BrailleProfile& profile);

// The cells of a word this thread met before under `profile`, in the same
// state of a running passage, appended to `out` moved to the word's span:
// what translate_latin writes for it. False, with nothing written, for a
// word not kept (or one whose cells do not all carry a span); the caller
// then translates it.
bool append_kept_latin(std::vector<ir::BrailleCell>& out, const ir::LatinWord& node,
                       const core::BackendContext& ctx,
                       const core::config::BrailleProfile& profile);

// Emits LATIN_CASE_SIGN_MISSING when `ch` is a letter of the profile whose
// class sign (letter_prefix.<class>) the profile lacks; changes no output.
void warn_letter_prefix_missing(std::string_view ch, std::optional<core::Span> span,
                                core::BackendContext& ctx,
                                const core::config::BrailleProfile& profile);

// "letter" for a Latin word, "carry" for a space, mark or number, "break" for
// every other node.
std::string_view english_run_role(const ir::InlineNode& node);

// The same role as a number, from the node's kind: a block's run asks it of
// every node.
enum class EnglishRunRole : std::uint8_t { letter, carry, stop };
constexpr EnglishRunRole english_run_role_of(ir::InlineKind kind) noexcept {
    switch (kind) {
        case ir::InlineKind::latin_word:
            return EnglishRunRole::letter;
        case ir::InlineKind::space:
        case ir::InlineKind::punct:
        case ir::InlineKind::number:
            return EnglishRunRole::carry;
        default:
            return EnglishRunRole::stop;
    }
}

// True for a Number.
bool english_run_is_digit_run(const ir::InlineNode& node);
constexpr bool english_run_is_digit_kind(ir::InlineKind kind) noexcept {
    return kind == ir::InlineKind::number;
}

}  // namespace kelvara::backend
