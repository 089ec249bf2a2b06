#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/ui/main_window/fake_tab_session.hpp"
#include "kelvara_ide/ui/main_window/tab_manager.hpp"
#include "support/prompt_fake.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace i18n = kelvara_ide::i18n;
using kelvara_ide::testing::FakeTabSession;
using kelvara_ide::ui::main_window::CloseRequestHooks;
using kelvara_ide::ui::main_window::OptionalPath;
using kelvara_ide::ui::main_window::TabManager;

// A fake tab with the kind and document name the manager and the titles read.
struct Tab {
    Tab(std::string label_, std::string kind_, std::optional<std::string> name_ = std::nullopt)
        : label(std::move(label_)),
          kind_text(std::move(kind_)),
          name(std::move(name_)),
          fake(kind_text == "graphic" ? FakeTabSession::Kind::graphic
                                      : FakeTabSession::Kind::braille) {}

    QWidget* widget() const { return fake.widget(); }
    void shutdown() { fake.shutdown(); }
    bool is_dirty() const { return fake.is_dirty(); }
    OptionalPath current_path() const { return fake.current_path(); }
    std::optional<std::string> document_name() const { return name; }
    std::string_view kind() const { return kind_text; }

    std::string label;
    std::string kind_text;
    std::optional<std::string> name;
    FakeTabSession fake;
};

using Manager = TabManager<Tab>;

class TabManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = i18n::translator_registry().snapshot();
        i18n::discover_builtin_translators();
        i18n::set_locale("en_US");
    }
    void TearDown() override {
        manager_.reset();
        i18n::translator_registry().restore(saved_);
    }

    Tab& make(const std::string& label, const std::string& kind = "braille") {
        owned_.push_back(std::make_unique<Tab>(label, kind));
        return *owned_.back();
    }

    static std::string label_of(const Tab* tab) { return tab == nullptr ? "-" : tab->label; }

    // The window's start-up: the first tab is active and added by the
    // window itself; the others come through add(). The reactions of the
    // start are forgotten.
    void start(const std::vector<Tab*>& tabs, int current = 0) {
        manager_ = std::make_unique<Manager>(
            std::vector<Tab*>{tabs.front()}, &widget_,
            Manager::Options{.active = tabs.front(),
                             .on_active_changed = [this](Tab* prev, Tab* now) {
                                 reactions_.push_back(label_of(prev) + ">" + label_of(now));
                                 if (fail_reaction_)
                                     throw kelvara::core::RuntimeError("wiring failed");
                             }});
        widget_.addTab(tabs.front()->widget(), QString::fromStdString(tabs.front()->label));
        for (std::size_t i = 1; i < tabs.size(); ++i) manager_->add(*tabs[i], {.activate = false});
        manager_->activate_index(current);
        reactions_.clear();
    }

    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (const Tab* tab : manager_->all_sessions()) out.push_back(tab->label);
        return out;
    }

    i18n::TranslatorRegistry::Snapshot saved_;
    QTabWidget widget_;
    std::vector<std::unique_ptr<Tab>> owned_;
    std::vector<std::string> reactions_;
    bool fail_reaction_ = false;
    std::unique_ptr<Manager> manager_;
};

TEST_F(TabManagerTest, NextAndPreviousWrapAround) {
    struct Case {
        int tabs;
        int current;
        bool forward;
        int expected;
    };
    const std::vector<Case> cases = {
        {3, 0, false, 2}, {3, 2, true, 0}, {3, 1, true, 2},
        {3, 1, false, 0}, {1, 0, true, 0}, {1, 0, false, 0},
    };
    for (const auto& c : cases) {
        manager_.reset();
        while (widget_.count() > 0) widget_.removeTab(0);
        owned_.clear();
        std::vector<Tab*> tabs;
        for (int i = 0; i < c.tabs; ++i) tabs.push_back(&make(std::string(1, char('A' + i))));
        start(tabs, c.current);
        c.forward ? manager_->next() : manager_->previous();
        EXPECT_EQ(manager_->current_index(), c.expected) << c.tabs << " tabs from " << c.current;
        EXPECT_EQ(manager_->active(), manager_->session_at(c.expected));
    }
}

TEST_F(TabManagerTest, LookupsRefuseWhatIsNotOpen) {
    Tab& a = make("A");
    Tab& b = make("B");
    Tab& stranger = make("S");
    start({&a, &b});
    EXPECT_EQ(manager_->session_at(-1), nullptr);
    EXPECT_EQ(manager_->session_at(2), nullptr);
    EXPECT_EQ(manager_->session_at(1), &b);
    EXPECT_EQ(manager_->index_of(b), 1);
    EXPECT_TRUE(manager_->contains(a));
    EXPECT_FALSE(manager_->contains(stranger));
    EXPECT_THROW(static_cast<void>(manager_->index_of(stranger)), kelvara::core::KeyError);
    EXPECT_THROW(manager_->activate(stranger), kelvara::core::KeyError);
    EXPECT_EQ(manager_->current_index(), 0);
}

TEST_F(TabManagerTest, MoveRealignsTheListAndKeepsTheActiveSession) {
    struct Case {
        int from;
        int to;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {2, 0, {"C", "A", "B"}}, {0, 2, {"B", "C", "A"}},  {1, 1, {"A", "B", "C"}},
        {5, 0, {"A", "B", "C"}}, {-1, 0, {"A", "B", "C"}},
    };
    for (const auto& c : cases) {
        manager_.reset();
        while (widget_.count() > 0) widget_.removeTab(0);
        owned_.clear();
        Tab& a = make("A");
        Tab& b = make("B");
        Tab& cc = make("C");
        start({&a, &b, &cc}, 1);
        manager_->move(c.from, c.to);
        EXPECT_EQ(order(), c.order) << c.from << "->" << c.to;
        EXPECT_EQ(manager_->active(), &b);
        EXPECT_TRUE(reactions_.empty());
    }
}

TEST_F(TabManagerTest, DraggingATabKeepsListAndWidgetInStep) {
    Tab& a = make("A");
    Tab& b = make("B");
    Tab& c = make("C");
    start({&a, &b, &c}, 0);
    QObject::connect(widget_.tabBar(), &QTabBar::tabMoved,
                     [this](int from, int to) { manager_->move(from, to); });
    widget_.tabBar()->moveTab(2, 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"C", "A", "B"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(widget_.widget(i), manager_->session_at(i)->widget());
    EXPECT_EQ(manager_->active(), &a);
}

TEST_F(TabManagerTest, CurrentChangedReactsOnlyToANewSessionInRange) {
    Tab& a = make("A");
    Tab& b = make("B");
    start({&a, &b}, 1);
    Q_EMIT widget_.currentChanged(-1);
    Q_EMIT widget_.currentChanged(7);
    Q_EMIT widget_.currentChanged(1);
    EXPECT_TRUE(reactions_.empty());
    EXPECT_EQ(manager_->active(), &b);
    manager_->clear_active();
    EXPECT_EQ(manager_->active(), nullptr);
    Q_EMIT widget_.currentChanged(1);
    manager_->activate(a);
    manager_->force_reactivate(0);
    EXPECT_EQ(reactions_, (std::vector<std::string>{"->B", "B>A", "->A"}));
}

TEST_F(TabManagerTest, ClosingTheActiveTab) {
    Tab& a = make("A");
    Tab& b = make("B");
    Tab& c = make("C");
    start({&a, &b, &c}, 1);
    std::vector<std::string> deactivated;
    manager_->close_at(1, [&](Tab& closing) {
        deactivated.push_back(closing.label);
        EXPECT_EQ(widget_.count(), 3) << "unwired before its tab leaves";
        EXPECT_EQ(closing.fake.teardowns, 0) << "unwired before it shuts down";
    });
    EXPECT_EQ(deactivated, std::vector<std::string>{"B"});
    EXPECT_EQ(b.fake.teardowns, 1);
    EXPECT_EQ(order(), (std::vector<std::string>{"A", "C"}));
    Tab* survivor = manager_->session_at(widget_.currentIndex());
    ASSERT_NE(survivor, nullptr);
    EXPECT_EQ(manager_->active(), survivor);
    ASSERT_FALSE(reactions_.empty());
    for (const auto& reaction : reactions_) EXPECT_EQ(reaction, "->" + survivor->label);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(widget_.widget(i), manager_->session_at(i)->widget());
}

TEST_F(TabManagerTest, ClosingABackgroundTabRewiresTheActiveOne) {
    Tab& a = make("A");
    Tab& b = make("B");
    Tab& c = make("C");
    start({&a, &b, &c}, 1);
    int deactivations = 0;
    manager_->close_at(0, [&](Tab&) { ++deactivations; });
    EXPECT_EQ(deactivations, 0);
    EXPECT_EQ(a.fake.teardowns, 1);
    EXPECT_EQ(manager_->active(), &b);
    EXPECT_EQ(reactions_, std::vector<std::string>{"->B"});
}

TEST_F(TabManagerTest, ClosingTheLastTabLeavesNothingActive) {
    Tab& a = make("A");
    start({&a});
    int deactivations = 0;
    manager_->close_at(7, [&](Tab&) { ++deactivations; });
    manager_->close_at(-1, [&](Tab&) { ++deactivations; });
    EXPECT_EQ(deactivations, 0);
    EXPECT_EQ(a.fake.teardowns, 0);
    manager_->close_at(0, [&](Tab&) { ++deactivations; });
    EXPECT_EQ(deactivations, 1);
    EXPECT_EQ(a.fake.teardowns, 1);
    EXPECT_EQ(manager_->count(), 0);
    EXPECT_EQ(manager_->active(), nullptr);
    EXPECT_TRUE(reactions_.empty());
    // A fresh tab into the empty widget becomes current whatever it asks.
    Tab& fresh = make("N");
    manager_->add(fresh, {.activate = false});
    EXPECT_EQ(reactions_, std::vector<std::string>{"->N"});
    EXPECT_EQ(manager_->active(), &fresh);
}

TEST_F(TabManagerTest, AddedTabsAreTitledAmongTheirSiblings) {
    kelvara_test::ScratchDir dir("tab_manager");
    const auto book = dir.path() / "book.kvr";
    Tab& a = make("A");
    Tab& f = make("F", "graphic");
    Tab& b = make("B");
    a.fake.save_to_path(book);
    b.fake.save_to_path(book);
    f.fake.save_to_path(dir.path() / "figure.kvr");
    start({&a});
    manager_->add(f);
    manager_->add(b);
    EXPECT_EQ(manager_->tab_text(1).toStdString(), "figure.kvr");
    EXPECT_EQ(manager_->tab_text(2).toStdString(), "Text 2");
    EXPECT_EQ(reactions_, (std::vector<std::string>{"A>F", "F>B"}));
    EXPECT_EQ(manager_->count(), 3);
    const auto braille = manager_->braille_sessions();
    EXPECT_EQ(braille, (std::vector<Tab*>{&a, &b}));
    // Each page carries its tab's name, spoken when focus enters it.
    EXPECT_EQ(widget_.widget(2)->accessibleName().toStdString(), "Text 2");
    manager_->set_tab_title(2, "Text 2 *", "/some/book.kvr");
    EXPECT_EQ(manager_->tab_text(2).toStdString(), "Text 2 *");
    EXPECT_EQ(widget_.tabToolTip(2).toStdString(), "/some/book.kvr");
    EXPECT_EQ(widget_.widget(2)->accessibleName().toStdString(), "Text 2 *");
}

// A batch on a shown widget hides the bar and holds painting until the
// outermost batch ends; tabs added meanwhile wait for their titles, and a
// title set then is the bar's once it shows again.
TEST_F(TabManagerTest, ABatchHidesTheBarUntilItsOutermostEnd) {
    Tab& a = make("A");
    Tab& b = make("B");
    Tab& c = make("C");
    start({&a});
    widget_.show();
    QTabBar* bar = widget_.tabBar();
    ASSERT_TRUE(bar->isVisible());
    manager_->begin_batch();
    manager_->begin_batch();
    EXPECT_TRUE(manager_->in_batch());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(widget_.updatesEnabled());
    manager_->add(b, {.activate = false});
    manager_->add(c, {.activate = false});
    EXPECT_EQ(manager_->tab_text(1), QString());
    manager_->set_tab_title(1, "B title", "B tip");
    manager_->end_batch();
    EXPECT_TRUE(manager_->in_batch());
    EXPECT_FALSE(bar->isVisible());
    manager_->set_tab_title(2, "C title", "C tip");
    manager_->end_batch();
    EXPECT_FALSE(manager_->in_batch());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(widget_.updatesEnabled());
    EXPECT_EQ(bar->count(), 3);
    EXPECT_EQ(manager_->tab_text(1).toStdString(), "B title");
    EXPECT_EQ(manager_->tab_text(2).toStdString(), "C title");
    EXPECT_EQ(widget_.tabToolTip(2).toStdString(), "C tip");
    // An unmatched end changes nothing.
    manager_->end_batch();
    EXPECT_FALSE(manager_->in_batch());
    EXPECT_TRUE(bar->isVisible());

    // Outside a batch a tab is titled at once.
    Tab& d = make("D");
    manager_->add(d, {.activate = false});
    EXPECT_EQ(manager_->tab_text(3).toStdString(), "Untitled");
}

// The document bar measures each tab a few times for a whole batch, not at
// every tab added (which made opening a project file of n documents cost
// n * n measurements), and every tab ends the batch with its close button
// on the tab.
TEST_F(TabManagerTest, ABatchOfDocumentTabsMeasuresEachTabAFewTimes) {
    using kelvara_ide::ui::main_window::DocumentTabBar;
    for (const int added : {20, 40, 80}) {
        SCOPED_TRACE(added);
        QWidget window;
        QTabWidget* tabs = kelvara_ide::ui::main_window::make_document_tabs(&window);
        auto* bar = dynamic_cast<DocumentTabBar*>(tabs->tabBar());
        ASSERT_NE(bar, nullptr);
        Tab& first = make("First");
        Manager manager({&first}, tabs,
                        Manager::Options{.active = &first, .on_active_changed = nullptr});
        tabs->addTab(first.widget(), "First");
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(bar->isVisible());
        const std::size_t before = bar->tabs_measured();
        manager.begin_batch();
        EXPECT_TRUE(bar->layout_deferred());
        for (int i = 0; i < added; ++i) {
            Tab& tab = make("Tab " + std::to_string(i));
            manager.add(tab, {.activate = false});
            manager.set_tab_title(i + 1, QString::fromStdString(tab.label), QString());
        }
        manager.end_batch();
        EXPECT_FALSE(bar->layout_deferred());
        // Laid out as it is shown, before the check below reads the places.
        QCoreApplication::sendPostedEvents();
        const int count = added + 1;
        ASSERT_EQ(bar->count(), count);
        const std::size_t measured = bar->tabs_measured() - before;
        EXPECT_GE(measured, static_cast<std::size_t>(count));
        EXPECT_LE(measured, static_cast<std::size_t>(4 * count));
        const auto side = static_cast<QTabBar::ButtonPosition>(
            bar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, bar));
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const QWidget* button = bar->tabButton(i, side);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(bar->tabRect(i).contains(button->geometry().center()));
            EXPECT_EQ(bar->tabText(i), i == 0 ? QString("First") : QString("Tab %1").arg(i - 1));
        }
    }
}

TEST_F(TabManagerTest, AFailingReactionReachesTheCallerNotTheToolkit) {
    Tab& a = make("A");
    Tab& b = make("B");
    start({&a, &b}, 0);
    fail_reaction_ = true;
    EXPECT_THROW(manager_->next(), kelvara::core::RuntimeError);
    EXPECT_EQ(manager_->active(), &b);
    EXPECT_THROW(manager_->activate(a), kelvara::core::RuntimeError);
    // With nobody to tell (a mouse click), the failure is logged instead.
    {
        kelvara_test::QtLogCapture log("kelvara_ide.ui.main_window.tab_manager");
        EXPECT_NO_THROW(widget_.setCurrentIndex(1));
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_NE(log.lines().front().find("wiring failed"), std::string::npos);
    }
    fail_reaction_ = false;
    manager_->next();
    EXPECT_EQ(manager_->active(), &a);
}

TEST_F(TabManagerTest, AFailedCloseNeverLeavesATabHalfClosed) {
    Tab& a = make("A");
    Tab& b = make("B");
    start({&a, &b}, 1);
    // The unwiring fails: nothing closes.
    EXPECT_THROW(manager_->close_at(1, [](Tab&) { throw kelvara::core::RuntimeError("unwire"); }),
                 kelvara::core::RuntimeError);
    EXPECT_EQ(order(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(widget_.count(), 2);
    EXPECT_EQ(b.fake.teardowns, 0);
    // The reaction to the next current tab fails: the closed session is
    // still shut down before the failure reaches the caller.
    fail_reaction_ = true;
    EXPECT_THROW(manager_->close_at(1, [](Tab&) {}), kelvara::core::RuntimeError);
    EXPECT_EQ(order(), std::vector<std::string>{"A"});
    EXPECT_EQ(widget_.count(), 1);
    EXPECT_EQ(b.fake.teardowns, 1);
    EXPECT_EQ(manager_->active(), &a);
}

TEST_F(TabManagerTest, TheTabWidgetIsNamedForScreenReadersAndConfigured) {
    QTabWidget tabs;
    kelvara_ide::ui::main_window::configure_document_tabs(&tabs);
    EXPECT_EQ(tabs.objectName(), QStringLiteral("DocumentTabs"));
    EXPECT_TRUE(tabs.tabsClosable());
    EXPECT_TRUE(tabs.isMovable());
    EXPECT_TRUE(tabs.documentMode());
    EXPECT_FALSE(tabs.accessibleName().isEmpty());
    EXPECT_EQ(tabs.tabBar()->accessibleName(), tabs.accessibleName());
    EXPECT_TRUE(tabs.accessibleDescription().contains(QStringLiteral("Ctrl+W")));
    EXPECT_EQ(tabs.tabBar()->accessibleDescription(), tabs.accessibleDescription());
}

// Closing at the user's request: a dirty tab asks first.
TEST_F(TabManagerTest, CloseRequestAsksAboutUnsavedChanges) {
    struct Case {
        const char* what;
        bool dirty;
        int answer;  // the button the user picks
        bool save_succeeds;
        bool closed;
        int saves;
    };
    const std::vector<Case> cases = {
        {"clean: no question", false, -1, true, true, 0},
        {"save", true, QMessageBox::Save, true, true, 1},
        {"save fails or is cancelled", true, QMessageBox::Save, false, false, 1},
        {"discard", true, QMessageBox::Discard, true, true, 0},
        {"cancel", true, QMessageBox::Cancel, true, false, 0},
    };
    for (const auto& c : cases) {
        manager_.reset();
        while (widget_.count() > 0) widget_.removeTab(0);
        owned_.clear();
        Tab& a = make("A");
        Tab& b = make("B");
        Tab& d = make("D");
        start({&a, &b, &d}, 0);
        if (c.dirty) d.fake.edit("changed");
        int shown_index = -1;
        kelvara_test::ScopedPrompt prompt([&](QDialog&) {
            shown_index = widget_.currentIndex();
            return c.answer;
        });
        int saves = 0;
        int deactivations = 0;
        CloseRequestHooks<Tab> hooks{.dialog_parent = &widget_,
                                     .save =
                                         [&](Tab&) {
                                             ++saves;
                                             return c.save_succeeds;
                                         },
                                     .on_deactivate = [&](Tab&) { ++deactivations; },
                                     .open_untitled = [] { ADD_FAILURE() << "tabs remain"; }};
        EXPECT_EQ(kelvara_ide::ui::main_window::request_close(*manager_, 2, hooks), c.closed)
            << c.what;
        EXPECT_EQ(prompt.fake().asked.size(), c.dirty ? 1U : 0U) << c.what;
        if (c.dirty) {
            EXPECT_EQ(shown_index, 2) << c.what << ": the tab in question is shown";
        }
        EXPECT_EQ(saves, c.saves) << c.what;
        EXPECT_EQ(manager_->contains(d), !c.closed) << c.what;
        EXPECT_EQ(d.fake.teardowns, c.closed ? 1 : 0) << c.what;
        EXPECT_EQ(deactivations, c.closed && c.dirty ? 1 : 0) << c.what;
        EXPECT_EQ(manager_->active(), &a) << c.what << ": the previous tab comes back";
        kelvara_test::flush_deferred_deletes();
    }
}

TEST_F(TabManagerTest, ClosingTheLastTabAtTheUsersRequestOpensAFreshOne) {
    Tab& a = make("A");
    start({&a});
    Tab& fresh = make("N");
    CloseRequestHooks<Tab> hooks{
        .dialog_parent = &widget_, .save = {}, .on_deactivate = {}, .open_untitled = [&] {
            manager_->add(fresh);
        }};
    EXPECT_TRUE(kelvara_ide::ui::main_window::request_close(*manager_, 0, hooks));
    EXPECT_EQ(order(), std::vector<std::string>{"N"});
    EXPECT_EQ(manager_->active(), &fresh);
    EXPECT_FALSE(kelvara_ide::ui::main_window::request_close(*manager_, 3, hooks));
}

}  // namespace
