// Markdown and plain text from outside: both readers accept every text, and
// every block span they report lies inside it, with or without link
// addresses. The write-side helpers read
// back as the blocks they promise.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/plain.hpp"

namespace {

void check_spans(const kelvara::ir::DocumentIR& document, std::size_t length) {
    for (const auto& block : document.blocks) {
        if (block->span && static_cast<std::size_t>(block->span->end()) > length) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    // The readers get decoded text, as the router hands it over.
    const std::string text =
        kelvara::core::to_utf8(kelvara::core::to_u32(bytes, kelvara::core::OnInvalidUtf8::replace));
    const std::size_t length = kelvara::core::cp_length(text);
    kelvara::fuzz::expect_engine_errors_only([&] {
        kelvara::core::WarningCollector warnings;
        check_spans(kelvara::input::parse_markdown(text, "zh", "p", &warnings), length);
        check_spans(
            kelvara::input::parse_markdown(text, "zh", "p", nullptr, {.link_addresses = true}),
            length);
        // Resolving inline marks keeps the text well-formed.
        if (!kelvara::core::is_valid_utf8(kelvara::input::resolve_inline_marks(text))) std::abort();
        check_spans(kelvara::input::parse_plain(text, "zh", "p"), length);
        const std::size_t at =
            kelvara::input::safe_block_insertion_offset(text, static_cast<std::int64_t>(size % 64));
        if (at > length) std::abort();
        const std::string line = kelvara::input::image_alt_line(text, std::nullopt);
        const auto back = kelvara::input::parse_markdown(line, "zh", "p");
        if (back.blocks.size() != 1 || back.blocks[0]->kind() != kelvara::ir::BlockKind::image_alt)
            std::abort();
    });
    return 0;
}
