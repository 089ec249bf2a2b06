// What a screen reader hears of the panes the user is not in: while the
// source pane holds the keyboard focus, publishing snapshots (typing and the
// recompiles after it) moves the current row of no other pane's item view.
// An item view raises its accessibility focus event when its selection
// model reports a move onto a row, so no such move means the screen reader
// stays where the user types.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeWidget>
#include <map>
#include <string>

#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "open_wait.hpp"
#include "tests/kelvara_ide/ui/main_window/window_fixture.hpp"

namespace {

using namespace kelvara_test;
namespace builtin = kelvara_ide::ui::panes::builtin;

constexpr const char* LESSON =
    "# Lesson one\n\nThe first paragraph.\n\n## Part two\n\nThe second paragraph.\n";

using WindowA11y = WindowWithInputsTest;

TEST_F(WindowA11y, PanesRebuiltInTheBackgroundLeaveTheScreenReaderInTheSource) {
    mw::MainWindow& win = make_window();
    win.show();
    QApplication::setActiveWindow(&win);
    const auto path = scratch_.path() / "lesson.md";
    write_bytes(path, LESSON);
    kelvara_test::open_and_wait(win, path);
    mw::DocumentSession& doc = *win.active_session();
    auto* source = qobject_cast<builtin::SourcePane*>(doc.panes().at("source"));
    auto* ir = qobject_cast<builtin::IrPane*>(doc.panes().at("ir"));
    auto* braille = qobject_cast<builtin::BraillePane*>(doc.panes().at("braille"));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(ir, nullptr);
    ASSERT_NE(braille, nullptr);
    ASSERT_TRUE(spin_until([&] { return ir->model()->rowCount() == 4; }));
    ASSERT_TRUE(spin_until([&] { return !doc.controller().is_busy(); }));

    source->setFocus();
    if (!spin_until([&] { return source->hasFocus(); }, 2000)) {
        GTEST_SKIP() << "no keyboard focus on this platform";
    }

    // Every item view of every other pane, counted from now on.
    std::map<QAbstractItemView*, int> moves;
    for (const auto& [id, widget] : doc.panes()) {
        if (widget == nullptr || widget == source) continue;
        QList<QAbstractItemView*> views = widget->findChildren<QAbstractItemView*>();
        if (auto* view = qobject_cast<QAbstractItemView*>(widget)) views.append(view);
        for (QAbstractItemView* view : views) {
            moves[view] = 0;
            // Clearing a view before its rows are rebuilt leaves it without a
            // current row, which raises nothing; only a move onto a row does.
            QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, view,
                             [&moves, view](const QModelIndex& current) {
                                 if (current.isValid()) ++moves[view];
                             });
        }
    }
    ASSERT_FALSE(moves.empty());
    ASSERT_TRUE(moves.count(ir) == 1);

    // Three edits, each published as a new snapshot that rebuilds the panes.
    std::string text = LESSON;
    for (const char* added : {" One.", " Two.", " Three."}) {
        const QString before = braille->toPlainText();
        text.insert(text.find("paragraph.") + 10, added);
        Q_EMIT source->text_edited(text, 20);
        ASSERT_TRUE(spin_until([&] { return braille->toPlainText() != before; }));
        ASSERT_TRUE(spin_until([&] { return !doc.controller().is_busy(); }));
    }
    EXPECT_TRUE(source->hasFocus());
    for (const auto& [view, count] : moves) {
        EXPECT_EQ(count, 0) << view->metaObject()->className() << " "
                            << view->objectName().toStdString();
    }
    // The rebuilt tree still knows its current row, reported when the user
    // comes to it.
    EXPECT_TRUE(ir->currentIndex().isValid());
}

}  // namespace
