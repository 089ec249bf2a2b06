// The command palette: the search narrows the list, Enter runs the first
// command with the window, and a command not enabled for the window is
// listed but not run.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QWidget>
#include <vector>

#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/ui/main_window/command_palette.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace core = kelvara_ide::core;
namespace mw = kelvara_ide::ui::main_window;

class PaletteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = core::command_registry().snapshot();
        core::command_registry().clear();
        core::command_registry().register_command({.command_id = "test.alpha",
                                                   .title_key = "test.alpha",
                                                   .category_key = "menu.tools",
                                                   .callback =
                                                       [this](QObject* w) {
                                                           ran.push_back({"alpha", w});
                                                       },
                                                   .title_fallback = "Alpha"});
        core::command_registry().register_command({.command_id = "test.beta",
                                                   .title_key = "test.beta",
                                                   .category_key = "menu.tools",
                                                   .callback =
                                                       [this](QObject* w) {
                                                           ran.push_back({"beta", w});
                                                       },
                                                   .is_enabled = [](QObject*) { return false; },
                                                   .title_fallback = "Beta"});
    }
    void TearDown() override { core::command_registry().restore(saved_); }

    struct Run {
        std::string id;
        QObject* window;
    };
    kelvara_test::ScopedLocale locale{"en_US"};
    std::vector<Run> ran;
    core::CommandSnapshot saved_;
};

TEST_F(PaletteTest, SearchNarrowsAndEnterRunsTheFirstEnabledMatchWithTheWindow) {
    QWidget window;
    auto* palette = new mw::CommandPaletteDialog(&window);
    EXPECT_EQ(palette->listed().size(), 2U);
    palette->search_field()->setText("bet");
    ASSERT_EQ(palette->listed().size(), 1U);
    QTest::keyClick(palette->search_field(), Qt::Key_Return);
    EXPECT_TRUE(ran.empty());
    palette->search_field()->setText("alp");
    QTest::keyClick(palette->search_field(), Qt::Key_Return);
    ASSERT_EQ(ran.size(), 1U);
    EXPECT_EQ(ran[0].id, "alpha");
    EXPECT_EQ(ran[0].window, &window);
    EXPECT_EQ(palette->result(), QDialog::Accepted);
    delete palette;
}

}  // namespace
