#include "kelvara_ide/domain/warning_cases.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "support/qt_log_capture.hpp"
#include "support/studio_moment.hpp"

namespace {

using namespace kelvara_ide::domain;
using kelvara::core::Json;

const Identity ALICE{
    .user_id = "usr_alice", .display_name = "Alice", .email = std::nullopt, .is_local = true};
const Identity BOB{
    .user_id = "usr_bob", .display_name = "Bob", .email = "bob@example.org", .is_local = false};

using kelvara_test::at;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

// ---- case ids -----------------------------------------------------------------

TEST(DeriveCaseId, WorkedExamplesGiveTheFixedIds) {
    struct Case {
        CaseKey key;
        std::string id;
    };
    const Case cases[] = {
        {{.code = "LOW_CONFIDENCE_PINYIN", .surface = "行", .span = CaseSpan{12, 13}},
         "wrn_79085011dda8999640964beba670c56c"},
        {{.code = "LOW_CONFIDENCE_PINYIN", .surface = std::nullopt, .span = CaseSpan{12, 13}},
         "wrn_a46d9ffe1072b3a3343a39dcf4f290de"},
        {{.code = "LOW_CONFIDENCE_PINYIN",
          .surface = "",
          .span = CaseSpan{12, 13},
          .anchor = CaseAnchor{}},
         "wrn_a46d9ffe1072b3a3343a39dcf4f290de"},
        {{.code = "MUSIC_UNSUPPORTED_NOTATION",
          .anchor = CaseAnchor{{"part_id", "P1"}, {"measure_number", "12"}}},
         "wrn_6fc3955c34d3e0e66625e064c0a58cca"},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_case_id(c.key), c.id) << c.key.code;
}

TEST(DeriveCaseId, AZeroWidthSpanDiffersFromNoSpanAndAnchorsSeparateMeasures) {
    const auto none = derive_case_id({.code = "X"});
    EXPECT_NE(derive_case_id({.code = "X", .span = CaseSpan{0, 0}}), none);
    EXPECT_NE(derive_case_id({.code = "X", .anchor = CaseAnchor{{"measure_number", "1"}}}),
              derive_case_id({.code = "X", .anchor = CaseAnchor{{"measure_number", "2"}}}));
}

TEST(NewCase, IsOpenNamedByDerivationAndWritesOnlyItsSetKeys) {
    const auto fresh = new_case({.code = "LOW_CONFIDENCE_PINYIN",
                                 .surface = "行",
                                 .span = CaseSpan{12, 13},
                                 .anchor = CaseAnchor{{"k", "v"}}});
    EXPECT_EQ(fresh.case_id, derive_case_id({.code = "LOW_CONFIDENCE_PINYIN",
                                             .surface = "行",
                                             .span = CaseSpan{12, 13},
                                             .anchor = CaseAnchor{{"k", "v"}}}));
    EXPECT_EQ(
        fresh.to_dict().dump(-1, ' ', false),
        R"({"case_id":")" + fresh.case_id +
            R"(","code":"LOW_CONFIDENCE_PINYIN","status":"open","surface":"行","span":[12,13]})");
    const auto bare = new_case({.code = "C"});
    EXPECT_EQ(keys_of(bare.to_dict()), (std::vector<std::string>{"case_id", "code", "status"}));
    const auto empty_surface = new_case({.code = "C", .surface = ""});
    EXPECT_EQ(empty_surface.to_dict()["surface"], "");
    EXPECT_EQ(WarningCase::from_dict(empty_surface.to_dict()).surface,
              std::optional<std::string>(""));
    EXPECT_EQ(empty_surface.case_id, bare.case_id);
}

// ---- round trips ----------------------------------------------------------------

TEST(WarningCaseJson, AFullCaseRoundTripsFieldByField) {
    WarningCase full;
    full.case_id = "wrn_stored";
    full.code = "C";
    full.surface = "行";
    full.span = CaseSpan{3, 5};
    full.status = WarningStatus::submitted;
    full.assignee = ALICE;
    full.reviewer = BOB;
    full.claimed_at = at(1);
    full.last_activity_at = at(2, 104233);
    full.linked_overrides = {"ovr_b", "ovr_a"};
    full.comments = {
        Comment{.comment_id = "cmt_1", .author = ALICE, .text = "", .created_at = at(3)}};
    full.suggestions = {Suggestion{.suggestion_id = "sug_1",
                                   .author = BOB,
                                   .kind = "pinyin",
                                   .payload = Json{{"pinyin", "xing2"}},
                                   .note = "",
                                   .created_at = at(4, 7),
                                   .adopted_as = "ovr_b"}};
    full.events = {WarningEvent{.event_id = "evt_1",
                                .kind = "someday_kind",
                                .actor = ALICE,
                                .at = at(5),
                                .payload = Json::object()},
                   WarningEvent{.event_id = "evt_2",
                                .kind = "comment",
                                .actor = ALICE,
                                .at = at(6),
                                .payload = Json{{"comment_id", "cmt_1"}}}};
    const auto raw = full.to_dict();
    EXPECT_EQ(keys_of(raw),
              (std::vector<std::string>{"case_id", "code", "status", "surface", "span", "assignee",
                                        "reviewer", "claimed_at", "last_activity_at",
                                        "linked_overrides", "comments", "suggestions", "events"}));
    EXPECT_EQ(raw["last_activity_at"], "2026-05-25T08:30:02.104233+00:00");
    EXPECT_EQ(raw["claimed_at"], "2026-05-25T08:30:01+00:00");
    EXPECT_FALSE(raw["events"][0].contains("payload"));
    EXPECT_EQ(raw["events"][0]["kind"], "someday_kind");
    EXPECT_EQ(raw["suggestions"][0]["note"], "");
    EXPECT_EQ(WarningCase::from_dict(raw), full);
    EXPECT_EQ(WarningCase::from_dict(Json::parse(raw.dump())), full);
}

TEST(WarningCaseJson, ToleratedShapesLoadAsDefaultsOrAbsent) {
    struct Case {
        const char* json;
        WarningCase expected;
    };
    const Case cases[] = {
        {R"({"case_id":"w","code":"c","status":"closed"})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","status":3})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","span":[3,5,7]})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","span":[3]})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","span":null})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","span":"3-5"})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","span":{}})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","span":["3",5.9]})",
         {.case_id = "w", .code = "c", .span = CaseSpan{3, 5}}},
        {R"({"case_id":"w","code":"c","span":[true,-2.7]})",
         {.case_id = "w", .code = "c", .span = CaseSpan{1, -2}}},
        {R"({"case_id":"w","code":"c","assignee":null,"reviewer":"bob"})",
         {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","claimed_at":"","last_activity_at":"yesterday"})",
         {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","claimed_at":5})", {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","comments":{},"events":"x","suggestions":null})",
         {.case_id = "w", .code = "c"}},
        {R"({"case_id":"w","code":"c","colour":"red"})",
         {.case_id = "w", .code = "c", .unknown_members = {{"colour", "red"}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WarningCase::from_dict(Json::parse(c.json)), c.expected) << c.json;
}

TEST(WarningCaseJson, BrokenCaseShapesFailWithTheThreeKinds) {
    struct Case {
        const char* json;
        const char* kind;
    };
    const Case cases[] = {
        {R"({"code":"c"})", "key"},
        {R"({"case_id":"w"})", "key"},
        {R"({"case_id":"w","code":"c","span":[3,"x"]})", "value"},
        {R"({"case_id":"w","code":"c","span":[3,null]})", "type"},
        {R"({"case_id":"w","code":"c","assignee":{}})", "key"},
        {R"({"case_id":"w","code":"c","linked_overrides":null})", "type"},
        {R"({"case_id":"w","code":"c","linked_overrides":3})", "type"},
        {R"({"case_id":"w","code":"c","linked_overrides":true})", "type"},
        {R"([1])", "type"},
    };
    for (const auto& c : cases) {
        const auto raw = Json::parse(c.json);
        const std::string kind = c.kind;
        if (kind == "key") {
            EXPECT_THROW(WarningCase::from_dict(raw), kelvara::core::KeyError) << c.json;
        }
        if (kind == "type") {
            EXPECT_THROW(WarningCase::from_dict(raw), kelvara::core::TypeError) << c.json;
        }
        if (kind == "value") {
            EXPECT_THROW(WarningCase::from_dict(raw), kelvara::core::ValueError) << c.json;
        }
    }
}

TEST(WarningCaseJson, TheSpanFailureIsReportedBeforeAMissingId) {
    EXPECT_THROW(WarningCase::from_dict(Json::parse(R"({"span":[1,"x"]})")),
                 kelvara::core::ValueError);
}

TEST(WarningCaseJson, AMalformedSubRecordIsDroppedWithOneLogLine) {
    const kelvara_test::QtLogCapture log("kelvara_ide.domain.warning_cases");
    const Comment good{.comment_id = "cmt_1", .author = ALICE, .text = "ok", .created_at = at(1)};
    Json raw = {{"case_id", "w"}, {"code", "c"}};
    Json headless = good.to_dict();
    headless.erase("author");
    Json bad_time = good.to_dict();
    bad_time["created_at"] = "not a time";
    raw["comments"] = Json::array({good.to_dict(), headless, good.to_dict(), bad_time, 7});
    Json payload_null =
        WarningEvent{
            .event_id = "e", .kind = "claim", .actor = BOB, .at = at(2), .payload = Json::object()}
            .to_dict();
    payload_null["payload"] = nullptr;
    raw["events"] = Json::array({payload_null});
    const auto loaded = WarningCase::from_dict(raw);
    const std::vector<std::string>& lines = log.lines();

    EXPECT_EQ(loaded.comments, (std::vector<Comment>{good, good}));
    EXPECT_TRUE(loaded.events.empty());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "skipped malformed comment in warning case: 'author'");
    EXPECT_EQ(lines[1].rfind("skipped malformed comment in warning case: ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("skipped malformed event in warning case: ", 0), 0u);
}

TEST(SubRecordJson, OptionalKeysAndDefaults) {
    const auto suggestion = Suggestion::from_dict(Json::parse(
        R"({"suggestion_id":"s","author":{"user_id":"u","display_name":"d"},"kind":"k",
            "created_at":"2026-05-25T08:30:12Z","adopted_as":null})"));
    EXPECT_EQ(suggestion.adopted_as, std::nullopt);
    EXPECT_EQ(suggestion.payload, Json::object());
    EXPECT_EQ(suggestion.note, "");
    EXPECT_FALSE(suggestion.to_dict().contains("adopted_as"));
    EXPECT_EQ(suggestion.to_dict()["created_at"], "2026-05-25T08:30:12+00:00");

    const auto naive = Comment::from_dict(Json::parse(
        R"({"comment_id":"c","author":{"user_id":"u","display_name":"d"},"created_at":"2026-05-25T08:30:12"})"));
    EXPECT_EQ(naive.text, "");
    EXPECT_EQ(naive.to_dict()["created_at"], "2026-05-25T08:30:12");

    const auto event = WarningEvent::from_dict(Json::parse(
        R"({"event_id":"e","kind":"claim","actor":{"user_id":"u","display_name":"d"},"at":"2026-05-25"})"));
    EXPECT_EQ(event.payload, Json::object());
    EXPECT_FALSE(event.to_dict().contains("payload"));
    EXPECT_THROW(Suggestion::from_dict(Json::parse(
                     R"({"suggestion_id":"s","author":{"user_id":"u","display_name":"d"},"kind":"k",
                         "payload":3,"created_at":"2026-05-25"})")),
                 kelvara::core::TypeError);
}

// ---- constructors -----------------------------------------------------------------

TEST(Constructors, MakeTypedIdsCurrentTimesAndCopiesOfPayloads) {
    Json payload = {{"pinyin", "hang2"}};
    const auto before = to_unix_micros(utc_now());
    const auto suggestion =
        new_suggestion({.author = ALICE, .kind = "pinyin", .payload = payload, .note = ""});
    const auto event = new_event({.kind = "suggest", .actor = ALICE, .payload = payload});
    const auto comment = new_comment(BOB, "see bar 3");
    const auto after = to_unix_micros(utc_now());
    payload["pinyin"] = "changed";

    EXPECT_EQ(suggestion.suggestion_id.rfind("sug_", 0), 0u);
    EXPECT_EQ(event.event_id.rfind("evt_", 0), 0u);
    EXPECT_EQ(comment.comment_id.rfind("cmt_", 0), 0u);
    EXPECT_EQ(suggestion.payload["pinyin"], "hang2");
    EXPECT_EQ(event.payload["pinyin"], "hang2");
    EXPECT_EQ(suggestion.adopted_as, std::nullopt);
    for (const auto& time : {suggestion.created_at, event.at, comment.created_at}) {
        EXPECT_EQ(time.offset_minutes, 0);
        EXPECT_GE(to_unix_micros(time), before);
        EXPECT_LE(to_unix_micros(time), after);
    }
    const auto given = new_event({.kind = "claim", .actor = BOB, .at = at(9)});
    EXPECT_EQ(given.at, at(9));
    EXPECT_EQ(given.payload, Json::object());
}

}  // namespace
