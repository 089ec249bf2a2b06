#pragma once
// Quick fixes: one-click repairs the warnings pane offers for a warning. Each
// names the override kind whose handler carries it out and seeds that
// handler's editor. Providers turn a warning into fixes; the registry asks
// every provider whose code set holds the warning's code (or "*") and joins
// their fixes in provider order. A provider that throws contributes nothing
// to that one lookup (logged). Providers are kept one per exact dynamic type.
//
// Not synchronised: filled at start-up and read on the GUI thread.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/registry.hpp"

namespace kelvara_ide::core {

struct QuickFix {
    std::string label_key;
    std::string kind;
    EditorExtras extras = {};

    friend bool operator==(const QuickFix&, const QuickFix&) = default;
};

class QuickFixProvider {
  public:
    virtual ~QuickFixProvider() = default;
    // The warning codes served; "*" serves every warning. Asked on every
    // lookup, so return a ready-made set.
    virtual const std::set<std::string, std::less<>>& applicable_codes() const = 0;
    // The fixes for `warning`; empty when this warning is not actionable.
    virtual std::vector<QuickFix> quickfixes_for(const kelvara::core::Warning& warning) const = 0;
};

using QuickFixProviderPtr = std::shared_ptr<QuickFixProvider>;

inline constexpr std::string_view QUICKFIXES_ENTRY_POINT_GROUP = "kelvara_ide.quickfixes";
// The built-in provider modules in registration order; the last serves "*".
inline constexpr std::string_view BUILTIN_PROVIDER_MODULES[] = {
    "low_confidence_pinyin", "supply_pinyin", "math_source", "music_locate", "ignore_any"};

class QuickFixRegistry {
  public:
    // Appends `provider` unless a provider of exactly its dynamic type is
    // already registered (then logged and ignored). A null one is ignored.
    void register_provider(QuickFixProviderPtr provider);
    std::vector<QuickFix> for_warning(const kelvara::core::Warning& warning) const;
    void clear();
    std::vector<QuickFixProviderPtr> snapshot() const;
    void restore(const std::vector<QuickFixProviderPtr>& snapshot);

  private:
    // Keyed by the provider's dynamic type, in registration order; the first
    // provider of a type stays.
    NamedRegistry<QuickFixProviderPtr, RegistryPolicy{.order = RegistryOrder::registration,
                                                      .duplicate = OnDuplicate::keep_first}>
        providers_;
};

// The process-wide quick-fix registry.
QuickFixRegistry& quickfix_registry();

inline constexpr std::string_view BUILTIN_PROVIDER_PACKAGE =
    "kelvara_ide.ui.plugins.quickfixes.builtin";

// Loads the named built-in modules from `table` (absent names: all of
// BUILTIN_PROVIDER_MODULES; an empty list: none) and runs each register(), through
// the built-in discovery with the kind label "quickfix provider".
void discover_builtin_quickfix_providers(
    const ModuleTable& table,
    const std::optional<std::vector<std::string>>& module_names = std::nullopt,
    std::string_view package = BUILTIN_PROVIDER_PACKAGE);
// With plug-ins switched on, loads the hooks of `group` and calls each (a
// function without arguments that registers on the process-wide registry).
void discover_entry_point_quickfix_providers(std::string_view group = QUICKFIXES_ENTRY_POINT_GROUP,
                                             const LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::core
