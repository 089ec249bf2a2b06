// Formulas in Markdown through the real command line with the shipped
// Chinese profiles: every case of tests/data/cli/math_forms.txt must give
// exactly its cells and report nothing but the warnings it names (no
// untranslated formula, no unknown symbol), and every display formula of
// tests/data/cli/math_layout.txt must be laid out on exactly its lines.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kelvara/cli/run.hpp"
#include "support/case_file.hpp"
#include "support/test_support.hpp"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const kelvara::cli::CliIo io{
        out, err, []() -> std::optional<kelvara::cli::ChunkReader> { return std::nullopt; }, 0};
    Outcome result;
    result.status = kelvara::cli::main(args, io);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// "56-1 / 246" as Unicode braille lines, each ended by a line feed.
std::string expected_output(const std::string& expected) {
    std::string out;
    for (const std::string& line : kelvara_test::split_fields(expected, "/")) {
        out += kelvara_test::braille_of_dots(line);
        out += '\n';
    }
    return out;
}

// The codes of the "[CODE] message" lines of the messages, blank-separated;
// a line of any other form is kept whole, so that it shows in a failure.
std::string warning_codes(const std::string& err) {
    std::string out;
    for (const std::string& line : kelvara_test::split_fields(err, "\n")) {
        if (line.empty()) continue;
        if (!out.empty()) out += ' ';
        const std::size_t end = line.find(']');
        out += line.starts_with('[') && end != std::string::npos ? line.substr(1, end - 1) : line;
    }
    return out;
}

TEST(MathForms, MarkdownFormulasGiveTheirCellsAndOnlyTheirWarnings) {
    const auto cases =
        kelvara_test::read_line_cases(kelvara_test::data_dir() / "cli" / "math_forms.txt",
                                      {.separator = " | ", .min_fields = 3, .max_fields = 4});
    ASSERT_GE(cases.size(), 11u);
    for (const auto& c : cases) {
        const std::string want = expected_output(c.fields[2]);
        const std::string warned = c.fields.size() > 3 ? c.fields[3] : std::string();
        for (const std::string& profile : kelvara_test::split_fields(c.fields[0], ",")) {
            const Outcome r = run({c.fields[1], "--in-format", "markdown", "-p", profile});
            EXPECT_EQ(r.status, 0) << "line " << c.line << " " << profile << ": " << r.err;
            EXPECT_EQ(r.out, want) << "line " << c.line << " " << profile << ": " << c.fields[1];
            EXPECT_EQ(warning_codes(r.err), warned)
                << "line " << c.line << " " << profile << ": " << r.err;
        }
    }
}

TEST(MathForms, DisplayFormulasAreLaidOutOnTheirLines) {
    const auto cases =
        kelvara_test::read_record_cases(kelvara_test::data_dir() / "cli" / "math_layout.txt");
    ASSERT_GE(cases.size(), 3u);
    for (const auto& c : cases) {
        const auto profiles = c.get("profiles");
        const auto width = c.get("width");
        const auto markdown = c.get("markdown");
        if (!profiles || !width || !markdown) {
            ADD_FAILURE() << "line " << c.line << ": profiles, width and markdown are required";
            continue;
        }
        std::string want;
        for (const auto& field : c.fields)
            if (field.key == "line") want += expected_output(field.value);
        ASSERT_FALSE(want.empty()) << "line " << c.line << ": no expected line";
        for (const std::string& profile : kelvara_test::split_fields(*profiles, ",")) {
            const Outcome r = run({*markdown, "--in-format", "markdown", "-p", profile, "-t",
                                   "layout", "-w", *width});
            EXPECT_EQ(r.status, 0) << c.title << " " << profile << ": " << r.err;
            EXPECT_EQ(r.out, want) << c.title << " " << profile;
            EXPECT_EQ(r.err, "") << c.title << " " << profile;
        }
    }
}

}  // namespace
