// Edits made in the source pane while a long text is still coming into it
// (typing, deleting, pasting, undo) land where they were made and are
// reported with the rest of the text still to come, without the rest being
// brought in first; once all of it is in, the pane's text, the text it
// reported, the saved file, the undo history and the offset map are what
// the same edits give on the whole text from scratch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/source.hpp"

namespace {

namespace fs = std::filesystem;
namespace mapping = kelvara_ide::ui::mapping;
using kelvara_ide::core::EditableText;
using kelvara_ide::core::SharedText;
using kelvara_ide::ui::compile::SnapshotPtr;
using kelvara_ide::ui::compile::TranslationSnapshot;
using kelvara_ide::ui::panes::builtin::SourcePane;

// How long a fill may take on a busy machine before the test gives up.
constexpr int FILL_WAIT_MS = 120000;

// A source of paragraphs (a blank line after each) of Chinese, combining
// marks and Latin, past `bytes` bytes. `beyond` adds a character beyond the
// Basic Multilingual Plane to each; `crlf` ends the paragraphs after the
// first 64 KiB with CR LF and puts an invalid byte in some, which the edit
// holds as line feeds and replacement characters.
std::string long_source(std::size_t bytes, bool beyond, bool crlf) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        const bool later = crlf && out.size() > (std::size_t{64} << 10);
        out += "第" + std::to_string(i) + "段，重庆的长江很长，e\xCC\x81t\xC3\xA9 火锅很有名。";
        if (beyond) out += "\xF0\x9F\x98\x80";
        if (later && i % 7 == 0) out += "\xFF";
        out += later ? " line\r\n\r\n" : " line\n\n";
    }
    return out;
}

// The text as the edit holds it: CR LF and a lone CR are one line break, an
// invalid byte a replacement character.
QString held_form(const std::string& text) {
    QString out = QString::fromStdString(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// Whether two long texts are equal; else where they part (a long text's
// own diff would take the test's memory).
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure()
           << "the texts (" << got.size() << " and " << want.size() << " bytes) part at byte " << at
           << ": \"" << got.substr(at, 40) << "\" against \"" << want.substr(at, 40) << "\"";
}

void put_caret(SourcePane& pane, int at, int anchor_to = -1) {
    QTextCursor cursor(pane.document());
    cursor.setPosition(anchor_to < 0 ? at : anchor_to);
    if (anchor_to >= 0) cursor.setPosition(at, QTextCursor::KeepAnchor);
    pane.setTextCursor(cursor);
}

// Types `text` a key a character (QTest's own typing knows ASCII only).
void type_text(SourcePane& pane, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&pane, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&pane, &release);
    }
}

// The display text of one paragraph: carriage returns dropped.
std::string shown_form(std::string_view paragraph) {
    std::string out;
    for (const char c : paragraph) {
        if (c != '\r') out += c;
    }
    return out;
}

// The leaves of a source, a paragraph each; a paragraph seen before keeps
// its text object, as the studio's leaves do across compiles.
std::vector<mapping::LeafBlock> leaves_of(const std::string& source,
                                          std::map<std::string, SharedText>& seen) {
    std::vector<mapping::LeafBlock> leaves;
    std::int64_t offset = 0;
    std::size_t from = 0;
    int index = 0;
    while (from <= source.size()) {
        std::size_t end = source.find("\n\n", from);
        if (end == std::string::npos) end = source.size();
        const std::string shown = shown_form(std::string_view(source).substr(from, end - from));
        auto known = seen.find(shown);
        if (known == seen.end()) known = seen.emplace(shown, SharedText(shown)).first;
        mapping::LeafBlock leaf;
        leaf.source_text = known->second;
        leaf.doc_offset = offset;
        leaf.braille_block_idx = index;
        leaf.parent_index = index;
        leaf.top_index = index;
        leaves.push_back(std::move(leaf));
        offset += mapping::text_length(shown) + 1;
        ++index;
        from = end + 2;
    }
    return leaves;
}

SnapshotPtr snapshot_of(const SharedText& text, std::map<std::string, SharedText>& seen) {
    return std::make_shared<const TranslationSnapshot>(
        TranslationSnapshot{.ir = std::make_shared<const kelvara::ir::DocumentIR>(),
                            .leaves = leaves_of(text.str(), seen),
                            .source_text = text});
}

// Whether the pane's map is made while the fill stays where it is: the map
// job beside is waited for, then only posted events (its completion) are
// delivered, never the timer of the next slice, which a busy machine would
// otherwise run to the end while the map is made. A job that ends may start
// the map of a newer snapshot, so a few rounds.
bool map_made_during_fill(SourcePane& pane) {
    for (int round = 0; round < 8 && !pane.map_ready(); ++round) {
        kelvara_ide::core::wait_for_work_beside();
        QCoreApplication::sendPostedEvents();
    }
    return pane.map_ready();
}

// The pane's map once made, against the map made from scratch.
void expect_fresh_map(SourcePane& pane, const SnapshotPtr& snapshot) {
    if (pane.filling()) {
        ASSERT_TRUE(map_made_during_fill(pane));
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane.map_ready(); }, FILL_WAIT_MS));
    }
    const auto& map = pane.cleaned_to_raw();
    ASSERT_TRUE(map.has_value());
    const mapping::OffsetMap fresh = mapping::align_offsets(
        mapping::build_doc_text(snapshot->leaves), snapshot->source_text.str());
    EXPECT_TRUE(map->values() == fresh.values());
    EXPECT_TRUE(map->unpaired() == fresh.unpaired());
}

struct Source {
    const char* name;
    std::string text;
};

std::vector<Source> sources() {
    constexpr std::size_t BYTES = std::size_t{3} << 20;
    return {
        {"Chinese and combining marks", long_source(BYTES, false, false)},
        {"with characters beyond the basic plane", long_source(BYTES, true, false)},
        {"with CR LF line ends and invalid bytes after the start", long_source(BYTES, false, true)},
    };
}

TEST(SourcePaneFill, EditsDuringTheFillAreTheSameEditsOnTheWholeText) {
    for (const Source& source : sources()) {
        SCOPED_TRACE(source.name);
        SourcePane pane;
        std::shared_ptr<const EditableText> held;
        std::string reported;
        int reports = 0;
        QObject::connect(
            &pane, &SourcePane::text_edited,
            [&](const std::string& text, std::int64_t, const kelvara_ide::domain::SourceChange&,
                const std::shared_ptr<const EditableText>& given) {
                reported = text;
                held = given;
                ++reports;
            });
        std::map<std::string, SharedText> seen;
        const SharedText opened(source.text);
        const SnapshotPtr first = snapshot_of(opened, seen);
        pane.on_translation_changed(first);
        ASSERT_TRUE(pane.filling());
        // Positions in the first slice, where the edit already holds the text.
        const int filled = pane.document()->characterCount() - 1;
        ASSERT_GT(filled, 4000);

        // The text from scratch, edited the same way in UTF-16 units, and
        // the text after each step that stays on the undo history.
        QString expected = held_form(source.text);
        std::vector<std::string> states{expected.toStdString()};
        const auto still_filling = [&](const char* step) {
            // Made in the part already in, without the rest brought in.
            EXPECT_TRUE(pane.filling()) << step;
            ASSERT_TRUE(same_text(reported, expected.toStdString())) << step;
            EXPECT_TRUE(same_text(pane.plain_text(), reported)) << step;
        };

        put_caret(pane, 1000);
        type_text(pane, QStringLiteral("改x"));
        expected.insert(1000, QStringLiteral("改x"));
        states.push_back(expected.toStdString());
        still_filling("typed");

        QTest::keyClick(&pane, Qt::Key_Backspace);
        expected.remove(1001, 1);
        states.push_back(expected.toStdString());
        still_filling("backspace");

        put_caret(pane, 2005, 2000);
        QTest::keyClick(&pane, Qt::Key_Delete);
        expected.remove(2000, 5);
        states.push_back(expected.toStdString());
        still_filling("a selection deleted");

        // A map made while the fill goes on, from the one of the opened text.
        const SnapshotPtr mid = snapshot_of(held->shared(), seen);
        pane.on_translation_changed(mid);
        EXPECT_TRUE(same_text(pane.plain_text(), expected.toStdString()));
        expect_fresh_map(pane, mid);
        if (::testing::Test::HasFailure()) return;

        put_caret(pane, 3000);
        QApplication::clipboard()->setText(QStringLiteral("粘贴\n新的一行 \U0001F600"));
        QTest::keyClick(&pane, Qt::Key_V, Qt::ControlModifier);
        QString pasted = expected;
        pasted.insert(3000, QStringLiteral("粘贴\n新的一行 \U0001F600"));
        std::swap(expected, pasted);
        still_filling("pasted");
        QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
        std::swap(expected, pasted);
        still_filling("the paste undone");
        EXPECT_EQ(pane.textCursor().position(), 3000);

        put_caret(pane, 4000);
        type_text(pane, QStringLiteral("尾"));
        expected.insert(4000, QStringLiteral("尾"));
        states.push_back(expected.toStdString());
        still_filling("typed again");
        const int made = reports;

        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.filling(); }, FILL_WAIT_MS));
        // The rest came in unchanged after the edits, reported by none.
        EXPECT_EQ(reports, made);
        EXPECT_FALSE(pane.isReadOnly());
        EXPECT_TRUE(same_text(pane.plain_text(), expected.toStdString()));
        EXPECT_TRUE(same_text(held->str(), expected.toStdString()));
        EXPECT_EQ(pane.textCursor().position(), 4001);
        const SnapshotPtr last = snapshot_of(held->shared(), seen);
        pane.on_translation_changed(last);
        expect_fresh_map(pane, last);

        // The edits are the undo history's steps, newest first.
        for (std::size_t back = states.size() - 1; back > 0; --back) {
            SCOPED_TRACE(back);
            ASSERT_TRUE(pane.document()->isUndoAvailable());
            QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_TRUE(same_text(pane.plain_text(), states[back - 1]));
            EXPECT_TRUE(same_text(reported, states[back - 1]));
        }
        EXPECT_FALSE(pane.document()->isUndoAvailable());
    }
}

TEST(SourcePaneFill, AnEditAtTheEndOfWhatIsInStaysBeforeTheRest) {
    const std::string text = long_source(std::size_t{2} << 20, false, false);
    SourcePane pane;
    std::string reported;
    QObject::connect(&pane, &SourcePane::text_edited,
                     [&](const std::string& given, std::int64_t) { reported = given; });
    pane.set_text(text);
    ASSERT_TRUE(pane.filling());
    const int end = pane.document()->characterCount() - 1;
    put_caret(pane, end);
    type_text(pane, QStringLiteral("ab"));
    // A slice between the two keys: the second still follows the first.
    const int before = pane.document()->characterCount();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane.document()->characterCount() > before; }, FILL_WAIT_MS));
    type_text(pane, QStringLiteral("c"));
    QString expected = QString::fromStdString(text);
    expected.insert(end, QStringLiteral("abc"));
    EXPECT_TRUE(same_text(reported, expected.toStdString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.filling(); }, FILL_WAIT_MS));
    EXPECT_TRUE(same_text(pane.plain_text(), expected.toStdString()));
    EXPECT_EQ(pane.textCursor().position(), end + 3);
}

TEST(SourcePaneFill, StepsUndoneDuringTheFillCanBeRedoneAfterIt) {
    const std::string text = long_source(std::size_t{2} << 20, false, false);
    SourcePane pane;
    std::string reported;
    QObject::connect(&pane, &SourcePane::text_edited,
                     [&](const std::string& given, std::int64_t) { reported = given; });
    pane.set_text(text);
    ASSERT_TRUE(pane.filling());
    QString typed = QString::fromStdString(text);
    put_caret(pane, 700);
    type_text(pane, QStringLiteral("改"));
    typed.insert(700, QStringLiteral("改"));
    put_caret(pane, 20);
    type_text(pane, QStringLiteral("前"));
    QString both = typed;
    both.insert(20, QStringLiteral("前"));
    // Both undone, the later first; one redone, all while the fill goes on.
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(same_text(reported, text));
    const QKeySequence redo = QKeySequence::keyBindings(QKeySequence::Redo).value(0);
    ASSERT_FALSE(redo.isEmpty());
    QTest::keySequence(&pane, redo);
    EXPECT_TRUE(same_text(reported, typed.toStdString()));
    EXPECT_TRUE(pane.filling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.filling(); }, FILL_WAIT_MS));
    EXPECT_TRUE(same_text(pane.plain_text(), typed.toStdString()));
    ASSERT_TRUE(pane.document()->isRedoAvailable());
    QTest::keySequence(&pane, redo);
    EXPECT_TRUE(same_text(reported, both.toStdString()));
    EXPECT_FALSE(pane.document()->isRedoAvailable());
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(same_text(reported, text));
    EXPECT_FALSE(pane.document()->isUndoAvailable());
}

TEST(SourcePaneFill, AnEditTheMirrorCannotFollowBringsTheRestInAndKeepsEveryEdit) {
    const std::string text = long_source(std::size_t{2} << 20, true, false);
    SourcePane pane;
    std::string reported;
    QObject::connect(&pane, &SourcePane::text_edited,
                     [&](const std::string& given, std::int64_t) { reported = given; });
    pane.set_text(text);
    ASSERT_TRUE(pane.filling());
    QString expected = QString::fromStdString(text);
    put_caret(pane, 1000);
    type_text(pane, QStringLiteral("a"));
    expected.insert(1000, QStringLiteral("a"));
    EXPECT_TRUE(pane.filling());
    // Between the two halves of a surrogate pair: no UTF-8 of its own.
    int inside = 1;
    while (!pane.document()->characterAt(inside - 1).isHighSurrogate()) ++inside;
    QTextCursor cursor(pane.document());
    cursor.setPosition(inside);
    cursor.insertText(QStringLiteral("b"));
    expected.insert(inside, QStringLiteral("b"));
    EXPECT_FALSE(pane.filling());
    EXPECT_TRUE(same_text(reported, expected.toStdString()));
    EXPECT_TRUE(same_text(pane.plain_text(), expected.toStdString()));
}

TEST(SourcePaneFill, ProofreadingEditsWithinWhatIsInLeaveTheFillGoing) {
    const std::string text = long_source(std::size_t{2} << 20, false, false);
    SourcePane pane;
    pane.set_text(text);
    ASSERT_TRUE(pane.filling());
    QString expected = QString::fromStdString(text);
    ASSERT_TRUE(pane.replace_span(10, 12, "替换"));
    expected.replace(10, 2, QStringLiteral("替换"));
    EXPECT_TRUE(pane.filling());
    EXPECT_EQ(pane.replace_spans(
                  {{.start = 30, .end = 31, .text = "A"}, {.start = 20, .end = 20, .text = "B"}}),
              2U);
    expected.replace(30, 1, QStringLiteral("A"));
    expected.insert(20, QStringLiteral("B"));
    EXPECT_TRUE(pane.filling());
    EXPECT_TRUE(same_text(pane.plain_text(), expected.toStdString()));
    // One beyond what the edit holds brings the rest in first.
    const auto length = static_cast<std::int64_t>(expected.size());
    ASSERT_TRUE(pane.replace_span(length - 5, length - 1, "LINE"));
    expected.replace(length - 5, 4, QStringLiteral("LINE"));
    EXPECT_FALSE(pane.filling());
    EXPECT_TRUE(same_text(pane.plain_text(), expected.toStdString()));
}

TEST(SourcePaneFill, ASaveDuringTheFillWritesTheWholeTextWithTheEdit) {
    namespace controllers = kelvara_ide::ui::controllers;
    const fs::path dir =
        fs::temp_directory_path() /
        ("kelvara-fill-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const std::string text = long_source(std::size_t{3} << 20, true, false);
    {
        auto pipeline = std::make_shared<kelvara::pipeline::Pipeline>(
            kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
        controllers::TranslationBus translation_bus;
        controllers::SelectionBus selection_bus;
        // No worker and a debounce that never ends: only the text and the
        // save are looked at.
        controllers::ProjectController ctl{pipeline, translation_bus, selection_bus, nullptr,
                                           1000000};
        ctl.set_source_text(text, 0);
        ctl.save_to_path(dir / "notes.txt");
        SourcePane pane;
        QObject::connect(&pane, &SourcePane::text_edited,
                         [&ctl](const std::string& given, std::int64_t cursor,
                                const kelvara_ide::domain::SourceChange& change,
                                const std::shared_ptr<const EditableText>& held) {
                             ctl.apply_source_change(given, cursor, change, held);
                         });
        pane.set_text(SharedText(text));
        ASSERT_TRUE(pane.filling());
        put_caret(pane, 500);
        type_text(pane, QStringLiteral("存"));
        ASSERT_TRUE(pane.filling());
        EXPECT_TRUE(ctl.is_dirty());
        ctl.save_to_path(dir / "notes.txt");
        EXPECT_TRUE(pane.filling());
        QString expected = QString::fromStdString(text);
        expected.insert(500, QStringLiteral("存"));
        std::ifstream in(dir / "notes.txt", std::ios::binary);
        std::stringstream written;
        written << in.rdbuf();
        EXPECT_TRUE(same_text(written.str(), expected.toStdString()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.filling(); }, FILL_WAIT_MS));
        EXPECT_TRUE(same_text(pane.plain_text(), written.str()));
        for (int i = 0; i < 3; ++i) {
            kelvara_ide::core::wait_for_work_beside();
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(ctl.is_dirty());
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
