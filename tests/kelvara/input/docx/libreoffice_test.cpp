#include "kelvara/input/docx/libreoffice.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/process.hpp"
#include "kelvara/input/docx.hpp"
#include "support/processes.hpp"
#include "tests/kelvara/input/docx/docx_builder.hpp"

namespace {

using namespace kelvara::input::docx;
namespace fs = std::filesystem;
using kelvara::core::ParseError;
using kelvara_test::all_end;
using kelvara_test::PidPipe;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A private scratch folder that is also TMPDIR, with PATH narrowed to its
// bin/ folder where fake converters are written; both restored afterwards.
class ConverterRoutes : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        saved_tmp_ = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        fs::create_directories(root() / "bin");
        fs::create_directories(root() / "tmp dir");
        ::setenv("PATH", (root() / "bin").c_str(), 1);
        ::setenv("TMPDIR", (root() / "tmp dir").c_str(), 1);
        input_ = root() / "a.doc";
        write_file(input_, "legacy bytes");
        started_ids_.emplace(root() / "pids");
        ASSERT_TRUE(started_ids_->ok());
        fixture_ = root() / "good.docx";
        write_file(fixture_,
                   kelvara::test::build_docx_body("<w:p><w:r><w:t>Converted</w:t></w:r></w:p>"));
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        if (saved_tmp_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", saved_tmp_.c_str(), 1);
        }
    }

    const fs::path& root() const { return scratch_.path(); }

    // A shell script standing in for LibreOffice; $6 is the out folder and
    // $7 the private copy.
    fs::path fake(const std::string& name, const std::string& script) {
        const auto path = root() / "bin" / name;
        write_file(path, "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string copies_fixture() const {
        return "printf '%s\\n' \"$TMPDIR\" > '" + (root() / "tmpdir.txt").string() +
               "'\nprintf '%s\\n' \"$@\" > '" + (root() / "args.txt").string() +
               "'\nname=\"${7##*/}\"\n/bin/cp '" + fixture_.string() + "' \"$6/${name%.*}.docx\"";
    }
    bool temporary_location_is_empty() const { return fs::is_empty(root() / "tmp dir"); }
    // The named pipe a fake writes the ids it starts to.
    fs::path pids_file() const { return started_ids_->path(); }
    // Two children in the background, then the script's own id, each on a
    // line of the pipe once started; then it waits for them (30 s).
    std::string records_pids_and_hangs() const {
        const std::string to = " >> '" + pids_file().string() + "'";
        return "/bin/sleep 30 &\necho $!" + to + "\n/bin/sleep 30 &\necho $!" + to + "\necho $$" +
               to + "\nwait";
    }
    // The three ids once the fake has written them (fewer after 5 s).
    std::vector<pid_t> started_pids() {
        return started_ids_->next(3, std::chrono::milliseconds(5000));
    }
    // A child process of the test running parse_doc with the command line's
    // signal cleanup installed.
    pid_t start_conversion_in_child() {
        const pid_t child = ::fork();
        if (child == 0) {
            kelvara::core::install_temporary_file_cleanup();
            try {
                (void)doc();
            } catch (...) {
            }
            std::_Exit(3);
        }
        return child;
    }

    kelvara::ir::DocumentIR doc(const std::optional<std::string>& converter = std::nullopt) {
        return kelvara::input::parse_doc(
            input_, {.language = "en", .profile = "p", .converter = converter});
    }
    std::string doc_error(const std::optional<std::string>& converter = std::nullopt) {
        try {
            (void)doc(converter);
        } catch (const ParseError& error) {
            return error.what();
        }
        return "(no error)";
    }

    kelvara::core::TemporaryFolder scratch_{"kelvara-lo-test-"};
    std::optional<PidPipe> started_ids_;
    std::string saved_path_;
    std::string saved_tmp_;
    fs::path input_;
    fs::path fixture_;
};

TEST_F(ConverterRoutes, SofficeIsPreferredAndAnOverrideIsTheOnlyCandidate) {
    EXPECT_EQ(resolve_doc_converter(std::nullopt), std::nullopt);
    const auto libreoffice = fake("libreoffice", "exit 0");
    EXPECT_EQ(resolve_doc_converter(std::nullopt), libreoffice);
    const auto soffice = fake("soffice", "exit 0");
    EXPECT_EQ(resolve_doc_converter(std::nullopt), soffice);
    EXPECT_EQ(resolve_doc_converter("no-such-converter"), std::nullopt);
    EXPECT_EQ(resolve_doc_converter(libreoffice.string()), libreoffice);
}

TEST_F(ConverterRoutes, MissingFilesAndConvertersAreReportedFirst) {
    fake("soffice", copies_fixture());
    EXPECT_THROW(
        (void)kelvara::input::parse_doc(root() / "gone.doc", {.language = "en", .profile = "p"}),
        kelvara::core::FileNotFoundError);
    EXPECT_EQ(doc_error("no-such-converter"),
              "cannot read legacy .doc file 'a.doc': no converter found. Install LibreOffice "
              "(provides 'soffice') or save the document as .docx in Word first.");
    try {
        (void)parse_docx_via_libreoffice(input_, {.language = "en", .profile = "p"},
                                         "no-such-converter");
        ADD_FAILURE() << "no error";
    } catch (const ParseError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot apply LibreOffice mathtype_fallback for 'a.doc': no converter found. "
                  "Install LibreOffice (provides 'soffice') or use mathtype_fallback='off'.");
    }
}

TEST_F(ConverterRoutes, TheConvertedDocumentIsReadFromAPrivateCopy) {
    fake("soffice", copies_fixture());
    const auto result = doc();
    ASSERT_EQ(result.blocks.size(), 1U);
    EXPECT_EQ(result.blocks[0]->text, "Converted");
    EXPECT_EQ(result.metadata->dump(), R"({"language":"en","profile":"p"})");
    std::vector<std::string> args;
    std::istringstream lines(read_file(root() / "args.txt"));
    for (std::string line; std::getline(lines, line);) {
        args.push_back(line);
    }
    ASSERT_EQ(args.size(), 7U);
    EXPECT_TRUE(args[0].starts_with("-env:UserInstallation=file://" + root().string() +
                                    "/tmp%20dir/kelvara-doc-"))
        << args[0];
    EXPECT_EQ((std::vector<std::string>(args.begin() + 1, args.begin() + 5)),
              (std::vector<std::string>{"--headless", "--convert-to", "docx", "--outdir"}));
    EXPECT_EQ(fs::path(args[5]).filename(), "out");
    EXPECT_EQ(fs::path(args[6]).filename(), "a.doc");
    EXPECT_EQ(fs::path(args[6]).parent_path().filename(), "in");
    EXPECT_NE(fs::path(args[6]), input_);
    // The converter's own scratch files go into the private folder too.
    EXPECT_EQ(read_file(root() / "tmpdir.txt"),
              (fs::path(args[5]).parent_path() / "tmp").string() + "\n");
    EXPECT_TRUE(temporary_location_is_empty());
}

TEST_F(ConverterRoutes, ConverterFailuresBecomeParseErrors) {
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"exit 0", "LibreOffice did not produce a .docx for 'a.doc'; the file may be unreadable."},
        {"printf '  source file could not be loaded \\n' >&2; exit 1",
         "LibreOffice failed to convert 'a.doc': source file could not be loaded"},
        {"printf 'bad \\377 byte' >&2; exit 1",
         "LibreOffice failed to convert 'a.doc': bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        fake("soffice", c.script);
        EXPECT_EQ(doc_error(), c.expected) << c.script;
        EXPECT_TRUE(temporary_location_is_empty()) << c.script;
    }
    const auto silent = fake("soffice", "exit 3");
    try {
        (void)doc();
        ADD_FAILURE() << "no error";
    } catch (const ParseError& error) {
        EXPECT_EQ(std::string(error.what()), "LibreOffice failed to convert 'a.doc': command '" +
                                                 silent.string() +
                                                 "' returned non-zero exit status 3");
        EXPECT_NE(kelvara::core::cause_of(error), nullptr);
    }
    // The equation fallback's messages carry no hints.
    fake("soffice", "exit 0");
    try {
        (void)parse_docx_via_libreoffice(input_, {.language = "en", .profile = "p"});
        ADD_FAILURE() << "no error";
    } catch (const ParseError& error) {
        EXPECT_EQ(std::string(error.what()), "LibreOffice did not produce a .docx for 'a.doc'.");
    }
}

TEST_F(ConverterRoutes, AHangingConverterIsKilledAtTheTimeOut) {
    const auto hanging = fake("soffice", "/bin/sleep 30 & /bin/sleep 30");
    const auto started = std::chrono::steady_clock::now();
    try {
        (void)convert_via_libreoffice_and_parse(
            input_, hanging, {.language = "en", .profile = "p"},
            {.prefix = DOC_TEMP_PREFIX,
             .timeout_hint = "; the file may be corrupt or password-protected",
             .timeout = std::chrono::seconds(1)});
        ADD_FAILURE() << "no error";
    } catch (const ParseError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "LibreOffice took longer than 1 s converting 'a.doc'; the file may be "
                  "corrupt or password-protected.");
        EXPECT_NE(kelvara::core::cause_of(error), nullptr);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(temporary_location_is_empty());
}

TEST_F(ConverterRoutes, NothingTheConverterStartedOutlivesTheConversion) {
    // A converter hanging past the time-out, and one that succeeds but
    // leaves children running in the background.
    const struct { bool hangs; } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        fake("soffice", c.hangs ? records_pids_and_hangs()
                                : "/bin/sleep 30 &\necho $! >> '" + pids_file().string() +
                                      "'\n/bin/sleep 30 &\necho $! >> '" + pids_file().string() +
                                      "'\necho $$ >> '" + pids_file().string() + "'\n" +
                                      copies_fixture());
        const auto started = std::chrono::steady_clock::now();
        try {
            const auto result = convert_via_libreoffice_and_parse(
                input_, root() / "bin" / "soffice", {.language = "en", .profile = "p"},
                {.prefix = DOC_TEMP_PREFIX, .timeout = std::chrono::seconds(1)});
            EXPECT_FALSE(c.hangs);
            EXPECT_EQ(result.blocks.at(0)->text, "Converted");
        } catch (const ParseError& error) {
            EXPECT_TRUE(c.hangs) << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        const auto pids = started_pids();
        ASSERT_EQ(pids.size(), 3U) << c.hangs;
        EXPECT_TRUE(all_end(pids)) << c.hangs;
        EXPECT_TRUE(temporary_location_is_empty()) << c.hangs;
    }
}

TEST_F(ConverterRoutes, AnInterruptedConversionKillsTheConverterAndRemovesItsFolder) {
    fake("soffice", records_pids_and_hangs());
    for (const int signal_number : {SIGTERM, SIGINT}) {
        const pid_t child = start_conversion_in_child();
        ASSERT_GT(child, 0);
        const auto pids = started_pids();
        ASSERT_EQ(pids.size(), 3U) << signal_number;
        // The private folder is named after the process that owns it.
        const auto during = entries(root() / "tmp dir");
        ASSERT_EQ(during.size(), 1U);
        EXPECT_TRUE(during[0].starts_with("kelvara-doc-" + std::to_string(child) + "-"))
            << during[0];
        EXPECT_EQ(during[0].size(),
                  std::string("kelvara-doc-").size() + std::to_string(child).size() + 7);
        ASSERT_EQ(::kill(child, signal_number), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The usual status of a process ended by the signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(all_end(pids)) << signal_number;
        EXPECT_TRUE(temporary_location_is_empty()) << signal_number;
    }
}

TEST_F(ConverterRoutes, ARunKilledOutrightIsSweptByTheNextConversion) {
    fake("soffice", records_pids_and_hangs());
    const pid_t child = start_conversion_in_child();
    ASSERT_GT(child, 0);
    const auto pids = started_pids();
    ASSERT_EQ(pids.size(), 3U);
    const auto left = entries(root() / "tmp dir");
    ASSERT_EQ(left.size(), 1U);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // The converter itself dies with its parent; what it started and the
    // folder are what SIGKILL leaves behind.
    EXPECT_TRUE(all_end({pids[2]}));
    EXPECT_TRUE(kelvara_test::process_running(pids[0]));
    EXPECT_TRUE(fs::is_directory(root() / "tmp dir" / left[0] / "in"));

    // Beside it, what the sweep must leave: a folder of a live process, a
    // link named like a stale folder, names off the pattern, a plain file;
    // and a stale folder of the equation route, which goes too.
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(::getppid());
    const fs::path tmp = root() / "tmp dir";
    fs::create_directories(root() / "outside" / "kept");
    write_file(root() / "outside" / "kept" / "x", "x");
    const std::vector<std::string> kept = {
        "kelvara-doc-" + alive + "-Live01", "kelvara-doc-" + dead + "-Link01",
        "kelvara-doc-" + dead + "-short",   "kelvara-doc-x" + dead + "-abcdef",
        "kelvara-doc-" + dead + "-File01",  "kelvara-mtef-" + alive + "-Live02"};
    fs::create_directories(tmp / kept[0] / "in");
    fs::create_directory_symlink(root() / "outside", tmp / kept[1]);
    fs::create_directory(tmp / kept[2]);
    fs::create_directory(tmp / kept[3]);
    write_file(tmp / kept[4], "not a folder");
    fs::create_directory(tmp / kept[5]);
    fs::create_directories(tmp / ("kelvara-mtef-" + dead + "-Other1") / "out");

    fake("soffice", copies_fixture());
    EXPECT_EQ(doc().blocks.at(0)->text, "Converted");
    EXPECT_TRUE(all_end(pids));
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(tmp), expected);
    EXPECT_TRUE(fs::is_regular_file(root() / "outside" / "kept" / "x"));
}

TEST_F(ConverterRoutes, TheConvertedDocumentMeetsTheCallersCeiling) {
    fake("soffice", copies_fixture());
    EXPECT_THROW((void)kelvara::input::parse_doc(
                     input_, {.language = "en",
                              .profile = "p",
                              .limits = kelvara::input::InputLimits({.max_file_bytes = 4})}),
                 kelvara::input::InputTooLargeError);
    EXPECT_TRUE(temporary_location_is_empty());
}

const std::string FAILED_ISLAND =
    "$<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><merror data-reason=\"equation OLE "
    "unreadable: relationship missing\"><mtext></mtext></merror></math>$";

TEST_F(ConverterRoutes, AutoRetriesThroughLibreOfficeOnlyWhenEquationsFailed) {
    const fs::path native = root() / "n.docx";
    write_file(native, kelvara::test::build_docx_body(
                           "<w:p><w:r><w:t>Native</w:t></w:r><w:r><w:object><o:OLEObject "
                           "ProgID=\"Equation.3\" r:id=\"rIdGone\"/></w:object></w:r></w:p>"));
    auto read = [&](const std::string& fallback) {
        return kelvara::input::parse_docx(
            native, {.language = "en", .profile = "p", .mathtype_fallback = fallback});
    };
    EXPECT_EQ(read("off").blocks.at(0)->text, "Native" + FAILED_ISLAND);
    fake("soffice", copies_fixture());
    EXPECT_EQ(read("auto").blocks.at(0)->text, "Converted");
    EXPECT_EQ(read("libreoffice").blocks.at(0)->text, "Converted");
    // A retry that fails leaves the native result.
    fake("soffice", "exit 1");
    EXPECT_EQ(read("auto").blocks.at(0)->text, "Native" + FAILED_ISLAND);
    EXPECT_TRUE(temporary_location_is_empty());
}

TEST(LibreOfficeRoute, ConvertsARealLegacyDocument) {
    if (!resolve_doc_converter(std::nullopt)) {
        GTEST_SKIP() << "LibreOffice (soffice) is not installed; Debian's "
                        "libreoffice-writer-nogui provides it";
    }
    // A temporary location whose name needs escaping in the profile URL.
    const kelvara::core::TemporaryFolder scratch("kelvara-lo-real-");
    const fs::path tmp = scratch.path() / "tmp 100%";
    fs::create_directory(tmp);
    const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const auto result = kelvara::input::parse_doc(
        fs::path(KELVARA_TEST_DATA) / "word" / "legacy.doc", {.language = "en", .profile = "p"});
    if (saved.empty()) {
        ::unsetenv("TMPDIR");
    } else {
        ::setenv("TMPDIR", saved.c_str(), 1);
    }
    EXPECT_EQ(iter_block_texts(result.blocks),
              (std::vector<std::string>{"Legacy title", "Hello from a legacy document."}));
    EXPECT_TRUE(fs::is_empty(tmp));
}

kelvara::ir::BlockPtr paragraph(const std::string& text) {
    return std::make_shared<kelvara::ir::Paragraph>(kelvara::ir::BlockFields{.text = text});
}

TEST(EquationRecovery, TheDecisionRuleCountsHardFailuresPerIsland) {
    const std::string ok = "$<math><mi>x</mi></math>$";
    const std::string hard = "$<math><merror data-reason=\"r\"><mtext/></merror></math>$";
    const std::string soft = "$<math><merror data-bk-soft=\"1\"><mtext/></merror></math>$";
    const std::string both = "$<math><merror/><merror data-bk-soft=\"1\"/></math>$";
    EXPECT_EQ(span_hard_merror_count(hard), 1);
    EXPECT_EQ(span_hard_merror_count(soft), 0);
    EXPECT_EQ(span_hard_merror_count("data-bk-soft data-bk-soft"), -2);
    EXPECT_EQ(span_hard_merror_count(both), 1);
    auto needed = [](const std::vector<std::string>& texts, std::int64_t objects) {
        std::vector<kelvara::ir::BlockPtr> blocks;
        for (const auto& text : texts) {
            blocks.push_back(paragraph(text));
        }
        return mtef_recovery_needed(kelvara::ir::DocumentIR({.blocks = blocks}), objects);
    };
    EXPECT_FALSE(needed({"a " + hard + " b " + soft}, 2));
    EXPECT_TRUE(needed({hard, "and " + hard}, 2));
    EXPECT_TRUE(needed({ok}, 2));
    EXPECT_TRUE(needed({both}, 1));
    EXPECT_FALSE(needed({ok + hard}, 2));
    EXPECT_TRUE(needed({"$\x1domml\x1d<m:oMath/>$"}, 1));
    EXPECT_FALSE(needed({}, 0));
    // Islands in list items and table cells count too.
    const auto item = std::make_shared<kelvara::ir::ListItem>(kelvara::ir::BlockFields{.text = ok});
    const auto list =
        std::make_shared<kelvara::ir::List>(kelvara::ir::BlockFields{.blocks = {item}}, false);
    EXPECT_EQ(iter_block_texts({paragraph("p"), list, paragraph("")}),
              (std::vector<std::string>{"p", ok}));
    EXPECT_FALSE(mtef_recovery_needed(kelvara::ir::DocumentIR({.blocks = {list}}), 1));
}

TEST(EquationRecovery, EveryEquationObjectOfTheBodyIsCounted) {
    const auto body = kelvara::test::word_xml(
        "<w:body><w:p><w:r><w:object><o:OLEObject ProgID=\"Equation.3\"/></w:object></w:r>"
        "<w:r><mc:AlternateContent><mc:Choice/><mc:Fallback><w:object><o:OLEObject "
        "ProgID=\"Equation.DSMT4\"/></w:object></mc:Fallback></mc:AlternateContent></w:r></w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:object><o:OLEObject ProgID=\"Equation.3\"/>"
        "<o:OLEObject ProgID=\"Word.Picture\"/></w:object></w:r></w:p></w:tc></w:tr></w:tbl>"
        "</w:body>");
    EXPECT_EQ(count_equation_oles(*body), 3);
    EXPECT_EQ(count_equation_oles(*kelvara::test::word_xml("<o:OLEObject ProgID=\"Equation.3\"/>")),
              1);
}

}  // namespace
