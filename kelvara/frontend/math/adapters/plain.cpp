#include "kelvara/frontend/math/adapters/plain.hpp"

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters {

namespace {

constexpr std::size_t SURFACE_LIMIT = 200;

}  // namespace

std::string PlainMathSourceAdapter::to_mathml(std::string_view formula,
                                              const core::MathContext*) const {
    // Text is UTF-8 by contract; a damaged one still gives a document.
    const std::string surface = core::cp_substr(core::strip_white_space(formula), 0, SURFACE_LIMIT,
                                                core::OnInvalidUtf8::replace);
    return merror_wrap(surface, PLAIN_REASON);
}

std::string PlainMathSourceAdapter::to_mathml_bytes(std::string_view bytes,
                                                    const core::MathContext* ctx) const {
    return to_mathml(core::to_utf8(core::to_u32(bytes, core::OnInvalidUtf8::replace)), ctx);
}

std::shared_ptr<core::MathSourceAdapter> load_plain_adapter() {
    return std::make_shared<PlainMathSourceAdapter>();
}

}  // namespace kelvara::frontend::math::adapters
