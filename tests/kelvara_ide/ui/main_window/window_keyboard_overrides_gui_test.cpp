// Every override kind through the running window by keyboard alone: the IR
// pane is reached by its View shortcut, the row by arrow keys, its menu by
// Shift+F10 and the entry by Down and Return; the editor is filled with key
// presses and accepted with Return. The override then shows in the braille,
// is edited from the overrides pane with Enter (a new version), deleted from
// that pane's menu (the braille goes back), brought back with Ctrl+Z, and
// its first version restored from the history viewer with Enter; the
// project written and reopened keeps the version in force. Every dialog met
// on the way is walked for focusable widgets without a name.
//
// The documents use the profile cn_current, where every syllable is written
// in full: initial, final, then its tone (1 = dot 1, 2 = dot 2, 3 = dot 3,
// 4 = dots 2-3), a word boundary is one blank cell, and a paragraph starts
// with two blank cells of indentation. Formulas follow the math code: a
// letter carries the letter sign (5-6), a superscript opens with 4-5, a
// digit is the numeral sign (3-4-5-6) and a letter a to j.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/domain/domain.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/dialogs/split_editor.hpp"
#include "kelvara_ide/ui/main_window/menu_builder/window_actions.hpp"
#include "kelvara_ide/ui/mapping/ir_tree.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/builtin/braille.hpp"
#include "kelvara_ide/ui/panes/builtin/ir.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "kelvara_ide/ui/panes/builtin/warnings.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/modules.hpp"
#include "open_wait.hpp"
#include "support/ir_rows.hpp"
#include "support/musicxml_score.hpp"
#include "support/unnamed_widgets.hpp"
#include "tests/kelvara_ide/ui/main_window/window_flows_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace mw = kelvara_ide::ui::main_window;
namespace builtin = kelvara_ide::ui::panes::builtin;
namespace core = kelvara_ide::core;
namespace domain = kelvara_ide::domain;
namespace ir = kelvara::ir;
using domain::Override;
using domain::OverrideStatus;
using kelvara_test::spin_until;

// Syllables as initial-final-tone.
const std::string NI3 = "1345-24-3";
const std::string NI2 = "1345-24-2";
const std::string HAO3 = "125-235-3";
const std::string ZAI4 = "1356-246-23";
const std::string JIAN4 = "1245-146-23";
const std::string ZHONG1 = "34-256-1";
const std::string GUO2 = "1245-135-2";
const std::string DUI4 = "145-2456-23";
const std::string ZHOU2 = "34-12356-2";
const std::string YIN2 = "126-2";
const std::string YIN4 = "126-23";
const std::string HANG2 = "125-236-2";
const std::string XING2 = "125-16-2";
const std::string LATIN_X = "56-1346";
const std::string CONNECTOR = "36";
const std::string BLANK = "0";
// A sign the tables lack (☃, U+2603) is the profile's transcriber's note set
// off by blanks: 无法 转写 (u 2, f-a 3 | zh-uan 3, x-ie 3), then its code point
// (the capital sign 6 and u, the plus 235, the number sign and 2 6 0 3).
const std::string PLACEHOLDER =
    "0-136-2-124-35-3-0-34-12456-3-125-15-3-0-6-136-235-3456-12-124-245-14-0";
// Music as the pane lays a score out at 40 cells: the part name "Piano"
// centred (capital sign 6, p i a n o), the time signature 4/4 (number sign,
// upper 4, lower 4) centred on a line of its own, then the music line:
// measure number 1 (number sign, lower 1), a blank, the treble clef; octave
// marks, then quarter notes; a word expression is the word sign, its
// letters, and dot 3 after a word of more than one letter.
const std::string PIANO_HEADING = "6-1234-24-1-1345-135";
const std::string TIME_4_4 = "3456-145-256";
const std::string OPENING = "3456-2-0-345-34-123";
const std::string OCTAVE_4 = "5";
const std::string OCTAVE_5 = "46";
const std::string C_QUARTER = "1456";
const std::string D_QUARTER = "156";
const std::string E_QUARTER = "1246";
const std::string F_QUARTER = "12456";
const std::string G_QUARTER = "1256";
const std::string CRESC = "345-14-1235-15-234-14-3";
const std::string PIANO = "345-1234";
// Formula pieces.
const std::string LETTER_A = "56-1";
const std::string LETTER_B = "56-12";
const std::string X_SQUARED = "56-1346-45-3456-12";
const std::string X_CUBED = "56-1346-45-3456-14";
const std::string Y_SQUARED = "56-13456-45-3456-12";
const std::string Y_CUBED = "56-13456-45-3456-14";

std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "-") + part;
    return out;
}

// Cells written as their dots, "0" for the blank, joined by "-".
QString cells_of(const std::string& cells) {
    QString out;
    std::stringstream in(cells);
    for (std::string cell; std::getline(in, cell, '-');) {
        char16_t bits = 0;
        for (const char dot : cell) {
            if (dot != '0') bits |= char16_t(1u << (dot - '1'));
        }
        out += QChar(char16_t(0x2800 + bits));
    }
    return out;
}
// One paragraph's line of the braille pane: the indentation, then `cells`.
QString line(const std::string& cells) { return cells_of(join({BLANK, BLANK, cells})); }

using Lines = std::vector<QString>;

// The pane's lines of the one-measure score: its two heading lines, then the
// music line `music`.
QString blanks_then(std::size_t blanks, const std::string& cells) {
    return QString(static_cast<qsizetype>(blanks), QChar(0x2800)) + cells_of(cells);
}
Lines score_lines(const std::string& music) {
    return {blanks_then(17, PIANO_HEADING), blanks_then(18, TIME_4_4), cells_of(music)};
}
// Fills an open editor with key presses; it ends with the key that accepts.
using Fill = std::function<void(QDialog&)>;
// The IR row a case starts from: the index of its top-level row, then the
// index among the children at each level below.
using RowPath = std::vector<int>;
using RowOf = std::function<RowPath(const ir::DocumentIR&)>;

QWidget* focused() { return QApplication::focusWidget(); }

void type_keys(const QString& text) { QTest::keyClicks(focused(), text); }
void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(focused(), k, mods);
}
// Replaces the focused field's text.
void retype(const QString& text) {
    key(Qt::Key_A, Qt::ControlModifier);
    type_keys(text);
}
// Tab until the dialog's default button holds the focus, then Return.
void accept_from_default(QDialog& dialog) {
    for (int i = 0; i < 30; ++i) {
        auto* button = qobject_cast<QPushButton*>(focused());
        if (button != nullptr && button->isDefault()) break;
        key(Qt::Key_Tab);
    }
    auto* button = qobject_cast<QPushButton*>(focused());
    EXPECT_TRUE(button != nullptr && button->isDefault())
        << dialog.windowTitle().toStdString() << ": no default button reached by Tab";
    key(Qt::Key_Return);
}

// The first inline child of `kind` in any block.
RowOf first_of(ir::InlineKind kind) {
    return [kind](const ir::DocumentIR& doc) -> RowPath {
        for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
            const auto& inlines = doc.blocks[b]->inlines;
            for (std::size_t i = 0; i < inlines.size(); ++i) {
                if (inlines[i]->kind() == kind) return {int(b), int(i)};
            }
        }
        ADD_FAILURE() << "no such node";
        return {};
    };
}
// The first inline child with that surface.
RowOf surface_row(std::string surface) {
    return [surface](const ir::DocumentIR& doc) -> RowPath {
        for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
            const auto& inlines = doc.blocks[b]->inlines;
            for (std::size_t i = 0; i < inlines.size(); ++i) {
                if (inlines[i]->surface == surface) return {int(b), int(i)};
            }
        }
        ADD_FAILURE() << "no node " << surface;
        return {};
    };
}
RowOf block_row(int block) {
    return [block](const ir::DocumentIR&) { return RowPath{block}; };
}
// The `index`-th note of the first score: score, part, measure, note rows
// as the IR pane builds them.
RowOf note_row(std::size_t index) {
    return [index](const ir::DocumentIR& doc) -> RowPath {
        namespace mapping = kelvara_ide::ui::mapping;
        const auto leaves = mapping::collect_leaves(doc);
        const auto tops = mapping::build_ir_tree(doc, leaves);
        std::size_t seen = 0;
        for (std::size_t t = 0; t < tops.size(); ++t) {
            const auto parts = mapping::expand_ir_node(tops[t], leaves);
            for (std::size_t p = 0; p < parts.size(); ++p) {
                const auto measures = mapping::expand_ir_node(parts[p], leaves);
                for (std::size_t m = 0; m < measures.size(); ++m) {
                    const auto events = mapping::expand_ir_node(measures[m], leaves);
                    for (std::size_t e = 0; e < events.size(); ++e) {
                        const auto* node = mapping::payload_inline(events[e].payload);
                        const auto* music = node ? mapping::as_musicxml_node(*node) : nullptr;
                        if (music == nullptr || music->tag != "note" || seen++ != index) continue;
                        return {int(t), int(p), int(m), int(e)};
                    }
                }
            }
        }
        ADD_FAILURE() << "no note " << index;
        return {};
    };
}

class KeyboardOverrides : public kelvara_test::FlowWindowTest {
  protected:
    void SetUp() override {
        FlowWindowTest::SetUp();
        // As the studio's start-up does: the score kinds' appliers.
        domain::register_builtin_overrides();
        core::override_registry().clear();
        core::quickfix_registry().clear();
        core::discover_builtin_override_handlers(
            kelvara_ide::ui::plugins::overrides::builtin::builtin_handler_module_table());
        core::discover_builtin_quickfix_providers(
            kelvara_ide::ui::plugins::quickfixes::builtin::builtin_provider_module_table());
        make_window();
        window().show();
        activate(window());
        answer_dialogs([this](QDialog& dialog) { return answer(dialog); });
    }
    void TearDown() override {
        FlowWindowTest::TearDown();
        core::override_registry().restore(saved_handlers_);
        core::quickfix_registry().restore(saved_providers_);
    }

    static void activate(QWidget& top) {
        QApplication::setActiveWindow(&top);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
    }

    // Shows the dialog as exec would, checks every focusable widget has a
    // name, then lets the case's keys fill and accept it.
    int answer(QDialog& dialog) {
        ++dialogs_;
        if (!fill_) return int(QDialog::Rejected);
        const Fill fill = fill_;
        dialog.show();
        activate(dialog);
        const auto unnamed = kelvara_test::unnamed_focusable_widgets(dialog);
        EXPECT_TRUE(unnamed.empty()) << dialog.windowTitle().toStdString() << ": "
                                     << (unnamed.empty() ? "" : unnamed.front());
        fill(dialog);
        const int result = dialog.result();
        if (dialog.isVisible()) dialog.reject();
        return result;
    }

    template <class Pane>
    static Pane& pane(mw::DocumentSession& doc, const char* id) {
        auto* found = qobject_cast<Pane*>(doc.panes().at(id));
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }

    mw::DocumentSession& open_project(const std::string& name, const std::string& text,
                                      const std::string& format = "markdown") {
        auto project = braille_doc(text);
        project.source_format = format;
        kelvara_test::open_and_wait(window(), write_bundle(name, {project}),
                                    {.confirm_discard = false});
        mw::DocumentSession& doc = *window().active_session();
        EXPECT_TRUE(spin_until([&] { return settled(doc); }));
        return doc;
    }
    static bool settled(mw::DocumentSession& doc) {
        const auto& shown = doc.controller().last_snapshot();
        return !doc.controller().is_busy() && shown && shown->ir && shown->overrides &&
               *shown->overrides == doc.controller().overrides() &&
               !pane<builtin::BraillePane>(doc, "braille").toPlainText().isEmpty();
    }
    // The braille pane's lines holding more than blank cells.
    static Lines lines(mw::DocumentSession& doc) {
        Lines out;
        for (const QString& text :
             pane<builtin::BraillePane>(doc, "braille").toPlainText().split('\n')) {
            if (!QString(text).remove(QChar(0x2800)).trimmed().isEmpty()) out.push_back(text);
        }
        return out;
    }
    // The lines once they read `expected`, or what they read when they do
    // not come to that.
    static Lines lines_after(mw::DocumentSession& doc, const Lines& expected) {
        spin_until([&] { return settled(doc) && lines(doc) == expected; }, 10000);
        return lines(doc);
    }

    // The View menu's shortcut of that pane, pressed where the focus is.
    void focus_pane(mw::DocumentSession& doc, const std::string& id) {
        activate(window());
        const auto& ids = doc.focus_pane_ids();
        const auto found = std::find(ids.begin(), ids.end(), id);
        ASSERT_NE(found, ids.end()) << id;
        const auto position = static_cast<std::size_t>(found - ids.begin());
        ASSERT_LT(position, window().window_actions().focus_actions.size());
        const QKeySequence keys = window().window_actions().focus_actions[position]->shortcut();
        QTest::keySequence(focused() != nullptr ? focused() : &window(), keys);
        QWidget* target = doc.panes().at(id);
        ASSERT_TRUE(spin_until(
            [&] {
                return focused() != nullptr &&
                       (focused() == target || target->isAncestorOf(focused()));
            },
            3000))
            << id << " not focused by " << keys.toString().toStdString();
    }

    // Arrow keys from the top of the IR tree to the row.
    void walk_ir(mw::DocumentSession& doc, const RowPath& row) {
        focus_pane(doc, "ir");
        key(Qt::Key_Home);
        if (row.empty()) return;
        for (int i = 0; i < row.front(); ++i) key(Qt::Key_Down);
        // Right opens a row; the first Down below it reaches its first child.
        for (std::size_t level = 1; level < row.size(); ++level) {
            key(Qt::Key_Right);
            for (int i = 0; i <= row[level]; ++i) key(Qt::Key_Down);
        }
    }

    // Shift+F10 on the focused widget, then Down until the entry is active
    // and Return; the menu's entries are noted for the failure message.
    bool choose_from_menu(const QString& entry) {
        entries_.clear();
        bool chosen = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) entries_ << action->text();
            }
            for (int i = 0; i < 2 * menu->actions().size() + 1; ++i) {
                QTest::keyClick(menu, Qt::Key_Down);
                if (menu->activeAction() != nullptr && menu->activeAction()->text() == entry) {
                    chosen = true;
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        key(Qt::Key_F10, Qt::ShiftModifier);
        return chosen;
    }

    // Runs `gesture` with the dialogs answered by `fill` and waits until the
    // undo stack took a step (or, without a step to expect, until a dialog came).
    void with_editor(mw::DocumentSession& doc, Fill fill, const std::function<void()>& gesture,
                     bool expect_step = true) {
        fill_ = std::move(fill);
        // A step pushed after an undo replaces the undone one: the index
        // grows, the count need not.
        const int before = doc.undo_stack().index();
        const int asked = dialogs_;
        gesture();
        if (expect_step) {
            EXPECT_TRUE(spin_until([&] { return doc.undo_stack().index() > before; }, 5000))
                << "nothing recorded; menu: " << entries_.join(" | ").toStdString();
        } else {
            spin_until([&] { return dialogs_ > asked; }, 3000);
        }
        fill_ = {};
        activate(window());
    }

    // The active record of the chain holding `id`.
    static std::string active_id(mw::DocumentSession& doc, const std::string& id) {
        for (const Override& version : domain::version_chain(doc.controller().overrides(), id)) {
            if (version.status == OverrideStatus::active) return version.override_id;
        }
        return {};
    }
    static std::vector<Override> active(mw::DocumentSession& doc) {
        std::vector<Override> out;
        for (const Override& record : doc.controller().overrides()) {
            if (record.status == OverrideStatus::active) out.push_back(record);
        }
        return out;
    }

    // The overrides pane's first row, by its shortcut and Home.
    void first_override_row(mw::DocumentSession& doc) {
        auto& overrides = pane<builtin::OverridesPane>(doc, "overrides");
        ASSERT_TRUE(
            spin_until([&] { return overrides.overrides() == doc.controller().overrides(); }));
        focus_pane(doc, "overrides");
        key(Qt::Key_Home);
    }

    // Writes the project, then opens a copy of the file in a tab of its own.
    mw::DocumentSession& reopened(mw::DocumentSession& doc) {
        ++written_;
        const fs::path saved = scratch_.path() / ("saved" + std::to_string(written_) + ".kvr");
        const fs::path copy = scratch_.path() / ("reopened" + std::to_string(written_) + ".kvr");
        window().write_kvr_bundle(doc, saved);
        fs::copy_file(saved, copy, fs::copy_options::overwrite_existing);
        kelvara_test::open_and_wait(window(), copy);
        mw::DocumentSession& again = *window().active_session();
        EXPECT_NE(&again, &doc);
        EXPECT_TRUE(spin_until([&] { return settled(again); }));
        return again;
    }

    Fill fill_;
    int dialogs_ = 0;
    int written_ = 0;
    QStringList entries_;
    core::OverrideSnapshot saved_handlers_ = core::override_registry().snapshot();
    std::vector<core::QuickFixProviderPtr> saved_providers_ = core::quickfix_registry().snapshot();
};

struct KindCase {
    const char* name;
    std::string text;
    RowOf row;
    // Further rows taken into the selection with Space, each so many Down
    // presses after the one before (a merge).
    std::vector<int> selected_after = {};
    QString entry;
    // Absent: the entry commits without a dialog.
    Fill create;
    Fill edit;
    std::string kind;
    std::string format = "markdown";
    // Made from the warnings pane's menu on the warning whose row shows this, which
    // the override then keeps out of the pane.
    std::string warning_mark = {};
    Lines original;
    Lines first;
    Lines second;
};

std::vector<KindCase> kind_cases() {
    const Fill just_return = [](QDialog&) { key(Qt::Key_Return); };
    const Lines apart = {line(join({NI3, HAO3, BLANK, ZAI4, JIAN4}))};
    const Lines with_sign = {line(join({NI3, HAO3, PLACEHOLDER, ZAI4, JIAN4}))};
    const Lines joined = {line(join({NI3, HAO3, ZAI4, JIAN4}))};
    const std::string lesson = "a $x^2$ b\n\n$$y^3$$\n";
    const std::string score = kelvara_test::musicxml_score(
        {{.number = "1",
          .notes = {kelvara_test::ScoreNote{.step = "C"}, kelvara_test::ScoreNote{.step = "D"},
                    kelvara_test::ScoreNote{.step = "E"}, kelvara_test::ScoreNote{.step = "F"}}}});
    const auto lesson_lines = [](const std::string& inline_formula,
                                 const std::string& display_formula) {
        return Lines{line(join({LETTER_A, BLANK, inline_formula, BLANK, LETTER_B})),
                     line(display_formula)};
    };
    return {
        {.name = "pinyin, this word",
         .text = "银行\n\n银行",
         .row = surface_row("银行"),
         .entry = "Pinyin override",
         .create = [](QDialog&) { retype("yin2 xing2"), key(Qt::Key_Return); },
         .edit = [](QDialog&) { retype("yin4 xing2"), key(Qt::Key_Return); },
         .kind = "pinyin",
         .original = {line(join({YIN2, HANG2})), line(join({YIN2, HANG2}))},
         .first = {line(join({YIN2, XING2})), line(join({YIN2, HANG2}))},
         .second = {line(join({YIN4, XING2})), line(join({YIN2, HANG2}))}},
        {.name = "pinyin, the whole document",
         .text = "银行\n\n银行",
         .row = surface_row("银行"),
         .entry = "Pinyin override",
         .create =
             [](QDialog&) {
                 retype("yin2 xing2");
                 key(Qt::Key_Tab);  // the scope
                 key(Qt::Key_Down);
                 key(Qt::Key_Return);
             },
         .edit = [](QDialog&) { retype("yin4 xing2"), key(Qt::Key_Return); },
         .kind = "pinyin",
         .original = {line(join({YIN2, HANG2})), line(join({YIN2, HANG2}))},
         .first = {line(join({YIN2, XING2})), line(join({YIN2, XING2}))},
         .second = {line(join({YIN4, XING2})), line(join({YIN4, XING2}))}},
        {.name = "split",
         .text = "中国队",
         .row = surface_row("中国队"),
         .entry = "Split here",
         // The first gap box holds the focus; Space ticks the one after it.
         .create = [](QDialog&) { key(Qt::Key_Tab), key(Qt::Key_Space), key(Qt::Key_Return); },
         .edit = [](QDialog&) { key(Qt::Key_Space), key(Qt::Key_Return); },
         .kind = "split",
         .original = {line(join({ZHONG1, GUO2, DUI4}))},
         .first = {line(join({ZHONG1, GUO2, BLANK, DUI4}))},
         .second = {line(join({ZHONG1, BLANK, GUO2, BLANK, DUI4}))}},
        {.name = "merge",
         .text = "你好再见",
         .row = surface_row("你好"),
         .selected_after = {2},
         .entry = "&Merge selected",
         .create = [](QDialog&) { retype("ni3 hao3 zai4 jian4"), key(Qt::Key_Return); },
         .edit = [](QDialog&) { retype("ni2 hao3 zai4 jian4"), key(Qt::Key_Return); },
         .kind = "merge",
         .original = apart,
         .first = joined,
         .second = {line(join({NI2, HAO3, ZAI4, JIAN4}))}},
        {.name = "insert space",
         .text = "x轴",
         .row = surface_row("轴"),
         .entry = "Insert space &before",
         .create = just_return,
         // Down moves the side to "after", where the space ends the
         // paragraph and writes no cell.
         .edit = [](QDialog&) { key(Qt::Key_Down), key(Qt::Key_Return); },
         .kind = "insert_space",
         .original = {line(join({LATIN_X, CONNECTOR, ZHOU2}))},
         .first = {line(join({LATIN_X, CONNECTOR, BLANK, ZHOU2}))},
         .second = {line(join({LATIN_X, CONNECTOR, ZHOU2}))}},
        {.name = "delete space",
         .text = "你好再见",
         .row = first_of(ir::InlineKind::space),
         .entry = "&Delete space",
         .create = {},
         .edit = {},
         .kind = "delete_space",
         .original = apart,
         .first = joined,
         .second = joined},
        {.name = "inline formula",
         .text = lesson,
         .row = first_of(ir::InlineKind::math_inline),
         .entry = "Edit formula…",
         .create = [](QDialog& d) { retype("y^3"), accept_from_default(d); },
         .edit = [](QDialog& d) { retype("x^3"), accept_from_default(d); },
         .kind = "math_source",
         .original = lesson_lines(X_SQUARED, Y_CUBED),
         .first = lesson_lines(Y_CUBED, Y_CUBED),
         .second = lesson_lines(X_CUBED, Y_CUBED)},
        {.name = "display formula",
         .text = lesson,
         .row = block_row(1),
         .entry = "Edit formula…",
         .create = [](QDialog& d) { retype("x^2"), accept_from_default(d); },
         .edit = [](QDialog& d) { retype("y^2"), accept_from_default(d); },
         .kind = "math_source",
         .original = lesson_lines(X_SQUARED, Y_CUBED),
         .first = lesson_lines(X_SQUARED, X_SQUARED),
         .second = lesson_lines(X_SQUARED, Y_SQUARED)},
        {.name = "ignore a warning",
         .text = "你好☃再见",
         .row = {},
         .entry = "Ignore this warning",
         .create = {},
         .edit = {},
         .kind = "ignore_warning",
         .warning_mark = "☃",
         .original = with_sign,
         .first = with_sign,
         .second = with_sign},
        {.name = "note correction",
         .text = score,
         .row = note_row(0),
         .entry = "Edit note",
         // The step's list has the focus: C, then four down to G.
         .create =
             [](QDialog&) {
                 for (int i = 0; i < 4; ++i) key(Qt::Key_Down);
                 key(Qt::Key_Return);
             },
         // The octave's list comes next: 4, then one down to 5.
         .edit = [](QDialog&) { key(Qt::Key_Tab), key(Qt::Key_Down), key(Qt::Key_Return); },
         .kind = "music_element",
         .format = "musicxml",
         .original =
             score_lines(join({OPENING, OCTAVE_4, C_QUARTER, D_QUARTER, E_QUARTER, F_QUARTER})),
         .first =
             score_lines(join({OPENING, OCTAVE_4, G_QUARTER, D_QUARTER, E_QUARTER, F_QUARTER})),
         .second = score_lines(
             join({OPENING, OCTAVE_5, G_QUARTER, OCTAVE_4, D_QUARTER, E_QUARTER, F_QUARTER}))},
        {.name = "annotation",
         .text = score,
         .row = note_row(1),
         .entry = "Add annotation",
         .create = [](QDialog& d) { type_keys("cresc"), accept_from_default(d); },
         .edit = [](QDialog& d) { retype("p"), accept_from_default(d); },
         .kind = "music_annotate",
         .format = "musicxml",
         .original =
             score_lines(join({OPENING, OCTAVE_4, C_QUARTER, D_QUARTER, E_QUARTER, F_QUARTER})),
         .first = score_lines(join(
             {OPENING, OCTAVE_4, C_QUARTER, CRESC, OCTAVE_4, D_QUARTER, E_QUARTER, F_QUARTER})),
         .second = score_lines(join(
             {OPENING, OCTAVE_4, C_QUARTER, PIANO, OCTAVE_4, D_QUARTER, E_QUARTER, F_QUARTER}))},
    };
}

TEST_F(KeyboardOverrides, EachKindIsMadeEditedRevokedAndRestoredFromTheKeyboard) {
    int project = 0;
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.name);
        mw::DocumentSession& doc =
            open_project("kind" + std::to_string(project++) + ".kvr", c.text, c.format);
        ASSERT_EQ(lines_after(doc, c.original), c.original);

        // The rows of the warnings pane naming the case's warning.
        auto& warnings = pane<builtin::WarningsPane>(doc, "warnings");
        const auto warned = [&] {
            int rows = 0;
            for (int i = 0; i < warnings.list_widget()->count(); ++i) {
                const auto found = warnings.list_widget()->item(i)->text().contains(
                    QString::fromStdString(c.warning_mark));
                rows += found ? 1 : 0;
            }
            return settled(doc) ? rows : -1;
        };
        const bool from_warning = !c.warning_mark.empty();
        if (from_warning) {
            ASSERT_TRUE(spin_until([&] { return warned() == 1; }));
        }

        // Made from the IR pane's menu, or from the warnings pane's.
        with_editor(doc, c.create, [&] {
            if (from_warning) {
                focus_pane(doc, "warnings");
                key(Qt::Key_Home);
                EXPECT_TRUE(choose_from_menu(c.entry))
                    << "menu: " << entries_.join(" | ").toStdString();
                return;
            }
            walk_ir(doc, c.row(*doc.controller().last_snapshot()->ir));
            if (!c.selected_after.empty()) key(Qt::Key_Space);
            for (const int downs : c.selected_after) {
                for (int i = 0; i < downs; ++i) key(Qt::Key_Down);
                key(Qt::Key_Space);
            }
            EXPECT_TRUE(choose_from_menu(c.entry))
                << "menu: " << entries_.join(" | ").toStdString();
        });
        ASSERT_EQ(active(doc).size(), 1u);
        const Override first = active(doc)[0];
        EXPECT_EQ(first.kind, c.kind);
        EXPECT_EQ(lines_after(doc, c.first), c.first);
        if (from_warning) {
            EXPECT_TRUE(spin_until([&] { return warned() == 0; }));
        }

        // Edited from the overrides pane with Enter: a new version.
        with_editor(doc, c.edit, [&] {
            first_override_row(doc);
            key(Qt::Key_Return);
        });
        const std::string second = active_id(doc, first.override_id);
        ASSERT_FALSE(second.empty());
        EXPECT_NE(second, first.override_id);
        EXPECT_EQ(lines_after(doc, c.second), c.second);

        // Deleted from the pane's menu, then brought back with Ctrl+Z.
        first_override_row(doc);
        const int steps = doc.undo_stack().count();
        EXPECT_TRUE(choose_from_menu("&Delete")) << entries_.join(" | ").toStdString();
        EXPECT_TRUE(spin_until([&] { return doc.undo_stack().count() > steps; }));
        EXPECT_TRUE(active(doc).empty());
        EXPECT_EQ(lines_after(doc, c.original), c.original);
        if (from_warning) {
            EXPECT_TRUE(spin_until([&] { return warned() == 1; }));
        }
        activate(window());
        ASSERT_NE(focused(), nullptr);
        const int before_undo = doc.undo_stack().index();
        QTest::keySequence(focused(), QKeySequence::Undo);
        EXPECT_TRUE(spin_until([&] { return doc.undo_stack().index() < before_undo; }, 3000))
            << "Ctrl+Z in " << focused()->metaObject()->className();
        EXPECT_EQ(active_id(doc, first.override_id), second);
        EXPECT_EQ(lines_after(doc, c.second), c.second);
        if (from_warning) {
            EXPECT_TRUE(spin_until([&] { return warned() == 0; }));
        }

        // The history viewer lists the versions oldest first; Enter on the
        // first restores it.
        with_editor(
            doc, [](QDialog&) { key(Qt::Key_Home), key(Qt::Key_Return); },
            [&] {
                first_override_row(doc);
                EXPECT_TRUE(choose_from_menu("Show &history"))
                    << entries_.join(" | ").toStdString();
            });
        EXPECT_EQ(active_id(doc, second), first.override_id);
        EXPECT_EQ(lines_after(doc, c.first), c.first);

        mw::DocumentSession& again = reopened(doc);
        EXPECT_EQ(active_id(again, second), first.override_id);
        EXPECT_EQ(domain::version_chain(again.controller().overrides(), second).size(), 2u);
        EXPECT_EQ(lines_after(again, c.first), c.first);
    }
}

// One quick fix of each built-in provider, chosen from the warnings pane by
// keyboard. The engine here raises no low-confidence reading (that needs a
// learned model) and no score warning for the small score; those two are
// put into the pane as the compile would list them.
struct FixCase {
    const char* name;
    std::string text;
    std::string format = "markdown";
    // Brings the warning about: an override that raises it, or a warning put
    // into the pane.
    std::function<void(mw::DocumentSession&)> raise = {};
    // The row is the first whose text (the warning's description, or its
    // code where it has none) holds this.
    QString row_mark;
    QString entry;
    Fill fill = {};
    // The braille after the repair; empty where the repair shows elsewhere.
    Lines repaired = {};
    // A warning put into the pane does not come back after Ctrl+Z: no
    // compile raises it.
    bool comes_back = true;
};

// The reading "yin2" for the two characters of 银行: one syllable short.
void short_reading(mw::DocumentSession& doc) {
    doc.undo_stack().push(new kelvara_ide::ui::controllers::AddOverrideCommand(
        &doc.controller(), domain::new_override({.kind = "pinyin",
                                                 .payload = {{"pinyin", "yin2"}},
                                                 .block_path = {0, 0},
                                                 .surface = "银行",
                                                 .note = {}})));
}

// `warning` added to the pane's list after the compile's own.
std::function<void(mw::DocumentSession&)> listed(
    std::function<kelvara::core::Warning(mw::DocumentSession&)> warning) {
    return [warning](mw::DocumentSession& doc) {
        auto* pane = qobject_cast<builtin::WarningsPane*>(doc.panes().at("warnings"));
        ASSERT_NE(pane, nullptr);
        auto all = doc.controller().last_snapshot()->warnings;
        all.push_back(warning(doc));
        pane->set_warnings(std::move(all));
    };
}

TEST_F(KeyboardOverrides, EachProvidersQuickFixRepairsItsWarningFromTheKeyboard) {
    const std::string score = kelvara_test::musicxml_score(
        {{.number = "1", .notes = {kelvara_test::ScoreNote{.step = "C"}}}});
    const Lines yin_xing = {line(join({YIN2, XING2}))};
    const FixCase cases[] = {
        {.name = "supply pinyin",
         .text = "银行",
         .raise = short_reading,
         .row_mark = "does not match its character count",
         .entry = "Supply pinyin…",
         .fill = [](QDialog&) { retype("yin2 xing2"), key(Qt::Key_Return); },
         .repaired = yin_xing},
        {.name = "pick pinyin",
         .text = "银行",
         .raise = listed([](mw::DocumentSession& doc) {
             const auto& word = doc.controller().last_snapshot()->ir->blocks.at(0)->inlines.at(0);
             return kelvara::core::Warning{.code = "LOW_CONFIDENCE_PINYIN",
                                           .message = "low confidence",
                                           .surface = word->surface,
                                           .span = word->span,
                                           .candidates = {"yin2 xing2", "yin2 hang2"}};
         }),
         .row_mark = "is uncertain",
         .entry = "Pick pinyin…",
         // The warning's first candidate is offered first: Up from the
         // reading field's list reaches it. Typed here to stay exact.
         .fill = [](QDialog&) { retype("yin2 xing2"), key(Qt::Key_Return); },
         .repaired = yin_xing,
         .comes_back = false},
        {.name = "edit formula",
         .text = "a $\\frac{1}{$ b",
         .row_mark = "could not be converted into math braille",
         .entry = "Edit formula…",
         .fill = [](QDialog& d) { retype("x^2"), accept_from_default(d); },
         .repaired = {line(join({LETTER_A, BLANK, X_SQUARED, BLANK, LETTER_B}))}},
        {.name = "locate measure",
         .text = score,
         .format = "musicxml",
         .raise = listed([](mw::DocumentSession&) {
             return kelvara::core::Warning{
                 .code = "MUSIC_UNSUPPORTED_ELEMENT",
                 .message = "unsupported element",
                 .anchor = kelvara::core::Anchor({{"part_id", "P1"}, {"measure_number", "1"}})};
         }),
         .row_mark = "[MUSIC_UNSUPPORTED_ELEMENT]",
         .entry = "Locate measure in score"},
        {.name = "ignore",
         .text = "你好☃再见",
         .row_mark = "has no braille mapping",
         .entry = "Ignore this warning",
         .repaired = {line(join({NI3, HAO3, PLACEHOLDER, ZAI4, JIAN4}))}},
    };
    int project = 0;
    for (const FixCase& c : cases) {
        SCOPED_TRACE(c.name);
        mw::DocumentSession& doc =
            open_project("fix" + std::to_string(project++) + ".kvr", c.text, c.format);
        if (c.raise) c.raise(doc);
        auto& warnings = pane<builtin::WarningsPane>(doc, "warnings");
        const auto row_of_mark = [&] {
            for (int i = 0; i < warnings.list_widget()->count(); ++i) {
                if (warnings.list_widget()->item(i)->text().contains(c.row_mark)) return i;
            }
            return -1;
        };
        // A word left without a reading writes no cell: the braille may be empty.
        ASSERT_TRUE(spin_until([&] { return !doc.controller().is_busy() && row_of_mark() >= 0; }))
            << c.row_mark.toStdString();
        const int row = row_of_mark();

        const int steps = doc.undo_stack().index();
        with_editor(
            doc, c.fill,
            [&] {
                focus_pane(doc, "warnings");
                key(Qt::Key_Home);
                for (int i = 0; i < row; ++i) key(Qt::Key_Down);
                EXPECT_TRUE(choose_from_menu(c.entry))
                    << "menu: " << entries_.join(" | ").toStdString();
            },
            !c.repaired.empty());
        if (c.repaired.empty()) {
            // The measure's row is current in the IR pane, which has the focus.
            auto& tree = pane<builtin::IrPane>(doc, "ir");
            const auto current = kelvara_test::ir_current(tree);
            ASSERT_NE(current, nullptr);
            EXPECT_TRUE(current->text(0).startsWith("Measure 1")) << current->text(0).toStdString();
            EXPECT_TRUE(focused() == &tree || tree.isAncestorOf(focused()));
            EXPECT_EQ(doc.undo_stack().index(), steps);
            continue;
        }
        EXPECT_EQ(lines_after(doc, c.repaired), c.repaired);
        EXPECT_TRUE(spin_until([&] { return settled(doc) && row_of_mark() < 0; }))
            << c.row_mark.toStdString() << " still listed";

        // Ctrl+Z takes the fix back in one step, and the warning with it.
        activate(window());
        ASSERT_NE(focused(), nullptr);
        QTest::keySequence(focused(), QKeySequence::Undo);
        EXPECT_TRUE(spin_until([&] { return doc.undo_stack().index() == steps; }, 3000))
            << "Ctrl+Z in " << focused()->metaObject()->className();
        // (A word back without a reading writes no cell: the braille may be empty.)
        if (c.comes_back) {
            EXPECT_TRUE(spin_until([&] {
                return !doc.controller().is_busy() && row_of_mark() >= 0;
            })) << c.row_mark.toStdString()
                << " not listed again";
        }
    }
}

// A warning inside a table is anchored at the table: the ignore is made on
// the table's path with the warned surface, and a fix that needs a node of
// its own says it is not offered there (before, it found no node and opened
// its editor on the first block).
TEST_F(KeyboardOverrides, AQuickFixInsideATableIsAnchoredAtTheTable) {
    mw::DocumentSession& doc =
        open_project("table.kvr", "| 你好☃ | 银行 |\n|---|---|\n| 再见 | 中国 |\n");
    auto& warnings = pane<builtin::WarningsPane>(doc, "warnings");
    // 银行's place in the display text, from its table row's leaf.
    std::optional<kelvara::core::Span> word;
    for (const auto& leaf : doc.controller().last_snapshot()->leaves) {
        if (!leaf.block || leaf.block->kind() != ir::BlockKind::table_row) continue;
        for (const auto& cell : leaf.block->blocks) {
            for (const auto& child : cell->inlines) {
                if (child->surface == "银行" && !word) {
                    word = kelvara_ide::ui::mapping::absolute_span(*child, leaf);
                }
            }
        }
    }
    ASSERT_TRUE(word.has_value());
    listed([&](mw::DocumentSession&) {
        return kelvara::core::Warning{.code = "LOW_CONFIDENCE_PINYIN",
                                      .message = "low confidence",
                                      .surface = "银行",
                                      .span = word,
                                      .candidates = {"yin2 xing2"}};
    })(doc);
    const auto row_of = [&](const QString& mark) {
        for (int i = 0; i < warnings.list_widget()->count(); ++i) {
            if (warnings.list_widget()->item(i)->text().contains(mark)) return i;
        }
        return -1;
    };
    const auto choose_on_row = [&](const QString& mark, const QString& entry) {
        const int row = row_of(mark);
        ASSERT_GE(row, 0) << mark.toStdString();
        focus_pane(doc, "warnings");
        key(Qt::Key_Home);
        for (int i = 0; i < row; ++i) key(Qt::Key_Down);
        EXPECT_TRUE(choose_from_menu(entry)) << "menu: " << entries_.join(" | ").toStdString();
    };

    const int asked = dialogs_;
    fill_ = [](QDialog&) { retype("yin2 xing2"), key(Qt::Key_Return); };
    choose_on_row("is uncertain", "Pick pinyin…");
    spin_until([&] { return dialogs_ > asked; }, 1000);
    fill_ = {};
    EXPECT_EQ(dialogs_, asked) << "an editor opened on no node";
    EXPECT_EQ(status(),
              "This action is not supported inside lists, quotes or tables yet; edit the "
              "source text instead.");
    EXPECT_TRUE(doc.controller().overrides().empty());

    with_editor(doc, {}, [&] { choose_on_row("has no braille mapping", "Ignore this warning"); });
    ASSERT_EQ(active(doc).size(), 1u);
    EXPECT_EQ(active(doc)[0].kind, "ignore_warning");
    EXPECT_EQ(active(doc)[0].block_path, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(active(doc)[0].surface, "☃");
    ASSERT_TRUE(spin_until([&] { return row_of("has no braille mapping") < 0; }, 5000))
        << "the ignored warning leaves the pane";
    EXPECT_EQ(doc.controller().overrides()[0].anchor_state,
              kelvara_ide::domain::AnchorState::active);
}

// What goes to the personal dictionary from an editor, by keyboard: a word
// division ticked in the split editor is committed and reported in the same
// message as the override (one report would swallow the other), and a
// reading of dictionary scope leaves no override behind.
TEST_F(KeyboardOverrides, DictionaryCommitsFromTheEditorsAreHeardAndApplied) {
    mw::DocumentSession& split_doc = open_project("division.kvr", "中国队");
    with_editor(
        split_doc,
        [](QDialog& dialog) {
            auto* editor = dynamic_cast<kelvara_ide::ui::dialogs::SplitEditorDialog*>(&dialog);
            ASSERT_NE(editor, nullptr);
            key(Qt::Key_Tab);
            key(Qt::Key_Space);  // the gap after 中国
            for (int i = 0; i < 10 && focused() != editor->dictionary_box(); ++i) {
                key(Qt::Key_Tab);
            }
            ASSERT_EQ(focused(), editor->dictionary_box());
            key(Qt::Key_Space);
            key(Qt::Key_Return);
        },
        [&] {
            walk_ir(split_doc, surface_row("中国队")(*split_doc.controller().last_snapshot()->ir));
            EXPECT_TRUE(choose_from_menu("Split here"))
                << "menu: " << entries_.join(" | ").toStdString();
        });
    ASSERT_EQ(active(split_doc).size(), 1u);
    EXPECT_EQ(active(split_doc)[0].payload, (kelvara::core::Json{{"split_offsets", {2}}}));
    const QString said = status();
    EXPECT_TRUE(said.startsWith("Added ") && said.contains("override for '中国队'"))
        << said.toStdString();
    EXPECT_TRUE(
        said.endsWith("Added '中国队' to your dictionary — this division applies to all documents"))
        << said.toStdString();

    mw::DocumentSession& reading_doc = open_project("reading.kvr", "银行");
    const Lines read_as = {line(join({YIN2, XING2}))};
    with_editor(
        reading_doc,
        [](QDialog&) {
            retype("yin2 xing2");
            key(Qt::Key_Tab);  // the scope: this word, the document, the dictionary
            key(Qt::Key_Down);
            key(Qt::Key_Down);
            key(Qt::Key_Return);
        },
        [&] {
            walk_ir(reading_doc,
                    surface_row("银行")(*reading_doc.controller().last_snapshot()->ir));
            EXPECT_TRUE(choose_from_menu("Pinyin override"))
                << "menu: " << entries_.join(" | ").toStdString();
        },
        false);
    EXPECT_TRUE(spin_until([&] {
        return domain::user_dict::load_user_dict(scratch_.path() / "dict.json")
                   .reading_of("银行") == std::optional<std::string>("yin2 xing2");
    }));
    EXPECT_EQ(lines_after(reading_doc, read_as), read_as);
    EXPECT_TRUE(reading_doc.controller().overrides().empty());
}

}  // namespace
