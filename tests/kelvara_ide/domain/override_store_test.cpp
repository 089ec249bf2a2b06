#include "kelvara_ide/domain/override_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelvara_ide::domain::Override;
using kelvara_ide::domain::OverrideStore;

Override record(std::string id, std::string surface = "x") {
    Override out;
    out.override_id = std::move(id);
    out.kind = "pinyin";
    out.surface = std::move(surface);
    return out;
}

std::vector<std::string> ids(const std::vector<Override>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.override_id);
    return out;
}

struct Store {
    std::vector<std::vector<Override>> commits;
    OverrideStore store{[this](std::vector<Override> next) {
        commits.push_back(next);
        store.replace(std::move(next));
    }};
};

TEST(OverrideStore, DirectWritesCallNothing) {
    Store s;
    s.store.replace({record("a"), record("b")});
    s.store.append(record("c"));
    EXPECT_EQ(ids(s.store.overrides()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(s.commits.empty());
}

TEST(OverrideStore, VerbsCommitOnceOrNotAtAll) {
    Store s;
    s.store.replace({record("a"), record("b"), record("a")});
    s.store.add(record("c"));
    ASSERT_EQ(s.commits.size(), 1u);
    EXPECT_EQ(ids(s.commits.back()), (std::vector<std::string>{"a", "b", "a", "c"}));

    s.store.update(record("a", "changed"));
    ASSERT_EQ(s.commits.size(), 2u);
    EXPECT_EQ(s.store.overrides()[0].surface, "changed");
    EXPECT_EQ(s.store.overrides()[2].surface, "changed");

    s.store.update(record("zzz"));
    s.store.remove("zzz");
    EXPECT_EQ(s.commits.size(), 2u);

    s.store.remove("a");
    ASSERT_EQ(s.commits.size(), 3u);
    EXPECT_EQ(ids(s.store.overrides()), (std::vector<std::string>{"b", "c"}));
}

TEST(OverrideStore, ACallbackThatDoesNotStoreLeavesTheListAlone) {
    OverrideStore store{[](std::vector<Override>) {}};
    store.replace({record("a")});
    store.add(record("b"));
    EXPECT_EQ(ids(store.overrides()), std::vector<std::string>{"a"});
}

}  // namespace
