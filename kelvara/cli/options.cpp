#include "kelvara/cli/options.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "kelvara/api/catalog.hpp"
#include "kelvara/api/errors.hpp"
#include "kelvara/api/version.hpp"

namespace kelvara::cli {
namespace {

const char* const DESCRIPTION = "Compile text, Markdown, Word, and MusicXML into braille.";

const char* const EPILOG =
    "examples:\n"
    "  kelvara \"我在重庆。\" -p cn_current                 # translate a string to Unicode "
    "braille\n"
    "  kelvara -f lesson.md -w 32 -p cn_current           # wrap a Markdown file at 32 cells\n"
    "  kelvara \"123\" --to brf -o out.brf -p cn_current    # write NABCC for an embosser\n"
    "  echo \"# 标题\" | kelvara --in-format markdown -p cn_current\n"
    "  kelvara --list-analyzers                           # discovery needs no profile\n"
    "\n"
    "notes:\n"
    "  - a profile is required to translate: more than one braille standard ships\n"
    "    and the choice is always yours (--list-profiles prints the names).\n"
    "  - the text comes from one place only: TEXT, or --file, or piped stdin when\n"
    "    neither is given; TEXT together with --file is a usage error.\n"
    "  - every profile, engine or resolver name the listings show is valid before\n"
    "    its optional component is installed; choosing one that is missing tells\n"
    "    you which optional extra to add.\n"
    "  - an engine belongs to one language: the engine listings group names by\n"
    "    language, and --analyzer / --resolver accept only the names of the\n"
    "    profile's own language; another language's engine, or a reading engine\n"
    "    for a language without one, is a usage error.";

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::int64_t to_int(const std::string& text) { return std::stoll(text); }

}  // namespace

const std::string& default_analyzer() { return api::catalog::default_analyzer(); }
const std::string& default_resolver() { return api::catalog::default_resolver(); }
const std::string& default_renderer() { return api::catalog::default_renderer(); }

const std::vector<std::string>& in_formats() {
    static const std::vector<std::string> formats = api::catalog::text_formats();
    return formats;
}

std::int64_t positive_int(const std::string& text) {
    // Base-10 digits with an optional sign and surrounding blanks.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t pos = begin;
    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos == end) throw ValueCheckError("expected an integer, got " + api::repr(text));
    std::string digits;
    for (std::size_t i = pos; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            throw ValueCheckError("expected an integer, got " + api::repr(text));
        }
        if (!digits.empty() || text[i] != '0') digits += text[i];
    }
    if (digits.empty()) digits = "0";
    const bool zero = digits == "0";
    if (negative && !zero) throw ValueCheckError("must be >= 1, got -" + digits);
    if (zero) throw ValueCheckError("must be >= 1, got 0");
    // A count beyond any page is as good as the largest one we can hold.
    if (digits.size() > 18) return std::numeric_limits<std::int64_t>::max();
    return std::stoll(digits);
}

std::int64_t layout_count(const std::string& text) {
    const std::int64_t value = positive_int(text);
    if (value <= api::catalog::MAX_LAYOUT_CELLS) return value;
    // Named as given (less blanks, sign and leading zeros), since a number
    // past the range of a count has no other faithful form.
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9' && (!digits.empty() || c != '0')) digits += c;
    }
    throw ValueCheckError("must be <= " + std::to_string(api::catalog::MAX_LAYOUT_CELLS) +
                          ", got " + digits);
}

ArgumentParser build_parser() {
    const std::vector<std::string> renderers = api::catalog::braille_renderer_names();
    const auto check_positive = [](const std::string& text) {
        return std::to_string(layout_count(text));
    };

    ArgumentParser parser;
    parser.prog = "kelvara";
    parser.description = DESCRIPTION;
    parser.epilog = EPILOG;
    parser.positional =
        PositionalDef{"text", "text to translate; omit to read --file or piped stdin"};
    parser.groups = {
        {"options",
         {{.flags = {"-h", "--help"},
           .dest = "help",
           .kind = OptionKind::help,
           .metavar = "",
           .help = "show this help message and exit"}}},
        {"input",
         {{.flags = {"-f", "--file"},
           .dest = "file",
           .metavar = "PATH",
           .help = "read input from a file, dispatched by suffix (.md / .docx / .musicxml / ...); "
                   "needs the matching extra. not combinable with TEXT"},
          {.flags = {"--in-format"},
           .dest = "in_format",
           .choices = in_formats(),
           .help = std::string("format for TEXT / stdin (default: ") + DEFAULT_IN_FORMAT +
                   "; not for --file, which dispatches by suffix)"}}},
        {"output",
         {{.flags = {"-o", "--output"},
           .dest = "output",
           .metavar = "PATH",
           .help = "write output to a file (default: stdout)"},
          {.flags = {"-t", "--to"},
           .dest = "to",
           .choices = renderers,
           .help = "output renderer: " + join(renderers, " / ") +
                   " (default: " + default_renderer() +
                   "). unicode/brf/cells are encodings; layout is laid-out Unicode braille"},
          {.flags = {"-w", "--width"},
           .dest = "width",
           .metavar = "N",
           .check = check_positive,
           .help = "line width in cells; turns on the layout pass (wrap + indent)"},
          {.flags = {"--page-height"},
           .dest = "page_height",
           .metavar = "N",
           .check = check_positive,
           .help = "lines per page; turns on pagination (layout pass)"},
          {.flags = {"--page-numbers"},
           .dest = "page_numbers",
           .kind = OptionKind::flag,
           .help = "print page numbers (needs --page-height)"},
          {.flags = {"--music-layout"},
           .dest = "music_layout",
           .choices = music_layouts(),
           .help = "layout format of scores: " + join(music_layouts(), " / ") +
                   " (default: the profile's music.layout, else single_line); bar_over_bar "
                   "stacks the hands of keyboard music and the parts of a score measure over "
                   "measure"}}},
        {"translation",
         {{.flags = {"-p", "--profile"},
           .dest = "profile",
           .metavar = "NAME",
           .help = "braille profile to use, required (see --list-profiles)"},
          {.flags = {"-a", "--analyzer"},
           .dest = "analyzer",
           .metavar = "NAME",
           .help = "word-segmentation engine for the profile's language (default: " +
                   default_analyzer() + "; see --list-analyzers)"},
          {.flags = {"-r", "--resolver"},
           .dest = "resolver",
           .metavar = "NAME",
           .help = "reading engine for the profile's language, where it has one (Chinese "
                   "pinyin today; default: " +
                   default_resolver() + "; see --list-resolvers)"},
          {.flags = {"-m", "--mode"},
           .dest = "mode",
           .choices = {"strict", "normal", "lenient"},
           .help = "diagnostic strictness (default: normal)"}}},
        {"diagnostics",
         {{.flags = {"-q", "--quiet"},
           .dest = "quiet",
           .kind = OptionKind::flag,
           .help = "suppress translation warnings on stderr"}}},
        {"discovery (print and exit)",
         {{.flags = {"--list-profiles"},
           .dest = "list_profiles",
           .kind = OptionKind::flag,
           .help = "list available braille profiles"},
          {.flags = {"--list-analyzers"},
           .dest = "list_analyzers",
           .kind = OptionKind::flag,
           .help = "list word-segmentation engines, by language"},
          {.flags = {"--list-resolvers"},
           .dest = "list_resolvers",
           .kind = OptionKind::flag,
           .help = "list reading engines, by language"},
          {.flags = {"--list-renderers"},
           .dest = "list_renderers",
           .kind = OptionKind::flag,
           .help = "list the braille renderers this command accepts for --to"},
          {.flags = {"-V", "--version"},
           .dest = "version",
           .kind = OptionKind::flag,
           .help = "print the kelvara version"}}},
    };
    return parser;
}

const std::vector<std::string>& music_layouts() {
    static const std::vector<std::string> names{"single_line", "bar_over_bar"};
    return names;
}

CliArgs parse_args(const ArgumentParser& parser, const std::vector<std::string>& args) {
    const ParsedArgs parsed = parser.parse(args);
    auto value = [&](const char* dest) -> std::optional<std::string> {
        const auto found = parsed.values.find(dest);
        if (found == parsed.values.end()) return std::nullopt;
        return found->second;
    };
    auto flag = [&](const char* dest) { return parsed.flags.count(dest) > 0; };

    CliArgs out;
    out.text = parsed.positional;
    out.file = value("file");
    out.in_format = value("in_format");
    out.output = value("output");
    out.to = value("to").value_or(default_renderer());
    if (auto width = value("width")) out.width = to_int(*width);
    if (auto height = value("page_height")) out.page_height = to_int(*height);
    out.page_numbers = flag("page_numbers");
    out.profile = value("profile");
    out.analyzer = value("analyzer").value_or(default_analyzer());
    out.resolver = value("resolver").value_or(default_resolver());
    out.mode = value("mode").value_or("normal");
    out.music_layout = value("music_layout");
    out.quiet = flag("quiet");
    out.list_profiles = flag("list_profiles");
    out.list_analyzers = flag("list_analyzers");
    out.list_resolvers = flag("list_resolvers");
    out.list_renderers = flag("list_renderers");
    out.version = flag("version");
    return out;
}

std::optional<int> handle_discovery(const CliArgs& args, std::ostream& out, std::ostream& err) {
    if (args.version) {
        out << "kelvara " << api::VERSION << "\n";
    } else if (args.list_profiles) {
        for (const auto& name : api::catalog::profile_names()) out << name << "\n";
    } else if (args.list_analyzers) {
        print_by_language("analyzer", out, err);
    } else if (args.list_resolvers) {
        print_by_language("resolver", out, err);
    } else if (args.list_renderers) {
        for (const auto& name : api::catalog::braille_renderer_names()) out << name << "\n";
    } else {
        return std::nullopt;
    }
    return 0;
}

std::vector<std::string> registered_languages() {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& subtag : api::catalog::language_subtags()) {
        keyed.emplace_back(api::catalog::language_display_name(subtag), subtag);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    for (auto& [label, subtag] : keyed) out.push_back(std::move(subtag));
    return out;
}

void print_by_language(const std::string& family, std::ostream& out, std::ostream& err) {
    for (const auto& subtag : registered_languages()) {
        std::vector<std::string> names;
        try {
            names = api::catalog::language_adapters(subtag, family);
        } catch (const std::exception& error) {
            if (!api::is_engine_error(error)) throw;
            err << "kelvara: language " << api::repr(subtag)
                << " is registered but unavailable: " << format_error(error) << "\n";
            continue;
        }
        if (names.empty()) continue;
        out << api::catalog::language_display_name(subtag) << ":\n";
        for (const auto& name : names) out << "  " << name << "\n";
    }
}

std::optional<std::string> profile_language(const std::string& profile) {
    try {
        const std::string tag = api::catalog::profile_language(profile);
        return tag.substr(0, tag.find('-'));
    } catch (const std::exception& error) {
        if (!api::is_engine_error(error) && !api::is_os_error(error) &&
            !api::is_value_error(error)) {
            throw;
        }
    }
    return std::nullopt;
}

void validate_language_adapters(const CliArgs& args) {
    if (args.analyzer == default_analyzer() && args.resolver == default_resolver()) return;
    const std::string profile = args.profile.value_or("");
    const auto lang = profile_language(profile);
    if (!lang) return;
    struct Row {
        const char* option;
        const std::string& value;
        const std::string& fallback;
        const char* family;
    };
    const Row rows[] = {{"--analyzer", args.analyzer, default_analyzer(), "analyzer"},
                        {"--resolver", args.resolver, default_resolver(), "resolver"}};
    for (const Row& row : rows) {
        if (row.value == row.fallback) continue;
        std::vector<std::string> valid;
        try {
            valid = api::catalog::language_adapters(*lang, row.family);
        } catch (const std::exception& error) {
            if (!api::is_engine_error(error)) throw;
            continue;
        }
        const std::string label = api::catalog::language_display_name(*lang);
        const std::string family = row.family;
        if (valid.empty()) {
            throw UsageError(std::string(row.option) + " does not apply to profile " +
                             api::repr(profile) + ": " + label + " has no " + family +
                             " to choose from (see --list-" + family + "s)");
        }
        if (std::find(valid.begin(), valid.end(), row.value) != valid.end()) continue;
        throw UsageError("unknown " + family + " " + api::repr(row.value) + " for profile " +
                         api::repr(profile) + " (" + label +
                         "); choose from: " + join(valid, ", "));
    }
}

void validate(const CliArgs& args) {
    if (!args.profile) {
        throw UsageError(
            "the following arguments are required: -p/--profile (see --list-profiles for "
            "available names)");
    }
    if (args.text && args.file) {
        throw UsageError(
            "TEXT and --file are mutually exclusive: pass the text to translate or a file to "
            "read it from, not both");
    }
    if (args.in_format && args.file) {
        throw UsageError(
            "--in-format applies to TEXT / stdin; --file is dispatched by the file's suffix "
            "(pipe the file in to force a format)");
    }
    validate_language_adapters(args);
    if (args.layout_requested() && args.to != "unicode" && args.to != "brf" &&
        args.to != "layout") {
        throw UsageError("--to " + api::repr(args.to) +
                         " cannot be combined with layout options (--width / --page-height / "
                         "--page-numbers): the layout pass wraps the built-in unicode / brf "
                         "encodings only — drop the layout options to use this renderer "
                         "directly");
    }
}

std::string format_error(const std::exception& error) { return error.what(); }

}  // namespace kelvara::cli
