#include "kelvara_ide/domain/graphic_edit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/error_message.hpp"

namespace {

using kelvara::core::Json;
using kelvara_ide::domain::DateTime;
using kelvara_ide::domain::GraphicEdit;
using kelvara_test::message_of;

GraphicEdit read(const char* json) { return GraphicEdit::from_dict(Json::parse(json)); }

TEST(GraphicEditWrite, FullEntryInMemberOrder) {
    const GraphicEdit edit{.gid = "12",
                           .tag = "circle",
                           .changed = {"r", "fill"},
                           .at = DateTime{2025, 3, 1, 8, 15, 30, 250000, 0}};
    EXPECT_EQ(edit.to_dict().dump(), R"({"gid":"12","tag":"circle","changed":["r","fill"],)"
                                     R"("at":"2025-03-01T08:15:30.250000+00:00"})");
    EXPECT_EQ(GraphicEdit::from_dict(edit.to_dict()), edit);
}

TEST(GraphicEditWrite, EmptyChangesAndNoTimeWriteOnlyGidAndTag) {
    const GraphicEdit edit{.gid = "", .tag = "g"};
    EXPECT_EQ(edit.to_dict().dump(), R"({"gid":"","tag":"g"})");
    const auto back = read(R"({"gid": "3", "tag": "rect"})");
    EXPECT_TRUE(back.changed.empty());
    EXPECT_FALSE(back.at.has_value());
    EXPECT_EQ(back.to_dict().dump(), R"({"gid":"3","tag":"rect"})");
}

TEST(GraphicEditRead, NonObjectIsATypeFailure) {
    for (const char* raw : {"[]", R"("edit")", "null", "3"}) {
        EXPECT_EQ(message_of<kelvara::core::TypeError>([&] { read(raw); }),
                  "graphic edit must be an object")
            << raw;
    }
}

TEST(GraphicEditRead, MissingOrNonStringGidOrTagIsAValueFailure) {
    for (const char* raw :
         {R"({"gid": 3, "tag": "circle"})", R"({"gid": "3"})", R"({"tag": "circle"})",
          R"({"gid": "3", "tag": null})", R"({"gid": ["3"], "tag": "g"})"}) {
        EXPECT_EQ(message_of<kelvara::core::ValueError>([&] { read(raw); }),
                  "graphic edit needs string gid + tag")
            << raw;
    }
}

TEST(GraphicEditRead, ChangedKeepsOnlyStringsInOrder) {
    struct Case {
        const char* json;
        std::vector<std::string> changed;
    };
    const std::vector<Case> cases = {
        {R"({"gid":"1","tag":"g","changed":["r", 5, "fill", null, ["x"], {"a":1}, true]})",
         {"r", "fill"}},
        {R"({"gid":"1","tag":"g","changed":"r"})", {}},
        {R"({"gid":"1","tag":"g","changed":{"r":1}})", {}},
        {R"({"gid":"1","tag":"g","changed":null})", {}},
        {R"({"gid":"1","tag":"g","changed":["text","text"]})", {"text", "text"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json).changed, c.changed) << c.json;
}

TEST(GraphicEditRead, TimesThatDoNotParseReadAsAbsent) {
    for (const char* raw :
         {R"({"gid":"1","tag":"g","at":"yesterday"})", R"({"gid":"1","tag":"g","at":""})",
          R"({"gid":"1","tag":"g","at":12})", R"({"gid":"1","tag":"g","at":null})",
          R"({"gid":"1","tag":"g","at":"2025-02-30T00:00:00"})"}) {
        EXPECT_FALSE(read(raw).at.has_value()) << raw;
    }
}

TEST(GraphicEditRead, TimeFormsReadAndWriteBack) {
    struct Case {
        const char* at;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"2025-03-01T08:15:30Z", "2025-03-01T08:15:30+00:00"},
        {"2025-03-01T08:15:30", "2025-03-01T08:15:30"},
        {"2025-03-01", "2025-03-01T00:00:00"},
        {"2025-03-01T08:15:30.000001-05:30", "2025-03-01T08:15:30.000001-05:30"},
    };
    for (const auto& c : cases) {
        Json raw = {{"gid", "1"}, {"tag", "g"}, {"at", c.at}};
        const auto edit = GraphicEdit::from_dict(raw);
        ASSERT_TRUE(edit.at.has_value()) << c.at;
        EXPECT_EQ(edit.to_dict()["at"], c.written) << c.at;
        EXPECT_EQ(GraphicEdit::from_dict(edit.to_dict()), edit) << c.at;
    }
}

TEST(GraphicEditRead, OtherMembersAreKeptAndWrittenAfterTheKnownOnes) {
    EXPECT_EQ(read(R"({"gid":"1","tag":"g","extra":[1,2],"at":"2025-03-01"})").to_dict().dump(),
              R"({"gid":"1","tag":"g","at":"2025-03-01T00:00:00","extra":[1,2]})");
}

}  // namespace
