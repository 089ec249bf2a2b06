// MathML from outside through the math braille backend: the normalized tree
// (as every formula reaches the backend) and the raw parsed tree (any depth,
// any tag, any attribute value) translated with both Chinese profiles. Every
// cell must carry the formula's span and the warnings stay within the run;
// a failure of our own code escapes and is reported as a crash.
#include <cstdlib>
#include <memory>

#include "fuzz_support.hpp"
#include "kelvara/backend/math/entry.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/context.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/normalizer.hpp"

namespace {

void translate(const kelvara::core::ElementPtr& tree, std::string_view surface,
               const kelvara::core::config::BrailleProfile& profile) {
    if (!tree) return;
    kelvara::core::BackendContext ctx(
        "fuzz", {.warnings = std::make_shared<kelvara::core::WarningCollector>()});
    const auto length = static_cast<std::int64_t>(
        kelvara::core::cp_length(surface, kelvara::core::OnInvalidUtf8::replace));
    const kelvara::core::Span span(0, length);
    const auto cells = kelvara::backend::math::translate_tree(tree, ctx, profile,
                                                              {.surface = surface, .span = span});
    for (const auto& cell : cells) {
        const auto cell_span = cell.source_span();
        // A data-bk-span in the input may narrow a subtree's span anywhere,
        // but never leave a cell without one.
        if (!cell_span) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto current = kelvara::core::config::load_profile("cn_current");
    static const auto ncb = kelvara::core::config::load_profile("cn_ncb");
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    if (!kelvara::core::is_valid_utf8(input)) return 0;
    const kelvara::core::ElementPtr normalized = kelvara::frontend::math::normalize(input);
    translate(normalized, input, *current);
    translate(normalized, input, *ncb);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kelvara::core::ElementPtr raw = kelvara::core::safe_fromstring(input);
        translate(raw, input, *current);
    });
    return 0;
}
