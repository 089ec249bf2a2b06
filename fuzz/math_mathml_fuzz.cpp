// MathML from outside through the math entry (source "mathml"): the adapter's
// well-formedness check and the normalizer on hostile text and bytes. Every
// input must give a tree no deeper than the normalizer's limit; a failure of
// our own code (a programming error) escapes and is reported as a crash.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

void check(const kelvara::core::ElementPtr& tree) {
    if (!tree) std::abort();
    if (kelvara::core::tree_depth_exceeds(*tree, kelvara::frontend::math::MAX_MATHML_DEPTH)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kelvara::fuzz::as_view(data, size);
    const kelvara::core::MathContext ctx("cn_current", {.source = "mathml"});
    check(kelvara::frontend::math::parse_math_tree(input, ctx));
    check(kelvara::frontend::math::parse_math_tree(kelvara::frontend::math::FormulaBytes{input},
                                                   ctx));
    check(kelvara::frontend::math::normalize(input));
    return 0;
}
