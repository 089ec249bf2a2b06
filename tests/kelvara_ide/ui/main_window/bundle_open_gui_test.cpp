// Opening a project file of many documents: every document gets its tab,
// titled by its name and holding its source, and the open grows in step
// with the number of documents.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/main_window/session.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "open_wait.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace mw = kelvara_ide::ui::main_window;
namespace fs = std::filesystem;
using kelvara_ide::domain::project::Project;

std::string text_of(std::size_t i) {
    return "# Part " + std::to_string(i + 1) + "\n\nwords of part " + std::to_string(i + 1);
}

// Odd documents carry a name; even ones are titled by their kind label,
// numbered by their place among the file's text documents.
std::string name_of(std::size_t i) { return i % 2 == 1 ? "Part " + std::to_string(i + 1) : ""; }

class BundleOpenTest : public kelvara_test::FlowWindowTest {
  protected:
    fs::path generated_bundle(std::size_t documents, const std::string& file) {
        std::vector<Project> docs;
        for (std::size_t i = 0; i < documents; ++i)
            docs.push_back(braille_doc(text_of(i), name_of(i)));
        return write_bundle(file, std::move(docs));
    }

    QTabWidget& tab_widget() {
        auto* widget = window().findChild<QTabWidget*>(mw::DOCUMENT_TABS_OBJECT_NAME);
        EXPECT_NE(widget, nullptr);
        return *widget;
    }

    // Opens a bundle of `documents` into a fresh window and returns the
    // milliseconds the open took.
    qint64 timed_open(std::size_t documents) {
        window_.reset();
        auto& w = make_window();
        answer_dialogs();
        const fs::path path = generated_bundle(documents, "timed.kvr");
        QElapsedTimer clock;
        clock.start();
        kelvara_test::open_and_wait(w, path, {.push_recent = false});
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(all().size(), documents);
        return elapsed;
    }
};

class EveryDocumentGetsItsTab : public BundleOpenTest,
                                public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EveryDocumentGetsItsTab, WithItsTitleSourceAndPath) {
    const std::size_t documents = GetParam();
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* pristine = all().front();
    const fs::path path = generated_bundle(documents, "many.kvr");
    kelvara_test::open_and_wait(w, path);

    ASSERT_EQ(all().size(), documents);
    EXPECT_EQ(all().front(), pristine);
    EXPECT_EQ(w.tabs().active(), pristine);
    QTabWidget& widget = tab_widget();
    ASSERT_EQ(widget.count(), static_cast<int>(documents));
    EXPECT_EQ(widget.currentIndex(), 0);
    for (std::size_t i = 0; i < documents; ++i) {
        mw::DocumentSession& session = *all()[i];
        const std::string expected_title =
            name_of(i).empty() ? "Text " + std::to_string(i + 1) : name_of(i);
        EXPECT_EQ(session.controller().source_text(), text_of(i)) << i;
        EXPECT_EQ(session.current_path(), mw::OptionalPath(path)) << i;
        EXPECT_FALSE(session.is_dirty()) << i;
        EXPECT_EQ(w.tab_title_for(session), expected_title) << i;
        const int index = static_cast<int>(i);
        EXPECT_EQ(widget.tabText(index).toStdString(), expected_title) << i;
        EXPECT_EQ(widget.tabToolTip(index).toStdString(), path.string()) << i;
        EXPECT_EQ(widget.widget(index), session.widget()) << i;
    }
    EXPECT_TRUE(widget.updatesEnabled());
    EXPECT_TRUE(widget.tabBar()->updatesEnabled());

    // The visible tab compiles; the others follow on their own threads.
    EXPECT_TRUE(pristine->controller().last_snapshot() != nullptr);
    EXPECT_TRUE(kelvara_test::spin_until(
        [&] {
            for (mw::DocumentSession* session : all()) {
                if (!session->controller().last_snapshot()) return false;
            }
            return true;
        },
        120000));
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryDocumentGetsItsTab, ::testing::Values(50U, 200U));

TEST_F(BundleOpenTest, AnEditAfterTheOpenRetitlesOnlyAsBefore) {
    auto& w = make_window();
    answer_dialogs();
    const fs::path path = generated_bundle(6, "six.kvr");
    kelvara_test::open_and_wait(w, path);
    ASSERT_EQ(all().size(), 6U);
    // Titles still follow the documents after the batched open.
    all()[2]->controller().set_source_text("changed", 0);
    EXPECT_EQ(tab_widget().tabText(2).toStdString(), "Text 3 *");
    EXPECT_EQ(tab_widget().tabText(3).toStdString(), "Part 4");
}

// On a shown window the tab bar is hidden while the tabs are added and
// comes back laid out with every title; a bar holding the focus keeps it.
TEST_F(BundleOpenTest, AShownWindowGetsItsTabBarBackWithEveryTitle) {
    for (const bool bar_focused : {false, true}) {
        window_.reset();
        auto& w = make_window();
        answer_dialogs();
        w.show();
        QTabBar* bar = tab_widget().tabBar();
        if (bar_focused) {
            w.activateWindow();
            bar->setFocus();
        }
        const bool had_focus = bar->hasFocus();
        const fs::path path = generated_bundle(12, "shown.kvr");
        kelvara_test::open_and_wait(w, path);
        ASSERT_EQ(all().size(), 12U) << bar_focused;
        EXPECT_TRUE(bar->isVisible()) << bar_focused;
        EXPECT_EQ(bar->hasFocus(), had_focus) << bar_focused;
        EXPECT_EQ(bar->count(), 12) << bar_focused;
        for (int i = 0; i < 12; ++i) {
            const auto index = static_cast<std::size_t>(i);
            const std::string expected =
                name_of(index).empty() ? "Text " + std::to_string(i + 1) : name_of(index);
            EXPECT_EQ(bar->tabText(i).toStdString(), expected) << i;
            EXPECT_GT(bar->tabRect(i).width(), 0) << i;
        }
        EXPECT_TRUE(tab_widget().updatesEnabled());
    }
}

// The open returns with the first tab in front and ready, and the other
// tabs come from the event loop: the window handles what is queued between
// them, and what the user does meanwhile is kept, with the file's tabs
// together and in their order.
TEST_F(BundleOpenTest, TheLaterTabsComeBetweenOtherEventsAndKeepWhatTheUserDid) {
    constexpr std::size_t documents = 200;
    auto& w = make_window();
    answer_dialogs();
    mw::DocumentSession* pristine = all().front();
    const fs::path path = generated_bundle(documents, "sliced.kvr");
    bool ended = false;
    const QMetaObject::Connection connection =
        QObject::connect(&w, &mw::MainWindow::open_finished, [&ended] { ended = true; });
    w.open_file(path, {.push_recent = false});

    ASSERT_FALSE(all().empty());
    EXPECT_EQ(all().front(), pristine);
    EXPECT_EQ(w.tabs().active(), pristine);
    EXPECT_EQ(pristine->controller().source_text(), text_of(0));
    // Written in the first tab while the others are still to come.
    pristine->controller().set_source_text("written during the open", 0);
    // Queued now, it runs before the last tabs are added.
    std::size_t tabs_seen_between = 0;
    QTimer::singleShot(0, &w, [&] { tabs_seen_between = all().size(); });
    ASSERT_TRUE(kelvara_test::spin_until([&] { return tabs_seen_between > 0; }, 120000));
    EXPECT_LT(tabs_seen_between, documents);
    // A tab made meanwhile comes after every tab of the file.
    mw::DocumentSession* made = w.new_tab();
    ASSERT_TRUE(kelvara_test::spin_until([&] { return ended; }, 120000));
    QObject::disconnect(connection);

    ASSERT_EQ(all().size(), documents + 1);
    EXPECT_EQ(all().back(), made);
    // The open does not take the front back from the tab the user made.
    EXPECT_EQ(w.tabs().active(), made);
    EXPECT_EQ(tab_widget().currentIndex(), static_cast<int>(documents));
    EXPECT_EQ(pristine->controller().source_text(), "written during the open");
    EXPECT_TRUE(pristine->is_dirty());
    for (std::size_t i = 1; i < documents; ++i) {
        mw::DocumentSession& session = *all()[i];
        EXPECT_EQ(session.controller().source_text(), text_of(i)) << i;
        EXPECT_EQ(session.current_path(), mw::OptionalPath(path)) << i;
        EXPECT_FALSE(session.is_dirty()) << i;
    }
    EXPECT_TRUE(kelvara_test::spin_until(
        [&] {
            for (std::size_t i = 0; i < documents; ++i) {
                if (!all()[i]->controller().last_snapshot()) return false;
            }
            return true;
        },
        120000));
}

// Linear growth gives a ratio near 4 from 50 to 200 documents, a quadratic
// open 16 and a cubic one 64; 8 leaves room for a loaded machine.
TEST_F(BundleOpenTest, FourTimesTheDocumentsTakeLessThanEightTimesTheTime) {
    timed_open(10);  // warms the profile caches
    const qint64 small = std::max<qint64>(timed_open(50), 1);
    const qint64 large = timed_open(200);
    std::printf("opened 50 documents in %lld ms, 200 in %lld ms\n", static_cast<long long>(small),
                static_cast<long long>(large));
    EXPECT_LT(large, 8 * small) << "50 documents: " << small << " ms, 200: " << large << " ms";
}

}  // namespace
