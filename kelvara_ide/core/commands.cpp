#include "kelvara_ide/core/commands.hpp"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <exception>
#include <iterator>
#include <tuple>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara_ide::core {

namespace {

Q_LOGGING_CATEGORY(commands_log, "kelvara_ide.core.commands")

void log_warning(const std::string& message) {
    qCWarning(commands_log).noquote() << QString::fromStdString(message);
}

TranslateFunction& translate_slot() {
    static TranslateFunction slot;
    return slot;
}

std::string strip_ampersands(std::string text) {
    std::erase(text, '&');
    return text;
}

// Unicode lower-case mapping (full mappings included, so one character may
// become two), as code points for the scanners below.
std::u32string lower_u32(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdU32String();
}

bool starts_with(std::u32string_view text, std::u32string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool word_start_match_u32(std::u32string_view haystack, std::u32string_view query) {
    if (query.empty()) {
        return false;
    }
    std::size_t i = 0;
    while (i < haystack.size()) {
        while (i < haystack.size() && kelvara::core::is_white_space(haystack[i])) {
            ++i;
        }
        std::size_t end = i;
        while (end < haystack.size() && !kelvara::core::is_white_space(haystack[end])) {
            ++end;
        }
        if (end > i && starts_with(haystack.substr(i, end - i), query)) {
            return true;
        }
        i = end;
    }
    return false;
}

bool is_subsequence_u32(std::u32string_view needle, std::u32string_view haystack) {
    std::size_t at = 0;
    for (char32_t ch : needle) {
        while (at < haystack.size() && haystack[at] != ch) {
            ++at;
        }
        if (at == haystack.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

int score_u32(const CommandEntry& command, std::u32string_view q) {
    const std::u32string title = lower_u32(command.title());
    int score = 0;
    if (starts_with(title, q)) {
        score = 100;
    } else if (word_start_match_u32(title, q)) {
        score = 70;
    } else if (title.find(q) != std::u32string::npos) {
        score = 50;
    }
    for (const auto& keyword : command.keywords) {
        if (lower_u32(keyword).find(q) != std::u32string::npos) {
            score = std::max(score, 30);
        }
    }
    if (score == 0 && is_subsequence_u32(q, title)) {
        score = 10;
    }
    return score;
}

std::u32string normalize_query_u32(std::string_view query) {
    std::u32string q = lower_u32(query);
    std::size_t begin = 0;
    std::size_t end = q.size();
    while (begin < end && kelvara::core::is_white_space(q[begin])) {
        ++begin;
    }
    while (end > begin && kelvara::core::is_white_space(q[end - 1])) {
        --end;
    }
    return q.substr(begin, end - begin);
}

std::u32string to_u32(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
}

}  // namespace

void set_translate_function(TranslateFunction translate) {
    translate_slot() = std::move(translate);
}

std::string translate(std::string_view key) {
    const auto& fn = translate_slot();
    return fn ? fn(key) : std::string(key);
}

std::string CommandEntry::title() const noexcept {
    // The palette draws and scores every command on each keystroke, so any
    // failure of one command's lookup falls back instead of propagating.
    try {
        std::string text = translate(title_key);
        if (text == title_key && title_fallback) {
            text = *title_fallback;
        }
        return strip_ampersands(std::move(text));
    } catch (...) {
        if (title_fallback && !title_fallback->empty()) {
            return *title_fallback;
        }
        return command_id;
    }
}

std::string CommandEntry::category() const noexcept {
    try {
        return translate(category_key);
    } catch (...) {
        return command_id;
    }
}

void CommandRegistry::register_command(CommandEntry command) {
    std::string id = command.command_id;
    switch (commands_.add(id, std::move(command))) {
        case Added::refused_protected:
            log_warning("refusing to let a plugin shadow protected builtin command " +
                        kelvara::core::repr(id));
            break;
        case Added::replaced:
            log_warning("command id " + kelvara::core::repr(id) +
                        " already registered, overwriting");
            break;
        case Added::added:
        case Added::kept_first:
            break;
    }
}

void CommandRegistry::protect_existing() { commands_.protect_existing(); }

void CommandRegistry::unregister(std::string_view command_id) { commands_.remove(command_id); }

std::optional<CommandEntry> CommandRegistry::get(std::string_view command_id) const {
    if (const CommandEntry* found = commands_.find(command_id)) {
        return *found;
    }
    return std::nullopt;
}

bool CommandRegistry::is_protected(std::string_view command_id) const {
    return commands_.is_protected(command_id);
}

std::vector<CommandEntry> CommandRegistry::all() const { return commands_.items(); }

std::vector<CommandEntry> CommandRegistry::search(std::string_view query) const {
    const std::u32string q = normalize_query_u32(query);
    if (q.empty()) {
        return all();
    }
    const auto& commands = commands_.entries();
    // (negated score, position): equal scores keep registration order.
    std::vector<std::tuple<int, std::size_t>> ranked;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const int score = score_u32(commands[i].second, q);
        if (score > 0) {
            ranked.emplace_back(-score, i);
        }
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<CommandEntry> out;
    out.reserve(ranked.size());
    for (const auto& [neg_score, position] : ranked) {
        out.push_back(commands[position].second);
    }
    return out;
}

void CommandRegistry::clear() { commands_.clear(); }

CommandSnapshot CommandRegistry::snapshot() const { return commands_.entries(); }

void CommandRegistry::restore(const CommandSnapshot& snapshot) {
    commands_.restore_entries(snapshot);
}

CommandRegistry& command_registry() {
    static CommandRegistry registry;
    return registry;
}

int score_command(const CommandEntry& command, std::string_view query) {
    return score_u32(command, to_u32(query));
}

bool word_start_match(std::string_view haystack, std::string_view query) {
    return word_start_match_u32(to_u32(haystack), to_u32(query));
}

bool is_subsequence(std::string_view needle, std::string_view haystack) {
    return is_subsequence_u32(to_u32(needle), to_u32(haystack));
}

std::string normalize_query(std::string_view query) {
    return QString::fromStdU32String(normalize_query_u32(query)).toStdString();
}

void discover_builtin_commands(const ModuleTable& table,
                               const std::optional<std::vector<std::string>>& module_names,
                               std::string_view package) {
    const auto names = module_names_or(module_names, BUILTIN_COMMAND_MODULES);
    discover_builtin_modules(table, names, {.package = std::string(package), .kind = "command"});
}

void discover_entry_point_commands(std::string_view group, const LoadEntryPointOptions& options) {
    command_registry().protect_existing();
    LoadEntryPointOptions load = options;
    load.kind = "command";
    load_entry_points(
        std::string(group),
        [log = load.log](const LoadedObject& loaded) {
            call_module_register(loaded, {.kind = "command", .log = log});
        },
        load);
}

}  // namespace kelvara_ide::core
