#include "kelvara_ide/domain/collab.hpp"

#include <gtest/gtest.h>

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

}  // namespace
