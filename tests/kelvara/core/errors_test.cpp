#include "kelvara/core/errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kelvara::core {
namespace {

TEST(StrictModeError, CarriesTheWarningAndQuotesItsCode) {
    const Warning warning{.code = "MATH_ADAPTER_MISSING", .message = "x"};
    const StrictModeError error(warning);
    EXPECT_STREQ(error.what(), "[MATH_ADAPTER_MISSING] x");
    EXPECT_EQ(error.warning(), warning);
}

struct MissingExtraCase {
    const char* hint;
    std::optional<std::string> missing_module;
    const char* message;
};

class MissingExtraMessage : public ::testing::TestWithParam<MissingExtraCase> {};

TEST_P(MissingExtraMessage, HasAdviceThenImportThenHint) {
    const auto& c = GetParam();
    const MissingExtraError error("hanlp", "hanlp", c.hint, c.missing_module);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.adapter(), "hanlp");
    EXPECT_EQ(error.extra(), "hanlp");
    EXPECT_EQ(error.missing_module(), c.missing_module);
}

// The hint names what this build lacks and the Debian package that supplies
// it, never an installer that does not exist.
TEST(MissingExtraError, HintNamesTheDebianPackageOrItsAbsence) {
    EXPECT_EQ(MissingExtraError("jieba", "jieba").message(),
              "adapter 'jieba' requires optional dependency group 'jieba'. This build lacks the "
              "jieba dictionary data; install it with: apt install python3-jieba");
    EXPECT_EQ(install_extra_command("pypinyin"), "apt install unicode-data");
    EXPECT_EQ(install_extra_command("g2pm"), "a Kelvara build that includes the g2pM pinyin model");
    EXPECT_EQ(MissingExtraError("x", "nothing_known").message(),
              "adapter 'x' requires optional dependency group 'nothing_known'. This build lacks "
              "the optional component 'nothing_known', and no Debian package provides it.");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MissingExtraMessage,
    ::testing::Values(
        MissingExtraCase{"", std::nullopt,
                         "adapter 'hanlp' requires optional dependency group 'hanlp'. This build "
                         "lacks the HanLP analyzer, and no Debian package provides it."},
        MissingExtraCase{"", "",
                         "adapter 'hanlp' requires optional dependency group 'hanlp'. This build "
                         "lacks the HanLP analyzer, and no Debian package provides it."},
        MissingExtraCase{"", "hanlp.pretrained",
                         "adapter 'hanlp' requires optional dependency group 'hanlp'. This build "
                         "lacks the HanLP analyzer, and no Debian package provides it.\n(the "
                         "missing import was: "
                         "hanlp.pretrained)"},
        MissingExtraCase{
            "then restart", std::nullopt,
            "adapter 'hanlp' requires optional dependency group 'hanlp'. This build "
            "lacks the HanLP analyzer, and no Debian package provides it.\nthen restart"},
        MissingExtraCase{"then restart", "hanlp",
                         "adapter 'hanlp' requires optional dependency group 'hanlp'. This build "
                         "lacks the HanLP analyzer, and no Debian package provides it.\n(the "
                         "missing import was: "
                         "hanlp)\nthen restart"}));

TEST(IncompatibleDependencyError, NamesTheRequirementToInstall) {
    const IncompatibleDependencyError error("hanlp", {.dependency = "hanlp",
                                                      .installed = "2.2.0",
                                                      .requirement = "<2.2",
                                                      .reason = "its tokenizer API was removed"});
    EXPECT_EQ(error.message(),
              "adapter 'hanlp' is installed but its dependency 'hanlp' 2.2.0 is known to be "
              "incompatible: its tokenizer API was removed. Install a compatible version: "
              "kelvara-components install \"hanlp<2.2\"");
    EXPECT_EQ(error.adapter(), "hanlp");
    EXPECT_EQ(error.dependency(), "hanlp");
    EXPECT_EQ(error.installed(), "2.2.0");
    EXPECT_EQ(error.requirement(), "<2.2");
}

// The hint and the reason live only in the message.
template <class E>
concept keeps_hint = requires(const E& e) {
    e.hint();
};
template <class E>
concept keeps_reason = requires(const E& e) {
    e.reason();
};
static_assert(!keeps_hint<MissingExtraError> && !keeps_reason<IncompatibleDependencyError>);
static_assert(requires(const MissingExtraError& e) { e.missing_module(); });

TEST(IncompatibleRendererError, QuotesAllThreeValues) {
    const IncompatibleRendererError error("bmp", "tactile_raster", "braille");
    EXPECT_EQ(error.message(),
              "renderer 'bmp' consumes 'tactile_raster' IR, but this result provides 'braille' IR. "
              "Pick a renderer that consumes 'braille'.");
    EXPECT_EQ(error.renderer_name(), "bmp");
    EXPECT_EQ(error.consumes(), "tactile_raster");
    EXPECT_EQ(error.expected(), "braille");
}

TEST(ModelNotInstalledError, QuotesTheModelButNotTheFolder) {
    const ModelNotInstalledError error("g2pw", "/opt/kelvara/models/g2pw");
    EXPECT_EQ(error.message(),
              "model 'g2pw' is not installed at /opt/kelvara/models/g2pw. Install the model "
              "files there to enable this adapter.");
    EXPECT_EQ(error.model_id(), "g2pw");
    EXPECT_EQ(error.install_dir(), std::filesystem::path("/opt/kelvara/models/g2pw"));
}

// ---- kinds and handlers -------------------------------------------------

template <class Handler, class Thrown>
bool caught_by(const Thrown& error) {
    try {
        throw error;
    } catch (const Handler&) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(ErrorKinds, DualKindErrorsAreCaughtByEitherHandler) {
    const ConfigurationError config("profiles/x.json: bad key 'a'");
    EXPECT_TRUE(caught_by<ValueError>(config));
    EXPECT_TRUE(caught_by<KelvaraError>(config));
    EXPECT_TRUE(caught_by<Error>(config));
    EXPECT_STREQ(config.what(), "profiles/x.json: bad key 'a'");

    const UnknownAdapterError unknown("no adapter");
    EXPECT_TRUE(caught_by<KeyError>(unknown));
    EXPECT_TRUE(caught_by<KelvaraError>(unknown));
    EXPECT_FALSE(caught_by<ValueError>(unknown));
}

TEST(ErrorKinds, IncompatibleDependencyIsNoMissingExtra) {
    const IncompatibleDependencyError incompatible(
        "a", {.dependency = "d", .installed = "1", .requirement = ">=2", .reason = "r"});
    EXPECT_FALSE(caught_by<MissingExtraError>(incompatible));
    EXPECT_TRUE(caught_by<KelvaraError>(incompatible));
    EXPECT_TRUE(caught_by<KelvaraError>(MissingExtraError("a", "e")));
}

TEST(ErrorKinds, EngineErrorsAreNotBuiltInKinds) {
    EXPECT_FALSE(caught_by<ValueError>(ParseError("not a valid .docx file: x")));
    EXPECT_FALSE(caught_by<ValueError>(StrictModeError(Warning{.code = "C", .message = "m"})));
    EXPECT_FALSE(caught_by<ProgrammingError>(BackendContractError("cell without span")));
    EXPECT_TRUE(caught_by<KelvaraError>(FrontendContractError("overlap")));
}

TEST(ErrorKinds, ModuleNotFoundIsAnImportFailure) {
    const ModuleNotFoundError error("No module named 'jieba'", "jieba");
    EXPECT_TRUE(caught_by<ImportError>(error));
    EXPECT_EQ(error.name(), "jieba");
    EXPECT_FALSE(caught_by<ModuleNotFoundError>(ImportError("broken")));
}

// ---- causes: one mechanism, std::nested_exception ----------------------------

// Raises `error` from inside the handler of a module-not-found failure and
// returns what a caller catching `Kind` receives.
template <class Kind, class E>
std::exception_ptr raised_in_answer_to_missing_module(E error) {
    try {
        try {
            throw ModuleNotFoundError("No module named 'x'", "x");
        } catch (const ModuleNotFoundError&) {
            throw_with_cause(std::move(error));
        }
    } catch (const Kind&) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ErrorCause, TravelsAsANestedExceptionAndKeepsTheWholeError) {
    const auto raised = raised_in_answer_to_missing_module<MissingExtraError>(
        MissingExtraError("hanlp", "hanlp", "", "x"));
    ASSERT_TRUE(raised);
    try {
        std::rethrow_exception(raised);
    } catch (const MissingExtraError& e) {
        // The message and fields live partly in the virtual base; a wrapper
        // that default-built that base would lose them.
        EXPECT_EQ(
            e.message(),
            "adapter 'hanlp' requires optional dependency group 'hanlp'. This build lacks the "
            "HanLP analyzer, and no Debian package provides it.\n(the missing import was: "
            "x)");
        EXPECT_EQ(e.adapter(), "hanlp");
        EXPECT_EQ(e.missing_module(), "x");
        ASSERT_TRUE(cause_of(e));
        EXPECT_THROW(std::rethrow_if_nested(e), ModuleNotFoundError);
    }
}

TEST(ErrorCause, ADualKindErrorIsStillCaughtByEitherKind) {
    for (const auto& raised :
         {raised_in_answer_to_missing_module<ValueError>(ConfigurationError("bad table")),
          raised_in_answer_to_missing_module<KelvaraError>(ConfigurationError("bad table"))}) {
        ASSERT_TRUE(raised);
        try {
            std::rethrow_exception(raised);
        } catch (const ConfigurationError& e) {
            EXPECT_STREQ(e.what(), "bad table");
            EXPECT_THROW(std::rethrow_if_nested(e), ModuleNotFoundError);
        }
    }
}

TEST(ErrorCause, OutsideAHandlerThereIsNoCauseAndAPlainErrorHasNone) {
    try {
        throw_with_cause(ValueError("v"));
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "v");
        EXPECT_FALSE(cause_of(e));
    }
    EXPECT_FALSE(cause_of(ValueError("plain")));
}

TEST(ErrorCause, ACopyKeepsMessageAndCause) {
    const auto raised =
        raised_in_answer_to_missing_module<MissingExtraError>(MissingExtraError("a", "e"));
    try {
        std::rethrow_exception(raised);
    } catch (const WithCause<MissingExtraError>& e) {
        const WithCause<MissingExtraError> copy = e;
        EXPECT_EQ(copy.message(), e.message());
        EXPECT_EQ(copy.extra(), "e");
        EXPECT_THROW(std::rethrow_if_nested(copy), ModuleNotFoundError);
    }
}

// ---- the three groups -----------------------------------------------------

struct GroupCase {
    const char* name;
    std::function<void()> raise;
    bool programming;
    bool candidate_unavailable;
    bool unreadable_zip_member;
};

class ErrorGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ErrorGroups, ClassifyEachKind) {
    const auto& c = GetParam();
    try {
        c.raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        EXPECT_EQ(is_programming_error(e), c.programming) << c.name;
        EXPECT_EQ(is_candidate_unavailable(e), c.candidate_unavailable) << c.name;
        EXPECT_EQ(is_unreadable_zip_member_error(e), c.unreadable_zip_member) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorGroups,
    ::testing::Values(
        GroupCase{"attribute", [] { throw AttributeError("a"); }, true, false, false},
        GroupCase{"name", [] { throw NameError("n"); }, true, false, false},
        GroupCase{"assertion", [] { throw AssertionFailure(""); }, true, false, false},
        GroupCase{"key", [] { throw KeyError("k"); }, false, true, false},
        GroupCase{"unknown adapter", [] { throw UnknownAdapterError("u"); }, false, true, false},
        GroupCase{"missing extra", [] { throw MissingExtraError("a", "e"); }, false, true, false},
        GroupCase{"model", [] { throw ModelNotInstalledError("m", "/x"); }, false, true, false},
        GroupCase{"incompatible",
                  [] {
                      throw IncompatibleDependencyError(
                          "a",
                          {.dependency = "d", .installed = "1", .requirement = "", .reason = ""});
                  },
                  false, true, false},
        GroupCase{"corrupt data", [] { throw DataCorruptError("z"); }, false, false, true},
        GroupCase{"runtime", [] { throw RuntimeError("r"); }, false, false, true},
        GroupCase{"not implemented", [] { throw NotImplementedError("n"); }, false, false, true},
        GroupCase{"end of data", [] { throw EndOfDataError("e"); }, false, false, true},
        GroupCase{"value", [] { throw ValueError("v"); }, false, false, true},
        GroupCase{"value with a cause",
                  [] {
                      try {
                          throw DataCorruptError("inflate");
                      } catch (const DataCorruptError&) {
                          throw_with_cause(ValueError("member"));
                      }
                  },
                  false, false, true},
        // A malformed profile read from a package is our data's fault, not an
        // unreadable member, though it is also an invalid-value error.
        GroupCase{"configuration", [] { throw ConfigurationError("c"); }, false, false, false},
        GroupCase{"type", [] { throw TypeError("t"); }, false, false, false},
        GroupCase{"parse", [] { throw ParseError("p"); }, false, false, false},
        GroupCase{"standard out_of_range", [] { throw std::out_of_range("o"); }, true, false,
                  false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// ---- defects of the program and failures of the input ----------------------

struct DefectCase {
    const char* name;
    std::function<void()> raise;
    bool defect;
};

class ProgramDefects : public ::testing::TestWithParam<DefectCase> {};

TEST_P(ProgramDefects, OnlyTheProgrammingGroupAndForeignExceptionsAreDefects) {
    const auto& c = GetParam();
    try {
        c.raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        EXPECT_EQ(is_program_defect(e), c.defect) << c.name;
        // Every programming error is a defect; a defect that is one of the
        // engine's kinds is a programming error.
        if (is_programming_error(e)) {
            EXPECT_TRUE(is_program_defect(e)) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramDefects,
    ::testing::Values(
        DefectCase{"programming", [] { throw ProgrammingError("p"); }, true},
        DefectCase{"attribute", [] { throw AttributeError("a"); }, true},
        DefectCase{"assertion", [] { throw AssertionFailure("a"); }, true},
        DefectCase{"logic error", [] { throw std::logic_error("l"); }, true},
        DefectCase{"out of range", [] { (void)std::string().at(1); }, true},
        DefectCase{"invalid argument", [] { throw std::invalid_argument("i"); }, true},
        DefectCase{"foreign runtime error", [] { throw std::runtime_error("r"); }, true},
        DefectCase{"bad alloc", [] { throw std::bad_alloc(); }, true},
        DefectCase{"library exception", [] { const auto value = nlohmann::json::parse("{"); },
                   true},
        DefectCase{"corrupt data", [] { throw DataCorruptError("CRC error"); }, false},
        DefectCase{"value", [] { throw ValueError("v"); }, false},
        DefectCase{"runtime", [] { throw RuntimeError("r"); }, false},
        DefectCase{"end of data", [] { throw EndOfDataError("e"); }, false},
        DefectCase{"index", [] { throw IndexError("i"); }, false},
        DefectCase{"type", [] { throw TypeError("t"); }, false},
        DefectCase{"key", [] { throw KeyError("k"); }, false},
        DefectCase{"file not found", [] { throw FileNotFoundError("f"); }, false},
        DefectCase{"parse", [] { throw ParseError("p"); }, false},
        DefectCase{"configuration", [] { throw ConfigurationError("c"); }, false},
        DefectCase{"strict mode",
                   [] { throw StrictModeError(Warning{.code = "C", .message = "m"}); }, false},
        // The kind thrown decides, not the cause it carries.
        DefectCase{"value with a defect as its cause",
                   [] {
                       try {
                           throw std::logic_error("inner");
                       } catch (const std::logic_error&) {
                           throw_with_cause(ValueError("outer"));
                       }
                   },
                   false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

}  // namespace
}  // namespace kelvara::core
