#include "kelvara_ide/domain/identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvara_ide::domain;
using kelvara::core::Json;
using kelvara_test::read_file;
using kelvara_test::write_bytes;

bool is_local_user_id(const std::string& id) {
    return id.size() == 36 && id.rfind("usr_", 0) == 0 &&
           id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

// ---- the record -------------------------------------------------------------

TEST(IdentityRecord, ToDictWritesKeysInFileOrderAndEmailOnlyWhenSet) {
    const Identity plain{
        .user_id = "usr_1", .display_name = "Li", .email = std::nullopt, .is_local = true};
    EXPECT_EQ(plain.to_dict().dump(), R"({"user_id":"usr_1","display_name":"Li","is_local":true})");
    const Identity mailed{
        .user_id = "usr_2", .display_name = "王", .email = "w@x.cn", .is_local = false};
    EXPECT_EQ(mailed.to_dict().dump(-1, ' ', false),
              R"({"user_id":"usr_2","display_name":"王","is_local":false,"email":"w@x.cn"})");
    EXPECT_EQ(Identity::from_dict(mailed.to_dict()), mailed);
    EXPECT_EQ(Identity::from_dict(plain.to_dict()), plain);
}

TEST(IdentityRecord, IsLocalCountsByTruthValueAndDefaultsToTrue) {
    struct Case {
        const char* is_local;  // JSON text, or null for a missing key
        bool expected;
    };
    const Case cases[] = {
        {nullptr, true}, {"true", true},  {"false", false}, {"null", false}, {"0", false},
        {"0.0", false},  {"\"\"", false}, {"[]", false},    {"{}", false},   {"\"no\"", true},
        {"2", true},     {"[0]", true},   {"0.5", true},
    };
    for (const auto& c : cases) {
        Json raw = {{"user_id", "usr_x"}, {"display_name", "x"}};
        if (c.is_local) raw["is_local"] = Json::parse(c.is_local);
        EXPECT_EQ(Identity::from_dict(raw).is_local, c.expected)
            << (c.is_local ? c.is_local : "missing");
    }
}

TEST(IdentityRecord, NullEmailIsAbsentAndOtherKeysAreIgnored) {
    const auto raw =
        Json::parse(R"({"user_id":"u","display_name":"d","email":null,"colour":"red"})");
    const auto identity = Identity::from_dict(raw);
    EXPECT_EQ(identity.email, std::nullopt);
    EXPECT_EQ(identity.to_dict().dump(), R"({"user_id":"u","display_name":"d","is_local":true})");
}

TEST(IdentityRecord, MissingKeysAndNonObjectsFailWithTheirKinds) {
    EXPECT_THROW(Identity::from_dict(Json::parse(R"({"display_name":"d"})")),
                 kelvara::core::KeyError);
    EXPECT_THROW(Identity::from_dict(Json::parse(R"({"user_id":"u"})")), kelvara::core::KeyError);
    for (const char* text : {"[]", "\"usr_1\"", "null", "3"}) {
        EXPECT_THROW(Identity::from_dict(Json::parse(text)), kelvara::core::TypeError) << text;
    }
    EXPECT_THROW(Identity::from_dict(Json::parse(R"({"user_id":5,"display_name":"d"})")),
                 kelvara::core::TypeError);
}

// ---- the identity file --------------------------------------------------------

class IdentityFile : public ::testing::Test {
  protected:
    kelvara_test::ScratchDir scratch_{"kelvara-identity"};
    const fs::path dir_ = scratch_.path();
    kelvara_test::QtLogCapture log_{"kelvara_ide.domain.identity"};

    // A notice left by an earlier test of this program is not ours.
    void SetUp() override { take_identity_persist_failure(); }
};

TEST_F(IdentityFile, FirstStartWritesANewLocalIdentityAndASecondStartReadsIt) {
    const auto path = dir_ / "identity.json";
    const auto first = load_or_create_identity(path);
    EXPECT_TRUE(is_local_user_id(first.user_id)) << first.user_id;
    EXPECT_EQ(first.display_name, "local user");
    EXPECT_EQ(first.email, std::nullopt);
    EXPECT_TRUE(first.is_local);
    const auto bytes = read_file(path);
    EXPECT_EQ(bytes, "{\n  \"user_id\": \"" + first.user_id +
                         "\",\n  \"display_name\": \"local user\",\n  \"is_local\": true\n}");

    const auto second = load_or_create_identity(path);
    EXPECT_EQ(second, first);
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_TRUE(log_.lines().empty());
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "identity.json");
    }
}

TEST_F(IdentityFile, AValidFileWithExtraKeysIsReadAndNeverRewritten) {
    const auto path = dir_ / "identity.json";
    const std::string bytes =
        R"({"user_id": "not-a-typed-id", "display_name": "张三", "email": null, "theme": "dark"})";
    write_bytes(path, bytes);
    const auto identity = load_or_create_local_identity(path);
    EXPECT_EQ(identity, (Identity{.user_id = "not-a-typed-id",
                                  .display_name = "张三",
                                  .email = std::nullopt,
                                  .is_local = true}));
    EXPECT_EQ(read_file(path), bytes);
}

TEST_F(IdentityFile, MalformedFilesAreMovedAsideToTheFirstFreeCorruptName) {
    const auto path = dir_ / "identity.json";
    const std::string bad[] = {"[1, 2]",
                               "\"usr_1\"",
                               "  \n ",
                               "\xEF\xBB\xBF{\"user_id\":\"u\",\"display_name\":\"d\"}",
                               "{\"user_id\":\"\xFF\xFE\",\"display_name\":\"d\"}",
                               "{\"user_id\":\"u\"}"};
    const std::string names[] = {"identity.json.corrupt",   "identity.json.corrupt.1",
                                 "identity.json.corrupt.2", "identity.json.corrupt.3",
                                 "identity.json.corrupt.4", "identity.json.corrupt.5"};
    std::string previous_id;
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        write_bytes(path, bad[i]);
        const auto identity = load_or_create_local_identity(path);
        EXPECT_TRUE(is_local_user_id(identity.user_id)) << i;
        EXPECT_NE(identity.user_id, previous_id);
        previous_id = identity.user_id;
        EXPECT_EQ(read_file(dir_ / names[i]), bad[i]) << names[i];
        EXPECT_EQ(Identity::from_dict(Json::parse(read_file(path))), identity);
    }
    // Earlier copies are untouched by later incidents.
    EXPECT_EQ(read_file(dir_ / names[0]), bad[0]);
    ASSERT_EQ(log_.lines().size(), 2 * std::size(bad));
    EXPECT_EQ(
        log_.lines()[0].rfind("malformed identity file " + path.string() + "; regenerating: ", 0),
        0u)
        << log_.lines()[0];
    EXPECT_EQ(log_.lines()[1],
              "preserved unreadable identity file as " + (dir_ / names[0]).string());
}

TEST_F(IdentityFile, MissingParentFoldersAreCreated) {
    const auto path = dir_ / "a" / "b" / "identity.json";
    const auto identity = load_or_create_identity(path);
    EXPECT_EQ(Identity::from_dict(Json::parse(read_file(path))), identity);
}

TEST_F(IdentityFile, AnUnwritablePlaceKeepsOneIdentityForTheRunAndTellsOnce) {
    // A file where the folder should be: the folder cannot be created, even
    // for root.
    write_bytes(dir_ / "blocker", "x");
    const auto path = dir_ / "blocker" / "identity.json";
    const auto first = load_or_create_identity(path);
    EXPECT_TRUE(is_local_user_id(first.user_id));

    const auto told = take_identity_persist_failure();
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->path, path);
    EXPECT_FALSE(told->error.empty());
    EXPECT_EQ(take_identity_persist_failure(), std::nullopt);

    // The same run asks again, also through another spelling of the path:
    // still the same user, and nobody is told a second time.
    const auto second = load_or_create_identity(path);
    const auto third = load_or_create_identity(dir_ / "blocker" / "." / "identity.json");
    EXPECT_EQ(second, first);
    EXPECT_EQ(third, first);
    EXPECT_EQ(take_identity_persist_failure(), std::nullopt);

    // Every failed write is logged; no temporary file is left behind.
    ASSERT_EQ(log_.lines().size(), 3u);
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.rfind("could not persist identity to ", 0), 0u) << line;
    }
    EXPECT_EQ(log_.lines()[0],
              "could not persist identity to " + path.string() + ": " + told->error);
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".identity-", 0), std::string::npos);
    }

    // Once the place can be written, that same identity lands on disk, and a
    // fresh failure elsewhere is reported again.
    fs::remove(dir_ / "blocker");
    EXPECT_EQ(load_or_create_identity(path), first);
    EXPECT_EQ(Identity::from_dict(Json::parse(read_file(path))), first);
    write_bytes(dir_ / "other-blocker", "x");
    const auto elsewhere = load_or_create_identity(dir_ / "other-blocker" / "identity.json");
    EXPECT_NE(elsewhere.user_id, first.user_id);
    const auto told_again = take_identity_persist_failure();
    ASSERT_TRUE(told_again.has_value());
    EXPECT_EQ(told_again->path, dir_ / "other-blocker" / "identity.json");
}

TEST_F(IdentityFile, AWritablePlaceHasNothingToTell) {
    load_or_create_identity(dir_ / "identity.json");
    EXPECT_EQ(take_identity_persist_failure(), std::nullopt);
}

TEST_F(IdentityFile, AFolderAtThePathIsLeftAsItIsWithItsContents) {
    // A folder is no identity file the studio wrote: it is neither renamed
    // (with what it holds) nor replaced; the identity lives for this run.
    const auto path = dir_ / "identity.json";
    fs::create_directories(path / "inner");
    write_bytes(path / "inner" / "notes.txt", "keep me");
    const auto identity = load_or_create_local_identity(path);
    EXPECT_TRUE(is_local_user_id(identity.user_id));
    EXPECT_FALSE(fs::exists(dir_ / "identity.json.corrupt"));
    EXPECT_EQ(read_file(path / "inner" / "notes.txt"), "keep me");
    bool said_why = false;
    for (const auto& line : log_.lines()) {
        said_why |= line == "could not preserve unreadable identity file " + path.string() +
                                ": it is a folder, not a file; left as it is";
    }
    EXPECT_TRUE(said_why);
}

TEST_F(IdentityFile, NoPathMeansTheDevelopmentFileInTheWorkingDirectory) {
    const auto cwd = fs::current_path();
    fs::current_path(dir_);
    const auto identity = load_or_create_identity();
    const auto again = load_or_create_identity(fs::path());
    fs::current_path(cwd);
    EXPECT_EQ(identity, again);
    EXPECT_TRUE(fs::exists(dir_ / ".kelvara_ide_identity.json"));
}

}  // namespace
