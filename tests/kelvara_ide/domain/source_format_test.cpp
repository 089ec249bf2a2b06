#include "kelvara_ide/domain/source_format.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace kelvara_ide::domain::project;

TEST(SourceFormatInference, SuffixTable) {
    struct Case {
        const char* path;
        const char* format;
    };
    const std::vector<Case> cases = {
        {"Chapter.MD", "markdown"},
        {"notes.markdown", "markdown"},
        {"report.docx", "markdown"},
        {"macro.docm", "markdown"},
        {"old.doc", "markdown"},
        {"score.musicxml", "musicxml"},
        {"score.xml", "musicxml"},
        {"score.MXL", "musicxml"},
        {"song.mid", "musicxml"},
        {"song.midi", "musicxml"},
        {"tune.abc", "abc"},
        {"TUNE.ABC", "abc"},
        {"notes.txt", "plain"},
        {"figure.svg", "plain"},
        {"README", "plain"},
        {"chapter.part2.md", "markdown"},
        {"score.xml.txt", "plain"},
        {".md", "plain"},
        {"notes.", "plain"},
        {"dir.md/notes", "plain"},
        {"/home/u/book/ch1.md", "markdown"},
        {"a/b/c.musicxml", "musicxml"},
        {"project.kvr", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(infer_source_format(std::filesystem::path(c.path)), c.format) << c.path;
    }
}

TEST(SourceFormatInference, NoPathIsPlain) {
    EXPECT_EQ(infer_source_format(std::nullopt), "plain");
}

TEST(SourceFormatInference, WordSuffixesAreTheEnginesWordSets) {
    EXPECT_EQ(word_suffixes(), (std::set<std::string, std::less<>>{".docx", ".docm", ".doc"}));
}

TEST(SourceFormatInference, SupportedFormatsAreTheParserNames) {
    EXPECT_EQ(supported_source_formats(),
              (std::set<std::string>{"plain", "markdown", "musicxml", "abc"}));
    EXPECT_FALSE(supported_source_formats().contains("svg"));
}

}  // namespace
