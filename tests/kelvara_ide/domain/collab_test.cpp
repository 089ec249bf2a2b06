#include "kelvara_ide/domain/collab.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace domain = kelvara_ide::domain;
using domain::CaseChange;
using domain::DateTime;
using domain::Identity;
using domain::WarningCase;
using domain::WarningStatus;
using kelvara::core::Json;

const Identity ANN{.user_id = "u-ann", .display_name = "Ann", .email = std::nullopt};
const Identity BO{.user_id = "u-bo", .display_name = "Bo", .email = std::nullopt};
const DateTime T0{.year = 2025, .month = 6, .day = 1, .hour = 8, .offset_minutes = 0};
const DateTime T1{.year = 2025, .month = 6, .day = 1, .hour = 9, .offset_minutes = 0};

WarningCase case_in(WarningStatus status) {
    WarningCase out;
    out.case_id = "wrn_1";
    out.code = "POLYPHONE";
    out.surface = "行";
    out.status = status;
    if (status != WarningStatus::open) {
        out.assignee = ANN;
        out.claimed_at = T0;
    }
    return out;
}

using Verb = std::function<CaseChange(const WarningCase&)>;

TEST(CaseLifecycle, TransitionTable) {
    using W = WarningStatus;
    const std::map<std::string, Verb> verbs = {
        {"claim", [](const WarningCase& c) { return domain::claim(c, BO, T1); }},
        {"unclaim", [](const WarningCase& c) { return domain::unclaim(c, BO, T1); }},
        {"auto_unclaim", [](const WarningCase& c) { return domain::auto_unclaim(c, T1); }},
        {"comment",
         [](const WarningCase& c) {
             return domain::add_comment(c, {.author = BO, .text = "hi", .at = T1});
         }},
        {"suggest",
         [](const WarningCase& c) {
             return domain::add_suggestion(c, {.author = BO, .kind = "pinyin", .at = T1});
         }},
        {"submit", [](const WarningCase& c) { return domain::submit(c, BO, T1); }},
        {"approve", [](const WarningCase& c) { return domain::approve(c, BO, "", T1); }},
        {"reject", [](const WarningCase& c) { return domain::reject(c, BO, "", T1); }},
        {"reopen", [](const WarningCase& c) { return domain::reopen(c, BO, T1); }},
    };
    // Status after each verb; absent: refused.
    using Row = std::map<std::string, std::optional<W>>;
    const std::optional<W> no;
    const std::vector<std::pair<W, Row>> table = {
        {W::open,
         {{"claim", W::claimed},
          {"unclaim", no},
          {"auto_unclaim", no},
          {"comment", W::open},
          {"suggest", W::suggested},
          {"submit", no},
          {"approve", no},
          {"reject", no},
          {"reopen", no}}},
        {W::claimed,
         {{"claim", W::claimed},
          {"unclaim", W::open},
          {"auto_unclaim", W::open},
          {"comment", W::claimed},
          {"suggest", W::suggested},
          {"submit", no},
          {"approve", no},
          {"reject", no},
          {"reopen", no}}},
        {W::suggested,
         {{"claim", no},
          {"unclaim", W::open},
          {"auto_unclaim", W::open},
          {"comment", W::suggested},
          {"suggest", W::suggested},
          {"submit", W::submitted},
          {"approve", no},
          {"reject", no},
          {"reopen", no}}},
        {W::submitted,
         {{"claim", no},
          {"unclaim", W::open},
          {"auto_unclaim", no},
          {"comment", W::submitted},
          {"suggest", W::submitted},
          {"submit", no},
          {"approve", W::approved},
          {"reject", W::rejected},
          {"reopen", no}}},
        {W::approved,
         {{"claim", no},
          {"unclaim", no},
          {"auto_unclaim", no},
          {"comment", W::approved},
          {"suggest", W::approved},
          {"submit", no},
          {"approve", no},
          {"reject", no},
          {"reopen", W::open}}},
        {W::rejected,
         {{"claim", W::claimed},
          {"unclaim", no},
          {"auto_unclaim", no},
          {"comment", W::rejected},
          {"suggest", W::rejected},
          {"submit", no},
          {"approve", no},
          {"reject", no},
          {"reopen", W::open}}},
    };
    for (const auto& [before, row] : table) {
        for (const auto& [name, after] : row) {
            SCOPED_TRACE(std::string(domain::to_string(before)) + " / " + name);
            const auto start = case_in(before);
            const auto out = verbs.at(name)(start);
            ASSERT_EQ(out.has_value(), after.has_value());
            if (!out) continue;
            EXPECT_EQ(out->status, *after);
            ASSERT_EQ(out->events.size(), 1u);
            const auto expected_kind = name == "suggest" ? "suggest" : name;
            EXPECT_EQ(out->events[0].kind, expected_kind);
            EXPECT_EQ(out->events[0].at, T1);
            EXPECT_EQ(out->last_activity_at, T1);
            // The timer's release names the released assignee, the others the caller.
            EXPECT_EQ(out->events[0].actor, name == "auto_unclaim" ? ANN : BO);
        }
    }
}

TEST(CaseLifecycle, FieldsEachVerbSets) {
    auto claimed = domain::claim(case_in(WarningStatus::rejected), BO, T1);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->assignee, BO);
    EXPECT_EQ(claimed->claimed_at, T1);

    auto released = domain::unclaim(case_in(WarningStatus::submitted), BO, T1);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->assignee, std::nullopt);
    EXPECT_EQ(released->claimed_at, std::nullopt);

    auto approved = domain::approve(case_in(WarningStatus::submitted), BO, "fine", T1);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->reviewer, BO);
    EXPECT_EQ(approved->assignee, ANN);
    EXPECT_EQ(approved->events.back().payload, (Json{{"note", "fine"}}));
    auto bare = domain::reject(case_in(WarningStatus::submitted), BO, "", T1);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->events.back().payload, Json::object());

    auto reopened = domain::reopen(*approved, ANN, T1);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->assignee, std::nullopt);
    EXPECT_EQ(reopened->reviewer, std::nullopt);
    EXPECT_EQ(reopened->claimed_at, std::nullopt);
    EXPECT_EQ(reopened->events.size(), 2u);

    auto commented = domain::add_comment(case_in(WarningStatus::open),
                                         {.author = ANN, .text = "  keep  ", .at = T1});
    ASSERT_TRUE(commented);
    ASSERT_EQ(commented->comments.size(), 1u);
    EXPECT_EQ(commented->comments[0].text, "  keep  ");
    EXPECT_EQ(commented->comments[0].created_at, T1);
    EXPECT_EQ(commented->events[0].payload,
              (Json{{"comment_id", commented->comments[0].comment_id}}));

    Json payload = {{"reading", "hang2"}};
    auto suggested = domain::add_suggestion(
        case_in(WarningStatus::claimed),
        {.author = ANN, .kind = "pinyin", .payload = payload, .note = "n", .at = T1});
    payload["reading"] = "xing2";
    ASSERT_TRUE(suggested);
    const auto& suggestion = suggested->suggestions.at(0);
    EXPECT_EQ(suggestion.payload, (Json{{"reading", "hang2"}}));
    EXPECT_EQ(suggestion.suggestion_id.rfind("sug", 0), 0u);
    EXPECT_EQ(suggestion.created_at, T1);
    EXPECT_EQ(suggested->assignee, ANN);
    EXPECT_EQ(suggested->events[0].payload, (Json{{"suggestion_id", suggestion.suggestion_id}}));
}

TEST(CaseLifecycle, AutoUnclaimNeedsAnAssignee) {
    auto item = case_in(WarningStatus::claimed);
    item.assignee.reset();
    EXPECT_FALSE(domain::auto_unclaim(item, T1));
}

TEST(CaseLifecycle, AdoptionAndLinking) {
    auto item = *domain::add_suggestion(case_in(WarningStatus::open),
                                        {.author = ANN, .kind = "pinyin", .at = T0});
    item.linked_overrides = {"ovr_x"};
    const auto sid = item.suggestions[0].suggestion_id;

    EXPECT_FALSE(domain::adopt_suggestion(
        item, {.suggestion_id = "sug_missing", .override_id = "ovr_1", .actor = BO}));
    const auto adopted = domain::adopt_suggestion(
        item, {.suggestion_id = sid, .override_id = "ovr_x", .actor = BO, .at = T1});
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->suggestions[0].adopted_as, "ovr_x");
    EXPECT_EQ(adopted->linked_overrides, std::vector<std::string>{"ovr_x"});
    EXPECT_EQ(adopted->status, WarningStatus::suggested);
    EXPECT_EQ(adopted->events.back().kind, "adopt");
    EXPECT_EQ(adopted->events.back().actor, BO);
    EXPECT_EQ(adopted->events.back().payload.dump(),
              R"({"suggestion_id":")" + sid + R"(","override_id":"ovr_x"})");
    // At most once, whatever override is named the second time.
    EXPECT_FALSE(domain::adopt_suggestion(
        *adopted, {.suggestion_id = sid, .override_id = "ovr_2", .actor = BO}));

    const auto once = domain::link_override(item, "ovr_y");
    ASSERT_TRUE(once);
    EXPECT_EQ(once->linked_overrides, (std::vector<std::string>{"ovr_x", "ovr_y"}));
    EXPECT_EQ(once->events.size(), item.events.size());
    EXPECT_EQ(once->last_activity_at, item.last_activity_at);
    EXPECT_FALSE(domain::link_override(*once, "ovr_y"));
}

TEST(CaseLifecycle, StaleClaimAtExactlyOneDay) {
    auto item = case_in(WarningStatus::claimed);
    item.claimed_at = DateTime{.year = 2025, .month = 6, .day = 1, .offset_minutes = 0};
    const DateTime day_later{.year = 2025, .month = 6, .day = 2, .offset_minutes = 0};
    const DateTime just_before{.year = 2025,
                               .month = 6,
                               .day = 1,
                               .hour = 23,
                               .minute = 59,
                               .second = 59,
                               .microsecond = 999999,
                               .offset_minutes = 0};
    EXPECT_TRUE(domain::is_stale_claim(item, day_later));
    EXPECT_FALSE(domain::is_stale_claim(item, just_before));
    auto suggested = item;
    suggested.status = WarningStatus::suggested;
    EXPECT_FALSE(domain::is_stale_claim(
        suggested, DateTime{.year = 2025, .month = 7, .day = 1, .offset_minutes = 0}));
}

// Moves a time by whole microseconds (possibly across days), keeping its
// offset.
DateTime shifted(const DateTime& base, std::int64_t micros) {
    const auto point = std::chrono::system_clock::time_point(
        std::chrono::microseconds(domain::to_unix_micros(base) + micros));
    DateTime out = domain::utc_from_time_point(point);
    if (base.offset_minutes && *base.offset_minutes != 0) {
        out = domain::utc_from_time_point(point + std::chrono::minutes(*base.offset_minutes));
    }
    out.offset_minutes = base.offset_minutes;
    return out;
}

constexpr std::int64_t HOUR = 3'600'000'000;
constexpr std::int64_t DAY = 24 * HOUR;

TEST(CaseLifecycle, StaleClaimTable) {
    struct Case {
        const char* name;
        WarningStatus status;
        std::optional<DateTime> claimed_at;
        std::int64_t now_after_claim;  // microseconds
        bool stale;
    };
    const DateTime naive{.year = 2025, .month = 6, .day = 1, .hour = 8};
    const DateTime east{.year = 2025, .month = 6, .day = 1, .hour = 16, .offset_minutes = 480};
    const Case cases[] = {
        {"exactly a day", WarningStatus::claimed, T0, DAY, true},
        {"a microsecond short", WarningStatus::claimed, T0, DAY - 1, false},
        {"a week", WarningStatus::claimed, T0, 7 * DAY, true},
        {"claimed in the future", WarningStatus::claimed, T0, -DAY, false},
        {"no claim time", WarningStatus::claimed, std::nullopt, 7 * DAY, false},
        {"suggested, a week", WarningStatus::suggested, T0, 7 * DAY, false},
        {"submitted, a week", WarningStatus::submitted, T0, 7 * DAY, false},
        {"open", WarningStatus::open, T0, 7 * DAY, false},
        {"rejected", WarningStatus::rejected, T0, 7 * DAY, false},
        // A hand-edited claim time without offset counts as UTC.
        {"no offset, a day", WarningStatus::claimed, naive, DAY, true},
        {"no offset, short", WarningStatus::claimed, naive, DAY - 1, false},
        // The same instant as T0 written at +08:00.
        {"offset, a day", WarningStatus::claimed, east, DAY, true},
        {"offset, short", WarningStatus::claimed, east, DAY - 1, false},
    };
    for (const auto& c : cases) {
        auto item = case_in(c.status);
        item.claimed_at = c.claimed_at;
        const DateTime now = shifted(T0, c.now_after_claim);
        EXPECT_EQ(domain::is_stale_claim(item, now), c.stale) << c.name;
    }
}

TEST(CaseLifecycle, StaleClaimWithoutNowReadsTheClock) {
    auto item = case_in(WarningStatus::claimed);
    item.claimed_at = shifted(domain::utc_now(), -DAY - HOUR);
    EXPECT_TRUE(domain::is_stale_claim(item));
    item.claimed_at = shifted(domain::utc_now(), -DAY + HOUR);
    EXPECT_FALSE(domain::is_stale_claim(item));
}

TEST(CaseLifecycle, TheTimersReleaseTakesOnlyStaleClaimedCases) {
    // The hourly check asks is_stale_claim and then auto_unclaim with the
    // same time: a week-old claim on a case that has moved on stays put.
    const DateTime week_later = shifted(T0, 7 * DAY);
    for (const auto status :
         {WarningStatus::open, WarningStatus::claimed, WarningStatus::suggested,
          WarningStatus::submitted, WarningStatus::approved, WarningStatus::rejected}) {
        const auto item = case_in(status);
        const bool released = domain::is_stale_claim(item, week_later) &&
                              domain::auto_unclaim(item, week_later).has_value();
        EXPECT_EQ(released, status == WarningStatus::claimed) << domain::to_string(status);
    }
}

TEST(CaseLifecycle, ARenewedClaimRestartsTheDay) {
    const auto first = domain::claim(case_in(WarningStatus::open), ANN, T0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->events.at(0).payload, Json::object());
    EXPECT_EQ(first->claimed_at, first->events.at(0).at);
    EXPECT_EQ(first->last_activity_at, first->events.at(0).at);

    const DateTime later = shifted(T0, 23 * HOUR);
    const auto renewed = domain::claim(*first, BO, later);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->assignee, BO);
    EXPECT_EQ(renewed->claimed_at, later);
    ASSERT_EQ(renewed->events.size(), 2u);
    EXPECT_EQ(renewed->events[1].kind, "claim");
    EXPECT_EQ(renewed->events[1].actor, BO);
    EXPECT_FALSE(domain::is_stale_claim(*renewed, shifted(T0, DAY)));
    EXPECT_FALSE(domain::is_stale_claim(*renewed, shifted(later, DAY - 1)));
    EXPECT_TRUE(domain::is_stale_claim(*renewed, shifted(later, DAY)));
    // A comment by the assignee does not extend the claim.
    const auto commented = domain::add_comment(
        *renewed, {.author = BO, .text = "still on it", .at = shifted(later, HOUR)});
    ASSERT_TRUE(commented);
    EXPECT_TRUE(domain::is_stale_claim(*commented, shifted(later, DAY)));
}

TEST(CaseLifecycle, AVerbWithoutATimeStampsOneInstantEverywhere) {
    const auto claimed = domain::claim(case_in(WarningStatus::open), ANN);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->claimed_at, claimed->events.at(0).at);
    EXPECT_EQ(claimed->last_activity_at, claimed->events.at(0).at);
    EXPECT_EQ(claimed->events.at(0).at.offset_minutes, 0);

    const auto commented = domain::add_comment(*claimed, {.author = ANN, .text = "x"});
    ASSERT_TRUE(commented);
    EXPECT_EQ(commented->comments.at(0).created_at, commented->events.back().at);
    EXPECT_EQ(commented->last_activity_at, commented->events.back().at);

    const auto suggested =
        domain::add_suggestion(*commented, {.author = ANN, .kind = "pinyin", .payload = 3});
    ASSERT_TRUE(suggested);
    EXPECT_EQ(suggested->suggestions.at(0).created_at, suggested->events.back().at);
    EXPECT_EQ(suggested->last_activity_at, suggested->events.back().at);
    EXPECT_EQ(suggested->suggestions.at(0).payload, Json::object());
}

TEST(CaseLifecycle, ClosedAndOpenCasesRefuseWhatDoesNotApply) {
    struct Case {
        const char* name;
        WarningStatus status;
        Verb verb;
    };
    const Case cases[] = {
        {"claim approved", WarningStatus::approved,
         [](const WarningCase& c) { return domain::claim(c, BO, T1); }},
        {"unclaim open", WarningStatus::open,
         [](const WarningCase& c) { return domain::unclaim(c, BO, T1); }},
        {"submit open", WarningStatus::open,
         [](const WarningCase& c) { return domain::submit(c, BO, T1); }},
        {"reopen claimed", WarningStatus::claimed,
         [](const WarningCase& c) { return domain::reopen(c, BO, T1); }},
        {"approve suggested", WarningStatus::suggested,
         [](const WarningCase& c) { return domain::approve(c, BO, "note", T1); }},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.verb(case_in(c.status)).has_value()) << c.name;

    // A suggestion on a closed case is kept, and the case stays closed.
    const auto late = domain::add_suggestion(case_in(WarningStatus::approved),
                                             {.author = BO, .kind = "pinyin", .at = T1});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, WarningStatus::approved);
    EXPECT_EQ(late->suggestions.size(), 1u);
    EXPECT_EQ(late->events.at(0).kind, "suggest");

    // Unclaiming a submitted case keeps its suggestions for anyone to take up.
    const auto taken = domain::add_suggestion(case_in(WarningStatus::claimed),
                                              {.author = ANN, .kind = "pinyin", .at = T0});
    ASSERT_TRUE(taken);
    const auto submitted = domain::submit(*taken, ANN, T0);
    ASSERT_TRUE(submitted);
    const auto dropped = domain::unclaim(*submitted, ANN, T1);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->status, WarningStatus::open);
    EXPECT_EQ(dropped->assignee, std::nullopt);
    EXPECT_EQ(dropped->suggestions, submitted->suggestions);
}

}  // namespace
