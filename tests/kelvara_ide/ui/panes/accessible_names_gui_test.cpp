// Every built-in pane, built through the registry as a tab builds it and
// placed in its labelled container, offers a screen reader a name for each
// widget that takes keyboard focus, in both interface languages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace panes = kelvara_ide::ui::panes;

class PaneNames : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        saved_ = panes::pane_registry().snapshot();
        panes::pane_registry().clear();
        panes::discover_builtin_panes({.log = [](const std::string&) {}});
    }
    void TearDown() override { panes::pane_registry().restore(saved_); }

  private:
    panes::PaneEntryMap saved_;
};

TEST_P(PaneNames, EveryFocusableWidgetOfEveryBuiltInPaneHasAName) {
    kelvara_test::ScopedLocale locale(GetParam());
    kelvara_test::ScopedThemes themes;
    const auto entries = panes::pane_registry().entries();
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry->pane_id);
        QWidget window;
        auto content = entry->factory();
        ASSERT_NE(content, nullptr);
        auto* pane = new kelvara_ide::ui::widgets::LabeledPane(
            kelvara_ide::i18n::qtr(entry->title_key), content.release(), &window);
        pane->resize(400, 300);
        window.show();
        EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(window), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, PaneNames, ::testing::Values("zh_CN", "en_US"));

// The walker itself: a focusable field without any name is reported, and a
// buddy label or an accessible name each clear it.
TEST(UnnamedWidgets, ReportsAFieldWithoutNameAndAcceptsBuddyOrAccessibleName) {
    QWidget window;
    auto* bare = new QWidget(&window);
    bare->setObjectName("bare");
    bare->setFocusPolicy(Qt::StrongFocus);
    auto* named = new QWidget(&window);
    named->setFocusPolicy(Qt::StrongFocus);
    named->setAccessibleName("Named");
    auto* unfocused = new QWidget(&window);
    unfocused->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel("&Width:", &window);
    auto* field = new QLineEdit(&window);
    field->setObjectName("field");
    layout->addWidget(label);
    layout->addWidget(field);
    window.show();
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(window),
              (std::vector<std::string>{"QWidget 'bare'", "QLineEdit 'field'"}));
    label->setBuddy(field);
    EXPECT_EQ(kelvara_test::unnamed_focusable_widgets(window),
              std::vector<std::string>{"QWidget 'bare'"});
    bare->setAccessibleName("Now named");
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(window).empty());
}

}  // namespace
