#include "kelvara/cli/arg_parser.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "kelvara/api/errors.hpp"

namespace kelvara::cli {
namespace {

constexpr std::size_t HELP_COLUMN = 24;

bool is_negative_number(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    bool digit = false;
    bool dot = false;
    for (std::size_t i = 1; i < arg.size(); ++i) {
        const char c = arg[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digit;
}

// What cannot be an option's value: something that looks like an option.
bool looks_like_option(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    if (is_negative_number(arg)) return false;
    // A word with a blank in it is text, even when it starts with a dash.
    if (arg.find(' ') != std::string::npos && arg.rfind("--", 0) != 0) return false;
    return true;
}

std::string metavar_of(const OptionDef& option) {
    if (!option.choices.empty()) {
        std::string out = "{";
        for (std::size_t i = 0; i < option.choices.size(); ++i) {
            if (i) out += ",";
            out += option.choices[i];
        }
        return out + "}";
    }
    return option.metavar;
}

std::string quoted_choices(const std::vector<std::string>& choices) {
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i) out += ", ";
        out += api::repr(choices[i]);
    }
    return out;
}

// Greedy word wrap of `text` into lines of at most `width` columns.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word;
    std::string line;
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

int terminal_width() {
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 20 && value < 1000) {
            return static_cast<int>(value) - 2;
        }
    }
    return 78;
}

std::string ArgumentParser::joined_flags(const OptionDef& option) {
    std::string out;
    for (const auto& flag : option.flags) {
        if (!out.empty()) out += "/";
        out += flag;
    }
    return out;
}

const OptionDef* ArgumentParser::find_exact(const std::string& flag) const {
    for (const auto& group : groups) {
        for (const auto& option : group.options) {
            if (std::find(option.flags.begin(), option.flags.end(), flag) != option.flags.end()) {
                return &option;
            }
        }
    }
    return nullptr;
}

const OptionDef* ArgumentParser::find_long(const std::string& word) const {
    if (const OptionDef* exact = find_exact(word)) return exact;
    std::vector<std::pair<const OptionDef*, std::string>> matches;
    for (const auto& group : groups) {
        for (const auto& option : group.options) {
            for (const auto& flag : option.flags) {
                if (flag.rfind("--", 0) == 0 && flag.rfind(word, 0) == 0) {
                    matches.emplace_back(&option, flag);
                }
            }
        }
    }
    if (matches.size() == 1) return matches.front().first;
    if (matches.empty()) return nullptr;
    std::string names;
    for (const auto& [option, flag] : matches) {
        if (!names.empty()) names += ", ";
        names += flag;
    }
    throw UsageError("ambiguous option: " + word + " could match " + names);
}

ParsedArgs ArgumentParser::parse(const std::vector<std::string>& args) const {
    ParsedArgs parsed;
    std::vector<std::string> extras;
    bool options_ended = false;

    auto store = [&](const OptionDef& option, const std::string& value) {
        if (!option.choices.empty() && std::find(option.choices.begin(), option.choices.end(),
                                                 value) == option.choices.end()) {
            throw UsageError("argument " + joined_flags(option) +
                             ": invalid choice: " + api::repr(value) + " (choose from " +
                             quoted_choices(option.choices) + ")");
        }
        std::string stored = value;
        if (option.check) {
            try {
                stored = option.check(value);
            } catch (const ValueCheckError& failure) {
                throw UsageError("argument " + joined_flags(option) + ": " + failure.message());
            }
        }
        parsed.values[option.dest] = std::move(stored);
    };
    auto set_flag = [&](const OptionDef& option) {
        if (option.kind == OptionKind::help) throw HelpRequested{};
        parsed.flags.insert(option.dest);
    };
    auto no_value_allowed = [&](const OptionDef& option, const std::string& value) {
        throw UsageError("argument " + joined_flags(option) + ": ignored explicit argument " +
                         api::repr(value));
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || !looks_like_option(arg)) {
            if (positional && !parsed.positional) {
                parsed.positional = arg;
            } else {
                extras.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // The value of a value option: attached, else the next argument.
        auto take_value = [&](const OptionDef& option, const std::optional<std::string>& attached) {
            if (attached) return store(option, *attached);
            if (i + 1 < args.size() && !looks_like_option(args[i + 1]) && args[i + 1] != "--") {
                return store(option, args[++i]);
            }
            throw UsageError("argument " + joined_flags(option) + ": expected one argument");
        };

        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            const std::string word = arg.substr(0, eq);
            std::optional<std::string> attached;
            if (eq != std::string::npos) attached = arg.substr(eq + 1);
            const OptionDef* option = find_long(word);
            if (option == nullptr) {
                extras.push_back(arg);
                continue;
            }
            if (option->kind == OptionKind::value) {
                take_value(*option, attached);
            } else {
                if (attached) no_value_allowed(*option, *attached);
                set_flag(*option);
            }
            continue;
        }

        // Short options: "-w 32", "-w32", "-w=32", "-qV".
        std::size_t pos = 1;
        while (pos < arg.size()) {
            const std::string flag = std::string("-") + arg[pos];
            const OptionDef* option = find_exact(flag);
            if (option == nullptr) {
                if (pos == 1) {
                    extras.push_back(arg);
                } else {
                    throw UsageError("argument " +
                                     joined_flags(*find_exact(std::string("-") + arg[pos - 1])) +
                                     ": ignored explicit argument " + api::repr(arg.substr(pos)));
                }
                break;
            }
            std::string rest = arg.substr(pos + 1);
            if (option->kind == OptionKind::value) {
                if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
                take_value(*option, rest.empty() && pos + 1 == arg.size()
                                        ? std::nullopt
                                        : std::optional<std::string>(rest));
                break;
            }
            if (!rest.empty() && rest[0] == '=') no_value_allowed(*option, rest.substr(1));
            set_flag(*option);
            ++pos;
        }
    }
    if (!extras.empty()) {
        std::string joined;
        for (const auto& extra : extras) {
            if (!joined.empty()) joined += ' ';
            joined += extra;
        }
        throw UsageError("unrecognized arguments: " + joined);
    }
    return parsed;
}

std::string ArgumentParser::format_usage(int width) const {
    std::vector<std::string> items;
    for (const auto& group : groups) {
        for (const auto& option : group.options) {
            std::string item = std::string("[").append(option.flags.front());
            if (option.kind == OptionKind::value) item.append(" ").append(metavar_of(option));
            items.push_back(item + "]");
        }
    }
    if (positional) items.push_back(std::string("[").append(positional->dest).append("]"));
    const std::string prefix = std::string("usage: ").append(prog).append(" ");
    const std::size_t limit = static_cast<std::size_t>(std::max(width, 40));
    std::string out = prefix;
    std::size_t column = prefix.size();
    bool first = true;
    for (const auto& item : items) {
        if (!first && column + 1 + item.size() > limit) {
            out.append("\n").append(prefix.size(), ' ');
            column = prefix.size();
            first = true;
        }
        if (!first) {
            out += ' ';
            ++column;
        }
        out += item;
        column += item.size();
        first = false;
    }
    return out + "\n";
}

std::string ArgumentParser::format_help(int width) const {
    const std::size_t limit = static_cast<std::size_t>(std::max(width, 40));
    const std::size_t help_width = limit > HELP_COLUMN + 10 ? limit - HELP_COLUMN : 10;
    std::string out = format_usage(width);
    if (!description.empty()) out.append("\n").append(description).append("\n");

    auto entry = [&](const std::string& invocation, const std::string& help) {
        std::string text = std::string("  ").append(invocation);
        const auto lines = wrap(help, help_width);
        std::size_t first = 0;
        if (text.size() + 2 <= HELP_COLUMN && !lines.empty()) {
            text += std::string(HELP_COLUMN - text.size(), ' ') + lines[0];
            first = 1;
        }
        text += "\n";
        for (std::size_t i = first; i < lines.size(); ++i) {
            text += std::string(HELP_COLUMN, ' ') + lines[i] + "\n";
        }
        return text;
    };

    if (positional) {
        out.append("\npositional arguments:\n").append(entry(positional->dest, positional->help));
    }
    for (const auto& group : groups) {
        out.append("\n").append(group.title).append(":\n");
        for (const auto& option : group.options) {
            std::string invocation;
            for (const auto& flag : option.flags) {
                if (!invocation.empty()) invocation += ", ";
                invocation += flag;
                if (option.kind == OptionKind::value)
                    invocation.append(" ").append(metavar_of(option));
            }
            out += entry(invocation, option.help);
        }
    }
    if (!epilog.empty()) out.append("\n").append(epilog).append("\n");
    return out;
}

}  // namespace kelvara::cli
