#include "kelvara/warning_record.hpp"

#include <string_view>
#include <utility>

namespace kelvara::api {

namespace {

core::WarningLevel level_of(std::string_view name) noexcept {
    for (const auto level : {core::WarningLevel::info, core::WarningLevel::error}) {
        if (name == core::to_string(level)) return level;
    }
    return core::WarningLevel::warn;
}

}  // namespace

Warning to_api_warning(const core::Warning& warning) {
    Warning out{.code = warning.code,
                .message = warning.message,
                .level = std::string(core::to_string(warning.level)),
                .surface = warning.surface,
                .candidates = warning.candidates,
                .source = warning.source};
    if (warning.span)
        out.span = Offsets{.start = warning.span->start(), .end = warning.span->end()};
    if (warning.anchor) out.anchor = warning.anchor->to_vector();
    return out;
}

std::vector<Warning> to_api_warnings(const std::vector<core::Warning>& warnings) {
    std::vector<Warning> out;
    out.reserve(warnings.size());
    for (const auto& warning : warnings) out.push_back(to_api_warning(warning));
    return out;
}

core::Warning to_engine_warning(Warning warning) {
    core::Warning out{.code = std::move(warning.code),
                      .message = std::move(warning.message),
                      .level = level_of(warning.level),
                      .surface = std::move(warning.surface),
                      .candidates = std::move(warning.candidates),
                      .source = std::move(warning.source)};
    if (warning.span) out.span = core::Span(warning.span->start, warning.span->end);
    if (warning.anchor) out.anchor = core::Anchor(std::move(*warning.anchor));
    return out;
}

}  // namespace kelvara::api
