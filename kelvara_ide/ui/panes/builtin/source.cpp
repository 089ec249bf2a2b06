#include "kelvara_ide/ui/panes/builtin/source.hpp"

#include <QColor>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QList>
#include <QMenu>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <memory>
#include <utility>

#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"

namespace kelvara_ide::ui::panes::builtin {
namespace {

// Runs `undo` when the scope ends, however it ends.
template <class Undo>
class ScopeExit {
  public:
    explicit ScopeExit(Undo undo) : undo_(std::move(undo)) {}
    ~ScopeExit() { undo_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    Undo undo_;
};

// The UTF-16 units taken by the code point that starts at `u`: two for a
// surrogate pair, one for anything else (an unpaired surrogate included).
qsizetype units_at(const QString& text, qsizetype u) {
    if (text.at(u).isHighSurrogate() && u + 1 < text.size() && text.at(u + 1).isLowSurrogate()) {
        return 2;
    }
    return 1;
}

// The number of code points in the first `units` UTF-16 units of `text`.
std::int64_t code_points_before(const QString& text, qsizetype units) {
    std::int64_t count = 0;
    for (qsizetype u = 0; u < units && u < text.size(); u += units_at(text, u)) {
        ++count;
    }
    return count;
}

std::unique_ptr<QWidget> make_source_pane() { return std::make_unique<SourcePane>(); }

}  // namespace

SourcePane::SourcePane(QWidget* parent) : FocusTrapMixin<QPlainTextEdit>(parent) {
    setReadOnly(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setObjectName(QStringLiteral("SourcePane"));
    // Entered by a click or the window's pane-focus commands, never by Tab.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(i18n::qtr("pane.source.accessible_name"));
    const std::shared_ptr<const resources::Theme> active =
        resources::theme_registry().active_theme();
    apply_theme(active ? *active : resources::DEFAULT_THEME);
    connect(this, &QPlainTextEdit::textChanged, this, &SourcePane::on_text_changed);
}

std::string SourcePane::plain_text() const {
    // The document's raw text keeps no-break spaces and line separators,
    // which toPlainText would turn into blanks and line feeds and so change
    // the saved source on the next edit; only the block separators between
    // lines become line feeds. Both texts have the same length, so cursor
    // positions carry over unchanged.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

void SourcePane::set_text(const std::string& text) {
    suppress_edit_signal_ = true;
    const ScopeExit restore([this] { suppress_edit_signal_ = false; });
    setPlainText(QString::fromStdString(text));
}

std::int64_t SourcePane::cursor_offset() const {
    return code_points_before(document()->toRawText(), textCursor().position());
}

qsizetype SourcePane::cp_to_u16(const QString& text, std::int64_t cp) {
    qsizetype u = 0;
    for (std::int64_t i = 0; i < cp && u < text.size(); ++i) {
        u += units_at(text, u);
    }
    return u;
}

QTextCursor SourcePane::cursor_over(const QString& text, std::int64_t start,
                                    std::int64_t end) const {
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(cp_to_u16(text, start)));
    cursor.setPosition(static_cast<int>(cp_to_u16(text, end)), QTextCursor::KeepAnchor);
    return cursor;
}

bool SourcePane::replace_span(std::int64_t start, std::int64_t end, const std::string& text) {
    if (isReadOnly()) {
        return false;
    }
    const QString shown = document()->toRawText();
    const std::int64_t length = code_points_before(shown, shown.size());
    if (start < 0 || start > end || end > length) {
        return false;
    }
    QTextCursor cursor = cursor_over(shown, start, end);
    // Its own edit block: one undo step of its own, never merged with the
    // typing just before it.
    cursor.beginEditBlock();
    cursor.insertText(QString::fromStdString(text));
    cursor.endEditBlock();
    return true;
}

std::size_t SourcePane::replace_spans(const std::vector<SourceEdit>& edits) {
    if (isReadOnly() || edits.empty()) {
        return 0;
    }
    const QString shown = document()->toRawText();
    const std::int64_t length = code_points_before(shown, shown.size());
    std::vector<const SourceEdit*> ordered;
    ordered.reserve(edits.size());
    for (const SourceEdit& edit : edits) {
        ordered.push_back(&edit);
    }
    // From the back of the text, so that every edit still to come keeps its
    // offsets in the text as it was when the call began.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SourceEdit* a, const SourceEdit* b) { return a->start > b->start; });
    std::size_t applied = 0;
    {
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        suppress_edit_signal_ = true;
        const ScopeExit close([&] {
            cursor.endEditBlock();
            suppress_edit_signal_ = false;
        });
        for (const SourceEdit* edit : ordered) {
            if (edit->start < 0 || edit->start > edit->end || edit->end > length) {
                continue;
            }
            cursor.setPosition(static_cast<int>(cp_to_u16(shown, edit->start)));
            cursor.setPosition(static_cast<int>(cp_to_u16(shown, edit->end)),
                               QTextCursor::KeepAnchor);
            cursor.insertText(QString::fromStdString(edit->text));
            ++applied;
        }
    }
    if (applied > 0) {
        Q_EMIT text_edited(plain_text(), cursor_offset());
    }
    return applied;
}

void SourcePane::set_editable(bool editable) {
    if (editable == editable_) {
        return;
    }
    editable_ = editable;
    setReadOnly(!editable);
}

void SourcePane::apply_theme(const resources::Theme& theme) {
    QFont font;
    font.setFamily(QString::fromStdString(theme.monospace_font_family));
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    highlight_format_.setBackground(QColor(QString::fromStdString(theme.source_highlight_bg)));
    // An extra selection holds its format by value: repaint what is shown.
    const QList<QTextEdit::ExtraSelection> shown = extraSelections();
    if (!shown.isEmpty()) {
        QList<QTextEdit::ExtraSelection> repainted;
        for (const QTextEdit::ExtraSelection& selection : shown) {
            repainted.append(QTextEdit::ExtraSelection{selection.cursor, highlight_format_});
        }
        setExtraSelections(repainted);
    }
}

void SourcePane::retranslate() { setAccessibleName(i18n::qtr("pane.source.accessible_name")); }

void SourcePane::on_text_changed() {
    if (suppress_edit_signal_) {
        return;
    }
    Q_EMIT text_edited(plain_text(), cursor_offset());
}

void SourcePane::keyPressEvent(QKeyEvent* event) {
    if (tab_trapped_for_text_pane(this, event)) {
        return;
    }
    if (open_context_menu_from_key(this, event)) {
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SourcePane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = build_localized_text_context_menu(this);
    menu->exec(event->globalPos());
    menu->deleteLater();
    event->accept();
}

bool SourcePane::event(QEvent* event) {
    if (resources::is_theme_change_event(event)) {
        if (const auto active = resources::theme_registry().active_theme()) {
            apply_theme(*active);
        }
    }
    return QPlainTextEdit::event(event);
}

void register_source_pane() {
    pane_registry().register_spec(PaneSpec{
        .pane_id = "source",
        .title_key = "pane.source.label",
        .factory = make_source_pane,
        .region = std::string(REGION_TOP),
        .order = 0,
        .kinds = {"braille"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
