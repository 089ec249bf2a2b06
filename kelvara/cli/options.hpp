#pragma once
// The command line's option table, its discovery listings and the checks
// that run after parsing and before any translation. Listings and messages
// go to the streams the caller hands in, so tests read them directly.
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelvara/api/stream.hpp"
#include "kelvara/cli/arg_parser.hpp"

namespace kelvara::cli {

// The parsed arguments, one field per option destination.
struct CliArgs {
    std::optional<std::string> text;
    std::optional<std::string> file;
    std::optional<std::string> in_format;
    std::optional<std::string> output;
    std::string to;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> page_height;
    bool page_numbers = false;
    std::optional<std::string> profile;
    std::string analyzer;
    std::string resolver;
    std::string mode = "normal";
    // The music layout format asked for; absent keeps the profile's own
    // (its feature music.layout).
    std::optional<std::string> music_layout;
    bool quiet = false;
    bool list_profiles = false;
    bool list_analyzers = false;
    bool list_resolvers = false;
    bool list_renderers = false;
    bool version = false;

    // Width, page height or page numbers asked for.
    bool layout_requested() const noexcept {
        return width.has_value() || page_height.has_value() || page_numbers;
    }
};

// The pipeline's own defaults, which the command line follows.
const std::string& default_analyzer();
const std::string& default_resolver();
const std::string& default_renderer();
// The text formats TEXT and standard input may be read as, sorted.
const std::vector<std::string>& in_formats();
inline constexpr const char* DEFAULT_IN_FORMAT = "plain";
inline constexpr std::int64_t DEFAULT_LAYOUT_WIDTH = api::DEFAULT_LAYOUT_WIDTH;
// The music layout formats --music-layout offers, in the order shown.
const std::vector<std::string>& music_layouts();

// The parser with the braille renderers of the live registry as the choices
// of --to.
ArgumentParser build_parser();

// A whole number of at least 1 (ValueCheckError otherwise).
std::int64_t positive_int(const std::string& text);
// The value check of --width and --page-height: a positive_int no larger
// than the layout can build (api::catalog::MAX_LAYOUT_CELLS), so that a
// hopeless size is refused before any work.
std::int64_t layout_count(const std::string& text);

// Parses into the record; UsageError or HelpRequested as the parser throws.
CliArgs parse_args(const ArgumentParser& parser, const std::vector<std::string>& args);

// Runs the first discovery action asked for and returns 0, or returns
// nothing when none was asked for.
std::optional<int> handle_discovery(const CliArgs& args, std::ostream& out, std::ostream& err);

// Language subtags with a registered frontend, ordered by display name.
std::vector<std::string> registered_languages();
// One adapter family ("analyzer", "resolver") grouped by language.
void print_by_language(const std::string& family, std::ostream& out, std::ostream& err);

// The primary subtag of a profile's language, or nothing when the profile
// cannot be loaded (the run reports that itself).
std::optional<std::string> profile_language(const std::string& profile);

// The checks after parsing; UsageError on the first that fails.
void validate_language_adapters(const CliArgs& args);
void validate(const CliArgs& args);

// The one-line text of an engine or input/output error.
std::string format_error(const std::exception& error);

}  // namespace kelvara::cli
