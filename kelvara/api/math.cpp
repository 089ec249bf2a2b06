#include "kelvara/api/math.hpp"

#include <utility>

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/frontend/math/entry.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/math_tree.hpp"
#include "kelvara/plugin/context.hpp"
#include "kelvara/plugin/protocols.hpp"
#include "kelvara/warning_record.hpp"

namespace kelvara::api::math {

namespace {

// A program's dialect behind the engine's adapter interface. Its warnings
// go to the collector of the context it is called with, as a built-in
// adapter's do.
class DialectAdapter final : public core::MathSourceAdapter {
  public:
    DialectAdapter(std::string name, DialectReader reader)
        : name_(std::move(name)), reader_(std::move(reader)) {}

    std::string source() const override { return name_; }
    std::string to_mathml(std::string_view formula, const core::MathContext* ctx) const override {
        return reader_(formula, call_of(ctx));
    }
    std::string to_mathml_bytes(std::string_view bytes,
                                const core::MathContext* ctx) const override {
        return reader_(bytes, call_of(ctx));
    }

  private:
    static DialectCall call_of(const core::MathContext* ctx) {
        if (ctx == nullptr) return {.profile = {}, .mode = "inline", .warn = [](auto&&...) {}};
        return {.profile = ctx->profile,
                .mode = ctx->mode,
                .warn = [warnings = ctx->warnings](std::string code, std::string message) {
                    warnings->warn(std::move(code), std::move(message));
                }};
    }

    std::string name_;
    DialectReader reader_;
};

}  // namespace

ParsedFormula parse_math_tree(std::string_view formula, const FormulaOptions& options) {
    // A collector of the call's own: the warnings go back with the tree.
    auto warnings = std::make_shared<core::WarningCollector>();
    const core::MathContext ctx(
        options.profile, {.mode = options.mode, .source = options.source, .warnings = warnings});
    MathTree tree = math_tree(frontend::math::parse_math_tree(formula, ctx));
    return {.tree = std::move(tree), .warnings = to_api_warnings(warnings->warnings())};
}

std::string MathTree::mathml() const { return held_ ? core::tostring(*held_->element) : ""; }

void register_dialect(const std::string& name, DialectReader reader) {
    core::Registry<core::MathSourceAdapter>::Loader loader;
    if (reader) {
        loader = [name, reader = std::move(reader)] {
            return std::make_shared<DialectAdapter>(name, reader);
        };
    }
    frontend::math::math_source_registry().register_adapter(name, std::move(loader));
}

void unregister_dialect(const std::string& name) {
    frontend::math::math_source_registry().unregister(name);
}

}  // namespace kelvara::api::math
