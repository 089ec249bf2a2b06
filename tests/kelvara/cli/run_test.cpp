// The command-line run in process: input selection, warnings, renderers and
// exit statuses, with the standard streams replaced by strings.
#include "kelvara/cli/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/render_result.hpp"
#include "support/test_support.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

namespace fs = std::filesystem;
using kelvara::cli::CliIo;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    int stdin_reads = 0;
};

// A reader giving `bytes` in pieces of `size` bytes.
kelvara::cli::ChunkReader in_pieces(std::string bytes, std::size_t size) {
    return [bytes = std::move(bytes), size, at = std::size_t{0}](std::string& out) mutable {
        if (at >= bytes.size()) return false;
        out += bytes.substr(at, size);
        at += size;
        return true;
    };
}

// `stdin_bytes` absent: no standard input to read. Piped bytes arrive in
// pieces of `piece` bytes; the run translates on `threads` threads.
Outcome run(const std::vector<std::string>& args,
            std::optional<std::string> stdin_bytes = std::nullopt, std::size_t piece = 65536,
            unsigned threads = 0) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome result;
    const CliIo io{out, err,
                   [&]() -> std::optional<kelvara::cli::ChunkReader> {
                       ++result.stdin_reads;
                       if (!stdin_bytes) return std::nullopt;
                       return in_pieces(*stdin_bytes, piece);
                   },
                   threads};
    result.status = kelvara::cli::main(args, io);
    result.out = out.str();
    result.err = err.str();
    return result;
}

bool is_braille_line(const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    const std::u32string cps = kelvara::core::to_u32(text.substr(0, text.size() - 1));
    if (cps.empty()) return false;
    for (char32_t cp : cps) {
        if (cp < 0x2800 || cp > 0x28FF) return false;
    }
    return true;
}

std::string error_line(const Outcome& r) {
    const auto pos = r.err.rfind("kelvara: error: ");
    if (pos == std::string::npos) return "<none>";
    std::string line = r.err.substr(pos + 16);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

class TempDir {
  public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("kelvara-cli-run-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    static inline int counter_ = 0;
    fs::path path_;
};

// A run that leaves the engine for the end of the process (as the program
// does) writes, reports and ends exactly as one that takes it apart: on a
// translation, a failure in strict mode, a missing file and a missing
// profile.
TEST(CliRun, EngineLeftForTheProcessEndChangesNothingSeen) {
    const std::vector<std::vector<std::string>> cases = {
        {"-p", "cn_current", "中文盲文。"},
        {"-p", "cn_current", "-m", "strict", "中文 ☃"},
        {"-p", "cn_current", "-f", "/nonexistent/kelvara/input.txt"},
        {"-p", "no_such_profile", "中文"},
    };
    for (const auto& args : cases) {
        Outcome seen[2];
        for (const bool leave : {false, true}) {
            std::ostringstream out;
            std::ostringstream err;
            const CliIo io{.out = out, .err = err, .open_stdin = nullptr, .ends_after_run = leave};
            seen[leave].status = kelvara::cli::main(args, io);
            seen[leave].out = out.str();
            seen[leave].err = err.str();
        }
        EXPECT_EQ(seen[1].status, seen[0].status) << args.back();
        EXPECT_EQ(seen[1].out, seen[0].out) << args.back();
        EXPECT_EQ(seen[1].err, seen[0].err) << args.back();
    }
    // The cases cover a success and the failures.
    EXPECT_EQ(run({"-p", "cn_current", "中文盲文。"}).status, 0);
    EXPECT_EQ(run({"-p", "cn_current", "-m", "strict", "中文 ☃"}).status, 1);
}

TEST(RunInput, TextArgumentGivesOneLineOfBraille) {
    for (const char* profile : {"cn_current", "cn_ncb"}) {
        const Outcome r = run({"我在重庆。", "-p", profile});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_braille_line(r.out)) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.stdin_reads, 0);
    }
}

TEST(RunInput, PipedInputIsTranslatedLikeTheSameText) {
    const Outcome piped = run({"-p", "cn_current"}, std::string("我在重庆。"));
    const Outcome direct = run({"我在重庆。", "-p", "cn_current"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, direct.out);
}

TEST(RunInput, EmptyPipedInputIsTextNotMissingInput) {
    const Outcome r = run({"-p", "cn_current"}, std::string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n");
}

TEST(RunInput, NoInputAtAllIsAUsageErrorAfterTheProfileCheck) {
    const Outcome r = run({"-p", "cn_current"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(error_line(r), "no input: pass TEXT, use --file, or pipe text via stdin");
    EXPECT_EQ(r.err.rfind("usage: kelvara ", 0), 0u);
    EXPECT_EQ(r.out, "");
    const Outcome no_profile = run({});
    EXPECT_EQ(no_profile.status, 2);
    EXPECT_NE(error_line(no_profile).find("-p/--profile"), std::string::npos);
    EXPECT_EQ(no_profile.stdin_reads, 0);
}

TEST(RunInput, InvalidUtf8OnStandardInputIsARunError) {
    const Outcome r = run({"-p", "cn_current"}, std::string("ab\xff"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("kelvara: ", 0), 0u);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(RunInput, AByteOrderMarkIsKeptAsACharacter) {
    const Outcome with_bom = run({"-p", "cn_current", "-t", "cells"}, std::string("\xEF\xBB\xBF"
                                                                                  "a"));
    const Outcome without = run({"-p", "cn_current", "-t", "cells"}, std::string("a"));
    EXPECT_EQ(with_bom.status, 0) << with_bom.err;
    EXPECT_NE(with_bom.out, without.out);
}

TEST(RunInput, FileIsTranslatedAndStandardInputLeftUnread) {
    const Outcome r =
        run({"-f", (kelvara_test::data_dir() / "cli" / "sample.txt").string(), "-p", "cn_current"},
            std::string("ignored"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.stdin_reads, 0);
    EXPECT_EQ(r.out, run({"我在重庆。", "-p", "cn_current"}).out);
}

TEST(RunFailures, RunErrorsAreOneLineWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string starts_with;
    };
    const std::string data = (kelvara_test::data_dir() / "cli").string();
    const std::vector<Case> cases = {
        {{"x", "-p", "no_such_profile"}, "kelvara: profile not found: "},
        {{"x", "-p", "no_such_profile", "-a", "janome"}, "kelvara: profile not found: "},
        {{"-f", data + "/missing.txt", "-p", "cn_current"}, "kelvara: "},
        {{"-f", data + "/not_utf8.txt", "-p", "cn_current"}, "kelvara: "},
        {{"☃", "-p", "cn_current", "-m", "strict"}, "kelvara: [UNKNOWN_PUNCT] "},
        {{"☃", "-p", "cn_current", "-m", "strict", "-q"}, "kelvara: [UNKNOWN_PUNCT] "},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args.front();
        EXPECT_EQ(r.err.rfind(c.starts_with, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(run({"x", "-p", "no_such_profile"}).err.find("available: cn_current, cn_ncb"),
              std::string::npos);
}

// The run as the program makes it, with standard input failing as `raise`
// does when it is opened.
Outcome run_failing_stdin(const std::function<void()>& raise) {
    std::ostringstream out;
    std::ostringstream err;
    const CliIo io{out, err, [&]() -> std::optional<kelvara::cli::ChunkReader> {
                       raise();
                       return std::nullopt;
                   }};
    Outcome result;
    result.status = kelvara::cli::run_program({"-p", "cn_current"}, io);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Input that fails with one of the engine's error kinds is named as input
// that could not be read, or keeps the message of its own kind; only a
// defect of the program is an internal error. Each ends the run with one
// line and status 1.
TEST(RunFailures, OnlyADefectOfTheProgramIsAnInternalError) {
    namespace core = kelvara::core;
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string err;
        bool passes_out_of_main;
    };
    const std::vector<Case> cases = {
        {"corrupt data", [] { throw core::DataCorruptError("CRC error"); },
         "kelvara: could not read standard input: CRC error\n", false},
        {"end of data", [] { throw core::EndOfDataError("data ended early"); },
         "kelvara: could not read standard input: data ended early\n", false},
        {"value", [] { throw core::ValueError("bad tempo 0"); },
         "kelvara: could not read standard input: bad tempo 0\n", false},
        {"index", [] { throw core::IndexError("track 3 of 2"); },
         "kelvara: could not read standard input: track 3 of 2\n", false},
        {"runtime", [] { throw core::RuntimeError("no reader"); },
         "kelvara: could not read standard input: no reader\n", false},
        {"operating system", [] { throw core::OSError("read failed"); }, "kelvara: read failed\n",
         false},
        {"engine family", [] { throw core::ParseError("not a score"); }, "kelvara: not a score\n",
         false},
        {"programming", [] { throw core::ProgrammingError("no handler for kind 7"); },
         "kelvara: internal error: no handler for kind 7\n", true},
        {"assertion", [] { throw core::AssertionFailure("span past the end"); },
         "kelvara: internal error: span past the end\n", true},
        {"logic error", [] { throw std::out_of_range("vector index"); },
         "kelvara: internal error: vector index\n", true},
        {"foreign exception", [] { throw std::runtime_error("library failure"); },
         "kelvara: internal error: library failure\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_failing_stdin(c.raise);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");

        // The run itself reports what it expects and lets a defect pass.
        std::ostringstream out;
        std::ostringstream err;
        const CliIo io{out, err, [&]() -> std::optional<kelvara::cli::ChunkReader> {
                           c.raise();
                           return std::nullopt;
                       }};
        if (c.passes_out_of_main) {
            EXPECT_THROW(kelvara::cli::main({"-p", "cn_current"}, io), std::exception);
        } else {
            EXPECT_EQ(kelvara::cli::main({"-p", "cn_current"}, io), 1);
        }
    }
}

// Files that cannot be read, made here: each names the file and what is
// wrong with it, never "internal error".
TEST(RunFailures, UnreadableFilesNameTheFile) {
    const TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason_start;
    };
    const std::vector<Case> cases = {
        {"unknown_encoding.musicxml",
         "<?xml version=\"1.0\" encoding=\"no-such-codec\"?><score-partwise/>",
         "encoding 'no-such-codec' named by the XML declaration"},
        {"truncated_utf16.xml", std::string("\xff\xfe<\0a", 5), "not decodable as utf-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        const Outcome r = run({"-f", path.string(), "-p", "cn_current"});
        EXPECT_EQ(r.status, 1);
        const std::string head = "kelvara: could not read '" + path.string() + "': ";
        EXPECT_EQ(r.err.rfind(head + c.reason_start, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(RunWarnings, WarningLinesGoToStandardErrorUnlessQuiet) {
    const Outcome loud = run({"☃", "-p", "cn_current"});
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.err, "[UNKNOWN_PUNCT] no punctuation mapping for '☃'\n");
    EXPECT_TRUE(is_braille_line(loud.out));
    const Outcome quiet = run({"☃", "-p", "cn_current", "-q"});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, loud.out);
    // -q silences warnings only, not the page-number notice.
    const Outcome notice = run({"x", "-p", "cn_current", "-q", "--page-numbers"});
    EXPECT_EQ(notice.status, 0);
    EXPECT_EQ(notice.err, "kelvara: --page-numbers has no effect without --page-height\n");
    EXPECT_FALSE(notice.out.empty());
}

TEST(RunWarnings, ControlCharactersInAWarningCannotBreakTheLine) {
    std::ostringstream err;
    kelvara::cli::emit_warnings({{"CODE", "bad \x1b[2J\nsurface\x7f"}}, false, err);
    EXPECT_EQ(err.str(), "[CODE] bad \\x1b[2J\\x0asurface\\x7f\n");
}

// A code that repeats is shown in full a few times, then counted once at
// the end; other codes keep their own lines in order.
TEST(RunWarnings, RepeatsOfACodeAreSummarised) {
    std::vector<kelvara::api::Warning> warnings;
    for (int i = 0; i < 200000; ++i) warnings.push_back({"UNKNOWN_PUNCT", 'p' + std::to_string(i)});
    warnings.push_back({"OTHER", "once"});
    for (int i = 0; i < 6; ++i) warnings.push_back({"SIX", "s"});
    std::ostringstream err;
    kelvara::cli::emit_warnings(warnings, false, err);
    EXPECT_EQ(err.str(),
              "[UNKNOWN_PUNCT] p0\n[UNKNOWN_PUNCT] p1\n[UNKNOWN_PUNCT] p2\n[UNKNOWN_PUNCT] p3\n"
              "[UNKNOWN_PUNCT] p4\n[OTHER] once\n[SIX] s\n[SIX] s\n[SIX] s\n[SIX] s\n[SIX] s\n"
              "[UNKNOWN_PUNCT] ... and 199995 more warnings like this\n"
              "[SIX] ... and 1 more warning like this\n");
    std::ostringstream quiet;
    kelvara::cli::emit_warnings(warnings, true, quiet);
    EXPECT_EQ(quiet.str(), "");

    // Through a run: a text with the same unknown mark on many lines.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "☃\n";
    const Outcome r = run({"-p", "cn_current"}, text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;
    EXPECT_NE(r.err.find("[UNKNOWN_PUNCT] ... and 35 more warnings like this\n"), std::string::npos)
        << r.err;
}

// The typeset hyphens are the hyphen in every profile: each case of the
// golden file gives its braille through a run, and no warning.
TEST(RunWarnings, TypesetHyphensTranslateWithoutWarning) {
    std::ifstream cases(kelvara_test::data_dir() / "golden" / "typeset_hyphens.txt");
    ASSERT_TRUE(cases) << "typeset_hyphens.txt";
    std::string line;
    std::string text;
    int compared = 0;
    while (std::getline(cases, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t bar = line.find(" | ");
        if (bar == std::string::npos) continue;
        const std::string key = line.substr(0, bar);
        const std::string value = line.substr(bar + 3);
        if (key == "text") {
            text = value;
            continue;
        }
        const Outcome r = run({"-p", key}, text + "\n");
        EXPECT_EQ(r.status, 0) << text << ' ' << key << ' ' << r.err;
        EXPECT_EQ(r.out, value + "\n") << text << ' ' << key;
        EXPECT_EQ(r.err, "") << text << ' ' << key;
        ++compared;
    }
    EXPECT_GE(compared, 30);
}

TEST(RunOutput, BrfIsNabccBytesWithNothingAppended) {
    const Outcome r = run({"123", "-p", "cn_current", "-t", "brf"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    for (unsigned char c : r.out) {
        EXPECT_TRUE(c >= 0x20 && c <= 0x5F) << int(c);
    }
    EXPECT_EQ(r.out, "#ABC");
}

TEST(RunOutput, CellsIsIndentedJsonWithUnescapedText) {
    const Outcome r = run({"我", "-p", "cn_current", "-t", "cells"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\n  \"type\": \"braille_document\",\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"source_text\": \"我\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_NE(r.out[r.out.size() - 2], '\n');
}

TEST(RunOutput, WidthAndPagesLayOutTheBraille) {
    const std::string text = "我在重庆。我在重庆。我在重庆。我在重庆。我在重庆。";
    const Outcome plain = run({text, "-p", "cn_current"});
    const Outcome wrapped = run({text, "-p", "cn_current", "-w", "10"});
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1);
    EXPECT_GT(std::count(wrapped.out.begin(), wrapped.out.end(), '\n'), 3);
    for (std::size_t start = 0, end; (end = wrapped.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(kelvara::core::to_u32(wrapped.out.substr(start, end - start)).size(), 10u);
    }
    const Outcome layout_default = run({text, "-p", "cn_current", "-t", "layout"});
    const Outcome width_40 = run({text, "-p", "cn_current", "-w", "40"});
    EXPECT_EQ(layout_default.out, width_40.out);

    const Outcome paged = run({text, "-p", "cn_current", "-w", "10", "--page-height", "2"});
    EXPECT_NE(paged.out.find('\f'), std::string::npos);
    const Outcome numbered =
        run({text, "-p", "cn_current", "-w", "10", "--page-height", "2", "--page-numbers"});
    EXPECT_NE(numbered.out, paged.out);
    EXPECT_NE(numbered.out.find("⠼⠃"), std::string::npos) << numbered.out;

    const Outcome brf =
        run({text, "-p", "cn_current", "-t", "brf", "-w", "10", "--page-height", "2"});
    EXPECT_NE(brf.out.find("\r\n"), std::string::npos);
    EXPECT_NE(brf.out.find('\f'), std::string::npos);
}

// The command line writes braille only: a figure of a Markdown document is
// left out of the braille, and says so, whatever the renderer and however
// many threads translate; a strict run fails on it and writes nothing.
TEST(RunWarnings, AFigureTheCommandLineCannotEmbossIsTold) {
    const std::string doc =
        "Before.\n\n```graphic\n<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10' "
        "width='10mm' height='10mm'><circle cx='5' cy='5' r='3'/></svg>\n```\n\nAfter.\n";
    const std::string told =
        "[GRAPHICS_FIGURE_NOT_IN_BRAILLE] figure left out: the command line writes braille text "
        "only and cannot emboss a tactile graphic; export the document's tactile pages from the "
        "studio\n";
    for (const char* to : {"unicode", "brf", "cells"}) {
        const Outcome r = run({"--in-format", "markdown", "-p", "cn_current", "-t", to}, doc);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, told) << to;
        EXPECT_FALSE(r.out.empty()) << to;
    }
    const Outcome laid = run({"--in-format", "markdown", "-p", "cn_current", "-w", "20"}, doc);
    EXPECT_EQ(laid.err, told);
    const Outcome strict =
        run({"--in-format", "markdown", "-p", "cn_current", "-m", "strict"}, doc);
    EXPECT_NE(strict.status, 0);
    EXPECT_EQ(strict.out, "");
    EXPECT_NE(strict.err.find("GRAPHICS_FIGURE_NOT_IN_BRAILLE"), std::string::npos) << strict.err;
    // Quiet silences it like any warning.
    EXPECT_EQ(run({"--in-format", "markdown", "-p", "cn_current", "-q"}, doc).err, "");
}

TEST(RunOutput, MarkdownFromStandardInput) {
    const Outcome r =
        run({"--in-format", "markdown", "-p", "cn_current", "-w", "32"}, std::string("# 标题"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("⠀\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "\n⠀\n");
}

// A formula in Markdown is written in mathematical braille: the Latin
// letter sign and x, plus, the number sign and 1, a blank, equals, a blank,
// the number sign and 2; nothing is reported.
TEST(RunOutput, MarkdownFormulaIsWrittenInMathBraille) {
    for (const char* profile : {"cn_current", "cn_ncb"}) {
        const Outcome r = run({"$x+1=2$", "--in-format", "markdown", "-p", profile});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "⠰⠭⠖⠼⠁⠀⠶⠀⠼⠃\n") << profile;
        EXPECT_EQ(r.err, "") << profile;
    }
}

TEST(RunOutput, OutputFileGetsTheSameBytesAndUnixLineEnds) {
    TempDir dir;
    const fs::path text_out = dir.path() / "out.txt";
    const Outcome r = run({"我在重庆。", "-p", "cn_current", "-w", "4", "-o", text_out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string written = kelvara_test::read_file(text_out);
    EXPECT_EQ(written, run({"我在重庆。", "-p", "cn_current", "-w", "4"}).out);
    EXPECT_EQ(written.find('\r'), std::string::npos);

    const fs::path brf_out = dir.path() / "out.brf";
    EXPECT_EQ(run({"123", "-p", "cn_current", "-t", "brf", "-o", brf_out.string()}).status, 0);
    EXPECT_EQ(kelvara_test::read_file(brf_out), "#ABC");
}

TEST(RunOutput, UnwritableOutputIsARunErrorAfterTheWarnings) {
    TempDir dir;
    const fs::path target = dir.path() / "no_such_folder" / "out.txt";
    const Outcome r = run({"☃", "-p", "cn_current", "-o", target.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("[UNKNOWN_PUNCT] ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nkelvara: [Errno 2] "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(target));
}

TEST(RunOutput, AFailedRunLeavesTheOldOutputAndNoFileBehind) {
    TempDir dir;
    const fs::path target = dir.path() / "out.txt";
    { std::ofstream(target) << "OLD"; }
    EXPECT_EQ(run({"x", "-p", "no_such_profile", "-o", target.string()}).status, 1);
    EXPECT_EQ(
        run({"x", "-p", "cn_current", "-t", "cells", "-w", "3", "-o", target.string()}).status, 2);
    EXPECT_EQ(kelvara_test::read_file(target), "OLD");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RunHelp, HelpGoesToStandardOutputWithStatusZero) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: kelvara ", 0), 0u);
    EXPECT_NE(r.out.find("\ndiscovery (print and exit):\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

}  // namespace

// Standard input is capped as an input file is: what fits is read, and a
// stream without end is refused at the ceiling instead of exhausting memory.
TEST(RunInput, StandardInputIsReadUpToTheFileCeiling) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "12345", 5), 5);
    ::close(fds[1]);
    EXPECT_EQ(kelvara::cli::read_stdin_fd(fds[0], 5), "12345");
    ::close(fds[0]);

    const int zero = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    try {
        (void)kelvara::cli::read_stdin_fd(zero, 1 << 20);
        ADD_FAILURE() << "no error";
    } catch (const kelvara::input::InputTooLargeError& error) {
        EXPECT_STREQ(error.what(),
                     "input exceeds the file_bytes limit: more than 1048576 bytes (<stdin>)");
    }
    ::close(zero);

    // Through the run: one line and status 1, nothing written.
    std::ostringstream out;
    std::ostringstream err;
    const CliIo io{out, err, []() -> std::optional<kelvara::cli::ChunkReader> {
                       return kelvara::cli::ChunkReader([](std::string&) -> bool {
                           throw kelvara::input::InputTooLargeError::beyond("file_bytes", 536870912,
                                                                            "<stdin>");
                       });
                   }};
    EXPECT_EQ(kelvara::cli::main({"-p", "cn_ncb"}, io), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "kelvara: input exceeds the file_bytes limit: more than 536870912 bytes (<stdin>)\n");
}

// A document of many blocks of every common kind, with warnings in several.
std::string many_blocks() {
    std::string text;
    for (int i = 0; i < 12; ++i) {
        text += "# 第" + std::to_string(i) + "章 天气\n\n";
        text += "我在重庆。今天天气很好，我们去公园吧！☃\n\n";
        text += "- 一、银行\n- 二、长大 ABC 123\n\n";
        text += "> 日本語の文章です。\n\n";
        text += "| 甲 | 乙 |\n|---|---|\n| 1 | 2 |\n\n";
        text += "   \n数学 ♫ 符号。\r\n\n";
    }
    return text;
}

// The bytes the library's whole-document translation gives for the run.
std::string whole_document_output(const std::vector<std::string>& args, const std::string& text,
                                  const std::string& format) {
    const auto parsed = kelvara::cli::parse_args(kelvara::cli::build_parser(), args);
    const kelvara::pipeline::Pipeline p({.profile = *parsed.profile, .mode = parsed.mode});
    const auto result = p.translate_document(
        std::make_shared<kelvara::ir::DocumentIR>(p.parse_text(text, {.format = format})));
    const auto rendered = kelvara::api::render_result(result, kelvara::cli::render_options(parsed));
    if (!rendered.text) return rendered.bytes;
    std::string out = rendered.bytes;
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

// The command line reads, translates and writes block by block, on many
// threads: the bytes are those of the whole-document translation, for every
// profile, renderer and layout, however the input arrives.
TEST(RunStreaming, OutputIsTheWholeDocumentsOnAnyNumberOfThreads) {
    const std::string text = many_blocks();
    const std::vector<std::vector<std::string>> outputs = {
        {},
        {"-t", "brf"},
        {"-t", "cells"},
        {"-t", "layout"},
        {"-w", "12"},
        {"-t", "brf", "-w", "12"},
        {"-w", "12", "--page-height", "5", "--page-numbers"},
        {"-w", "10", "--page-height", "3"},
        {"-t", "brf", "-w", "12", "--page-height", "4"},
        {"-t", "brf", "-w", "14", "--page-height", "6", "--page-numbers"},
        {"-t", "layout", "--page-height", "1", "--page-numbers"}};
    for (const std::string profile : {"cn_current", "cn_ncb", "ja_current"}) {
        for (const std::string format : {"plain", "markdown"}) {
            for (const auto& output : outputs) {
                std::vector<std::string> args = {"-p", profile, "--in-format", format};
                args.insert(args.end(), output.begin(), output.end());
                const std::string expected = whole_document_output(args, text, format);
                const Outcome one = run(args, text, 7, 1);
                ASSERT_EQ(one.status, 0) << one.err;
                EXPECT_EQ(one.out, expected) << profile << " " << format << " " << args.back();
                const Outcome many = run(args, text, 4096, 8);
                EXPECT_EQ(many.out, expected) << profile << " " << format << " " << args.back();
                EXPECT_EQ(many.err, one.err);
            }
        }
    }
}

TEST(RunStreaming, EmptyAndBlankInputWriteWhatTheWholeDocumentDoes) {
    for (const std::string text : {"", "  \n\t\n"}) {
        for (const std::vector<std::string>& output :
             {std::vector<std::string>{}, {"-t", "cells"}, {"-t", "brf"}, {"-w", "8"}}) {
            std::vector<std::string> args = {"-p", "cn_current"};
            args.insert(args.end(), output.begin(), output.end());
            EXPECT_EQ(run(args, text, 1, 4).out, whole_document_output(args, text, "plain"))
                << output.size();
        }
    }
}

// Undecodable bytes further on fail the run with the byte counted from the
// start of the input, whatever the pieces it came in.
TEST(RunStreaming, UndecodableInputNamesItsByteFromTheStart) {
    const std::string text = "我在重庆。\n\nab\xFF";
    for (const std::size_t piece : {1, 3, 100}) {
        const Outcome r = run({"-p", "cn_current"}, text, piece, 4);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelvara: text is not valid UTF-8: invalid start byte at byte 19\n");
    }
}

// In strict mode the first warning fails the run and nothing is written.
TEST(RunStreaming, StrictRunWritesNothingWhenItFails) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "我在重庆。\n";
    text += "☃\n";
    const Outcome r = run({"-p", "cn_current", "-m", "strict"}, text, 16, 8);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvara: [UNKNOWN_PUNCT] no punctuation mapping for '☃'\n");
}

// Braille is written while the input is still being read: a block's output
// does not wait for the end of the input.
TEST(RunStreaming, OutputIsWrittenBeforeTheInputEnds) {
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::size_t> written_at_read;
    const CliIo io{out, err,
                   [&]() -> std::optional<kelvara::cli::ChunkReader> {
                       return kelvara::cli::ChunkReader([&](std::string& piece) {
                           written_at_read.push_back(out.str().size());
                           if (written_at_read.size() > 40) return false;
                           piece += "我在重庆。\n";
                           return true;
                       });
                   },
                   1};
    ASSERT_EQ(kelvara::cli::main({"-p", "cn_current"}, io), 0) << err.str();
    ASSERT_EQ(written_at_read.size(), 41U);
    EXPECT_EQ(written_at_read.front(), 0U);
    EXPECT_GT(written_at_read[20], 0U) << "nothing written before the input ended";
}

// A reader of `lines` copies of `line`, calling `at_read` before each.
kelvara::cli::ChunkReader counted_lines(int lines, std::string line,
                                        std::function<void(int)> at_read) {
    return [=, read = 0](std::string& piece) mutable {
        at_read(read);
        if (read++ >= lines) return false;
        piece += line;
        return true;
    };
}

// Pages are composed as their lines arrive: paginated output, Unicode or
// BRF, numbered or not, is written while the input is still being read.
TEST(RunStreaming, PagesAreWrittenBeforeTheInputEnds) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-p", "cn_current", "-w", "10", "--page-height", "3"},
          {"-p", "cn_current", "-t", "brf", "-w", "10", "--page-height", "4", "--page-numbers"}}) {
        std::ostringstream out;
        std::ostringstream err;
        std::size_t written_midway = 0;
        const CliIo io{out, err,
                       [&]() -> std::optional<kelvara::cli::ChunkReader> {
                           return counted_lines(40, "\u6211\u5728\u91cd\u5e86\u3002\n\n",
                                                [&](int read) {
                                                    if (read == 30)
                                                        written_midway = out.str().size();
                                                });
                       },
                       1};
        ASSERT_EQ(kelvara::cli::main(args, io), 0) << err.str();
        EXPECT_GT(written_midway, 0U) << "no page written before the input ended";
        EXPECT_LT(written_midway, out.str().size());
    }
}

// An output file is written as the braille comes, into a temporary file
// beside it that replaces it at the end; a run that fails midway leaves the
// old file and no temporary file.
TEST(RunStreaming, AnOutputFileIsStagedAsItGoesAndReplacedOnlyOnSuccess) {
    TempDir dir;
    const fs::path target = dir.path() / "out.txt";
    const auto staged_bytes = [&] {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path() != target) bytes += fs::file_size(entry.path());
        }
        return bytes;
    };
    const std::string line = "\u6211\u5728\u91cd\u5e86\u3002\n\n";  // 我在重庆。
    for (const bool fails : {false, true}) {
        { std::ofstream(target) << "OLD"; }
        std::ostringstream out;
        std::ostringstream err;
        std::uintmax_t staged_midway = 0;
        std::string target_midway;
        const CliIo io{out, err,
                       [&]() -> std::optional<kelvara::cli::ChunkReader> {
                           auto lines = counted_lines(8000, line, [&](int read) {
                               if (read != 7000) return;
                               staged_midway = staged_bytes();
                               target_midway = kelvara_test::read_file(target);
                           });
                           return kelvara::cli::ChunkReader(
                               [lines, fails, reads = 0](std::string& piece) mutable {
                                   if (fails && ++reads == 7500) {
                                       piece += "\xFF";
                                       return true;
                                   }
                                   return lines(piece);
                               });
                       },
                       2};
        const int status = kelvara::cli::main({"-p", "cn_current", "-o", target.string()}, io);
        EXPECT_GT(staged_midway, 0U) << "nothing staged before the input ended";
        EXPECT_EQ(target_midway, "OLD");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        if (fails) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(kelvara_test::read_file(target), "OLD");
        } else {
            EXPECT_EQ(status, 0) << err.str();
            std::string text;
            for (int i = 0; i < 8000; ++i) text += line;
            EXPECT_EQ(kelvara_test::read_file(target), run({"-p", "cn_current"}, text).out);
        }
    }
}

// Files too: a plain-text file read in pieces and a Markdown file parsed
// whole are written as the library's file translation renders them.
TEST(RunStreaming, FilesGiveTheBytesOfTheWholeFileTranslation) {
    TempDir dir;
    for (const std::string name : {"many.txt", "many.md"}) {
        const fs::path path = dir.path() / name;
        { std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF" << many_blocks(); }
        for (const std::string profile : {"cn_current", "ja_current"}) {
            for (const std::vector<std::string>& output :
                 std::vector<std::vector<std::string>>{{}, {"-t", "cells"}, {"-w", "16"}}) {
                std::vector<std::string> args = {"-p", profile, "-f", path.string()};
                args.insert(args.end(), output.begin(), output.end());
                const auto parsed = kelvara::cli::parse_args(kelvara::cli::build_parser(), args);
                const kelvara::pipeline::Pipeline p({.profile = profile});
                const auto rendered = kelvara::api::render_result(
                    p.translate_file(path), kelvara::cli::render_options(parsed));
                EXPECT_TRUE(rendered.text);
                std::string expected = rendered.bytes;
                if (expected.back() != '\n') expected += '\n';
                for (const unsigned threads : {1U, 8U}) {
                    const Outcome r = run(args, std::nullopt, 1, threads);
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(r.out, expected) << name << " " << profile << " " << threads;
                }
            }
        }
    }
}

// --- Word files --------------------------------------------------------------

// A Word file of the paragraphs "Before" and "After" around a picture.
std::string word_file_with_picture(bool damaged) {
    const std::string picture_bytes = "PICTURE BYTES OF THE TEST";
    std::string zip = kelvara::test::build_docx(
        {.body = "<w:p><w:r><w:t>Before</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>"
                 "<wp:docPr id=\"1\" descr=\"A chart\"/><a:graphic><a:graphicData><pic:pic>"
                 "<pic:blipFill><a:blip r:embed=\"rId9\"/></pic:blipFill></pic:pic>"
                 "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>"
                 "<w:p><w:r><w:t>After</w:t></w:r></w:p>",
         .relationships = kelvara::test::rel("rId9", "image", "media/image1.png"),
         .parts = {{"word/media/image1.png", picture_bytes}}});
    // Stored members: one changed byte breaks the picture's checksum.
    if (damaged) zip[zip.find(picture_bytes) + 3] ^= 0x55;
    return zip;
}

TEST(RunWordFiles, ADamagedPictureIsOneWarningAndTheDocumentIsTranslated) {
    TempDir dir;
    const fs::path good = dir.path() / "good.docx";
    const fs::path bad = dir.path() / "bad.docx";
    { std::ofstream(good, std::ios::binary) << word_file_with_picture(false); }
    { std::ofstream(bad, std::ios::binary) << word_file_with_picture(true); }
    const Outcome whole = run({"-p", "cn_current", "-f", good.string()});
    const Outcome r = run({"-p", "cn_current", "-f", bad.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[DOCX_IMAGE_UNREADABLE] could not read the picture "
                         "'word/media/image1.png' in the document: CRC error\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    // The text and the picture's description read as in the undamaged file.
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(r.out, whole.out);
    const Outcome strict = run({"-p", "cn_current", "-m", "strict", "-f", bad.string()});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("DOCX_IMAGE_UNREADABLE"), std::string::npos) << strict.err;
    EXPECT_EQ(strict.out, "");
}

TEST(RunWordFiles, WordTextPastTheCharacterCeilingIsRefused) {
    TempDir dir;
    const fs::path path = dir.path() / "long.docx";
    const auto ceiling =
        static_cast<std::size_t>(kelvara::input::DEFAULT_INPUT_LIMITS.max_text_chars());
    {
        std::ofstream(path, std::ios::binary) << kelvara::test::build_docx_body(
            "<w:p><w:r><w:t>" + std::string(ceiling / 2, 'a') + "</w:t></w:r><w:r><w:t>" +
            std::string(ceiling / 2 + 1, 'b') + "</w:t></w:r></w:p>");
    }
    const Outcome r = run({"-p", "cn_current", "-f", path.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("input exceeds the text_chars limit: more than " +
                         std::to_string(ceiling) + " characters"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}
