#include "kelvara_ide/domain/case_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
