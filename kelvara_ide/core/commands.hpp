#pragma once
// The studio's one table of palette commands and the palette's ranked search.
//
// Commands register in order; once protect_existing has frozen the built-in
// ids no later registration may replace them. Search scores each command's
// title (in the current interface language, "&" removed) and keywords on a
// fixed ladder: title prefix 100, start of a title word 70, anywhere in the
// title 50, in a keyword at least 30, and 10 for a title that holds the query
// only as a subsequence. The set is a few dozen commands, so a linear pass
// with no index is the design, which also keeps results right after a switch
// of interface language.
//
// Titles and categories go through the translation function set with
// set_translate_function (the interface-translation layer installs its `tr`
// there); until one is set a key translates to itself.
//
// Not synchronised: filled at start-up and read by the palette, both on the
// GUI thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara_ide/core/plugins.hpp"
#include "kelvara_ide/core/registry.hpp"

class QObject;

namespace kelvara_ide::core {

// Key in, text out; a key without a translation comes back unchanged.
using TranslateFunction = std::function<std::string(std::string_view key)>;

// Installs the translation used by titles and categories; an empty function
// restores the identity.
void set_translate_function(TranslateFunction translate);
// Translates through the installed function.
std::string translate(std::string_view key);

// One palette command; built complete, then only read.
struct CommandEntry {
    std::string command_id;
    std::string title_key;
    std::string category_key;
    // Runs with the main window when the user picks the command.
    std::function<void(QObject* main_window)> callback;
    std::vector<std::string> keywords = {};
    // Absent: always enabled. The registry never calls it.
    std::function<bool(QObject* main_window)> is_enabled = {};
    std::optional<std::string> title_fallback = std::nullopt;
    // The keys that run the same command from the window's menus, in the
    // platform's text form (empty: none); shown as a row's description, never
    // searched. Absent: the command has no shortcut.
    std::function<std::string(QObject* main_window)> shortcut = {};

    // The title in the current interface language with every "&" removed;
    // never throws (falls back to title_fallback, else command_id).
    std::string title() const noexcept;
    // The category label in the current interface language, "&" kept; never
    // throws (falls back to command_id).
    std::string category() const noexcept;
};

// Ordered id -> command, in order of first registration.
using CommandSnapshot = std::vector<std::pair<std::string, CommandEntry>>;

inline constexpr std::string_view COMMANDS_ENTRY_POINT_GROUP = "kelvara_ide.commands";
// The built-in command modules, one per menu, in registration order.
inline constexpr std::string_view BUILTIN_COMMAND_MODULES[] = {
    "file", "edit", "view", "navigate", "tools", "llm", "normalize", "math"};

class CommandRegistry {
  public:
    // Adds the command or replaces the one with the same id in its place
    // (logged); an id frozen by protect_existing is refused (logged).
    void register_command(CommandEntry command);
    // Freezes exactly the ids registered now (replaces an earlier set).
    void protect_existing();
    // Removes the command if present; the frozen set is not touched.
    void unregister(std::string_view command_id);
    std::optional<CommandEntry> get(std::string_view command_id) const;
    bool is_protected(std::string_view command_id) const;
    // Every command in registration order.
    std::vector<CommandEntry> all() const;
    // Commands matching `query`, best first; equal scores keep registration
    // order. A blank query returns all().
    std::vector<CommandEntry> search(std::string_view query) const;
    // Empties the commands and the frozen set.
    void clear();
    CommandSnapshot snapshot() const;
    // Replaces the commands by the snapshot's, in its order, and unfreezes all.
    void restore(const CommandSnapshot& snapshot);

  private:
    NamedRegistry<CommandEntry, RegistryPolicy{.order = RegistryOrder::registration,
                                               .duplicate = OnDuplicate::replace}>
        commands_;
};

// The process-wide command registry.
CommandRegistry& command_registry();

// Relevance of `command` against `query`, which is already trimmed and
// lower-cased (0 = no match).
int score_command(const CommandEntry& command, std::string_view query);
// True when some white-space-separated word of `haystack` starts with `query`
// (false for an empty query).
bool word_start_match(std::string_view haystack, std::string_view query);
// True when the characters of `needle` occur in `haystack` in order, each
// haystack character used at most once (true for an empty needle).
bool is_subsequence(std::string_view needle, std::string_view haystack);
// Trimmed of the engine's white space at both ends and lower-cased by the
// Unicode mapping, as search compares queries.
std::string normalize_query(std::string_view query);

inline constexpr std::string_view BUILTIN_COMMAND_PACKAGE =
    "kelvara_ide.ui.plugins.commands.builtin";

// Loads the named built-in command modules from `table` (absent names: all
// of BUILTIN_COMMAND_MODULES; an empty list: none) and runs each register(),
// through the built-in discovery with the kind label "command".
void discover_builtin_commands(
    const ModuleTable& table,
    const std::optional<std::vector<std::string>>& module_names = std::nullopt,
    std::string_view package = BUILTIN_COMMAND_PACKAGE);
// Freezes the ids registered so far (whether or not plug-ins are on), then
// loads the plug-in modules of `group` and runs their register().
void discover_entry_point_commands(std::string_view group = COMMANDS_ENTRY_POINT_GROUP,
                                   const LoadEntryPointOptions& options = {});

}  // namespace kelvara_ide::core
