// Prose from outside: segmentation (with its protected math and phonetic
// regions) and normalization of the segments into inline nodes.
// Normalization makes one node per operator or punctuation character, so
// its memory grows with the text by design; it is fed inputs up to 1 MiB,
// while segmentation alone sees the 10-million-character regression input.
#include "fuzz_support.hpp"
#include "kelvara/frontend/normalization.hpp"
#include "kelvara/frontend/segmentation.hpp"

namespace {

constexpr std::size_t kNormalizeLimit = std::size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const std::vector<kelvara::core::Segment> segments = kelvara::frontend::segment_text(text);
        if (text.size() <= kNormalizeLimit) (void)kelvara::frontend::normalize(segments);
    });
    return 0;
}
