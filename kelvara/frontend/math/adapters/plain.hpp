#pragma once
// "plain": the source of a formula that declared no dialect. It is refused,
// never guessed at (a wrong guess gives confident, wrong braille): every
// input comes back as an `merror` document that says so, which the backend
// writes as one unknown cell with a warning. Registering the refusal keeps a
// default context from reading like a broken installation.
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::frontend::math::adapters {

inline constexpr std::string_view PLAIN_REASON =
    "plain math source unsupported -- declare a real source";

class PlainMathSourceAdapter final : public core::MathSourceAdapter {
  public:
    explicit PlainMathSourceAdapter(std::string source = "plain") : source_(std::move(source)) {}
    std::string source() const override { return source_; }
    // The `merror` document around the trimmed formula's first 200 characters.
    // Never fails; records nothing.
    std::string to_mathml(std::string_view formula,
                          const core::MathContext* ctx = nullptr) const override;
    // The same, the bytes read as UTF-8 with U+FFFD for what does not decode.
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx = nullptr) const override;

  private:
    std::string source_;
};

std::shared_ptr<core::MathSourceAdapter> load_plain_adapter();

}  // namespace kelvara::frontend::math::adapters
