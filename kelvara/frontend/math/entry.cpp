#include "kelvara/frontend/math/entry.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/normalizer.hpp"
#include "kelvara/frontend/math/registry.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math {

namespace {

constexpr std::string_view WARNING_SOURCE = "frontend.math";
// How much of an unreadable formula its failure tree echoes.
constexpr std::size_t FAILURE_SURFACE_LIMIT = 200;

struct Formula {
    std::string_view data;
    bool is_bytes;

    // What a warning shows of the formula: the text, never bytes.
    std::optional<std::string> warning_surface() const {
        if (is_bytes) return std::nullopt;
        return std::string(data);
    }
};

// Failures that leave the entry untouched: the strict run's stop, a defect
// in the code, and running out of memory (as the pipeline treats it too).
bool passes_through(const std::exception& failure) {
    return dynamic_cast<const core::StrictModeError*>(&failure) != nullptr ||
           dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ||
           core::is_programming_error(failure);
}

std::shared_ptr<core::MathSourceAdapter> find_adapter(const Formula& formula,
                                                      const core::MathContext& ctx) {
    auto& registry = math_source_registry();
    try {
        return registry.get(ctx.source);
    } catch (const core::MissingExtraError& error) {
        ctx.warnings->warn("MATH_ADAPTER_MISSING", error.what(),
                           {.source = std::string(WARNING_SOURCE)});
    } catch (const core::UnknownAdapterError& error) {
        ctx.warnings->warn("MATH_ADAPTER_MISSING", error.what(),
                           {.surface = formula.warning_surface(),
                            .candidates = registry.names(),
                            .source = std::string(WARNING_SOURCE)});
    }
    return nullptr;
}

// The `merror` tree standing for a formula whose adapter or normalization
// failed; null, with a warning, when even that cannot be built.
core::ElementPtr failure_tree(const Formula& formula, const std::exception& failure) {
    const std::string printed = core::repr_error(failure);
    try {
        const std::string surface =
            formula.is_bytes ? printable_bytes(formula.data) : std::string(formula.data);
        return normalize(core::SourceTree(core::SourceFailure{
            core::cp_substr(surface, 0, FAILURE_SURFACE_LIMIT, core::OnInvalidUtf8::replace),
            "adapter failure: " + printed}));
    } catch (const std::exception& second) {
        if (passes_through(second)) throw;
    }
    return nullptr;
}

core::ElementPtr parse(const Formula& formula, const core::MathContext& ctx) {
    const auto adapter = find_adapter(formula, ctx);
    if (!adapter) return nullptr;
    core::ElementPtr tree;
    try {
        core::SourceTree answer = formula.is_bytes
                                      ? adapter->to_mathml_tree_bytes(formula.data, &ctx)
                                      : adapter->to_mathml_tree(formula.data, &ctx);
        tree = normalize(std::move(answer));
    } catch (const std::exception& failure) {
        if (passes_through(failure)) throw;
        // The backend reports the merror when it renders it; no warning here.
        if (auto fallback = failure_tree(formula, failure)) return fallback;
        ctx.warnings->warn("MATH_ERROR", "math adapter failure: " + core::repr_error(failure),
                           {.source = std::string(WARNING_SOURCE)});
        return nullptr;
    }
    if (const std::string* degraded = tree->get("data-bk-degraded");
        degraded != nullptr && !degraded->empty()) {
        ctx.warnings->warn(
            "MATH_SOURCE_DEGRADED", *degraded,
            {.surface = formula.warning_surface(), .source = std::string(WARNING_SOURCE)});
    }
    return tree;
}

}  // namespace

core::ElementPtr parse_math_tree(std::string_view formula, const core::MathContext& ctx) {
    return parse(Formula{formula, false}, ctx);
}

core::ElementPtr parse_math_tree(FormulaBytes formula, const core::MathContext& ctx) {
    return parse(Formula{formula.data, true}, ctx);
}

}  // namespace kelvara::frontend::math
