#pragma once
// The table of override handlers, one per override kind, in registration
// order. The first handler registered for a kind keeps it (a later one is
// logged and ignored), so built-in handlers, registered before plug-ins, win
// both the kind and the priority of for_payload. A handler whose can_handle
// throws counts as not eligible for that one lookup (logged), so a faulty
// plug-in drops out of a menu instead of breaking the gesture.
//
// Not synchronised: filled at start-up and read on the GUI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/registry.hpp"

class QObject;

namespace kelvara_ide::domain {
struct Override;
}

namespace kelvara_ide::core {

// A proofreader adjustment (kelvara_ide/domain/overrides.hpp). Handlers build
// and return it; this registry never reads it.
using Override = kelvara_ide::domain::Override;
using OverridePtr = std::shared_ptr<const Override>;

// The IR node an action is about: none, a block or an inline node.
using OverridePayload = std::variant<std::monostate, kelvara::ir::BlockPtr, kelvara::ir::InlinePtr>;

// Seed data for one handler's editor (for example curated pinyin candidates);
// a handler ignores keys it does not know. Values are JSON-like so that a
// plug-in's seed data needs no type of ours, and records stay comparable.
using EditorExtras = std::map<std::string, kelvara::core::Json>;

// What a handler's editor is given; built complete, then only read.
struct OverrideContext {
    OverridePayload payload;
    std::optional<kelvara::core::Warning> warning;
    std::vector<std::int64_t> block_path;
    std::string surface;
    std::optional<kelvara::core::Span> source_span = std::nullopt;
    OverridePtr existing_override = nullptr;
    std::optional<EditorExtras> extras = std::nullopt;

    friend bool operator==(const OverrideContext&, const OverrideContext&) = default;
};

// One override kind's handler.
class OverrideHandler {
  public:
    virtual ~OverrideHandler() = default;
    // The Override kind this handler produces; the registry key.
    virtual std::string kind() const = 0;
    // Translation key of the dialog title and menu entry.
    virtual std::string label_key() const = 0;
    virtual bool can_handle(const OverridePayload& payload,
                            const std::optional<kelvara::core::Warning>& warning) const = 0;
    // Runs the editor owned by `parent`; absent when the user cancelled.
    virtual OverridePtr open_editor(QObject* parent, const OverrideContext& ctx) = 0;
};

using OverrideHandlerPtr = std::shared_ptr<OverrideHandler>;
// Ordered kind -> handler.
using OverrideSnapshot = std::vector<std::pair<std::string, OverrideHandlerPtr>>;

inline constexpr std::string_view OVERRIDES_ENTRY_POINT_GROUP = "kelvara_ide.domain.overrides";
// The built-in handler modules in registration (and priority) order.
inline constexpr std::string_view BUILTIN_HANDLER_MODULES[] = {
    "pinyin",       "ignore_warning", "split",         "merge",          "math_source",
    "insert_space", "delete_space",   "music_element", "music_annotate", "music_locate"};

class OverrideRegistry {
  public:
    // Reads the handler's kind once (an exception from it reaches the caller).
    // A kind already present is logged and the table is left unchanged. A
    // null handler is ignored.
    void register_handler(OverrideHandlerPtr handler);
    void unregister(std::string_view kind);
    OverrideHandlerPtr get(std::string_view kind) const;
    std::vector<std::string> kinds() const;
    // The first handler, in registration order, whose guarded test says yes.
    OverrideHandlerPtr for_payload(
        const OverridePayload& payload,
        const std::optional<kelvara::core::Warning>& warning = std::nullopt) const;
    // Every handler whose guarded test says yes, each asked once, in order.
    std::vector<OverrideHandlerPtr> applicable_handlers(
        const OverridePayload& payload,
        const std::optional<kelvara::core::Warning>& warning = std::nullopt) const;
    // With a kind (even empty): get(kind) and nothing else; without one:
    // for_payload(payload, warning).
    OverrideHandlerPtr for_kind_or_payload(
        const std::optional<std::string>& kind = std::nullopt, const OverridePayload& payload = {},
        const std::optional<kelvara::core::Warning>& warning = std::nullopt) const;
    // can_handle, with a thrown error logged and answered no.
    static bool safe_can_handle(const OverrideHandler& handler, const OverridePayload& payload,
                                const std::optional<kelvara::core::Warning>& warning);
    void clear();
    OverrideSnapshot snapshot() const;
    void restore(const OverrideSnapshot& snapshot);

  private:
    // In registration order; the first handler of a kind stays.
    NamedRegistry<OverrideHandlerPtr, RegistryPolicy{.order = RegistryOrder::registration,
                                                     .duplicate = OnDuplicate::keep_first}>
        handlers_;
};

// The process-wide override-handler registry.
OverrideRegistry& override_registry();

inline constexpr std::string_view BUILTIN_HANDLER_PACKAGE =
    "kelvara_ide.ui.plugins.overrides.builtin";

// Loads the named built-in modules from `table` (absent names: all of
// BUILTIN_HANDLER_MODULES; an empty list: none) and runs each register(), through
// the built-in discovery with the kind label "override handler".
void discover_builtin_override_handlers(
    const ModuleTable& table,
    const std::optional<std::vector<std::string>>& module_names = std::nullopt,
    std::string_view package = BUILTIN_HANDLER_PACKAGE);
// With plug-ins switched on, loads the hooks of `group` and calls each (a
// function without arguments that registers on the process-wide registry).
void discover_entry_point_override_handlers(std::string_view group = OVERRIDES_ENTRY_POINT_GROUP,
                                            const LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::core
