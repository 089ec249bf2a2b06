#include "kelvara_ide/ui/shared/failures.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <ios>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/workers/source_load_worker.hpp"

namespace {

namespace kc = kelvara::core;
using kelvara_ide::ui::classify_failure;
using kelvara_ide::ui::FailureKind;

struct Case {
    const char* label;
    std::function<void()> raise;
    FailureKind kind;
};

std::exception_ptr raised(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Not reached, or refused before the contents counted.
        {"file not found", [] { throw kc::FileNotFoundError("a.md: file not found"); },
         FailureKind::open},
        {"permission", [] { throw kc::PermissionError("a.md: permission denied"); },
         FailureKind::open},
        {"folder",
         [] { throw kc::FileReadError("dir", kc::FileReadFault::not_regular, "Is a directory"); },
         FailureKind::open},
        {"too large (input)",
         [] { throw kelvara::input::InputTooLargeError("file_bytes", 10, 5, "a.txt"); },
         FailureKind::open},
        // Also an invalid value, yet a size refusal.
        {"too large (file)", [] { throw kc::FileTooLargeError("a.kvr", 64); }, FailureKind::open},
        {"load time-out",
         [] { throw kelvara_ide::ui::workers::SourceLoadTimeoutError("loading a exceeded 1s"); },
         FailureKind::open},
        {"filesystem",
         [] {
             throw std::filesystem::filesystem_error(
                 "open", std::make_error_code(std::errc::no_such_file_or_directory));
         },
         FailureKind::open},
        {"stream", [] { throw std::ios_base::failure("read"); }, FailureKind::open},
        {"no adapter", [] { throw kelvara_ide::core::LookupError("no input adapter"); },
         FailureKind::open},
        // Also a missing key, yet no reader for the kind.
        {"unknown adapter", [] { throw kc::UnknownAdapterError("unknown source 'x'"); },
         FailureKind::open},
        // Damaged or malformed contents.
        {"parse", [] { throw kc::ParseError("not a valid .docx file: a.docx (bad zip)"); },
         FailureKind::read},
        {"corrupt data", [] { throw kc::DataCorruptError("invalid stored block lengths"); },
         FailureKind::read},
        {"xml", [] { throw kc::XmlParseError("not well-formed", 4); }, FailureKind::read},
        // Also a malformed project, yet refused for its size alone.
        {"project too large",
         [] {
             throw kelvara_ide::domain::project::ProjectFileTooLargeError("a.kvr: over the limit");
         },
         FailureKind::open},
        {"project", [] { throw kelvara_ide::domain::project::ProjectFormatError("bad .kvr"); },
         FailureKind::read},
        {"project of a newer version",
         [] {
             throw kelvara_ide::domain::project::ProjectSchemaTooNewError(
                 "unsupported .kvr schema_version 9; this build understands versions 1..4", 9);
         },
         FailureKind::newer_version},
        {"json",
         [] {
             const nlohmann::json parsed = nlohmann::json::parse("{ not json");
             (void)parsed;
         },
         FailureKind::read},
        {"value", [] { throw kc::ValueError("bad value"); }, FailureKind::read},
        {"end of data", [] { throw kc::EndOfDataError("truncated"); }, FailureKind::read},
        // The braille could not be made; also an invalid value.
        {"configuration", [] { throw kc::ConfigurationError("profile 'x' cannot be loaded"); },
         FailureKind::translate},
        {"strict mode", [] { throw kc::StrictModeError(kc::Warning{.code = "X", .message = "m"}); },
         FailureKind::translate},
        {"missing component", [] { throw kc::MissingExtraError("score", "music", "hint"); },
         FailureKind::missing_component},
        // Defects.
        {"programming", [] { throw kc::ProgrammingError("bad state"); }, FailureKind::internal},
        {"assertion", [] { throw kc::AssertionFailure("never"); }, FailureKind::internal},
        {"logic error", [] { throw std::logic_error("broken invariant"); }, FailureKind::internal},
        {"out of range", [] { (void)std::vector<int>().at(3); }, FailureKind::internal},
        {"foreign", [] { throw std::runtime_error("from a plug-in"); }, FailureKind::internal},
        {"not an exception", [] { throw 42; }, FailureKind::internal},
    };
    return table;
}

TEST(FailuresTest, EachKindOfErrorIsOneKindOfFailure) {
    for (const Case& c : cases()) {
        const std::exception_ptr error = raised(c.raise);
        ASSERT_TRUE(error) << c.label;
        EXPECT_EQ(classify_failure(error), c.kind) << c.label;
    }
    EXPECT_EQ(classify_failure(std::exception_ptr()), FailureKind::internal);
}

TEST(FailuresTest, AProgrammingErrorCarryingACauseStaysADefect) {
    // The outer kind decides, whatever it was raised in answer to.
    const std::exception_ptr error = raised([] {
        try {
            throw kc::FileNotFoundError("a.md: file not found");
        } catch (...) {
            kc::throw_with_cause(kc::ProgrammingError("handler failed"));
        }
    });
    EXPECT_EQ(classify_failure(error), FailureKind::internal);
}

TEST(FailuresTest, TheReasonIsTheMessageAndTheComponentItsExtra) {
    const std::exception_ptr missing =
        raised([] { throw kc::MissingExtraError("score", "music", "pip install x"); });
    EXPECT_EQ(kelvara_ide::ui::missing_component_of(missing), "music");
    const std::exception_ptr parse = raised([] { throw kc::ParseError("the reason"); });
    EXPECT_EQ(kelvara_ide::ui::failure_reason(parse), "the reason");
    EXPECT_EQ(kelvara_ide::ui::missing_component_of(parse), "");
    EXPECT_EQ(kelvara_ide::ui::failure_reason(raised([] { throw 42; })), "unknown error");
}

TEST(FailuresTest, EveryKindHasItsOwnTitleBodyAndStatus) {
    const std::vector<FailureKind> kinds = {FailureKind::open, FailureKind::read,
                                            FailureKind::newer_version, FailureKind::translate,
                                            FailureKind::internal};
    std::set<std::string_view> titles, bodies, statuses;
    for (const FailureKind kind : kinds) {
        const auto keys = kelvara_ide::ui::open_failure_keys(kind);
        titles.insert(keys.title);
        bodies.insert(keys.body);
        statuses.insert(keys.status);
    }
    EXPECT_EQ(titles.size(), kinds.size());
    EXPECT_EQ(bodies.size(), kinds.size());
    EXPECT_EQ(statuses.size(), kinds.size());
    // A missing component is an open failure with a body of its own.
    const auto extra = kelvara_ide::ui::open_failure_keys(FailureKind::missing_component);
    EXPECT_EQ(extra.title, kelvara_ide::ui::open_failure_keys(FailureKind::open).title);
    EXPECT_FALSE(bodies.contains(extra.body));
}

}  // namespace
