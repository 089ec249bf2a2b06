// MusicXML from outside through the normalizer and the music braille
// backend: staves, voices in accord, signatures, bar lines, directions,
// lyrics, navigation signs and chord symbols. Every input must end in cells
// (or the engine's own error), never a crash, a hang or another exception.
#include <memory>

#include "fuzz_support.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/frontend/music/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto profile = kelvara::core::config::load_profile("cn_current");
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kelvara::core::ElementPtr tree = kelvara::frontend::music::normalize(text);
        kelvara::core::BackendContext backend(profile->name);
        (void)kelvara::backend::music::translate_tree(tree, backend, *profile);
    });
    return 0;
}
