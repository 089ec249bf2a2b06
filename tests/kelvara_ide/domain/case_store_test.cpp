#include "kelvara_ide/domain/case_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/domain/collab.hpp"

namespace {

using kelvara::core::Span;
using kelvara::core::Warning;
using kelvara_ide::domain::CaseMap;
using kelvara_ide::domain::CaseStore;
using kelvara_ide::domain::WarningStatus;

Warning warning_at(std::int64_t start, const std::string& surface = "行",
                   const std::string& code = "POLYPHONE") {
    Warning out;
    out.code = code;
    out.message = "ambiguous reading";
    out.surface = surface;
    out.span = Span(start, start + 1);
    return out;
}

struct Store {
    int dirty_marks = 0;
    int publishes = 0;
    CaseStore cases{{.get_identity = [] { return std::nullopt; },
                     .mark_dirty = [this](bool) { ++dirty_marks; },
                     .request_publish = [this] { ++publishes; }}};

    std::string id_of(const Warning& w) const { return cases.case_for_warning(w)->case_id; }
    void set_status(const Warning& w, WarningStatus status) {
        auto all = cases.warning_cases();
        all.at(id_of(w)).status = status;
        cases.set_all(all);
    }
};

TEST(CaseStoreSync, MintsOpenCasesAndAgainChangesNothing) {
    Store s;
    const std::vector<Warning> live = {warning_at(0), warning_at(5, "长")};
    s.cases.sync_warning_cases(live);
    ASSERT_EQ(s.cases.live_cases().size(), 2u);
    for (const auto& w : live) {
        const auto found = s.cases.case_for_warning(w);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->status, WarningStatus::open);
        EXPECT_EQ(found->span, w.span->to_tuple());
    }
    const auto first = s.cases.warning_cases();
    s.cases.sync_warning_cases(live);
    EXPECT_EQ(s.cases.warning_cases(), first);
    EXPECT_EQ(s.dirty_marks + s.publishes, 0);
}

TEST(CaseStoreSync, NoWarningsDropsOpenCasesAndKeepsEngagedOnes) {
    Store s;
    const auto open = warning_at(0);
    const auto approved = warning_at(5, "长");
    s.cases.sync_warning_cases({open, approved});
    s.set_status(approved, WarningStatus::approved);
    const auto approved_id = s.id_of(approved);
    s.cases.sync_warning_cases({});
    ASSERT_EQ(s.cases.live_cases().size(), 1u);
    EXPECT_TRUE(s.cases.get(approved_id).has_value());
}

TEST(CaseStoreSync, AnEngagedCaseFollowsItsWarningOnlyWhenTheMatchIsUnique) {
    struct Case {
        const char* name;
        bool second_occurrence;
        WarningStatus second_status;
        bool moves;
    };
    for (const auto& c : {Case{"alone", false, WarningStatus::open, true},
                          Case{"two open candidates", true, WarningStatus::open, false},
                          Case{"other one engaged", true, WarningStatus::claimed, true}}) {
        SCOPED_TRACE(c.name);
        Store s;
        const auto before = warning_at(3);
        const auto other = warning_at(20);
        std::vector<Warning> first = {before};
        if (c.second_occurrence) first.push_back(other);
        s.cases.sync_warning_cases(first);
        s.set_status(before, WarningStatus::claimed);
        if (c.second_occurrence) s.set_status(other, c.second_status);
        const auto old_id = s.id_of(before);

        // Two characters typed in front of the first occurrence.
        const auto after = warning_at(5);
        std::vector<Warning> second = {after};
        if (c.second_occurrence) second.push_back(other);
        s.cases.sync_warning_cases(second);

        const auto now = s.cases.case_for_warning(after);
        ASSERT_TRUE(now.has_value());
        if (c.moves) {
            EXPECT_EQ(now->status, WarningStatus::claimed);
            EXPECT_EQ(now->span, after.span->to_tuple());
            EXPECT_FALSE(s.cases.get(old_id).has_value());
        } else {
            EXPECT_EQ(now->status, WarningStatus::open);
            EXPECT_EQ(s.cases.get(old_id)->status, WarningStatus::claimed);
        }
    }
}

// ---- what becomes of a case whose warning moved or went ---------------------

const kelvara_ide::domain::Identity CAL{
    .user_id = "u-cal", .display_name = "Cal", .email = std::nullopt};
const auto AT = *kelvara_ide::domain::parse_iso("2026-03-01T09:00:00+00:00");

// What the user may have done to a case, each on its own.
enum class Work { none, claimed, comment, suggestion, released_claim, reviewer, linked, approved };

kelvara_ide::domain::WarningCase with_work(const kelvara_ide::domain::WarningCase& item,
                                           Work work) {
    namespace d = kelvara_ide::domain;
    auto out = item;
    switch (work) {
        case Work::none:
            break;
        case Work::claimed:
            out = *d::claim(item, CAL, AT);
            break;
        case Work::comment:
            out = *d::add_comment(item, {.author = CAL, .text = "read as hang2", .at = AT});
            break;
        case Work::suggestion:
            // As a file may hold it: a suggestion on a case still "open".
            out.suggestions.push_back(d::new_suggestion({.author = CAL,
                                                         .kind = "pinyin",
                                                         .payload = kelvara::core::Json::object(),
                                                         .note = ""}));
            break;
        case Work::released_claim:
            out = *d::unclaim(*d::claim(item, CAL, AT), CAL, AT);
            break;
        case Work::reviewer:
            out.reviewer = CAL;
            break;
        case Work::linked:
            out = *d::link_override(item, "ovr_0123456789abcdef0123456789abcdef");
            break;
        case Work::approved:
            out.status = WarningStatus::approved;
            break;
    }
    return out;
}

void give_work(CaseStore& store, const std::string& id, Work work) {
    auto all = store.warning_cases();
    all.at(id) = with_work(all.at(id), work);
    store.set_all(all);
}

TEST(CaseStoreSync, EveryCaseHoldingTheUsersWorkSurvivesItsWarning) {
    // Every kind of work against every fate of its warning: gone, moved with
    // one new place, moved with a second untouched occurrence beside it.
    enum class Then { gone, moved, moved_beside_another };
    const Work works[] = {Work::none,     Work::claimed,        Work::comment, Work::suggestion,
                          Work::reviewer, Work::released_claim, Work::linked,  Work::approved};
    for (const Work work : works) {
        for (const Then then : {Then::gone, Then::moved, Then::moved_beside_another}) {
            SCOPED_TRACE(testing::Message() << "work " << static_cast<int>(work) << ", then "
                                            << static_cast<int>(then));
            Store s;
            const auto before = warning_at(3);
            const auto elsewhere = warning_at(40);
            s.cases.sync_warning_cases({before, elsewhere});
            const auto old_id = s.id_of(before);
            give_work(s.cases, old_id, work);
            const auto worked = *s.cases.get(old_id);
            EXPECT_EQ(kelvara_ide::domain::holds_user_work(worked), work != Work::none);

            // Two characters typed in front (or the word deleted).
            const auto after = warning_at(5);
            std::vector<Warning> live;
            if (then != Then::gone) live.push_back(after);
            if (then == Then::moved_beside_another) live.push_back(elsewhere);
            s.cases.sync_warning_cases(live);

            const bool kept = work != Work::none;
            const bool follows = kept && then == Then::moved;
            const auto at_old = s.cases.get(old_id);
            EXPECT_EQ(at_old.has_value(), kept && !follows);
            if (at_old) {
                EXPECT_EQ(*at_old, worked);
            }
            if (then != Then::gone) {
                const auto now = s.cases.case_for_warning(after);
                ASSERT_TRUE(now.has_value());
                if (follows) {
                    // Everything but the id and span as it was.
                    auto expected = worked;
                    expected.case_id = now->case_id;
                    expected.span = after.span->to_tuple();
                    EXPECT_EQ(*now, expected);
                } else {
                    EXPECT_FALSE(kelvara_ide::domain::holds_user_work(*now));
                }
            }
            // Every live warning has its case; nothing else is there.
            const std::size_t expected_size = live.size() + (at_old ? 1 : 0);
            EXPECT_EQ(s.cases.live_cases().size(), expected_size);
            // A second call with the same warnings changes nothing.
            const auto settled = s.cases.warning_cases();
            s.cases.sync_warning_cases(live);
            EXPECT_EQ(s.cases.warning_cases(), settled);
            EXPECT_EQ(s.dirty_marks + s.publishes, 0);
        }
    }
}

TEST(CaseStoreSync, MovesNeverGuessAndNeverOverwriteWork) {
    struct Case {
        const char* name;
        std::vector<Warning> first;
        // Work given to the cases of `first`, by index.
        std::vector<std::pair<std::size_t, Work>> work;
        std::vector<Warning> second;
        // For each case of `first`: the index into `second` of the warning
        // it ends up under, -1 kept under its old id, -2 dropped.
        std::vector<int> fate;
    };
    Warning unplaced = warning_at(0);
    unplaced.span.reset();
    auto in_measure = [](const char* number) {
        Warning w = warning_at(0, "C4", "MUSIC_RANGE");
        w.span.reset();
        w.anchor = kelvara::core::Anchor{{"measure", number}};
        return w;
    };
    const std::vector<Case> cases = {
        {"a new warning gets an open case", {}, {}, {warning_at(1)}, {}},
        {"untouched case of a gone warning is dropped", {warning_at(1)}, {}, {}, {-2}},
        {"two orphans of one surface: neither moves",
         {warning_at(1), warning_at(9)},
         {{0, Work::claimed}, {1, Work::comment}},
         {warning_at(2), warning_at(10)},
         {-1, -1}},
        {"the only candidate holds a comment: nothing moves, nothing is overwritten",
         {warning_at(1), warning_at(2)},
         {{0, Work::claimed}, {1, Work::comment}},
         {warning_at(2)},
         {-1, 0}},
        {"the other occurrence is engaged: the orphan moves to the untouched one",
         {warning_at(1), warning_at(30)},
         {{0, Work::claimed}, {1, Work::approved}},
         {warning_at(2), warning_at(30)},
         {0, 1}},
        {"two identical warnings are two candidates",
         {warning_at(1)},
         {{0, Work::claimed}},
         {warning_at(2), warning_at(2)},
         {-1}},
        {"another code or surface is no candidate",
         {warning_at(1)},
         {{0, Work::claimed}},
         {warning_at(2, "长"), warning_at(2, "行", "OTHER")},
         {-1}},
        {"without a span the anchor tells measures apart and the move keeps no span",
         {in_measure("3"), unplaced},
         {{0, Work::claimed}},
         {in_measure("4"), unplaced},
         {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        s.cases.sync_warning_cases(c.first);
        std::vector<std::string> old_ids;
        for (const auto& w : c.first) old_ids.push_back(s.id_of(w));
        for (const auto& [index, work] : c.work) give_work(s.cases, old_ids[index], work);
        const auto before = s.cases.warning_cases();
        s.cases.sync_warning_cases(c.second);

        // Every live warning has a case.
        for (const auto& w : c.second) EXPECT_TRUE(s.cases.case_for_warning(w).has_value());
        for (std::size_t i = 0; i < c.first.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& old = before.at(old_ids[i]);
            const auto at_old = s.cases.get(old_ids[i]);
            if (c.fate[i] == -2) {
                EXPECT_FALSE(at_old.has_value());
            } else if (c.fate[i] == -1) {
                ASSERT_TRUE(at_old.has_value());
                EXPECT_EQ(*at_old, old);
            } else {
                const auto& target = c.second[static_cast<std::size_t>(c.fate[i])];
                const auto now = s.cases.case_for_warning(target);
                ASSERT_TRUE(now.has_value());
                auto expected = old;
                expected.case_id = now->case_id;
                expected.span = target.span ? std::optional(target.span->to_tuple()) : std::nullopt;
                EXPECT_EQ(*now, expected);
                if (now->case_id != old_ids[i]) {
                    EXPECT_FALSE(at_old.has_value());
                }
            }
        }
    }
}

TEST(CaseStore, LinkOverrideOnceAndOnlyForKnownCases) {
    Store s;
    const auto w = warning_at(0);
    s.cases.sync_warning_cases({w});
    s.cases.link_override("wrn_missing", "ovr_1");
    EXPECT_EQ(s.dirty_marks, 0);
    s.cases.link_override(s.id_of(w), "ovr_1");
    s.cases.link_override(s.id_of(w), "ovr_1");
    EXPECT_EQ(s.cases.case_for_warning(w)->linked_overrides, std::vector<std::string>{"ovr_1"});
    EXPECT_EQ(s.dirty_marks, 1);
    EXPECT_EQ(s.publishes, 1);
}

// A store whose default identity can be switched, recording every callback
// in order.
struct Journal {
    std::optional<kelvara_ide::domain::Identity> identity;
    int identity_reads = 0;
    std::vector<std::string> calls;
    CaseStore cases{
        {.get_identity =
             [this] {
                 ++identity_reads;
                 return identity;
             },
         .mark_dirty = [this](bool dirty) { calls.push_back(dirty ? "dirty" : "clean"); },
         .request_publish = [this] { calls.push_back("publish"); }}};

    // One case per status, filed under the status's name.
    Journal() {
        CaseMap all;
        for (auto status : {WarningStatus::open, WarningStatus::claimed, WarningStatus::suggested,
                            WarningStatus::submitted, WarningStatus::approved}) {
            kelvara_ide::domain::WarningCase item;
            item.case_id = std::string(kelvara_ide::domain::to_string(status));
            item.code = "POLYPHONE";
            item.status = status;
            all.emplace(item.case_id, item);
        }
        cases.set_all(all);
    }
};

const kelvara_ide::domain::Identity ANN{
    .user_id = "u-ann", .display_name = "Ann", .email = std::nullopt};

TEST(CaseStore, VerbsStoreMarkAndPublishOnlyOnARealChange) {
    struct Case {
        const char* name;
        std::function<bool(CaseStore&)> verb;
        bool changed;
        std::optional<WarningStatus> status_after;  // of the case the verb names
        std::string case_id;
    };
    using W = WarningStatus;
    const std::vector<Case> cases = {
        {"claim open", [](CaseStore& c) { return c.claim("open", ANN); }, true, W::claimed, "open"},
        {"claim approved", [](CaseStore& c) { return c.claim("approved", ANN); }, false,
         W::approved, "approved"},
        {"claim claimed renews", [](CaseStore& c) { return c.claim("claimed", ANN); }, true,
         W::claimed, "claimed"},
        {"claim unknown", [](CaseStore& c) { return c.claim("nope", ANN); }, false, {}, "nope"},
        {"unclaim submitted", [](CaseStore& c) { return c.unclaim("submitted", ANN); }, true,
         W::open, "submitted"},
        {"submit open", [](CaseStore& c) { return c.submit("open", ANN); }, false, W::open, "open"},
        {"submit suggested", [](CaseStore& c) { return c.submit("suggested", ANN); }, true,
         W::submitted, "suggested"},
        {"approve suggested",
         [](CaseStore& c) { return c.approve("suggested", {.reviewer = ANN}); }, false,
         W::suggested, "suggested"},
        {"reject submitted",
         [](CaseStore& c) { return c.reject("submitted", {.reviewer = ANN, .note = "no"}); }, true,
         W::rejected, "submitted"},
        {"reopen approved", [](CaseStore& c) { return c.reopen("approved", ANN); }, true, W::open,
         "approved"},
        {"suggest on approved keeps status",
         [](CaseStore& c) { return c.suggest("approved", {.kind = "pinyin", .author = ANN}); },
         true, W::approved, "approved"},
        {"comment blank", [](CaseStore& c) { return c.comment("open", " \t\u3000\n", ANN); }, false,
         W::open, "open"},
        {"comment text", [](CaseStore& c) { return c.comment("open", " ok ", ANN); }, true, W::open,
         "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j;
        const auto before = j.cases.warning_cases();
        EXPECT_EQ(c.verb(j.cases), c.changed);
        if (c.changed) {
            EXPECT_EQ(j.calls, (std::vector<std::string>{"dirty", "publish"}));
            // The copy taken before still holds the old case; the store the new one.
            EXPECT_NE(j.cases.get(c.case_id), before.at(c.case_id));
            EXPECT_EQ(j.cases.live_cases().at(c.case_id), *j.cases.get(c.case_id));
        } else {
            EXPECT_TRUE(j.calls.empty());
            EXPECT_EQ(j.cases.warning_cases(), before);
        }
        if (c.status_after) {
            EXPECT_EQ(j.cases.get(c.case_id)->status, *c.status_after);
        }
    }
}

TEST(CaseStore, TheDefaultActorIsReadOnlyWhenNeeded) {
    Journal j;
    // Blank text refuses before any lookup.
    EXPECT_FALSE(j.cases.comment("nope", "   "));
    EXPECT_EQ(j.identity_reads, 0);
    // Unknown case: no identity read either.
    EXPECT_FALSE(j.cases.claim("nope"));
    EXPECT_EQ(j.identity_reads, 0);
    // No actor and no identity: refused.
    EXPECT_FALSE(j.cases.claim("open"));
    EXPECT_EQ(j.identity_reads, 1);
    EXPECT_TRUE(j.calls.empty());
    EXPECT_EQ(j.cases.get("open")->status, WarningStatus::open);
    // With an identity it is the actor.
    j.identity = ANN;
    EXPECT_TRUE(j.cases.claim("open"));
    EXPECT_EQ(j.cases.get("open")->assignee, ANN);
    EXPECT_EQ(j.cases.get("open")->events.back().actor, ANN);
    // An explicit actor wins.
    const kelvara_ide::domain::Identity bo{
        .user_id = "u-bo", .display_name = "Bo", .email = std::nullopt};
    EXPECT_TRUE(j.cases.comment("open", "note", bo));
    EXPECT_EQ(j.cases.get("open")->comments.back().author, bo);
}

TEST(CaseStore, StaleClaimsReleaseTogetherWithOneMarkAndOnePublish) {
    using kelvara_ide::domain::DateTime;
    const DateTime claimed_at{.year = 2025, .month = 1, .day = 1, .hour = 12, .offset_minutes = 0};
    const DateTime one_day{.year = 2025, .month = 1, .day = 2, .hour = 12, .offset_minutes = 0};
    const DateTime second_short{.year = 2025,
                                .month = 1,
                                .day = 2,
                                .hour = 11,
                                .minute = 59,
                                .second = 59,
                                .offset_minutes = 0};
    const auto setup = [&](Journal& j, int claims, bool with_assignee) {
        CaseMap all;
        for (int i = 0; i < claims; ++i) {
            kelvara_ide::domain::WarningCase item;
            item.case_id = "c" + std::to_string(i);
            item.status = WarningStatus::claimed;
            item.claimed_at = claimed_at;
            if (with_assignee) item.assignee = ANN;
            all.emplace(item.case_id, item);
        }
        j.cases.set_all(all);
    };
    {
        Journal j;
        setup(j, 2, true);
        j.cases.check_stale_claims(second_short);
        EXPECT_TRUE(j.calls.empty());
        EXPECT_EQ(j.cases.get("c0")->status, WarningStatus::claimed);
        j.cases.check_stale_claims(one_day);
        EXPECT_EQ(j.calls, (std::vector<std::string>{"dirty", "publish"}));
        for (const char* id : {"c0", "c1"}) {
            const auto item = j.cases.get(id);
            EXPECT_EQ(item->status, WarningStatus::open);
            EXPECT_EQ(item->assignee, std::nullopt);
            EXPECT_EQ(item->events.back().kind, "auto_unclaim");
            EXPECT_EQ(item->events.back().actor, ANN);
            EXPECT_EQ(item->events.back().at, one_day);
        }
    }
    {
        Journal j;
        setup(j, 2, false);
        j.cases.check_stale_claims(one_day);
        EXPECT_TRUE(j.calls.empty());
    }
}

TEST(CaseStore, RecordAdoptionStoresWithoutCallbacks) {
    Journal j;
    ASSERT_TRUE(j.cases.suggest("open", {.kind = "pinyin", .author = ANN}));
    j.calls.clear();
    const auto sid = j.cases.get("open")->suggestions.at(0).suggestion_id;
    j.cases.record_adoption("nope", {.suggestion_id = sid, .override_id = "ovr_1", .actor = ANN});
    j.cases.record_adoption("open", {.suggestion_id = sid, .override_id = "ovr_1", .actor = ANN});
    EXPECT_TRUE(j.calls.empty());
    const auto item = j.cases.get("open");
    EXPECT_EQ(item->suggestions[0].adopted_as, "ovr_1");
    EXPECT_EQ(item->linked_overrides, std::vector<std::string>{"ovr_1"});
    EXPECT_EQ(item->events.back().kind, "adopt");
    EXPECT_EQ(j.identity_reads, 0);
}

}  // namespace
