#pragma once
// The check both incremental readers share: the input is two texts split at
// the first NUL byte, the text before an edit and the text after it. Whenever
// the incremental parse answers, its blocks are the full parse's.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::fuzz {

inline std::string decoded_utf8(std::string_view bytes) {
    return kelvara::core::to_utf8(
        kelvara::core::to_u32(bytes, kelvara::core::OnInvalidUtf8::replace));
}

template <class Parse, class Reparse>
void check_reparse(std::string_view bytes, Parse&& parse, Reparse&& reparse) {
    const std::size_t split = bytes.find('\0');
    if (split == std::string_view::npos) return;
    const std::string before = decoded_utf8(bytes.substr(0, split));
    const std::string after = decoded_utf8(bytes.substr(split + 1));
    expect_engine_errors_only([&] {
        const auto previous = parse(before).blocks;
        const auto got = reparse(before, previous, after);
        if (!got) return;
        const auto expected = parse(after).blocks;
        if (got->blocks.size() != expected.size()) std::abort();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!(*got->blocks[i] == *expected[i])) std::abort();
        }
    });
}

}  // namespace kelvara::fuzz
