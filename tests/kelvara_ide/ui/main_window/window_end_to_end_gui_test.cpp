// The window as a proofreader meets it, with the studio's own input adapters:
// a Markdown file opens into a tab whose source, IR and braille panes agree;
// picking an IR row lights the same text in the source and the braille;
// typing recompiles only the edited block on the tab's compile thread; a tab
// closed in the middle of a compile goes without blocking; a project with
// several documents saves and reloads all of them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTextEdit>
#include <QThread>
#include <QTreeWidget>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"
#include "kelvara_ide/ui/workers/compile_worker.hpp"
#include "open_wait.hpp"
#include "support/ir_rows.hpp"
#include "tests/kelvara_ide/ui/main_window/window_fixture.hpp"

namespace {

using namespace kelvara_test;
namespace builtin = kelvara_ide::ui::panes::builtin;
namespace project = kelvara_ide::domain::project;

constexpr const char* LESSON =
    "# Lesson one\n\nThe first paragraph.\n\nThe second paragraph.\n\nThe third paragraph.\n";

class EndToEnd : public WindowWithInputsTest {
  protected:
    template <class Pane>
    Pane& pane(mw::DocumentSession& session, const std::string& id) {
        auto* found = qobject_cast<Pane*>(session.panes().at(id));
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }

    // Opens `text` as a Markdown file through the window and waits until its
    // braille is shown.
    mw::DocumentSession& open_markdown(const std::string& name, const std::string& text) {
        const auto path = scratch_.path() / name;
        write_bytes(path, text);
        kelvara_test::open_and_wait(window(), path);
        mw::DocumentSession& doc = *window().active_session();
        auto& braille = pane<builtin::BraillePane>(doc, "braille");
        EXPECT_TRUE(spin_until([&] { return !braille.toPlainText().isEmpty(); }));
        return doc;
    }
};

// The text a highlight of the source pane covers.
QString highlighted_source(const builtin::SourcePane& source) {
    QString out;
    for (const QTextEdit::ExtraSelection& sel : source.extraSelections()) {
        if (sel.cursor.hasSelection()) out += sel.cursor.selectedText();
    }
    return out;
}

TEST_F(EndToEnd, AMarkdownFileShowsInThreePanesThatFollowAnIrRow) {
    make_window();
    mw::DocumentSession& doc = open_markdown("lesson.md", LESSON);
    auto& source = pane<builtin::SourcePane>(doc, "source");
    auto& ir = pane<builtin::IrPane>(doc, "ir");
    auto& braille = pane<builtin::BraillePane>(doc, "braille");

    EXPECT_EQ(source.toPlainText().toStdString(), LESSON);
    // One top-level row per block: the heading and three paragraphs.
    ASSERT_EQ(kelvara_test::ir_top_count(ir), 4);
    const QString cells = braille.toPlainText();
    ASSERT_FALSE(cells.isEmpty());
    for (const QChar c : cells) {
        if (c == '\n' || c == ' ') continue;
        EXPECT_GE(c.unicode(), 0x2800) << "not a braille cell: " << int(c.unicode());
        EXPECT_LE(c.unicode(), 0x28FF);
    }

    // The user moves to the third block's row: the source pane lights its
    // text and the braille pane lights some of its cells.
    ir.setFocus();
    kelvara_test::ir_set_current(ir, kelvara_test::ir_top(ir, 2));
    EXPECT_TRUE(spin_until([&] { return !highlighted_source(source).isEmpty(); }, 3000));
    EXPECT_TRUE(highlighted_source(source).contains("The second paragraph."))
        << highlighted_source(source).toStdString();
    EXPECT_FALSE(highlighted_source(source).contains("first"));
    ASSERT_TRUE(braille.last_runs().has_value());
    EXPECT_FALSE(braille.last_runs()->empty());
    const auto second_runs = *braille.last_runs();

    // Another row moves both highlights.
    kelvara_test::ir_set_current(ir, kelvara_test::ir_top(ir, 3));
    EXPECT_TRUE(spin_until(
        [&] { return highlighted_source(source).contains("The third paragraph."); }, 3000));
    ASSERT_TRUE(braille.last_runs().has_value());
    EXPECT_NE(*braille.last_runs(), second_runs);
}

// The edited paragraph alone is compiled, by the pass after the pause in
// typing itself: handed to the compile thread and back, it waited for a core
// twice on a busy machine.
TEST_F(EndToEnd, TypingRecompilesOnlyTheEditedBlockRightInThePass) {
    make_window();
    mw::DocumentSession& doc = open_markdown("lesson.md", LESSON);
    auto& source = pane<builtin::SourcePane>(doc, "source");
    auto& braille = pane<builtin::BraillePane>(doc, "braille");
    ASSERT_TRUE(spin_until([&] { return !doc.controller().is_busy(); }));
    const QString before = braille.toPlainText();

    std::mutex guard;
    std::vector<std::int64_t> compiled;
    std::set<QThread*> threads;
    QObject::connect(
        &doc.worker(), &kelvara_ide::ui::workers::CompileWorker::block_compiled, &doc.worker(),
        [&](const kelvara_ide::ui::workers::CompileResult& result) {
            std::lock_guard lock(guard);
            compiled.push_back(result.block_idx);
            threads.insert(QThread::currentThread());
        },
        Qt::DirectConnection);

    std::string edited = LESSON;
    const std::string old_text = "The second paragraph.";
    edited.replace(edited.find(old_text), old_text.size(), "The 2nd paragraph, edited.");
    Q_EMIT source.text_edited(edited, 10);
    ASSERT_TRUE(spin_until([&] { return braille.toPlainText() != before; }));
    ASSERT_TRUE(spin_until([&] { return !doc.controller().is_busy(); }));

    std::lock_guard lock(guard);
    EXPECT_EQ(compiled, std::vector<std::int64_t>{2});
    ASSERT_EQ(threads.size(), 1U);
    EXPECT_EQ(*threads.begin(), QThread::currentThread());
    EXPECT_NE(*threads.begin(), doc.compile_thread());
    EXPECT_EQ(doc.controller().source_text(), edited);
}

TEST_F(EndToEnd, ClosingATabInTheMiddleOfACompileNeitherBlocksNorCrashes) {
    make_window();
    std::string big;
    for (int i = 0; i < 400; ++i) {
        big += "## Part " + std::to_string(i) + "\n\nParagraph number " + std::to_string(i) +
               " of a long chapter, with enough words to keep the compiler busy.\n\n";
    }
    const auto path = scratch_.path() / "big.md";
    write_bytes(path, big);
    mw::DocumentSession& doc = *window().new_tab();
    doc.controller().open_file(
        path, kelvara_ide::input::SourceDocument{.text = big, .parser_name = "markdown"});
    ASSERT_TRUE(doc.controller().is_busy());
    ASSERT_GE(window().tabs().count(), 2);

    QElapsedTimer clock;
    clock.start();
    mw::MainWindowProbe::request_close(window(), window().tabs().index_of(doc));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing never waits for the compile to run out.
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_EQ(window().tabs().count(), 1);
    // The window goes on working.
    mw::DocumentSession& left = *window().active_session();
    left.controller().set_source_text("# Still here\n", 0);
    EXPECT_TRUE(spin_until([&] { return !left.controller().is_busy(); }));
}

TEST_F(EndToEnd, AProjectWithSeveralDocumentsSavesAndReloadsAllOfThem) {
    make_window();
    const auto path = scratch_.path() / "course.kvr";
    std::vector<project::Project> docs;
    for (const char* text : {"# One\n\nFirst text.\n", "# Two\n\nSecond text.\n"}) {
        project::Project doc;
        doc.kind = "braille";
        doc.source_text = text;
        doc.source_format = "markdown";
        docs.push_back(doc);
    }
    project::save_bundle(project::ProjectBundle(docs), path);

    kelvara_test::open_and_wait(window(), path);
    ASSERT_EQ(window().tabs().count(), 2);
    mw::DocumentSession& second = *window().tabs().session_at(1);
    second.controller().set_source_text("# Two\n\nSecond text, corrected.\n", 0);
    ASSERT_TRUE(second.is_dirty());
    window().write_kvr_bundle(second, path);
    EXPECT_FALSE(window().tabs().session_at(0)->is_dirty());
    EXPECT_FALSE(second.is_dirty());

    const auto reloaded = project::load_bundle(path);
    ASSERT_EQ(reloaded.documents().size(), 2U);
    EXPECT_EQ(reloaded.documents()[0].source_text, "# One\n\nFirst text.\n");
    EXPECT_EQ(reloaded.documents()[1].source_text, "# Two\n\nSecond text, corrected.\n");
}

}  // namespace
