// No application object at all: the registry still switches, and nothing
// touches the (absent) application.
#include "kelvara_ide/resources/theme_registry.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace {

using namespace kelvara_ide::resources;

TEST(ThemeRegistryWithoutApplication, SetThemeSwitchesTheRegistryOnly) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    theme_registry().clear();
    discover_builtin_themes();
    set_theme("high_contrast");
    EXPECT_EQ(theme_registry().active_id(), "high_contrast");
    EXPECT_EQ(theme_registry().active_theme().get(), &HIGH_CONTRAST_THEME);
    theme_registry().clear();
}

TEST(ThemeRegistryWithoutApplication, SystemSchemeIsUndeterminedSoTheManualIdWins) {
    EXPECT_EQ(system_color_scheme_theme_id(), std::nullopt);
    EXPECT_EQ(effective_theme_id(true, "high_contrast"), "high_contrast");
    EXPECT_EQ(effective_theme_id(true, "dark"), "dark");
}

// A plug-in folder whose one theme hook names a library that cannot load.
class ThemePluginFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        kelvara_test::write_bytes(scratch_.path() / "libabsent_theme.so", "not a shared library");
        kelvara_test::write_bytes(scratch_.path() / "themes.json", R"({
  "library": "libabsent_theme.so",
  "entry_points": [
    {"group": "kelvara_ide.themes", "name": "solarized", "symbol": "register_solarized"},
    {"group": "kelvara_ide.exporters", "name": "not_a_theme", "symbol": "register_other"}
  ]
})");
        theme_registry().clear();
        discover_builtin_themes();
    }
    void TearDown() override {
        unsetenv("KELVARA_ENABLE_PLUGINS");
        theme_registry().clear();
    }
    std::vector<std::string> discover() {
        std::vector<std::string> lines;
        discover_entry_point_themes(ENTRY_POINT_GROUP,
                                    {.kind = "ignored",
                                     .log = [&](const std::string& line) { lines.push_back(line); },
                                     .folder = scratch_.path()});
        return lines;
    }

    kelvara_test::ScratchDir scratch_{"kelvara_theme_plugins"};
};

TEST_F(ThemePluginFolder, SwitchedOffNothingRuns) {
    unsetenv("KELVARA_ENABLE_PLUGINS");
    EXPECT_TRUE(discover().empty());
}

TEST_F(ThemePluginFolder, ABrokenThemePlugInIsLoggedAndSkipped) {
    setenv("KELVARA_ENABLE_PLUGINS", "1", 1);
    const std::vector<std::string> lines = discover();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("failed to load theme entry point 'solarized': ", 0), 0U) << lines[0];
    EXPECT_EQ(theme_registry().theme_ids(),
              (std::vector<std::string>{"dark", "high_contrast", "light"}));
    EXPECT_EQ(theme_registry().active_id(), "light");
}

}  // namespace
