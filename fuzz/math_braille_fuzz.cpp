// MathML from outside through the math braille backend: the text is read as
// an element tree (as it stands, and normalized by the math frontend) and
// translated in both Chinese profiles. Every cell must carry a source
// span (the formula has one), and a hostile tree (deep, wide, or made of unknown
// elements) must end in placeholders, never a crash or a foreign exception.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/backend/math/entry.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

constexpr std::int64_t FORMULA_END = 1000;

void translate(const kelvara::ir::serde::XmlTree& tree) {
    static const auto current = kelvara::core::config::load_profile("cn_current");
    static const auto ncb = kelvara::core::config::load_profile("cn_ncb");
    for (const auto& profile : {current, ncb}) {
        kelvara::core::BackendContext ctx(profile->name);
        const auto cells = kelvara::backend::math::translate_tree(
            tree, ctx, *profile,
            {.surface = "formula", .span = kelvara::core::Span(0, FORMULA_END)});
        for (const auto& cell : cells) {
            const auto span = cell.source_span();
            // A data-bk-span attribute may name any extent; only a cell
            // without any span is a fault.
            if (!span) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] {
        kelvara::ir::serde::XmlTree raw;
        try {
            raw = kelvara::core::safe_fromstring(input);
        } catch (const kelvara::core::XmlParseError&) {
            return;
        }
        translate(raw);
    });
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kelvara::ir::serde::XmlTree normalized = kelvara::frontend::math::normalize(input);
        if (normalized) translate(normalized);
    });
    return 0;
}
