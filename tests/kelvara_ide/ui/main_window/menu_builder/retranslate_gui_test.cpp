// Live relabelling: after a language switch no label the window built still
// shows the old language or a raw key; switching back restores every label
// exactly; data-derived labels, the ready line and tab titles follow; a
// missing optional member is skipped.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <set>
#include <string>
#include <vector>

#include "../window_fixture.hpp"
#include "kelvara_ide/i18n/tables.hpp"
#include "kelvara_ide/ui/main_window/menus.hpp"
#include "kelvara_ide/ui/widgets/widgets.hpp"
#include "menus_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace i18n = kelvara_ide::i18n;

// Every label of the window as a user or a screen reader meets it, each
// with where it was found, in a fixed order.
struct Label {
    std::string where;
    QString text;
    bool operator==(const Label&) const = default;
};

void add(std::vector<Label>& out, const std::string& where, const QString& text) {
    if (!text.isEmpty()) out.push_back({where, text});
}

void collect_menu(std::vector<Label>& out, QMenu* menu, const std::string& where) {
    add(out, where + " title", menu->title());
    add(out, where + " tip", menu->menuAction()->statusTip());
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        if (action->menu() != nullptr) {
            collect_menu(out, action->menu(), where + "/" + action->menu()->title().toStdString());
            continue;
        }
        // A Recent entry shows a path, which no language changes.
        if (action->text() == action->statusTip() && action->text().contains('/')) continue;
        add(out, where + " > text", action->text());
        add(out, where + " > tip", action->statusTip());
    }
}

std::vector<Label> collect(mw::MainWindow& w) {
    std::vector<Label> out;
    const mw::WindowActions& a = w.window_actions();
    for (QAction* top : w.menuBar()->actions()) collect_menu(out, top->menu(), "bar");
    for (QAction* region : {a.focus_next_region_action.data(), a.focus_prev_region_action.data()}) {
        add(out, "region text", region->text());
        add(out, "region tip", region->statusTip());
    }
    add(out, "toolbar title", a.toolbar->windowTitle());
    for (QWidget* widget : a.toolbar->findChildren<QWidget*>()) {
        const std::string name = widget->metaObject()->className();
        if (auto* label = qobject_cast<QLabel*>(widget)) add(out, name + " text", label->text());
        if (auto* check = qobject_cast<QCheckBox*>(widget)) add(out, name + " text", check->text());
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i) add(out, name + " item", combo->itemText(i));
        }
        add(out, name + " tooltip", widget->toolTip());
        add(out, name + " name", widget->accessibleName());
    }
    for (mw::DocumentSession* session : w.sessions()) {
        for (const auto& [id, wrapper] : session->labeled_panes()) {
            add(out, "pane caption " + id, wrapper->label()->text());
        }
    }
    add(out, "status", w.statusBar()->currentMessage());
    for (int i = 0; i < w.tab_widget()->count(); ++i) add(out, "tab", w.tab_widget()->tabText(i));
    return out;
}

std::set<std::string> values_of(const i18n::StringTablePtr& table) {
    std::set<std::string> out;
    for (const auto& [key, text] : *table) out.insert(text);
    return out;
}

class RetranslateWindowTest : public kelvara_test::WindowTest {
  protected:
    static void switch_to(const std::string& locale) {
        i18n::set_locale(locale);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
};

TEST_F(RetranslateWindowTest, NoLabelKeepsTheOldLanguageOrShowsARawKey) {
    mw::MainWindow& w = make_window();
    w.new_tab();  // two tabs, both relabelled
    const std::vector<Label> english = collect(w);
    ASSERT_GT(english.size(), 100U);

    const i18n::StringTablePtr en = i18n::en_US_strings();
    const i18n::StringTablePtr zh = i18n::zh_CN_strings();
    const std::set<std::string> en_texts = values_of(en);
    const std::set<std::string> zh_texts = values_of(zh);

    switch_to("zh_CN");
    const std::vector<Label> chinese = collect(w);
    ASSERT_EQ(chinese.size(), english.size());
    for (const Label& label : chinese) {
        const std::string text = label.text.toStdString();
        EXPECT_FALSE(zh->contains(text)) << label.where << " shows the raw key " << text;
        // A text both tables share (a profile id, a fixed key name) may stay.
        EXPECT_FALSE(en_texts.contains(text) && !zh_texts.contains(text))
            << label.where << " still shows " << text;
    }

    // Back again, and once more: every label as it was built.
    switch_to("en_US");
    EXPECT_EQ(collect(w), english);
    switch_to("zh_CN");
    switch_to("en_US");
    EXPECT_EQ(collect(w), english);
}

TEST_F(RetranslateWindowTest, ShortcutsChecksIdsAndCurrentItemsStay) {
    mw::MainWindow& w = make_window();
    const mw::WindowActions& a = w.window_actions();
    const QList<QKeySequence> close_keys = a.close_file_action->shortcuts();
    const QVariant profile = a.profile_combo->currentData();
    const bool numbers = a.toggle_page_numbers_action->isChecked();
    const int corner = a.page_number_position_combo->currentIndex();
    switch_to("zh_CN");
    EXPECT_EQ(a.close_file_action->shortcuts(), close_keys);
    EXPECT_EQ(a.profile_combo->currentData(), profile);
    EXPECT_EQ(a.toggle_page_numbers_action->isChecked(), numbers);
    EXPECT_EQ(a.page_number_position_combo->currentIndex(), corner);
    EXPECT_EQ(a.page_number_position_combo->itemText(3),
              i18n::qtr("menu.tools.braille_layout.page_number_position.bottom_left"));
    EXPECT_EQ(mw::keyed_action(a.page_number_position_actions, "bottom-left")->text(),
              i18n::qtr("menu.tools.braille_layout.page_number_position.bottom_left"));
    EXPECT_EQ(mw::keyed_action(a.profile_actions, "cn_current")->text(),
              i18n::qtr("menu.tools.profile.cn_current"));
    EXPECT_EQ(a.recent_menu->title(), i18n::qtr("menu.file.recent"));
    EXPECT_EQ(a.recent_menu->actions().at(0)->text(), i18n::qtr("menu.file.recent.empty"));
}

TEST_F(RetranslateWindowTest, TheReadyLineFollowsOnlyWhileItIsShowing) {
    mw::MainWindow& w = make_window();
    switch_to("zh_CN");
    EXPECT_EQ(w.statusBar()->currentMessage(), i18n::qtr("status.ready"));
    EXPECT_EQ(w.last_ready_text(), i18n::qtr("status.ready"));
    w.statusBar()->showMessage("Saved to a.kvr");
    switch_to("en_US");
    EXPECT_EQ(w.statusBar()->currentMessage(), QString("Saved to a.kvr"));
    // The remembered text still is the one last shown.
    EXPECT_EQ(w.last_ready_text(),
              QString::fromStdString(i18n::zh_CN_strings()->at("status.ready")));
}

TEST_F(RetranslateWindowTest, WithAGraphicTabInFrontTheSwitchCompletes) {
    mw::MainWindow& w = make_window();
    w.new_graphic_tab();
    switch_to("zh_CN");
    EXPECT_EQ(w.window_actions().file_menu->title(), i18n::qtr("menu.file"));
    EXPECT_EQ(w.tab_widget()->tabText(0), i18n::qtr("tab.untitled"));
    EXPECT_EQ(w.statusBar()->currentMessage(), i18n::qtr("status.ready"));
    EXPECT_NE(w.windowTitle(), QString());
}

class RetranslatePartsTest : public kelvara_test::MenusFixture {
  protected:
    void SetUp() override { build(); }
};

TEST_F(RetranslatePartsTest, AMissingOptionalMemberIsSkipped) {
    QAction* find = actions.find_action;
    actions.find_action = nullptr;
    kelvara_test::ScopedLocale chinese("zh_CN");
    EXPECT_NO_THROW(mw::retranslate_ui(window, actions));
    EXPECT_EQ(find->text(), QString("&Find…"));
    EXPECT_EQ(actions.replace_action->text(), i18n::qtr("menu.edit.replace"));
    EXPECT_EQ(actions.file_menu->title(), i18n::qtr("menu.file"));
}

TEST_F(RetranslatePartsTest, AComboItemWithoutAnIdKeepsItsTextAndTheSelection) {
    actions.profile_combo->addItem("Legacy entry");  // no id
    actions.profile_combo->setCurrentIndex(1);
    ran.clear();
    kelvara_test::ScopedLocale chinese("zh_CN");
    mw::retranslate_ui(window, actions);
    EXPECT_EQ(actions.profile_combo->itemText(actions.profile_combo->count() - 1),
              QString("Legacy entry"));
    EXPECT_EQ(actions.profile_combo->currentIndex(), 1);
    EXPECT_EQ(actions.profile_combo->itemText(2), QString("xx_plain"));
    // Relabelling changes no profile.
    EXPECT_TRUE(ran.empty()) << ran.front();
}

TEST_F(RetranslatePartsTest, TheSubmenuIsRebuiltRightAfterItsTitle) {
    std::vector<QString> seen_titles;
    kelvara_test::ScopedLocale chinese("zh_CN");
    mw::retranslate_ui(window, actions, {.refresh_recent_menu = [&] {
                           seen_titles.push_back(actions.recent_menu->title());
                           // File's later entries are still in the old language.
                           seen_titles.push_back(actions.save_action->text());
                       }});
    EXPECT_EQ(seen_titles, (std::vector<QString>{i18n::qtr("menu.file.recent"), "&Save"}));
}

}  // namespace
