#pragma once
// A small command-line parser for `kelvara`: grouped options, choices, value
// checks, long options shortened to any unambiguous prefix, `--opt=value`,
// attached short values (`-w32`), bundled short flags (`-qV`), `--` to end
// the options, the last of a repeated option winning, and one optional
// positional argument. Failures are UsageError with the message the command
// line prints after "kelvara: error: "; `-h` is reported as HelpRequested so
// the caller decides where the help goes.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvara/api/errors.hpp"

namespace kelvara::cli {

// A usage error: the message of the line "kelvara: error: MESSAGE". Not an
// engine error, so the run's error boundaries let it through to `main`.
class UsageError : public api::Error {
  public:
    explicit UsageError(std::string message) : Error(std::move(message)) {}
};

// Raised by a value check; the parser prefixes "argument -w/--width: ".
class ValueCheckError : public api::Error {
  public:
    explicit ValueCheckError(std::string message) : Error(std::move(message)) {}
};

// `-h` or `--help` was given (and everything before it parsed).
struct HelpRequested {};

enum class OptionKind { flag, value, help };

struct OptionDef {
    // Spellings, short ones first: {"-f", "--file"}.
    std::vector<std::string> flags{};
    // The field the value lands in.
    std::string dest{};
    OptionKind kind = OptionKind::value;
    std::string metavar{};
    // Accepted values, in the order the help lists them; empty for any text.
    std::vector<std::string> choices{};
    // Checks a value and returns it as stored; throws ValueCheckError.
    std::function<std::string(const std::string&)> check = nullptr;
    std::string help{};
};

struct OptionGroup {
    std::string title;
    std::vector<OptionDef> options;
};

struct PositionalDef {
    std::string dest;
    std::string help;
};

struct ParsedArgs {
    // The last value given for each value option, by destination.
    std::map<std::string, std::string> values;
    // The destinations of the flags that were given.
    std::set<std::string> flags;
    std::optional<std::string> positional;
};

class ArgumentParser {
  public:
    std::string prog;
    std::string description;
    std::string epilog;
    std::optional<PositionalDef> positional;
    // In help order; the standard group (holding -h) comes first.
    std::vector<OptionGroup> groups;

    // Throws UsageError or HelpRequested.
    ParsedArgs parse(const std::vector<std::string>& args) const;

    // "usage: kelvara [-h] ... [text]\n", wrapped at `width` columns.
    std::string format_usage(int width = 80) const;
    // The usage, description, every group and the epilogue.
    std::string format_help(int width = 80) const;

    // "-w/--width": how messages name an option.
    static std::string joined_flags(const OptionDef& option);

  private:
    const OptionDef* find_exact(const std::string& flag) const;
    // The option a long spelling or an unambiguous prefix of one names; null
    // when none does; UsageError when several do.
    const OptionDef* find_long(const std::string& word) const;
};

// The help width: COLUMNS from the environment (less 2), else 78.
int terminal_width();

}  // namespace kelvara::cli
