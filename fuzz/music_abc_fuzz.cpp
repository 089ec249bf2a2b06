// ABC notation from outside: our own converter to MusicXML behind the "abc"
// adapter, then the normalizer. Every input must end in a score (or the
// engine's own error), never a crash, a hang or another exception.
#include "fuzz_support.hpp"
#include "kelvara/frontend/music/adapters/abc.hpp"
#include "kelvara/frontend/music/normalizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    const kelvara::frontend::music::AbcSourceAdapter adapter;
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::frontend::music::normalize(adapter.to_musicxml_tree(text)); });
    return 0;
}
