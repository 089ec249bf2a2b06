#include "kelvara/backend/number.hpp"

#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/backend/language.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend {

namespace {

constexpr std::string_view SOURCE = "backend.number";

}  // namespace

bool number_sign_wanted(const core::config::BrailleProfile& profile) {
    return profile.typed_features().number.sign;
}

namespace {

// The blank between two date components, at the start of the second one's
// digits.
ir::BrailleCell component_space_cell(const std::optional<core::Span>& span) {
    std::optional<core::Span> at;
    if (span) at = core::Span(span->start(), span->start());
    return ir::blank_cell(at);
}

ir::BrailleCell unknown_cell(const std::string& ch, const std::optional<core::Span>& span,
                             core::BackendContext& ctx, std::string code, std::string message) {
    ctx.warnings->warn(std::move(code), std::move(message),
                       {.surface = ch, .span = span, .source = std::string(SOURCE)});
    return ir::BrailleCell::from_mask(0, std::string("unknown"), span, ch);
}

}  // namespace

const DigitRunPolicy& number_digit_policy() {
    static const DigitRunPolicy policy{
        .roles = DigitRoles{.digit = "digit"},
        .fold_nonascii = true,
        .warn_source = std::string(SOURCE),
        .unknown_code = "UNKNOWN_DIGIT",
        .missing_code = "MISSING_NUMBER_PART",
    };
    return policy;
}

namespace {

// digits_to_cells, appended to `cells`: a date writes its components into
// one list.
void append_digits(std::vector<ir::BrailleCell>& cells, std::string_view digits,
                   const std::optional<core::Span>& span, core::BackendContext& ctx,
                   const core::config::BrailleProfile& profile) {
    const std::int64_t base = span ? span->start() : 0;
    std::optional<core::Span> sign_span;
    if (span) sign_span = core::Span(span->start(), span->start());
    emit_digit_run(cells, digits,
                   {.profile = profile,
                    .warnings = *ctx.warnings,
                    .policy = number_digit_policy(),
                    .want_number_sign = number_sign_wanted(profile),
                    .span_at = [&](std::size_t i) -> std::optional<core::Span> {
                        if (!span) return std::nullopt;
                        const auto at = base + static_cast<std::int64_t>(i);
                        return core::Span(at, at + 1);
                    },
                    .number_sign_span = sign_span});
}

}  // namespace

std::vector<ir::BrailleCell> digits_to_cells(std::string_view digits,
                                             std::optional<core::Span> span,
                                             core::BackendContext& ctx,
                                             const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> cells;
    append_digits(cells, digits, span, ctx, profile);
    return cells;
}

std::vector<ir::BrailleCell> translate_number(const ir::Number& node, core::BackendContext& ctx,
                                              const core::config::BrailleProfile& profile) {
    return digits_to_cells(node.surface, node.span, ctx, profile);
}

std::vector<ir::BrailleCell> translate_date(const ir::Date& node, core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile) {
    const std::string language = language_name(profile);
    // One backend for the whole date, fetched before any component is written.
    auto& registry = language_backend_registry();
    std::shared_ptr<core::LanguageBackend> backend;
    if (registry.has(language)) backend = registry.get(language);
    const std::string origin =
        "language backend " + core::repr(language) + " (translate_date_marker)";

    std::vector<ir::BrailleCell> cells;
    for (std::size_t i = 0; i < node.components.size(); ++i) {
        const ir::DateComponent& component = node.components[i];
        if (i > 0) cells.push_back(component_space_cell(component.digits_span));
        append_digits(cells, component.digits, component.digits_span, ctx, profile);
        if (!component.marker) continue;
        if (!backend) {
            cells.push_back(
                unknown_cell(*component.marker, component.marker_span, ctx, "NO_LANGUAGE_BACKEND",
                             "no backend registered for language " + core::repr(language)));
            continue;
        }
        std::vector<ir::BrailleCell> marker =
            backend->translate_date_marker(component, ctx, profile);
        enforce_source_spans(marker, component, origin);
        cells.insert(cells.end(), std::make_move_iterator(marker.begin()),
                     std::make_move_iterator(marker.end()));
    }
    return cells;
}

}  // namespace kelvara::backend
