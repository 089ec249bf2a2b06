#include "kelvara_ide/domain/override_chain.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using kelvara_ide::domain::ChainTime;
using kelvara_ide::domain::DateTime;
using kelvara_ide::domain::Override;
using kelvara_ide::domain::OverrideStatus;
namespace domain = kelvara_ide::domain;

using Ids = std::vector<std::string>;
using IdSet = std::set<std::string>;

const DateTime EARLIER{.year = 2024, .month = 1, .day = 2, .offset_minutes = 0};
const DateTime STAMP{.year = 2025, .month = 3, .day = 4, .hour = 5, .offset_minutes = 0};

// A record with the given links and status, stamped EARLIER.
Override rec(std::string id, OverrideStatus status = OverrideStatus::active,
             std::optional<std::string> supersedes = std::nullopt,
             std::optional<std::string> superseded_by = std::nullopt) {
    Override out;
    out.override_id = std::move(id);
    out.kind = "pinyin";
    out.surface = "行";
    out.payload = {{"reading", "hang2"}};
    out.status = status;
    out.supersedes = std::move(supersedes);
    out.superseded_by = std::move(superseded_by);
    out.created_at = EARLIER;
    out.modified_at = EARLIER;
    return out;
}

Ids ids_of(const std::vector<Override>& list) {
    Ids out;
    for (const auto& item : list) out.push_back(item.override_id);
    return out;
}

constexpr auto S = OverrideStatus::superseded;
constexpr auto A = OverrideStatus::active;
constexpr auto R = OverrideStatus::revoked;

TEST(OverrideChain, SupersedeLinksBothWaysWithOneTime) {
    auto old = rec("a", R, "root");
    old.superseded_by = "b";
    auto draft = rec("c", OverrideStatus::draft, std::nullopt, "later");
    const auto [older, newer] = domain::supersede(old, draft, {.at = STAMP});
    EXPECT_EQ(older.status, S);
    EXPECT_EQ(older.supersedes, "root");
    EXPECT_EQ(older.superseded_by, "c");
    EXPECT_EQ(older.modified_at, STAMP);
    EXPECT_EQ(newer.status, A);
    EXPECT_EQ(newer.supersedes, "a");
    EXPECT_EQ(newer.superseded_by, "later");
    EXPECT_EQ(newer.modified_at, STAMP);
    // Everything else is carried over.
    EXPECT_EQ(older.payload, old.payload);
    EXPECT_EQ(older.created_at, EARLIER);
    // The arguments are untouched.
    EXPECT_EQ(old.superseded_by, "b");
    EXPECT_EQ(draft.status, OverrideStatus::draft);
}

TEST(OverrideChain, SupersedeBySameIdChangesNothing) {
    const auto a = rec("a");
    const auto [x, y] = domain::supersede(a, a, {.at = STAMP});
    EXPECT_EQ(x, a);
    EXPECT_EQ(y, a);
}

TEST(OverrideChain, RevokeKeepsLinksAndRenewsTime) {
    const auto b = rec("b", R, "a", "c");
    const auto out = domain::revoke(b, {.at = STAMP});
    auto expected = b;
    expected.modified_at = STAMP;
    EXPECT_EQ(out, expected);
}

// Superseding a record that another version already superseded forks the
// chain: the old record names only the newest, yet all three stay one chain.
TEST(OverrideChain, SupersedingASupersededRecordForksButKeepsOneLogicalChain) {
    const auto a = rec("a", S, std::nullopt, "b");
    const auto b = rec("b", A, "a");
    const auto [older, newer] = domain::supersede(a, rec("c"), {.at = STAMP});
    EXPECT_EQ(older.superseded_by, "c");
    EXPECT_EQ(newer.supersedes, "a");
    const std::vector<Override> list = {older, b, newer};
    EXPECT_EQ(list[1].supersedes, "a");
    for (const char* id : {"a", "b", "c"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(domain::logical_chain_ids(list, id), (IdSet{"a", "b", "c"}));
    }
}

TEST(OverrideChain, RevokeOfARevokedRecordOnlyRenewsTheTime) {
    const auto r = rec("r", R, "q", "s");
    const auto out = domain::revoke(r, {.at = STAMP});
    auto expected = r;
    expected.modified_at = STAMP;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(r.modified_at, EARLIER);
}

struct ChainCase {
    const char* name;
    std::vector<Override> list;
    std::string id;
    IdSet expected;
};

TEST(OverrideChain, LogicalChainIdsTable) {
    const std::vector<ChainCase> cases = {
        {"absent id", {rec("a")}, "zz", {"zz"}},
        {"no links", {rec("a"), rec("b")}, "a", {"a"}},
        {"clean line from middle",
         {rec("a", S, {}, "b"), rec("b", S, "a", "c"), rec("c", A, "b")},
         "b",
         {"a", "b", "c"}},
        {"missing middle bridged from root",
         {rec("a", S, {}, "b"), rec("c", A, "b")},
         "a",
         {"a", "c"}},
        {"missing middle bridged from tip",
         {rec("a", S, {}, "b"), rec("c", A, "b")},
         "c",
         {"a", "c"}},
        {"fork: both newer versions name the root",
         {rec("a", S, {}, "c"), rec("b", A, "a"), rec("c", A, "a")},
         "b",
         {"a", "b", "c"}},
        {"named but linkless record yields itself", {rec("a"), rec("b", A, "a")}, "a", {"a"}},
        {"cycle terminates", {rec("a", S, "b", "b"), rec("b", S, "a", "a")}, "a", {"a", "b"}},
        {"other chains stay out",
         {rec("a", S, {}, "b"), rec("b", A, "a"), rec("x", S, {}, "y"), rec("y", A, "x")},
         "a",
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(domain::logical_chain_ids(c.list, c.id), c.expected);
    }
}

// One expected record after a restore: status and both links.
struct Expect {
    std::string id;
    OverrideStatus status;
    std::optional<std::string> supersedes;
    std::optional<std::string> superseded_by;
    bool stamped;
};

struct RestoreCase {
    const char* name;
    std::vector<Override> list;
    std::string id;
    std::vector<Expect> expected;  // in list order, every record
};

TEST(OverrideChain, RestoreTable) {
    const std::vector<RestoreCase> cases = {
        {"edited twice, oldest restored: line follows list order",
         {rec("c", A, "b"), rec("a", S, {}, "b"), rec("b", S, "a", "c")},
         "a",
         {{"c", S, {}, "b", true}, {"a", A, "b", {}, true}, {"b", S, "c", "a", true}}},
        {"root of three in store order root, middle, tip",
         {rec("a", S, {}, "b"), rec("b", S, "a", "c"), rec("c", A, "b")},
         "a",
         {{"a", A, "c", {}, true}, {"b", S, {}, "c", true}, {"c", S, "b", "a", true}}},
        {"revoked linkless record becomes active",
         {rec("x"), rec("a", R)},
         "a",
         {{"x", A, {}, {}, false}, {"a", A, {}, {}, true}}},
        {"revoked tip of a->b: a already fits the line",
         {rec("a", S, {}, "b"), rec("b", R, "a")},
         "b",
         {{"a", S, {}, "b", false}, {"b", A, "a", {}, true}}},
        {"a restored over revoked b: b stays revoked",
         {rec("a", S, {}, "b"), rec("b", R, "a")},
         "a",
         {{"a", A, "b", {}, true}, {"b", R, {}, "a", true}}},
        {"across a removed middle",
         {rec("a", S, {}, "b"), rec("c", A, "b")},
         "a",
         {{"a", A, "c", {}, true}, {"c", S, {}, "a", true}}},
        {"two active records are both demoted",
         {rec("a", A, {}, "c"), rec("b", A, "c"), rec("c", R, "a", "b")},
         "c",
         {{"a", S, {}, "b", true}, {"b", S, "a", "c", true}, {"c", A, "b", {}, true}}},
        {"other statuses keep their value but take their place in the line",
         {rec("d", OverrideStatus::draft, {}, "j"), rec("j", OverrideStatus::rejected, "d", "s"),
          rec("s", OverrideStatus::submitted, "j")},
         "d",
         {{"d", A, "s", {}, true},
          {"j", OverrideStatus::rejected, {}, "s", true},
          {"s", OverrideStatus::submitted, "j", "d", true}}},
        {"circular links become one line",
         {rec("a", S, "b", "b"), rec("b", S, "a", "a")},
         "a",
         {{"a", A, "b", {}, true}, {"b", S, {}, "a", true}}},
        {"records outside the chain untouched",
         {rec("x", S, {}, "y"), rec("a", S, {}, "b"), rec("y", A, "x"), rec("b", A, "a")},
         "a",
         {{"x", S, {}, "y", false},
          {"a", A, "b", {}, true},
          {"y", A, "x", {}, false},
          {"b", S, {}, "a", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = domain::restore(c.list, c.id, {.at = STAMP});
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            SCOPED_TRACE(c.expected[i].id);
            EXPECT_EQ(out[i].override_id, c.expected[i].id);
            EXPECT_EQ(out[i].status, c.expected[i].status);
            EXPECT_EQ(out[i].supersedes, c.expected[i].supersedes);
            EXPECT_EQ(out[i].superseded_by, c.expected[i].superseded_by);
            EXPECT_EQ(out[i].modified_at, c.expected[i].stamped ? STAMP : EARLIER);
            if (!c.expected[i].stamped) {
                EXPECT_EQ(out[i], c.list[i]);
            }
        }
    }
}

TEST(OverrideChain, RestoreOfAbsentOrActiveReturnsTheSameRecords) {
    const std::vector<Override> list = {rec("a", S, {}, "b"), rec("b", A, "a")};
    EXPECT_EQ(domain::restore(list, "b", {.at = STAMP}), list);
    EXPECT_EQ(domain::restore(list, "zz", {.at = STAMP}), list);
}

TEST(OverrideChain, VersionChainTable) {
    const std::vector<Override> clean = {rec("c", A, "b"), rec("a", S, {}, "b"),
                                         rec("b", S, "a", "c")};
    const std::vector<Override> broken = {rec("a", S, {}, "b"), rec("c", A, "b")};
    const std::vector<Override> cycle = {rec("a", S, "b", "b"), rec("b", S, "a", "a")};
    EXPECT_EQ(ids_of(domain::version_chain(clean, "c")), (Ids{"a", "b", "c"}));
    EXPECT_EQ(ids_of(domain::version_chain(clean, "a")), (Ids{"a", "b", "c"}));
    EXPECT_TRUE(domain::version_chain(clean, "zz").empty());
    EXPECT_EQ(ids_of(domain::version_chain({rec("x")}, "x")), (Ids{"x"}));
    EXPECT_EQ(ids_of(domain::version_chain(broken, "a")), (Ids{"a"}));
    EXPECT_EQ(ids_of(domain::version_chain(broken, "c")), (Ids{"c"}));
    const auto looped = ids_of(domain::version_chain(cycle, "a"));
    EXPECT_EQ(IdSet(looped.begin(), looped.end()), (IdSet{"a", "b"}));
    EXPECT_EQ(looped.size(), 2u);
    // After restoring the oldest, the chain reads in the new line's order.
    const auto restored = domain::restore(clean, "a", {.at = STAMP});
    EXPECT_EQ(ids_of(domain::version_chain(restored, "b")), (Ids{"c", "b", "a"}));
}

}  // namespace
