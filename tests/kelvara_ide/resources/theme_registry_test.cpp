// No application object at all: the registry still switches, and nothing
// touches the (absent) application.
#include "kelvara_ide/resources/theme_registry.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <optional>
#include <string>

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

}  // namespace
