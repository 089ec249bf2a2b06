// The built `kelvara` program run as a child process: exit statuses, what
// reaches standard output, standard error and files, standard input in its
// three states, and the installed program finding its library and data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/case_file.hpp"
#include "support/child_process.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

using kelvara_test::ChildOptions;
using kelvara_test::Outcome;
using kelvara_test::run_program;
using kelvara_test::StdinMode;

const fs::path& program() {
    static const fs::path path = KELVARA_CLI_PATH;
    return path;
}

Outcome kelvara(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    return run_program(program(), args, options);
}

bool is_one_braille_line(const std::string& text) {
    if (text.size() < 4 || text.back() != '\n') return false;
    if (std::count(text.begin(), text.end(), '\n') != 1) return false;
    // Every character is U+2800..U+28FF: E2 A0..A3 xx in UTF-8.
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
        if (static_cast<unsigned char>(text[i]) != 0xE2) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < 0xA0 || second > 0xA3) return false;
    }
    return (text.size() - 1) % 3 == 0;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kelvara-cli-main-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string last_line(const std::string& text) {
    std::string trimmed = text;
    if (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(ProgramRun, TranslatesTextToOneLineOfBraille) {
    const Outcome r = kelvara({"我在重庆。", "-p", "cn_ncb"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_one_braille_line(r.out)) << r.out;
    EXPECT_EQ(r.err, "");
}

// A sign typed in Japanese text is never dropped: one that kana braille
// writes (the golden texts hold its cells) brings no message, one without a
// form is the transcriber's note and says so on standard error.
TEST(ProgramRun, JapaneseSignsAreWrittenOrNotedWithTheirWarning) {
    struct Case {
        std::string text;
        std::string warning;  // empty: no message at all
    };
    const std::vector<Case> cases = {
        {"x < y", ""},
        {"a > b", ""},
        {"1<2", ""},
        {"\u5024 * 2", ""},  // 値 * 2
        {"A | B", ""},
        {"#include", ""},
        {"3 \u00d7 4", "[MATH_UNKNOWN_SYMBOL]"},  // ×: no kana-braille form at hand
        {"a \u2260 b", "[MATH_UNKNOWN_SYMBOL]"},  // ≠
    };
    for (const Case& c : cases) {
        const Outcome r = kelvara({c.text, "-p", "ja_current"});
        EXPECT_EQ(r.status, 0) << c.text << ": " << r.err;
        EXPECT_TRUE(is_one_braille_line(r.out)) << c.text << ": " << r.out;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err, "") << c.text;
        } else {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.text << ": " << r.err;
        }
    }
}

// A MusicXML file becomes music braille: the C major scale from middle C in
// quarter notes, the fourth-octave mark only before the first note (every
// later step is a second), a blank between measures, then a dotted half C
// (no mark after the unison) and a quarter rest. Whatever the signatures
// before it write, the notes end the line.
TEST(ProgramRun, MusicXmlFileBecomesMusicBraille) {
    const std::string scale = (kelvara_test::data_dir() / "music" / "scale.musicxml").string();
    const Outcome r = kelvara({"-f", scale, "-p", "cn_ncb"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string notes =
        "\u2810\u2839\u2831\u282b\u283b\u2800\u2833\u282a\u283a\u2839\u2800\u281d\u2804\u2827\n";
    ASSERT_GE(r.out.size(), notes.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - notes.size()), notes) << r.out;
}

// Every kind of score file the command line reads, as real notation
// software and converters write them, becomes music braille: no warning,
// every cell a music sign of a score block and none the placeholder of
// music that could not be read; a short score is checked cell by cell.
TEST(ProgramRun, ScoreFilesBecomeMusicBraille) {
    const auto cases = kelvara_test::read_line_cases(
        kelvara_test::data_dir() / "cli" / "scores.txt", {.min_fields = 2, .max_fields = 2});
    ASSERT_GE(cases.size(), 4u);
    for (const auto& c : cases) {
        const std::string file = (kelvara_test::data_dir() / c.fields[0]).string();
        SCOPED_TRACE(c.fields[0]);
        const Outcome text = kelvara({"-f", file, "-p", "cn_ncb"});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_TRUE(is_one_braille_line(text.out)) << text.out;
        if (c.fields[1] != "music") {
            EXPECT_EQ(text.out, kelvara_test::braille_of_dots(c.fields[1]) + "\n");
        }

        const Outcome cells = kelvara({"-f", file, "-p", "cn_ncb", "-t", "cells"});
        ASSERT_EQ(cells.status, 0) << cells.err;
        const auto doc = nlohmann::json::parse(cells.out);
        ASSERT_EQ(doc.at("blocks").size(), 1u);
        const auto& block = doc.at("blocks").at(0);
        EXPECT_EQ(block.at("block_type"), "score");
        int notes = 0;
        for (const auto& cell : block.at("cells")) {
            const std::string role = cell.at("role");
            EXPECT_EQ(role.rfind("music_", 0), 0u) << role;
            EXPECT_NE(role, "music_unknown") << cell.dump();
            notes += role == "music_note" ? 1 : 0;
        }
        EXPECT_GE(notes, 4);
    }
}

TEST(ProgramRun, ExitStatusesAndMessages) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string last_err_line;
    };
    const std::vector<Case> cases = {
        {{"你好"},
         2,
         "kelvara: error: the following arguments are required: -p/--profile (see "
         "--list-profiles for available names)"},
        {{"x", "-p", "cn_current", "-a", "janome"},
         2,
         "kelvara: error: unknown analyzer 'janome' for profile 'cn_current' (Chinese); choose "
         "from: auto, char, hanlp, jieba, thulac"},
        {{"x", "-p", "cn_current", "--width", "0"},
         2,
         "kelvara: error: argument -w/--width: must be >= 1, got 0"},
        {{"--page-height", "x", "--list-profiles"},
         2,
         "kelvara: error: argument --page-height: expected an integer, got 'x'"},
        {{"x", "y", "-p", "cn_current"}, 2, "kelvara: error: unrecognized arguments: y"},
        {{"x", "-p", "cn_current", "-w", "1000001"},
         2,
         "kelvara: error: argument -w/--width: must be <= 1000000, got 1000001"},
        {{"x", "-p", "cn_current", "--page-height", "99999999999999999999999"},
         2,
         "kelvara: error: argument --page-height: must be <= 1000000, got "
         "99999999999999999999999"},
        {{"x", "-p", "no_such_profile"}, 1, ""},
        {{"-f", "/no/such/file.txt", "-p", "cn_current"}, 1, ""},
    };
    for (const auto& c : cases) {
        const Outcome r = kelvara(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.status == 2) {
            EXPECT_EQ(r.err.rfind("usage: kelvara [-h]", 0), 0u) << r.err;
            EXPECT_EQ(last_line(r.err), c.last_err_line);
        } else {
            EXPECT_EQ(r.err.rfind("kelvara: ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A damaged file is reported by the program as a file it could not read,
// with status 1, and never as an internal error.
TEST(ProgramRun, DamagedFilesAreNotInternalErrors) {
    const TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"unknown_encoding.musicxml",
         "<?xml version=\"1.0\" encoding=\"no-such-codec\"?><score-partwise/>"},
        {"truncated_utf16.xml", std::string("\xff\xfe<\0a", 5)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const fs::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        const Outcome r = kelvara({"-f", path.string(), "-p", "cn_current"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("kelvara: could not read '" + path.string() + "': ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A score that cannot be read is written as the profile's note in its
// prose braille, with the warning that gives the reason, and the run
// succeeds: for each kind of score file and for score text.
TEST(ProgramRun, UnreadableScoresSaySoInBraille) {
    const fs::path profile_file = kelvara_test::data_dir().parent_path().parent_path() / "kelvara" /
                                  "profiles" / "cn_current.json";
    const auto profile = nlohmann::json::parse(kelvara_test::read_file(profile_file));
    const std::string note = profile.at("features").at("music").at("unreadable_score_note");
    const Outcome prose = kelvara({note, "-p", "cn_current"});
    ASSERT_EQ(prose.status, 0) << prose.err;

    const TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"unclosed.musicxml", "<score-partwise><part"},
        {"empty.mxl", ""},
        {"not_midi.mid", std::string("RIFF\x04\0\0\0WAVE", 12)},
        {"no_tune.abc", "% a comment and no tune\n"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& [name, bytes] : files) {
        const fs::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        runs.push_back({"-f", path.string(), "-p", "cn_current"});
    }
    runs.push_back({"--in-format", "musicxml", "<score-partwise><part", "-p", "cn_current"});
    runs.push_back({"--in-format", "abc", "% no tune", "-p", "cn_current"});
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1]);
        const Outcome r = kelvara(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, prose.out);
        EXPECT_EQ(r.err.rfind("[MUSIC_PARSE_RECOVERY] music adapter soft-failed: ", 0), 0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(ProgramRun, ListingsAndVersion) {
    EXPECT_EQ(kelvara({"-V"}).out, "kelvara 0.1.0\n");
    EXPECT_EQ(kelvara({"--list-renderers"}).out, "brf\ncells\nlayout\nunicode\n");
    EXPECT_EQ(kelvara({"--list-prof"}).out, "cn_current\ncn_ncb\nja_current\n");
    EXPECT_EQ(kelvara({"--list-resolvers"}).out,
              "Chinese:\n  auto\n  g2pm\n  g2pw\n  null\n  pypinyin\n");
    const Outcome help = kelvara({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: kelvara [-h]", 0), 0u);
}

// Help, version and listings that cannot be written are a failed run, told
// on standard error, like any other output that cannot be written.
TEST(ProgramRun, DiscoveryOnAFullDeviceFails) {
    const std::vector<std::vector<std::string>> runs = {
        {"--help"}, {"-V"}, {"--list-profiles"}, {"--list-analyzers"}, {"--list-renderers"}};
    for (const auto& args : runs) {
        const Outcome r = kelvara(args, {.stdout_path = fs::path("/dev/full")});
        EXPECT_EQ(r.status, 1) << args.front();
        EXPECT_EQ(r.err, "kelvara: [Errno 28] No space left on device: '<stdout>'\n")
            << args.front();
    }
    const Outcome translated =
        kelvara({"我在重庆。", "-p", "cn_ncb"}, {.stdout_path = fs::path("/dev/full")});
    EXPECT_EQ(translated.status, 1);
    EXPECT_EQ(translated.err, "kelvara: [Errno 28] No space left on device: '<stdout>'\n");
}

// A UTF-16 file that does not decode is the engine's decode error with the
// byte where it fails, as an undecodable UTF-8 file is.
TEST(ProgramRun, UndecodableFilesNameTheBytePosition) {
    TempDir dir;
    const fs::path utf16 = dir.path() / "lone.txt";
    { std::ofstream(utf16, std::ios::binary) << std::string("\xFF\xFEh\0\x00\xDC", 6); }
    const Outcome r = kelvara({"-f", utf16.string(), "-p", "cn_ncb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvara: text is not valid UTF-16LE: unpaired surrogate at byte 4\n");
    const fs::path utf8 = dir.path() / "bad.txt";
    { std::ofstream(utf8, std::ios::binary) << "ab\xFF"; }
    const Outcome bad = kelvara({"-f", utf8.string(), "-p", "cn_ncb"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "kelvara: text is not valid UTF-8: invalid start byte at byte 2\n");
}

// A FIFO named with --file is read like piped input.
TEST(ProgramStdin, FifoFileIsReadAsAStream) {
    TempDir dir;
    const fs::path fifo = dir.path() / "in.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "我在重庆。"; });
    const Outcome r = kelvara({"-f", fifo.string(), "-p", "cn_ncb"});
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kelvara({"我在重庆。", "-p", "cn_ncb"}).out);
}

TEST(ProgramStdin, PipedClosedAndEmptyInput) {
    const Outcome piped =
        kelvara({"-p", "cn_ncb"}, {.stdin_mode = StdinMode::pipe, .stdin_bytes = "我在重庆。"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, kelvara({"我在重庆。", "-p", "cn_ncb"}).out);

    const Outcome closed = kelvara({"-p", "cn_ncb"}, {.stdin_mode = StdinMode::closed});
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(last_line(closed.err),
              "kelvara: error: no input: pass TEXT, use --file, or pipe text via stdin");

    const Outcome empty = kelvara({"-p", "cn_ncb"}, {.stdin_mode = StdinMode::pipe});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "\n");

    const Outcome bad =
        kelvara({"-p", "cn_ncb"}, {.stdin_mode = StdinMode::pipe, .stdin_bytes = "a\xC3"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("kelvara: ", 0), 0u);

    // A file wins over piped input, which stays unread.
    const Outcome file =
        kelvara({"-f", (kelvara_test::data_dir() / "cli" / "sample.txt").string(), "-p", "cn_ncb"},
                {.stdin_mode = StdinMode::pipe, .stdin_bytes = "ignored"});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, piped.out);
}

TEST(ProgramOutput, BrfFileHoldsNabccBytesOnly) {
    TempDir dir;
    const Outcome r =
        kelvara({"我在重庆。", "-t", "brf", "-o", "out.brf", "-p", "cn_ncb"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string bytes = kelvara_test::read_file(dir.path() / "out.brf");
    ASSERT_FALSE(bytes.empty());
    for (unsigned char c : bytes) EXPECT_TRUE(c >= 0x20 && c <= 0x5F) << int(c);
}

TEST(ProgramOutput, MarkdownFileLaidOutInPages) {
    const std::string lesson = (kelvara_test::data_dir() / "cli" / "lesson.md").string();
    const Outcome r = kelvara(
        {"-f", lesson, "-w", "8", "--page-height", "3", "--page-numbers", "-p", "cn_current"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find('\f'), std::string::npos);
    EXPECT_EQ(r.out.back(), '\n');
}

// The output file is replaced only once the new content is whole: a write
// that fails half-way (here: the file-size limit) leaves the old file as it
// was and no temporary file behind.
TEST(ProgramOutput, AFailedWriteKeepsTheOldOutputFile) {
    TempDir dir;
    const fs::path target = dir.path() / "out.txt";
    { std::ofstream(target) << "OLD"; }
    const Outcome r = kelvara({"我在重庆。我在重庆。", "-p", "cn_ncb", "-o", target.string()},
                              {.file_size_limit = 16});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("kelvara: [Errno 27] ", 0), 0u) << r.err;
    EXPECT_EQ(kelvara_test::read_file(target), "OLD");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProgramInstall, InstalledProgramFindsItsLibraryAndData) {
    TempDir prefix;
    const Outcome install = run_program(
        KELVARA_CMAKE, {"--install", KELVARA_BUILD_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(install.status, 0) << install.err;
    const fs::path installed = prefix.path() / "bin" / "kelvara";
    ASSERT_TRUE(fs::exists(installed));
    EXPECT_TRUE(fs::exists(prefix.path() / "lib" / "libkelvara.so"));
    EXPECT_TRUE(fs::exists(prefix.path() / "share" / "kelvara" / "profiles" / "cn_ncb.json"));
    const Outcome r = run_program(installed, {"我在重庆。", "-p", "cn_ncb"}, {.cwd = "/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kelvara({"我在重庆。", "-p", "cn_ncb"}).out);
}

}  // namespace
