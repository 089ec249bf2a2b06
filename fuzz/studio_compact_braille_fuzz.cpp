// Compact braille blocks: a block of fuzzed cells (dots, roles, spans inside
// and past a fuzzed source text, source texts equal to their slice, absent,
// tag-shaped or arbitrary) is compacted and rebuilt with the same source and
// must come back equal, with every column and index consistent. The measure
// tag scanner, which reads source texts that come from the user's document,
// must give complete, non-overlapping tags left to right.
//
// Input: a source length and that many source characters (picked from an
// alphabet rich in tag punctuation), a flag for "no source", then cells of
// five bytes each.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/ui/mapping/compact_braille.hpp"

namespace {

namespace ir = kelvara::ir;
namespace core = kelvara::core;
namespace mapping = kelvara_ide::ui::mapping;

using Reader = kelvara::fuzz::ByteReader;

// Characters that make tags, near-tags and multi-byte offsets.
const std::vector<std::string> ALPHABET = {"[",  "]", "p", "m",  "=",  ",",          "3",
                                           "P1", " ", "a", "\n", "低", "\U00020000", "é"};

std::string text_from(Reader& in, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += ALPHABET[in.byte() % ALPHABET.size()];
    return out;
}

void check(bool ok) {
    if (!ok) std::abort();
}

void check_scanner(std::string_view text) {
    const std::vector<std::string_view> tags = mapping::detail::find_measure_tags(text);
    const char* previous_end = text.data();
    for (const std::string_view tag : tags) {
        check(tag.data() >= previous_end);
        check(tag.data() + tag.size() <= text.data() + text.size());
        previous_end = tag.data() + tag.size();
        check(tag.size() >= 4 && tag.front() == '[' && tag.back() == ']');
        // A tag holds exactly one "]", at its end, and is found whole in itself.
        check(tag.find(']') == tag.size() - 1);
        const std::vector<std::string_view> again = mapping::detail::find_measure_tags(tag);
        check(again.size() == 1 && again.front() == tag);
    }
}

void check_columns(const mapping::CompactBrailleBlock& cb, const ir::BrailleBlock& block) {
    const std::size_t n = block.cells.size();
    check(cb.n_cells() == n && cb.dots().size() == n);
    // Span lengths: none held when every span is one code point, else eight,
    // two or one a byte.
    check(cb.span_length_bits == 0 || cb.span_length_bits == 1 || cb.span_length_bits == 4 ||
          cb.span_length_bits == 8);
    check(cb.span_lengths().size() == (cb.span_length_bits == 0   ? 0
                                       : cb.span_length_bits == 1 ? (n + 7) / 8
                                       : cb.span_length_bits == 4 ? (n + 1) / 2
                                                                  : n));
    // The role column packs two ids a byte while the table is small, one a
    // byte while it fits a byte, else two bytes an id.
    const std::size_t roles = cb.role_table.size();
    const std::uint8_t role_bits = roles <= mapping::PACKED_ROLES   ? 4
                                   : roles <= mapping::NARROW_ROLES ? 8
                                                                    : 16;
    check(cb.role_bits == role_bits);
    check(cb.role_ids().size() == (role_bits == 4 ? (n + 1) / 2 : role_bits == 8 ? n : 2 * n));
    for (std::size_t i = 0; i < n; ++i) check(cb.role_id(i) < cb.role_table.size());
    bool any_span = false;
    std::int32_t previous_long = -1;
    for (const auto& [index, end] : cb.long_span_ends()) {
        check(index > previous_long && static_cast<std::size_t>(index) < n);
        check(cb.span_length_code(static_cast<std::size_t>(index)) == mapping::LONG_SPAN);
        previous_long = index;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const bool none = !cb.has_span(i);
        check(none == (cb.span_end(i) < 0));
        if (none) {
            check(cb.span_length_code(i) == 0);
            continue;
        }
        any_span = true;
        check(cb.span_starts[i] <= cb.span_end(i));
        check(cb.span_lo <= cb.span_starts[i] && cb.span_hi >= cb.span_end(i));
    }
    check(any_span || (cb.span_lo == -1 && cb.span_hi == -1));
    for (std::size_t a = 0; a < cb.role_table.size(); ++a) {
        for (std::size_t b = a + 1; b < cb.role_table.size(); ++b) {
            check(cb.role_table[a] != cb.role_table[b]);
        }
    }
    for (const auto& [index, text] : cb.source_text_overrides()) {
        check(index >= 0 && static_cast<std::size_t>(index) < n);
    }
    for (const auto& [tag, cells] : cb.measure_cells()) {
        check_scanner(tag);
        for (std::size_t k = 0; k < cells.size(); ++k) {
            check(cb.source_text_overrides().count(cells[k]) == 1);
            if (k > 0) check(cells[k - 1] <= cells[k]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(kelvara::fuzz::as_view(data, size));
    const std::size_t length = in.byte() % 48;
    const std::string source = text_from(in, length);
    const bool with_source = in.byte() % 4 != 0;
    const std::int64_t cp_length = static_cast<std::int64_t>(core::cp_length(source));

    ir::BrailleBlock block;
    block.block_type = in.byte() % 2 ? "score" : "paragraph";
    while (!in.empty() && block.cells.size() < 512) {
        const std::uint8_t mask = in.byte();
        const std::uint8_t role_pick = in.byte();
        const std::uint8_t start_pick = in.byte();
        const std::uint8_t length_pick = in.byte();
        const std::uint8_t text_pick = in.byte();
        std::optional<std::string> role;
        if (role_pick % 6 == 1) role = "word";
        if (role_pick % 6 == 2) role = "space";
        if (role_pick % 6 >= 3) role = "r" + std::to_string(role_pick);
        std::optional<core::Span> span;
        if (start_pick != 0xFF) {
            const std::int64_t start = start_pick % (cp_length + 3);
            span = core::Span(start, start + length_pick % 6);
        }
        std::optional<std::string> text;
        switch (text_pick % 5) {
            case 0:
                break;
            case 1:  // the natural slice, when there is one
                if (span && span->end() <= cp_length) {
                    text = core::cp_substr(source, static_cast<std::size_t>(span->start()),
                                           static_cast<std::size_t>(span->length()));
                }
                break;
            case 2:
                text = "[p=P" + std::to_string(text_pick % 3) +
                       ",m=" + std::to_string(text_pick % 7) + "]";
                break;
            case 3:
                text = "[m=" + std::to_string(text_pick % 4) + "] x [m=1]";
                break;
            default:
                text = text_from(in, text_pick % 12);
        }
        block.cells.push_back(ir::BrailleCell::from_mask(mask, role, span, text));
    }

    const std::optional<std::string_view> given =
        with_source ? std::optional<std::string_view>(source) : std::nullopt;
    check_scanner(source);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const mapping::CompactBlockPtr cb = mapping::compact_block(block, given);
        check_columns(*cb, block);
        check(mapping::reconstruct_block(*cb, given) == block);
    });
    return 0;
}
