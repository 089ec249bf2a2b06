#include "kelvara/backend/language.hpp"

#include <memory>
#include <optional>

#include "kelvara/backend/ja/ja.hpp"
#include "kelvara/backend/zh/zh.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend {

namespace {

// The Chinese backend as a registry adapter: forwards both operations
// unchanged.
class ZhBackend final : public core::LanguageBackend {
  public:
    // The Chinese entry points take the context as a mutable reference (they
    // report through its collector); the protocol hands it in as const. The
    // context handed to the dispatcher is never a const object, so the cast
    // only restores what the caller had.
    std::vector<ir::BrailleCell> translate_word(
        const ir::Word& node, const core::BackendContext& ctx,
        const core::config::BrailleProfile& profile) const override {
        return zh::translate_word(node, ctx, profile);
    }
    void append_word(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                     const core::BackendContext& ctx,
                     const core::config::BrailleProfile& profile) const override {
        zh::append_word(out, node, ctx, profile);
    }
    bool append_word_spanned(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                             const core::BackendContext& ctx,
                             const core::config::BrailleProfile& profile) const override {
        return zh::append_word(out, node, ctx, profile);
    }
    std::vector<ir::BrailleCell> translate_date_marker(
        const ir::DateComponent& component, const core::BackendContext& ctx,
        const core::config::BrailleProfile& profile) const override {
        return zh::translate_date_marker(component, ctx, profile);
    }
};

// The kana braille backend as a registry adapter: forwards both operations
// unchanged.
class JaBackend final : public core::LanguageBackend {
  public:
    std::vector<ir::BrailleCell> translate_word(
        const ir::Word& node, const core::BackendContext& ctx,
        const core::config::BrailleProfile& profile) const override {
        return ja::translate_word(node, ctx, profile);
    }
    std::vector<ir::BrailleCell> translate_date_marker(
        const ir::DateComponent& component, const core::BackendContext& ctx,
        const core::config::BrailleProfile& profile) const override {
        return ja::translate_date_marker(component, ctx, profile);
    }
};

void register_builtin(LanguageBackendRegistry& registry) {
    registry.register_adapter("zh", [] { return std::make_shared<ZhBackend>(); });
    registry.register_adapter("ja", [] { return std::make_shared<JaBackend>(); });
}

[[noreturn]] void untraceable(std::string_view origin, std::size_t index,
                              const ir::BrailleCell& cell, std::string_view class_name,
                              const std::string& surface, const core::Span& span) {
    std::string message(origin);
    message += " returned cell " + std::to_string(index) + " (role=";
    message += cell.role() ? core::repr(*cell.role()) : core::repr_none();
    message += ") without a source_span for ";
    message += class_name;
    message += " " + core::repr(surface) + ", which carries span " + span.to_string() +
               "; every cell emitted for a span-carrying node must be traceable "
               "(ARCHITECTURE#arch-traceability) \u2014 use the span-carrying factories in "
               "kelvara.ir.braille instead of the span-less sentinels";
    throw core::BackendContractError(std::move(message));
}

const std::vector<ir::BrailleCell>& check(const std::vector<ir::BrailleCell>& cells,
                                          const std::optional<core::Span>& span,
                                          std::string_view class_name, const std::string& surface,
                                          std::string_view origin) {
    if (!span) return cells;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].has_source_span())
            untraceable(origin, i, cells[i], class_name, surface, *span);
    }
    return cells;
}

}  // namespace

LanguageBackendRegistry& language_backend_registry() {
    static LanguageBackendRegistry registry("language_backend",
                                            core::protocol_of<core::LanguageBackend>());
    static const bool registered = (register_builtin(registry), true);
    (void)registered;
    return registry;
}

std::string language_name(const core::config::BrailleProfile& profile) {
    const std::string& language = profile.language;
    const auto hyphen = language.find('-');
    return hyphen == std::string::npos ? language : language.substr(0, hyphen);
}

const std::vector<ir::BrailleCell>& enforce_source_spans(const std::vector<ir::BrailleCell>& cells,
                                                         const ir::InlineNode& node,
                                                         std::string_view origin) {
    return check(cells, node.span, node.class_name(), node.surface, origin);
}

const std::vector<ir::BrailleCell>& enforce_source_spans(const std::vector<ir::BrailleCell>& cells,
                                                         const ir::DateComponent& component,
                                                         std::string_view origin) {
    return check(cells, component.span(), "DateComponent", component.surface(), origin);
}

}  // namespace kelvara::backend
