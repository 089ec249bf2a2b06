// The command line's own parser: spellings, prefixes, values, and the
// messages of its usage errors.
#include "kelvara/cli/arg_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelvara::cli::ArgumentParser;
using kelvara::cli::HelpRequested;
using kelvara::cli::OptionKind;
using kelvara::cli::ParsedArgs;
using kelvara::cli::UsageError;
using kelvara::cli::ValueCheckError;

ArgumentParser sample_parser() {
    ArgumentParser parser;
    parser.prog = "prog";
    parser.description = "Does things.";
    parser.epilog = "examples:\n  prog x";
    parser.positional = kelvara::cli::PositionalDef{"text", "the text"};
    parser.groups = {
        {"options",
         {{.flags = {"-h", "--help"},
           .dest = "help",
           .kind = OptionKind::help,
           .help = "show this help message and exit"}}},
        {"main",
         {{.flags = {"-o", "--output"}, .dest = "output", .metavar = "PATH", .help = "out"},
          {.flags = {"-t", "--to"}, .dest = "to", .choices = {"brf", "unicode"}, .help = "fmt"},
          {.flags = {"-w", "--width"},
           .dest = "width",
           .metavar = "N",
           .check = [](const std::string& v) -> std::string {
               if (v == "0") throw ValueCheckError("must be >= 1, got 0");
               return v;
           },
           .help = "width"},
          {.flags = {"--page-height"}, .dest = "page_height", .metavar = "N", .help = "h"},
          {.flags = {"--page-numbers"},
           .dest = "page_numbers",
           .kind = OptionKind::flag,
           .help = "n"},
          {.flags = {"-q", "--quiet"}, .dest = "quiet", .kind = OptionKind::flag, .help = "q"},
          {.flags = {"-V", "--version"},
           .dest = "version",
           .kind = OptionKind::flag,
           .help = "v"}}},
    };
    return parser;
}

std::string usage_error(const std::vector<std::string>& args) {
    try {
        sample_parser().parse(args);
    } catch (const UsageError& error) {
        return error.message();
    }
    return "<no error>";
}

TEST(ArgParserValues, SpellingsAndPrefixesReachTheSameField) {
    struct Case {
        std::vector<std::string> args;
        std::string dest;
        std::string value;
    };
    const std::vector<Case> cases = {
        {{"-o", "a.txt"}, "output", "a.txt"},
        {{"--output", "a.txt"}, "output", "a.txt"},
        {{"--output=a.txt"}, "output", "a.txt"},
        {{"--out", "a.txt"}, "output", "a.txt"},
        {{"--o=a=b"}, "output", "a=b"},
        {{"-oa.txt"}, "output", "a.txt"},
        {{"-o=a.txt"}, "output", "a.txt"},
        {{"--to=brf"}, "to", "brf"},
        {{"--t", "brf"}, "to", "brf"},
        {{"-tbrf"}, "to", "brf"},
        {{"--page-h", "25"}, "page_height", "25"},
        {{"-w", "-3"}, "width", "-3"},  // a negative number is a value, not an option
        {{"--output="}, "output", ""},
    };
    for (const auto& c : cases) {
        const ParsedArgs parsed = sample_parser().parse(c.args);
        ASSERT_EQ(parsed.values.count(c.dest), 1u) << c.args.front();
        EXPECT_EQ(parsed.values.at(c.dest), c.value) << c.args.front();
    }
}

TEST(ArgParserValues, LastValueWinsAndPositionalMayComeAnywhere) {
    const ParsedArgs parsed =
        sample_parser().parse({"-t", "brf", "hello", "--to", "unicode", "-q"});
    EXPECT_EQ(parsed.values.at("to"), "unicode");
    EXPECT_EQ(parsed.positional, "hello");
    EXPECT_TRUE(parsed.flags.count("quiet"));
}

TEST(ArgParserValues, DoubleDashEndsOptions) {
    const ParsedArgs parsed = sample_parser().parse({"-q", "--", "--version"});
    EXPECT_EQ(parsed.positional, "--version");
    EXPECT_FALSE(parsed.flags.count("version"));
    EXPECT_EQ(sample_parser().parse({"--", "-"}).positional, "-");
    EXPECT_EQ(sample_parser().parse({"-"}).positional, "-");
}

TEST(ArgParserValues, BundledShortFlagsAndAttachedValue) {
    const ParsedArgs parsed = sample_parser().parse({"-qVw32"});
    EXPECT_TRUE(parsed.flags.count("quiet"));
    EXPECT_TRUE(parsed.flags.count("version"));
    EXPECT_EQ(parsed.values.at("width"), "32");
}

TEST(ArgParserValues, TextStartingWithDashAndHoldingABlankIsPositional) {
    EXPECT_EQ(sample_parser().parse({"-a b"}).positional, "-a b");
}

TEST(ArgParserErrors, MessagesNameTheOptionAndTheValue) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"a", "b", "--zz=1"}, "unrecognized arguments: b --zz=1"},
        {{"--page", "3"}, "ambiguous option: --page could match --page-height, --page-numbers"},
        {{"-o"}, "argument -o/--output: expected one argument"},
        {{"-o", "-q"}, "argument -o/--output: expected one argument"},
        {{"--output", "--"}, "argument -o/--output: expected one argument"},
        {{"-t", "pdf"}, "argument -t/--to: invalid choice: 'pdf' (choose from 'brf', 'unicode')"},
        {{"--to=it's"},
         "argument -t/--to: invalid choice: \"it's\" (choose from 'brf', 'unicode')"},
        {{"-w", "0"}, "argument -w/--width: must be >= 1, got 0"},
        {{"--quiet=yes"}, "argument -q/--quiet: ignored explicit argument 'yes'"},
        {{"-q=yes"}, "argument -q/--quiet: ignored explicit argument 'yes'"},
    };
    for (const auto& c : cases) EXPECT_EQ(usage_error(c.args), c.message) << c.args.front();
}

TEST(ArgParserErrors, AnErrorBeforeHelpWinsAndHelpBeforeAnErrorWins) {
    EXPECT_EQ(usage_error({"-w", "0", "-h"}), "argument -w/--width: must be >= 1, got 0");
    EXPECT_THROW(sample_parser().parse({"-h", "-w", "0"}), HelpRequested);
    EXPECT_THROW(sample_parser().parse({"--he"}), HelpRequested);
}

TEST(ArgParserHelp, UsageListsEveryOptionAndWrapsUnderTheProgramName) {
    const std::string usage = sample_parser().format_usage(40);
    EXPECT_EQ(usage.rfind("usage: prog [-h] [-o PATH]", 0), 0u) << usage;
    EXPECT_NE(usage.find("[-t {brf,unicode}]"), std::string::npos);
    EXPECT_NE(usage.find("\n            "), std::string::npos) << usage;
    EXPECT_NE(usage.find("[text]\n"), std::string::npos);
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 40u);
    }
}

TEST(ArgParserHelp, HelpHasGroupsInOrderAndTheEpilogueKeepsItsLines) {
    const std::string help = sample_parser().format_help(80);
    const auto description = help.find("\nDoes things.\n");
    const auto positional = help.find("\npositional arguments:\n  text ");
    const auto options = help.find("\noptions:\n  -h, --help ");
    const auto main_group = help.find("\nmain:\n  -o PATH, --output PATH");
    const auto epilog = help.find("\nexamples:\n  prog x\n");
    ASSERT_NE(description, std::string::npos) << help;
    ASSERT_NE(positional, std::string::npos) << help;
    ASSERT_NE(options, std::string::npos) << help;
    ASSERT_NE(main_group, std::string::npos) << help;
    ASSERT_NE(epilog, std::string::npos) << help;
    EXPECT_LT(description, positional);
    EXPECT_LT(positional, options);
    EXPECT_LT(options, main_group);
    EXPECT_LT(main_group, epilog);
}

}  // namespace
