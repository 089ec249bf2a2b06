// Compressed MusicXML from outside: the pre-flight, the ZIP reader opened in
// memory, the container lookup and the capped member reads. Every input must
// end in a score (or the engine's own error), never a crash or another
// exception.
#include "fuzz_support.hpp"
#include "kelvara/frontend/music/adapters/mxl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    const kelvara::frontend::music::MxlSourceAdapter adapter;
    kelvara::fuzz::expect_engine_errors_only([&] { (void)adapter.to_musicxml(bytes); });
    return 0;
}
