// The update records and the provider registry: default-built records, value
// equality, the no-op provider's answer, and the default's rules.
#include "kelvara_ide/updates/providers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "kelvara_ide/updates/records.hpp"

namespace {

namespace up = kelvara_ide::updates;

class Named final : public up::UpdateProvider {
  public:
    explicit Named(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    up::UpdateManifest check() override { return {.available = true, .latest_version = name_}; }

  private:
    std::string name_;
};

TEST(UpdateRecords, DefaultsAndValueEquality) {
    const up::UpdateManifest m;
    EXPECT_FALSE(m.available);
    EXPECT_FALSE(m.latest_version || m.notes_url || m.download_url);
    EXPECT_TRUE(m.files.empty() && m.delete_paths.empty() && m.managed_dirs.empty());
    EXPECT_FALSE(m.signature_verified || m.check_failed);
    const up::UpdateFile a{"a",           std::string(64, 'a'),     1,
                           "https://x/a", up::UpdateCategory::data, false};
    up::UpdateFile b = a;
    EXPECT_EQ(a, b);
    std::map<up::UpdateFile, int> keyed{{a, 1}};
    EXPECT_EQ(keyed.count(b), 1u);
    b.restart_required = true;
    EXPECT_NE(a, b);
    for (const char* word : {"binary", "data", "template", "updater"})
        EXPECT_EQ(up::category_word(*up::category_from_word(word)), word);
    EXPECT_FALSE(up::category_from_word("Binary"));
}

TEST(UpdateProviders, NoopIsTheDefaultAndAnswersNothingNew) {
    auto& registry = up::update_provider_registry();
    const auto saved = registry.snapshot();
    registry.clear();
    up::discover_builtin_update_providers();
    up::discover_builtin_update_providers();  // again: the same names, no duplicates
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"noop"}));
    EXPECT_EQ(registry.default_name(), "noop");
    // It asks nothing, so it says that no check was made, never "up to date".
    EXPECT_EQ(registry.default_item()->check(), up::UpdateManifest{.check_unavailable = true});

    // A provider registered as default takes over; one under the default's
    // name replaces it and stays the default.
    registry.register_item(std::make_shared<Named>("plugin"), {.as_default = true});
    EXPECT_EQ(registry.default_name(), "plugin");
    auto replacement = std::make_shared<Named>("plugin");
    registry.register_item(replacement);
    EXPECT_EQ(registry.default_item(), replacement);
    registry.restore(saved);
}

}  // namespace
