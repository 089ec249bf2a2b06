// MusicXML from outside through the normalizer and the music braille
// backend with a shipped profile: every score must end in cells and
// warnings (or the engine's own error), never a crash, a hang or another
// exception.
#include "fuzz_support.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/context.hpp"
#include "kelvara/frontend/music/normalizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto profile = kelvara::core::config::load_profile("cn_ncb");
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kelvara::ir::serde::XmlTree tree = kelvara::frontend::music::normalize(text);
        kelvara::core::BackendContext ctx(
            "cn_ncb", {.warnings = std::make_shared<kelvara::core::WarningCollector>()});
        (void)kelvara::backend::music::translate_tree(tree, ctx, *profile, {.surface = text});
    });
    return 0;
}
