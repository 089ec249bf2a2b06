#include "kelvara_ide/domain/warning_cases.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/digest.hpp"
#include "support/error_message.hpp"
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

TEST(DeriveCaseId, TheDigestIsTakenOverTheCanonicalText) {
    // The canonical text is written out by hand here: the pieces joined by
    // U+001F, the anchor as sorted JSON with ", " and ": ".
    const std::string US = "\x1f";
    struct Case {
        CaseKey key;
        std::string canonical;
    };
    const Case cases[] = {
        {{.code = "LOW_CONFIDENCE_PINYIN", .surface = "行", .span = CaseSpan{12, 13}},
         "LOW_CONFIDENCE_PINYIN" + US + "\xE8\xA1\x8C" + US + "12" + US + "13" + US},
        // The key order given does not matter.
        {{.code = "MUSIC_UNSUPPORTED_NOTATION",
          .anchor = CaseAnchor{{"measure_number", "12"}, {"part_id", "P1"}}},
         "MUSIC_UNSUPPORTED_NOTATION" + US + US + "-1" + US + "-1" + US +
             R"({"measure_number": "12", "part_id": "P1"})"},
        // Keys in code-point order; quotes, backslashes and control
        // characters escaped, other characters (non-ASCII too) as they are.
        {{.code = "C",
          .span = CaseSpan{0, 0},
          .anchor = CaseAnchor{{"\xC3\xA9", "\"q\" \\ \b\t\n\f\r\x01\x1f"}, {"z", "é\x7f"}}},
         "C" + US + US + "0" + US + "0" + US +
             "{\"z\": \"é\x7f\", \"\xC3\xA9\": \"\\\"q\\\" \\\\ "
             "\\b\\t\\n\\f\\r\\u0001\\u001f\"}"},
        // An integer anchor value is written without quotes.
        {{.code = "C", .surface = "x", .anchor = CaseAnchor{{"measure", 7}}},
         "C" + US + "x" + US + "-1" + US + "-1" + US + R"({"measure": 7})"},
        {{.code = "C", .span = CaseSpan{-3, 40000000000}},
         "C" + US + US + "-3" + US + "40000000000" + US},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derive_case_id(c.key),
                  "wrn_" + kelvara::core::sha256_hex(c.canonical).substr(0, 32))
            << c.canonical;
    }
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

// ---- write, read, write gives the same bytes ---------------------------------------

TEST(JournalJson, EveryRecordKindRoundTripsToTheSameBytes) {
    const DateTime whole = at(12);
    const DateTime micro = at(12, 104233);
    const DateTime india{.year = 2026,
                         .month = 2,
                         .day = 28,
                         .hour = 23,
                         .minute = 59,
                         .second = 1,
                         .microsecond = 5,
                         .offset_minutes = 330};
    const DateTime pacific{
        .year = 2025, .month = 12, .day = 31, .hour = 16, .offset_minutes = -480};
    const DateTime zoneless{.year = 2024, .month = 2, .day = 29, .hour = 7, .microsecond = 10};
    const record_json::UnknownMembers extra = {
        {"from_newer_build", Json{{"x", Json::array({1, 2.5, nullptr})}}}, {"note_zh", "备注"}};

    const Comment comment{.comment_id = "cmt_1",
                          .author = BOB,
                          .text = "第三小节\n\"quoted\"",
                          .created_at = india,
                          .unknown_members = extra};
    const Suggestion suggestion{
        .suggestion_id = "sug_1",
        .author = ALICE,
        .kind = "pinyin",
        .payload = Json{{"z", 1}, {"a", Json{{"deep", Json::array({"行"})}}}},
        .note = "",
        .created_at = micro,
        .adopted_as = "ovr_9",
        .unknown_members = extra};
    const WarningEvent event{.event_id = "evt_1",
                             .kind = "kind_of_a_newer_build",
                             .actor = ALICE,
                             .at = zoneless,
                             .payload = Json{{"note", "ok"}},
                             .unknown_members = extra};
    WarningCase full = new_case({.code = "C", .surface = "行", .span = CaseSpan{3, 5}});
    full.status = WarningStatus::rejected;
    full.assignee = ALICE;
    full.reviewer = BOB;
    full.claimed_at = pacific;
    full.last_activity_at = whole;
    full.linked_overrides = {"ovr_9", "ovr_1"};
    full.comments = {comment, comment};
    full.suggestions = {suggestion};
    full.events = {event,
                   WarningEvent{.event_id = "evt_2", .kind = "claim", .actor = BOB, .at = micro}};
    full.unknown_members = extra;

    const auto check = [](const auto& record, auto read) {
        const std::string first = record.to_dict().dump(-1, ' ', false);
        const auto back = read(Json::parse(first));
        EXPECT_EQ(back, record) << first;
        EXPECT_EQ(back.to_dict().dump(-1, ' ', false), first);
    };
    check(comment, Comment::from_dict);
    check(suggestion, Suggestion::from_dict);
    check(event, WarningEvent::from_dict);
    check(full, WarningCase::from_dict);
    check(new_case({.code = "BARE"}), WarningCase::from_dict);
    check(BOB, Identity::from_dict);
    check(ALICE, Identity::from_dict);
}

// ---- caps on what a file may hold --------------------------------------------------

// A case whose list `key` holds `count` copies of `element`.
Json case_with_list(const char* key, std::size_t count, const Json& element) {
    Json raw = {{"case_id", "wrn_x"}, {"code", "C"}};
    raw[key] = Json::array();
    auto& list = raw[key];
    for (std::size_t i = 0; i < count; ++i) list.push_back(element);
    return raw;
}

TEST(JournalCaps, AListLongerThanTheCapFailsTheCaseNamingItAndTheLimit) {
    const std::size_t over = MAX_JOURNAL_ENTRIES + 1;
    const std::string tail = " holds " + std::to_string(over) + " entries; at most " +
                             std::to_string(MAX_JOURNAL_ENTRIES) + " are read";
    for (const char* key : {"linked_overrides", "comments", "suggestions", "events"}) {
        // Elements that would not even decode: the length is refused first.
        EXPECT_EQ(kelvara_test::message_of<kelvara::core::ValueError>(
                      [&] { WarningCase::from_dict(case_with_list(key, over, 7)); }),
                  key + tail);
    }
    const auto at_cap =
        WarningCase::from_dict(case_with_list("linked_overrides", MAX_JOURNAL_ENTRIES, "ovr_1"));
    EXPECT_EQ(at_cap.linked_overrides.size(), MAX_JOURNAL_ENTRIES);
}

// A payload whose structure nests `levels` deep: {"a": [[...[]...]]}.
Json nested_payload(std::size_t levels) {
    Json inner = Json::array();
    for (std::size_t i = 2; i < levels; ++i) inner = Json::array({inner});
    return levels <= 1 ? Json::object() : Json{{"a", inner}};
}

// A payload holding `per_list` numbers in each of two lists.
Json wide_payload(std::size_t per_list) {
    Json a = Json::array();
    for (std::size_t i = 0; i < per_list; ++i) a.push_back(i);
    return Json{{"a", a}, {"b", a}};
}

TEST(JournalCaps, AnOversizedPayloadDropsOnlyItsSuggestionOrEvent) {
    struct Case {
        Json payload;
        std::string refusal;  // empty: loads
    };
    const std::string deep =
        "payload nests deeper than " + std::to_string(MAX_JOURNAL_PAYLOAD_DEPTH) + " levels";
    const std::string wide =
        "payload holds more than " + std::to_string(MAX_JOURNAL_ENTRIES) + " entries";
    const Case cases[] = {
        {nested_payload(MAX_JOURNAL_PAYLOAD_DEPTH), ""},
        {nested_payload(MAX_JOURNAL_PAYLOAD_DEPTH + 1), deep},
        {wide_payload(MAX_JOURNAL_ENTRIES / 2 - 1), ""},
        // Two lists under the cap each, over it together.
        {wide_payload(MAX_JOURNAL_ENTRIES / 2), wide},
    };
    for (const auto& c : cases) {
        const kelvara_test::QtLogCapture log("kelvara_ide.domain.warning_cases");
        Json suggestion = Suggestion{.suggestion_id = "sug_1",
                                     .author = ALICE,
                                     .kind = "pinyin",
                                     .note = "",
                                     .created_at = at(1)}
                              .to_dict();
        suggestion["payload"] = c.payload;
        Json event =
            WarningEvent{.event_id = "evt_1", .kind = "x", .actor = ALICE, .at = at(1)}.to_dict();
        event["payload"] = c.payload;
        Json raw = {
            {"case_id", "wrn_x"},
            {"code", "C"},
            {"suggestions", Json::array({suggestion})},
            {"events", Json::array({event})},
            {"comments",
             Json::array({Comment{
                 .comment_id = "cmt_1", .author = ALICE, .text = "kept", .created_at = at(1)}
                              .to_dict()})}};
        const auto loaded = WarningCase::from_dict(raw);
        EXPECT_EQ(loaded.comments.size(), 1u);
        if (c.refusal.empty()) {
            ASSERT_EQ(loaded.suggestions.size(), 1u);
            EXPECT_EQ(loaded.suggestions[0].payload, c.payload);
            EXPECT_EQ(loaded.events.size(), 1u);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        EXPECT_TRUE(loaded.suggestions.empty());
        EXPECT_TRUE(loaded.events.empty());
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "skipped malformed suggestion in warning case: " + c.refusal,
                                   "skipped malformed event in warning case: " + c.refusal}));
    }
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
