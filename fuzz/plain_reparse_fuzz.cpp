// The plain-text reader's incremental parse on edited text from outside: the
// input is two texts split at the first NUL byte, the text before an edit
// and the text after it. Whenever the incremental parse answers, its blocks
// are the full parse's.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/plain.hpp"
#include "kelvara/input/plain_reparse.hpp"

namespace {

std::string decoded(std::string_view bytes) {
    return kelvara::core::to_utf8(
        kelvara::core::to_u32(bytes, kelvara::core::OnInvalidUtf8::replace));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    const std::size_t split = bytes.find('\0');
    if (split == std::string_view::npos) return 0;
    const std::string before = decoded(bytes.substr(0, split));
    const std::string after = decoded(bytes.substr(split + 1));
    kelvara::fuzz::expect_engine_errors_only([&] {
        const auto previous = kelvara::input::parse_plain(before, "zh", "p").blocks;
        const auto got = kelvara::input::reparse_plain(before, previous, after);
        if (!got) return;
        const auto expected = kelvara::input::parse_plain(after, "zh", "p").blocks;
        if (got->blocks.size() != expected.size()) std::abort();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!(*got->blocks[i] == *expected[i])) std::abort();
        }
    });
    return 0;
}
