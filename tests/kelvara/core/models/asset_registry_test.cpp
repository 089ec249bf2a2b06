#include "kelvara/core/models/asset_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <unordered_set>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/models.hpp"

namespace kelvara::core::models {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<ModelAsset>& assets) {
    std::vector<std::string> out;
    for (const auto& a : assets) out.push_back(a.name());
    return out;
}

ModelAsset asset(const std::string& name, fs::path dir = "/nonexistent") {
    return ModelAsset(name, "models." + name, [dir] { return dir; });
}

// The registry lives for the whole process; this test runs first.
TEST(AssetRegistry, StartsEmpty) {
    EXPECT_TRUE(all_assets().empty());
    EXPECT_EQ(get_asset("anything"), std::nullopt);
}

TEST(AssetRegistry, ListsByCodePointOrderAndLaterRegistrationReplaces) {
    register_asset(asset("b"));
    register_asset(asset("a"));
    EXPECT_EQ(names(all_assets()), (std::vector<std::string>{"a", "b"}));
    register_asset(asset("B"));
    register_asset(asset("\xc3\xa9"));  // é sorts after every ASCII name
    EXPECT_EQ(names(all_assets()), (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));

    const ModelAsset second("a", "models.second", [] { return fs::path("/x"); });
    register_asset(second);
    EXPECT_EQ(get_asset("a"), second);
    EXPECT_EQ(get_asset("A"), std::nullopt);
    const auto all = all_assets();
    EXPECT_EQ(std::count(all.begin(), all.end(), second), 1);
    EXPECT_EQ(names(all).size(), 4u);
}

TEST(AssetRegistry, SnapshotIgnoresLaterRegistrations) {
    const auto before = all_assets();
    register_asset(asset("zz-later"));
    EXPECT_EQ(all_assets().size(), before.size() + 1);
    for (const auto& a : before) EXPECT_NE(a.name(), "zz-later");
}

TEST(AssetRegistry, ConcurrentRegistrationsAndLookupsAllLand) {
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 50; ++i) {
                const std::string name = 'c' + std::to_string(t) + '-' + std::to_string(i);
                register_asset(asset(name));
                if (get_asset(name)) ++seen;
                (void)all_assets();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(seen.load(), 200);
}

TEST(ModelAssetRecord, EqualityUsesFactoryIdentity) {
    const ModelAsset one = asset("m");
    const ModelAsset copy = one;
    const ModelAsset other = asset("m");  // same fields, a different factory
    EXPECT_EQ(one, copy);
    EXPECT_NE(one, other);
    std::unordered_set<ModelAsset> set{one, copy, other};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(one.display_name_key(), "models.m");
}

fs::path shared_factory() { return "/shared"; }
fs::path other_factory() { return "/shared"; }

TEST(ModelAssetRecord, AssetsGivenTheSamePlainFunctionAreEqual) {
    const ModelAsset one("m", "k", shared_factory);
    const ModelAsset again("m", "k", &shared_factory);
    const ModelAsset other("m", "k", other_factory);
    EXPECT_EQ(one, again);
    EXPECT_EQ(one.hash(), again.hash());
    EXPECT_NE(one, other);
    EXPECT_NE(one, ModelAsset("m", "other key", shared_factory));
    std::unordered_set<ModelAsset> set{one, again, other};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ModelAssetRecord, InstallDirCallsTheFactoryEveryTime) {
    int calls = 0;
    const ModelAsset counted("n", "k", [&calls] {
        ++calls;
        return fs::path("/tmp");
    });
    EXPECT_EQ(counted.install_dir(), fs::path("/tmp"));
    counted.install_dir();
    EXPECT_EQ(calls, 2);
}

class IsInstalled : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvara-assets-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(IsInstalled, NeedsAFolderHoldingAnEntry) {
    EXPECT_FALSE(asset("m", root_ / "missing").is_installed());
    fs::create_directories(root_ / "empty");
    EXPECT_FALSE(asset("m", root_ / "empty").is_installed());
    std::ofstream(root_ / "plain") << "x";
    EXPECT_FALSE(asset("m", root_ / "plain").is_installed());
    EXPECT_FALSE(asset("m", root_ / "plain" / "below").is_installed());
    fs::create_directories(root_ / "hidden");
    std::ofstream(root_ / "hidden" / ".weights") << "x";
    EXPECT_TRUE(asset("m", root_ / "hidden").is_installed());
    fs::create_directories(root_ / "sub" / "inner");
    EXPECT_TRUE(asset("m", root_ / "sub").is_installed());
    // A loop of links names no folder.
    fs::create_symlink(root_ / "loop_b", root_ / "loop_a");
    fs::create_symlink(root_ / "loop_a", root_ / "loop_b");
    EXPECT_FALSE(asset("m", root_ / "loop_a").is_installed());
}

TEST(ModelAssetRecord, FactoryErrorsPropagate) {
    const ModelAsset failing("f", "k", []() -> fs::path {
        throw ConfigurationError("no writable directory for model 'f'");
    });
    EXPECT_THROW(failing.install_dir(), ConfigurationError);
    EXPECT_THROW(failing.is_installed(), ConfigurationError);
}

TEST(ModelAssetRecord, FacadeFactoryOnGetModelDir) {
    const ModelAsset bad("../x", "k", [] { return get_model_dir("../x"); });
    EXPECT_THROW(bad.is_installed(), ConfigurationError);
}

}  // namespace
}  // namespace kelvara::core::models
