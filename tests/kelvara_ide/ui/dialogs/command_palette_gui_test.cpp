// The command palette: the search narrows the list, Up and Down move over
// every row (wrapping), a greyed one read as unavailable, without a notice
// repeating the row, the count is announced once the query stops changing,
// Return runs the current command once with the window, and a command not
// enabled for the window is listed greyed but never run.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/ui/dialogs/command_palette.hpp"
#include "support/accessibility_capture.hpp"
#include "support/armed_timers.hpp"
#include "support/qt_log_capture.hpp"
#include "support/studio_scopes.hpp"
#include "support/unnamed_widgets.hpp"

namespace {

namespace core = kelvara_ide::core;
using kelvara_ide::ui::dialogs::CommandPaletteDialog;

class PaletteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = core::command_registry().snapshot();
        core::command_registry().clear();
    }
    void TearDown() override { core::command_registry().restore(saved_); }

    // A command titled `title` (its fallback, the key having no text) in the
    // category "Tools"; `enabled` points at a flag read on every ask.
    void add(const std::string& id, const std::string& title, const bool* enabled = nullptr,
             std::vector<std::string> keywords = {}) {
        core::CommandEntry entry{.command_id = id,
                                 .title_key = "test.title." + id,
                                 .category_key = "command.category.tools",
                                 .callback =
                                     [this, id](QObject* w) {
                                         ran.push_back({id, w});
                                     },
                                 .keywords = std::move(keywords),
                                 .title_fallback = title};
        if (enabled != nullptr) entry.is_enabled = [enabled](QObject*) { return *enabled; };
        core::command_registry().register_command(entry);
    }

    static QStringList rows(const CommandPaletteDialog& palette) {
        QStringList out;
        for (int i = 0; i < palette.command_list()->count(); ++i) {
            out << palette.command_list()->item(i)->text();
        }
        return out;
    }
    QString last_spoken() const {
        const auto spoken = capture_.announcements();
        return spoken.empty() ? QString() : spoken.back().text;
    }
    // Sets the query and waits (bounded) for the count it announces after
    // the pause; true when `expected` was the one thing said.
    bool query_says(CommandPaletteDialog& palette, const QString& query, const QString& expected) {
        capture_.clear();
        palette.search_field()->setText(query);
        if (!QTest::qWaitFor([&] { return !capture_.announcements().empty(); }, 5000)) {
            ADD_FAILURE() << "nothing said within 5 s";
            return false;
        }
        const auto spoken = capture_.announcements();
        if (spoken.size() != 1 || spoken.front().text != expected) {
            ADD_FAILURE() << "said " << spoken.size()
                          << " things, last: " << last_spoken().toStdString();
            return false;
        }
        return true;
    }
    void press(CommandPaletteDialog& palette, Qt::Key key) {
        QTest::keyClick(palette.search_field(), key);
    }

    struct Run {
        std::string id;
        QObject* window;
    };
    kelvara_test::ScopedLocale locale{"en_US"};
    kelvara_test::AccessibilityCapture capture_;
    std::vector<Run> ran;
    core::CommandSnapshot saved_;
    QWidget window;
    const bool off = false;
    const bool on = true;
};

const QString SEP = QStringLiteral("  \u2014  ");

TEST_F(PaletteTest, OpensWithEveryCommandInOrderTheFirstEnabledCurrentAndNothingSaid) {
    add("a", "Alpha", &off);
    add("b", "Beta");
    add("c", "Gamma");
    CommandPaletteDialog palette(&window);
    EXPECT_EQ(rows(palette), (QStringList{"Alpha" + SEP + "Tools", "Beta" + SEP + "Tools",
                                          "Gamma" + SEP + "Tools"}));
    EXPECT_EQ(palette.command_list()->currentRow(), 1);
    EXPECT_FALSE(palette.command_list()->item(0)->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(palette.command_list()->item(0)->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(palette.command_list()->item(1)->data(CommandPaletteDialog::ROLE_COMMAND_ID),
              QStringLiteral("b"));
    EXPECT_EQ(palette.windowTitle(), QStringLiteral("Command Palette"));
    EXPECT_EQ(palette.search_field()->objectName(), QStringLiteral("CommandPaletteSearch"));
    EXPECT_EQ(palette.command_list()->objectName(), QStringLiteral("CommandPaletteList"));
    EXPECT_FALSE(palette.search_field()->accessibleName().isEmpty());
    EXPECT_FALSE(palette.command_list()->accessibleName().isEmpty());
    EXPECT_TRUE(capture_.announcements().empty());
    palette.show();
    EXPECT_TRUE(kelvara_test::unnamed_focusable_widgets(palette).empty());
}

TEST_F(PaletteTest, EveryQueryChangeAnnouncesTheCountAndResetsTheCurrentRow) {
    add("a", "Alpha");
    add("b", "Beta");
    add("c", "Alpine", &off);
    CommandPaletteDialog palette(&window);
    press(palette, Qt::Key_Down);
    EXPECT_EQ(palette.command_list()->currentRow(), 1);
    EXPECT_TRUE(query_says(palette, "   ", QStringLiteral("3 commands")));
    EXPECT_EQ(palette.command_list()->count(), 3);
    EXPECT_EQ(palette.command_list()->currentRow(), 0);
    EXPECT_TRUE(query_says(palette, "zzz", QStringLiteral("No matching command")));
    EXPECT_EQ(palette.command_list()->count(), 0);
    EXPECT_EQ(palette.command_list()->currentItem(), nullptr);
    EXPECT_TRUE(query_says(palette, "alpi", "1 command, unavailable: Alpine" + SEP + "Tools"));
    EXPECT_EQ(palette.command_list()->count(), 1);
    EXPECT_EQ(palette.command_list()->currentItem(), nullptr);
    press(palette, Qt::Key_Return);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(palette.isVisible() || palette.result() != QDialog::Accepted);
    EXPECT_TRUE(query_says(palette, "alp", QStringLiteral("2 commands")));
    EXPECT_EQ(rows(palette).front(), "Alpha" + SEP + "Tools");
    EXPECT_TRUE(query_says(palette, "bet", QStringLiteral("1 command")));
    // No rebuild resets the rows: a reset destroys the row the screen reader
    // holds (see the next test).
    const auto& events = capture_.events();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& e) {
        return e.model_change == QAccessibleTableModelChangeEvent::ModelReset;
    }));
}

// The screen reader holds the row Up or Down last reached. A rebuild that
// made every row anew left it on a destroyed row, and the next row it read
// came with the dialog's name and the list's before it. The rebuild keeps
// that row, with its new text, as the row it makes current (the one Up and
// Down leave), or as the last row when none can be current.
TEST_F(PaletteTest, ARebuildKeepsTheRowTheScreenReaderHoldsAsTheCurrentOne) {
    add("a", "Alpha");
    add("b", "Beta");
    add("c", "Alpine", &off);
    add("d", "Delta");
    add("e", "Alpinist");
    CommandPaletteDialog palette(&window);
    QListWidget* list = palette.command_list();
    constexpr int HELD = Qt::UserRole + 50;
    struct Case {
        int downs;  // Down presses from the first row of the full list
        const char* query;
        int held_row;     // where the held row is after the rebuild
        int current_row;  // -1: none
        QString held_text;
    };
    const Case cases[] = {
        {2, "alp", 0, 0, "Alpha" + SEP + "Tools"},
        {1, "alpine", 0, -1, "Alpine" + SEP + "Tools"},
        {5, "alpin", 1, 1, "Alpinist" + SEP + "Tools"},
        {3, "delt", 0, 0, "Delta" + SEP + "Tools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        palette.search_field()->setText("  ");
        ASSERT_EQ(list->currentRow(), 0);
        for (int i = 0; i < c.downs; ++i) press(palette, Qt::Key_Down);
        QListWidgetItem* reached = list->item(list->currentRow());
        ASSERT_NE(reached, nullptr);
        for (int row = 0; row < list->count(); ++row) list->item(row)->setData(HELD, false);
        reached->setData(HELD, true);
        palette.search_field()->setText(c.query);
        ASSERT_GT(list->count(), c.held_row);
        int held = -1;
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(HELD).toBool()) held = row;
        }
        EXPECT_EQ(held, c.held_row);
        EXPECT_EQ(list->item(c.held_row)->text(), c.held_text);
        EXPECT_EQ(list->currentRow(), c.current_row);
    }
}

// Moving to the row the screen reader already holds is not read as a move;
// when a rebuild gave that row another command, the list is reported as
// focused first, and the reader reads it with its current row. A move to any
// other row is read by itself.
TEST_F(PaletteTest, AMoveOntoTheKeptRowGoesThroughTheListOnlyAfterARebuild) {
    add("a", "Alpha");
    add("b", "Beta");
    add("c", "Alpine", &off);
    CommandPaletteDialog palette(&window);
    QListWidget* list = palette.command_list();
    const auto list_focused = [this, list] {
        const auto& events = capture_.events();
        return std::count_if(events.begin(), events.end(), [list](const auto& e) {
            return e.type == QAccessible::Focus && e.object == list;
        });
    };
    press(palette, Qt::Key_Down);
    palette.search_field()->setText("alpi");
    ASSERT_EQ(list->count(), 1);
    capture_.clear();
    press(palette, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(list_focused(), 1);
    capture_.clear();
    press(palette, Qt::Key_Down);
    EXPECT_EQ(list_focused(), 0);
    palette.search_field()->setText("  ");
    capture_.clear();
    press(palette, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(list_focused(), 0);
}

TEST_F(PaletteTest, TypingSpeaksTheCountOnceAfterThePauseAndNamesGreyedMatches) {
    add("a", "Export", &off);
    add("b", "Exit", &off);
    CommandPaletteDialog palette(&window);
    capture_.clear();
    // Each keystroke changes the query; nothing is said while they come.
    for (const char* query : {"e", "ex", "exp", "ex"}) palette.search_field()->setText(query);
    EXPECT_TRUE(capture_.announcements().empty());
    QTRY_VERIFY_WITH_TIMEOUT(!capture_.announcements().empty(), 5000);
    EXPECT_EQ(last_spoken(),
              "2 commands, all unavailable: Export" + SEP + "Tools; Exit" + SEP + "Tools");
    // Nothing more follows once it was said: the pause is not armed again.
    EXPECT_FALSE(kelvara_test::has_armed_timer(palette));
    QCoreApplication::processEvents();
    EXPECT_EQ(capture_.announcements().size(), 1U);
}

// The screen reader reads the row Up or Down reaches (an enabled one is
// selected); a notice as well said every row twice. A greyed row's spoken
// text says that it is unavailable.
TEST_F(PaletteTest, UpAndDownWrapOverEveryRowAndRaiseNoNoticeGreyedRowsSayUnavailable) {
    add("a", "Alpha");
    add("b", "Beta", &off);
    add("c", "Gamma");
    CommandPaletteDialog palette(&window);
    QListWidget* list = palette.command_list();
    const auto selected_rows = [list] {
        QStringList out;
        for (const QListWidgetItem* item : list->selectedItems()) out << item->text();
        return out;
    };
    const auto spoken_row = [list](int row) {
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
        QAccessibleInterface* item = view != nullptr ? view->child(row) : nullptr;
        return item != nullptr ? item->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(spoken_row(0), "Alpha" + SEP + "Tools");
    EXPECT_EQ(spoken_row(1), "Beta" + SEP + "Tools, unavailable");
    EXPECT_EQ(list->item(1)->text(), "Beta" + SEP + "Tools");
    press(palette, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(selected_rows().isEmpty());
    EXPECT_TRUE(capture_.announcements().empty()) << "also said: " << last_spoken().toStdString();
    // Return on the greyed row runs nothing and keeps the palette open.
    press(palette, Qt::Key_Return);
    EXPECT_TRUE(ran.empty());
    EXPECT_NE(palette.result(), QDialog::Accepted);
    struct Move {
        Qt::Key key;
        int row;
        QString text;
    };
    const Move moves[] = {{Qt::Key_Down, 2, "Gamma" + SEP + "Tools"},
                          {Qt::Key_Down, 0, "Alpha" + SEP + "Tools"},
                          {Qt::Key_Up, 2, "Gamma" + SEP + "Tools"}};
    for (const Move& move : moves) {
        capture_.clear();
        press(palette, move.key);
        EXPECT_EQ(list->currentRow(), move.row);
        EXPECT_EQ(selected_rows(), QStringList{move.text});
        EXPECT_TRUE(capture_.announcements().empty())
            << "also said: " << last_spoken().toStdString();
    }
    palette.search_field()->setText("alpha");
    capture_.clear();
    press(palette, Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(selected_rows(), QStringList{"Alpha" + SEP + "Tools"});
    EXPECT_TRUE(capture_.announcements().empty());
    EXPECT_TRUE(palette.search_field()->hasFocus() || !palette.isVisible());
}

TEST_F(PaletteTest, ReturnRunsTheCurrentCommandOnceWithTheWindowAfterAccepting) {
    add("a", "Alpha");
    add("b", "Beta");
    auto* palette = new CommandPaletteDialog(&window);
    palette->search_field()->setText("bet");
    press(*palette, Qt::Key_Return);
    ASSERT_EQ(ran.size(), 1U);
    EXPECT_EQ(ran[0].id, "b");
    EXPECT_EQ(ran[0].window, &window);
    EXPECT_EQ(palette->result(), QDialog::Accepted);
    // The list's own activation reaches the same once-only gate.
    palette->command_list()->itemActivated(palette->command_list()->item(0));
    EXPECT_EQ(ran.size(), 1U);
    delete palette;
}

TEST_F(PaletteTest, EscapeRejectsAndRunsNothing) {
    add("a", "Alpha");
    CommandPaletteDialog palette(&window);
    palette.show();
    press(palette, Qt::Key_Escape);
    EXPECT_EQ(palette.result(), QDialog::Rejected);
    EXPECT_TRUE(ran.empty());
}

TEST_F(PaletteTest, ACommandThatBecameDisabledOrThrowsIsHandled) {
    bool enabled = true;
    add("a", "Alpha", &enabled);
    core::command_registry().register_command(
        {.command_id = "boom",
         .title_key = "test.boom",
         .category_key = "command.category.tools",
         .callback = [](QObject*) { throw std::runtime_error("went wrong"); },
         .title_fallback = "Boom"});
    core::command_registry().register_command(
        {.command_id = "broken_test",
         .title_key = "test.broken",
         .category_key = "command.category.tools",
         .callback = [](QObject*) {},
         .is_enabled = [](QObject*) -> bool { throw std::runtime_error("no state"); },
         .title_fallback = "Broken"});
    {
        CommandPaletteDialog palette(&window);
        EXPECT_FALSE(palette.command_list()->item(2)->flags() & Qt::ItemIsEnabled);
        enabled = false;
        press(palette, Qt::Key_Return);
        EXPECT_TRUE(ran.empty());
        EXPECT_NE(palette.result(), QDialog::Accepted);
    }
    kelvara_test::QtLogCapture log("kelvara_ide.ui.dialogs.command_palette");
    CommandPaletteDialog palette(&window);
    palette.search_field()->setText("boom");
    press(palette, Qt::Key_Return);
    EXPECT_EQ(palette.result(), QDialog::Accepted);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_NE(log.lines()[0].find("Command boom raised during execution"), std::string::npos);
}

TEST_F(PaletteTest, AnEmptyRegistryOpensAnEmptyListWithoutACurrentRow) {
    CommandPaletteDialog palette(&window);
    EXPECT_EQ(palette.command_list()->count(), 0);
    EXPECT_EQ(palette.command_list()->currentItem(), nullptr);
    press(palette, Qt::Key_Down);
    press(palette, Qt::Key_Return);
    EXPECT_TRUE(ran.empty());
}

}  // namespace
