// The "overrides" list of a project document: every record that fails to
// decode is skipped with one log line naming its id, and the rest load.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "support/qt_log_capture.hpp"

namespace {

using kelvara::core::Json;
using namespace kelvara_ide::domain;
using namespace kelvara_ide::domain::project;

const ProjectListings OFFERED{.profiles = [] { return std::vector<std::string>{"cn_current"}; }};

Json record(const std::string& id) {
    return Json{{"override_id", id}, {"kind", "pinyin"}, {"block_path", {0, 1}}, {"surface", "行"}};
}

TEST(ProjectOverrides, EveryRecordThatFailsIsSkippedWithItsIdAndTheError) {
    struct Bad {
        const char* key;
        Json value;  // null removes the key
        const char* shown_id;
    };
    const Bad bad[] = {
        {"block_path", Json(std::vector<int>(MAX_BLOCK_PATH_LENGTH + 1, 0)), "o-path"},
        {"payload", Json{{"dots", std::vector<int>(MAX_PAYLOAD_ARRAY_LENGTH + 1, 1)}}, "o-dots"},
        {"created_at", nullptr, "o-time"},
        {"override_id", nullptr, "?"},
        {"surface", nullptr, "o-surface"},
        {"block_path", "0,1", "o-comma"},
    };
    Json list = Json::array({record("o-first")});
    std::vector<std::string> expected_lines;
    for (const auto& b : bad) {
        Json raw = record(b.shown_id);
        if (b.value.is_null() && std::string(b.key) != "created_at") {
            raw.erase(b.key);
        } else {
            raw[b.key] = b.value;
        }
        // The line carries the decoder's own message.
        std::string message;
        try {
            Override::from_dict(raw);
        } catch (const kelvara::core::Error& error) {
            message = error.what();
        }
        ASSERT_FALSE(message.empty()) << b.key;
        expected_lines.push_back(std::string("skipped malformed override in .kvr: ") + b.shown_id +
                                 " (" + message + ")");
        list.push_back(raw);
    }
    list.push_back(record("o-last"));

    kelvara_test::QtLogCapture log{"kelvara_ide.domain.project"};
    const Project project = Project::from_dict(Json{{"overrides", list}}, OFFERED);
    ASSERT_EQ(project.overrides.size(), 2u);
    EXPECT_EQ(project.overrides[0].override_id, "o-first");
    EXPECT_EQ(project.overrides[1].override_id, "o-last");
    EXPECT_EQ(log.lines(), expected_lines);
}

TEST(ProjectOverrides, MembersOfANewerBuildSurviveASaveAndLoad) {
    // Kept on purpose: a file from a newer build loses nothing when an older
    // one saves it.
    Json raw = record("o-1");
    raw["colour"] = "red";
    raw["history"] = Json::array({1, 2});
    const Project project = Project::from_dict(Json{{"overrides", {raw}}}, OFFERED);
    ASSERT_EQ(project.overrides.size(), 1u);
    const Json written = project.to_dict().at("overrides").at(0);
    EXPECT_EQ(written.at("colour"), "red");
    EXPECT_EQ(written.at("history"), raw.at("history"));
    const Project again = Project::from_dict(project.to_dict(), OFFERED);
    EXPECT_EQ(again.overrides, project.overrides);
}

}  // namespace
