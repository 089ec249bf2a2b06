#include "kelvara_ide/ui/widgets/accessible_text.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

#include "kelvara_ide/ui/widgets/accessible_factories.hpp"

namespace kelvara_ide::ui::widgets {

// ---- positions ---------------------------------------------------------------------------

CodePointIndex::CodePointIndex(const QString& text) { append(text, 0); }

void CodePointIndex::append(const QString& text, int at) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            pairs_.push_back(at + static_cast<int>(i));
            ++i;
        }
    }
}

int CodePointIndex::to_code_points(int unit) const noexcept {
    // Every pair that starts before `unit` counts one unit too many; one
    // that starts just before it holds it and counts as its character.
    const auto before = std::lower_bound(pairs_.begin(), pairs_.end(), unit) - pairs_.begin();
    return unit - static_cast<int>(before);
}

int CodePointIndex::to_units(int code_point) const noexcept {
    // Pair j starts at code point pairs_[j] - j, which never decreases.
    int low = 0;
    int high = static_cast<int>(pairs_.size());
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (pairs_[static_cast<std::size_t>(mid)] - mid < code_point) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return code_point + low;
}

namespace {

// The widget property where a face notes whether the last read found the
// text empty.
constexpr const char* READ_EMPTY_PROPERTY = "kelvara_read_empty";

// ---- the widget's text in UTF-16 positions -----------------------------------------------

struct Range {
    int start = 0;
    int end = 0;
};

// A Unicode braille pattern (U+2800 to U+28FF), and the blank one.
bool is_braille_cell(QChar c) { return c.unicode() >= 0x2800 && c.unicode() <= 0x28FF; }
bool is_blank_cell(QChar c) { return c.unicode() == 0x2800; }

// What a face reads and changes of its widget, in the widget's own UTF-16
// positions. One subclass for line edits, one for document-based views.
class TextSource {
  public:
    virtual ~TextSource() = default;
    virtual int length() const = 0;
    virtual QString text(int start, int end) const = 0;
    virtual const CodePointIndex& index() const = 0;
    virtual int cursor() const = 0;
    virtual void set_cursor(int position) = 0;
    // The selection, or absent (start == end) without one.
    virtual Range selection() const = 0;
    virtual void set_selection(int start, int end) = 0;
    // The line (as shown) that holds `position`, without its line break.
    virtual Range line_at(int position) const = 0;
    // The paragraph (text between line breaks) that holds `position`.
    virtual Range paragraph_at(int position) const = 0;
    // The rectangle of the character at `position`, in widget coordinates.
    virtual QRect character_rect(int position) const = 0;
    // The position at a point in widget coordinates, or -1.
    virtual int position_at(const QPoint& point) const = 0;
    virtual void scroll_to(int start, int end) = 0;
    virtual bool read_only() const = 0;
    virtual bool multi_line() const = 0;
    virtual bool password() const { return false; }
    virtual void replace(int start, int end, const QString& text) = 0;
};

class LineEditSource final : public TextSource {
  public:
    explicit LineEditSource(QLineEdit* edit) : edit_(edit) {}

    // What the field shows: a password field's text stays hidden.
    QString shown() const { return edit_->displayText(); }

    int length() const override { return static_cast<int>(shown().size()); }
    QString text(int start, int end) const override { return shown().mid(start, end - start); }
    const CodePointIndex& index() const override {
        const QString now = shown();
        if (now != indexed_) {
            indexed_ = now;
            index_ = CodePointIndex(now);
        }
        return index_;
    }
    int cursor() const override { return edit_->cursorPosition(); }
    void set_cursor(int position) override { edit_->setCursorPosition(position); }
    Range selection() const override {
        if (!edit_->hasSelectedText()) return {};
        const int start = edit_->selectionStart();
        return {start, start + static_cast<int>(edit_->selectedText().size())};
    }
    void set_selection(int start, int end) override { edit_->setSelection(start, end - start); }
    Range line_at(int) const override { return {0, length()}; }
    Range paragraph_at(int) const override { return {0, length()}; }
    QRect character_rect(int position) const override {
        // Measured from the text's left edge; a field scrolled sideways is
        // not followed, which only a pointer review would notice.
        const QRect inside = edit_->contentsRect().marginsRemoved(edit_->textMargins());
        const QFontMetrics metrics(edit_->font());
        const int x = inside.left() + metrics.horizontalAdvance(shown().left(position));
        const int width = metrics.horizontalAdvance(shown().mid(position, 1));
        return {x, inside.top(), width, inside.height()};
    }
    int position_at(const QPoint& point) const override { return edit_->cursorPositionAt(point); }
    void scroll_to(int, int) override {}
    bool read_only() const override { return edit_->isReadOnly(); }
    bool multi_line() const override { return false; }
    bool password() const override { return edit_->echoMode() != QLineEdit::Normal; }
    void replace(int start, int end, const QString& text) override {
        QString now = edit_->text();
        now.replace(start, end - start, text);
        edit_->setText(now);
    }

  private:
    QLineEdit* edit_;
    mutable QString indexed_;
    mutable CodePointIndex index_;
};

// A QPlainTextEdit or a QTextEdit: both keep their text in a document and
// offer the same cursor calls under the same names.
template <class Edit>
class DocumentSource final : public TextSource {
  public:
    explicit DocumentSource(Edit* edit) : edit_(edit) {}
    ~DocumentSource() override { QObject::disconnect(watch_); }

    QTextDocument* document() const { return edit_->document(); }

    int length() const override { return std::max(0, document()->characterCount() - 1); }
    QString text(int start, int end) const override {
        if (end <= start) return {};
        QTextCursor span(document());
        span.setPosition(start);
        span.setPosition(end, QTextCursor::KeepAnchor);
        QString out = span.selectedText();
        // The document marks its paragraph and line breaks with separators
        // of its own; a reader gets them as the line breaks they are.
        out.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        out.replace(QChar::LineSeparator, QLatin1Char('\n'));
        return out;
    }
    const CodePointIndex& index() const override {
        QTextDocument* doc = document();
        if (doc != watched_) {
            // A view may be given another document; the index follows it.
            QObject::disconnect(watch_);
            watched_ = doc;
            watch_ = QObject::connect(doc, &QTextDocument::contentsChange, edit_,
                                      [this](int, int, int) { current_ = false; });
            current_ = false;
        }
        if (!current_) {
            index_ = CodePointIndex();
            for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
                index_.append(block.text(), block.position());
            }
            current_ = true;
        }
        return index_;
    }
    int cursor() const override { return edit_->textCursor().position(); }
    void set_cursor(int position) override {
        QTextCursor moved = edit_->textCursor();
        moved.setPosition(position);
        edit_->setTextCursor(moved);
    }
    Range selection() const override {
        const QTextCursor now = edit_->textCursor();
        if (!now.hasSelection()) return {};
        return {now.selectionStart(), now.selectionEnd()};
    }
    void set_selection(int start, int end) override {
        QTextCursor chosen = edit_->textCursor();
        chosen.setPosition(start);
        chosen.setPosition(end, QTextCursor::KeepAnchor);
        edit_->setTextCursor(chosen);
    }
    Range line_at(int position) const override {
        const QTextBlock block = document()->findBlock(position);
        if (!block.isValid()) return {length(), length()};
        const int first = block.position();
        const QString text = block.text();
        const int local = std::clamp(position - first, 0, static_cast<int>(text.size()));
        const QTextLayout* layout = block.layout();
        if (layout != nullptr && layout->lineCount() > 0) {
            const QTextLine line = layout->lineForTextPosition(local);
            if (line.isValid()) {
                int start = line.textStart();
                int end = std::min(start + line.textLength(), static_cast<int>(text.size()));
                // A forced break ends the line it closes.
                if (end > start && text[end - 1] == QChar::LineSeparator) --end;
                return {first + start, first + std::max(start, end)};
            }
        }
        // A block not laid out yet (far from the view): its lines are the
        // stretches between its forced breaks.
        const int start =
            local == 0 ? 0
                       : static_cast<int>(text.lastIndexOf(QChar::LineSeparator, local - 1)) + 1;
        qsizetype end = text.indexOf(QChar::LineSeparator, local);
        if (end < 0) end = text.size();
        return {first + start, first + static_cast<int>(end)};
    }
    Range paragraph_at(int position) const override {
        const QTextBlock block = document()->findBlock(position);
        if (!block.isValid()) return {length(), length()};
        return {block.position(), block.position() + block.length() - 1};
    }
    QRect character_rect(int position) const override {
        QTextCursor at(document());
        at.setPosition(position);
        const QRect caret = edit_->cursorRect(at);
        const QFontMetrics metrics(edit_->font());
        const int width = metrics.horizontalAdvance(text(position, position + 1));
        const QPoint origin = edit_->viewport()->mapTo(edit_, caret.topLeft());
        return {origin.x(), origin.y(), width, caret.height()};
    }
    int position_at(const QPoint& point) const override {
        return edit_->cursorForPosition(edit_->viewport()->mapFrom(edit_, point)).position();
    }
    void scroll_to(int start, int) override {
        QTextCursor at(document());
        at.setPosition(start);
        const QRect target = edit_->cursorRect(at);
        const QRect shown = edit_->viewport()->rect();
        if (shown.contains(target)) return;
        // Moves the view, not the caret: the user's place stays.
        if constexpr (std::is_same_v<Edit, QPlainTextEdit>) {
            edit_->verticalScrollBar()->setValue(document()->findBlock(start).blockNumber());
        } else {
            QScrollBar* bar = edit_->verticalScrollBar();
            bar->setValue(bar->value() + target.top() - shown.height() / 2);
        }
    }
    bool read_only() const override { return edit_->isReadOnly(); }
    bool multi_line() const override { return true; }
    void replace(int start, int end, const QString& text) override {
        QTextCursor span(document());
        span.setPosition(start);
        span.setPosition(end, QTextCursor::KeepAnchor);
        span.insertText(text);
    }

  private:
    Edit* edit_;
    mutable QPointer<QTextDocument> watched_;
    mutable QMetaObject::Connection watch_;
    mutable bool current_ = false;
    mutable CodePointIndex index_;
};

// ---- the face ------------------------------------------------------------------------------

// The accessible face of a text widget, every offset in code points.
class CharacterTextAccessible final : public QAccessibleWidget,
                                      public QAccessibleTextInterface,
                                      public QAccessibleEditableTextInterface {
  public:
    CharacterTextAccessible(QWidget* widget, std::unique_ptr<TextSource> source)
        : QAccessibleWidget(widget, QAccessible::EditableText), source_(std::move(source)) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
            case QAccessible::Name:
                return name();
            case QAccessible::Value:
                note_read();
                return source_->text(0, source_->length());
            case QAccessible::Description:
                // Never the placeholder: the grey hint of an empty field is
                // no part of its value or description.
                return widget()->accessibleDescription();
            default:
                return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        const bool read_only = source_->read_only();
        st.readOnly = read_only;
        st.editable = !read_only;
        st.multiLine = source_->multi_line();
        st.passwordEdit = source_->password();
        st.selectableText = true;
        return st;
    }

    // -- text, in code points
    int characterCount() const override {
        note_read();
        return points(source_->length());
    }
    QString text(int start, int end) const override {
        note_read();
        const Range units = to_units(start, end);
        return source_->text(units.start, units.end);
    }
    int cursorPosition() const override { return points(source_->cursor()); }
    void setCursorPosition(int position) override { source_->set_cursor(units(position)); }

    int selectionCount() const override {
        const Range chosen = shown_selection();
        return chosen.end > chosen.start ? 1 : 0;
    }
    void selection(int selection_index, int* start, int* end) const override {
        *start = *end = 0;
        const Range chosen = shown_selection();
        if (selection_index != 0 || chosen.end <= chosen.start) return;
        *start = points(chosen.start);
        *end = points(chosen.end);
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int selection_index) override {
        if (selection_index == 0) source_->set_cursor(source_->cursor());
    }
    void setSelection(int selection_index, int start, int end) override {
        if (selection_index != 0) return;
        const Range units = to_units(start, end);
        source_->set_selection(units.start, units.end);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        note_read();
        return answer(item_at(units(offset), boundary), start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        const Range at = item_at(units(offset), boundary);
        if (at.start <= 0) return answer({0, 0}, start, end, true);
        return answer(item_at(at.start - 1, boundary), start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        const int length = source_->length();
        const Range at = item_at(units(offset), boundary);
        Range next = item_at(at.end, boundary);
        // A line or paragraph ends before its line break, which belongs to it.
        if (next.start < at.end || next.end <= at.start) next = item_at(at.end + 1, boundary);
        if (at.end >= length || next.start < at.end) return answer({0, 0}, start, end, true);
        return answer(next, start, end);
    }

    QRect characterRect(int offset) const override {
        const QRect local = source_->character_rect(units(offset));
        return {widget()->mapToGlobal(local.topLeft()), local.size()};
    }
    int offsetAtPoint(const QPoint& point) const override {
        const int at = source_->position_at(widget()->mapFromGlobal(point));
        return at < 0 ? -1 : points(at);
    }
    void scrollToSubstring(int start, int end) override {
        const Range units = to_units(start, end);
        source_->scroll_to(units.start, units.end);
    }
    QString attributes(int offset, int* start, int* end) const override {
        // One run without attributes over the whole text: a run of length
        // zero made Orca drop the text's last character.
        const int count = characterCount();
        if (offset < 0 || offset > count) {
            *start = *end = -1;
            return {};
        }
        *start = 0;
        *end = count;
        return {};
    }

    // -- editing, in code points
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override {
        if (source_->read_only()) return;
        const Range units = to_units(start, end);
        source_->replace(units.start, units.end, text);
    }

  private:
    // Kept on the widget, which outlives a face the toolkit may make again.
    void note_read() const { widget()->setProperty(READ_EMPTY_PROPERTY, source_->length() == 0); }

    QString name() const {
        const QString own = widget()->accessibleName();
        if (!own.isEmpty()) return own;
        // A field without a name of its own is named by its label.
        const QWidget* window = widget()->window();
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->buddy() == widget()) {
                QString text = label->text();
                text.remove(QLatin1Char('&'));
                return text;
            }
        }
        return QAccessibleWidget::text(QAccessible::Name);
    }

    // The selection as the screen reader may see it: the widget's own while
    // it holds the keyboard focus, else the one last shown while it held it
    // (none when it never did). A pane that follows a pick in another pane
    // selects its text there, and Orca spoke every such change while the
    // user was reading elsewhere; reading "none" there once the user had
    // left a selection behind (after a jump to a warning) made it say "text
    // unselected" over the row the user moved to. The new selection is there
    // to read once the user comes to the widget.
    Range shown_selection() const {
        if (widget()->hasFocus()) {
            last_shown_ = source_->selection();
            return last_shown_;
        }
        const int length = source_->length();
        return {std::min(last_shown_.start, length), std::min(last_shown_.end, length)};
    }

    int points(int unit) const { return source_->index().to_code_points(unit); }
    int units(int code_point) const {
        const int length = source_->length();
        return std::clamp(source_->index().to_units(std::max(0, code_point)), 0, length);
    }
    // A code-point range as UTF-16 positions; an end of -1 is the text's end.
    Range to_units(int start, int end) const {
        const int length = source_->length();
        const int first = units(start);
        const int last = end < 0 ? length : units(end);
        return {first, std::max(first, last)};
    }

    // The item of `boundary` that holds UTF-16 position `at`.
    Range item_at(int at, QAccessible::TextBoundaryType boundary) const {
        const int length = source_->length();
        at = std::clamp(at, 0, length);
        switch (boundary) {
            case QAccessible::CharBoundary: {
                if (at >= length) return {length, length};
                const QString pair = source_->text(at, std::min(length, at + 2));
                const bool wide =
                    pair.size() == 2 && pair[0].isHighSurrogate() && pair[1].isLowSurrogate();
                return {at, at + (wide ? 2 : 1)};
            }
            case QAccessible::LineBoundary:
                return source_->line_at(at);
            case QAccessible::ParagraphBoundary:
                return source_->paragraph_at(at);
            case QAccessible::NoBoundary:
                return {0, length};
            case QAccessible::WordBoundary:
                return segment_at(at, QTextBoundaryFinder::Word);
            case QAccessible::SentenceBoundary:
                return segment_at(at, QTextBoundaryFinder::Sentence);
        }
        return {at, at};
    }

    // The word or sentence around `at`, looked for within its paragraph.
    Range segment_at(int at, QTextBoundaryFinder::BoundaryType type) const {
        const Range paragraph = source_->paragraph_at(at);
        const QString text = source_->text(paragraph.start, paragraph.end);
        if (text.isEmpty()) return {paragraph.start, paragraph.start};
        const int local = std::clamp(at - paragraph.start, 0, static_cast<int>(text.size()));
        // Braille cells make words of their own: a run of dotted cells is a
        // word and a run of blank cells the space between two, where the
        // Unicode word rules break after every cell.
        if (type == QTextBoundaryFinder::Word && local < text.size() &&
            is_braille_cell(text[local])) {
            const bool blank = is_blank_cell(text[local]);
            const auto alike = [&](int i) {
                return is_braille_cell(text[i]) && is_blank_cell(text[i]) == blank;
            };
            int start = local;
            int end = local + 1;
            while (start > 0 && alike(start - 1)) --start;
            while (end < text.size() && alike(end)) ++end;
            return {paragraph.start + start, paragraph.start + end};
        }
        QTextBoundaryFinder finder(type, text);
        finder.setPosition(local);
        int start = local;
        if (!finder.isAtBoundary() || local == text.size()) start = finder.toPreviousBoundary();
        if (start < 0) start = 0;
        finder.setPosition(start);
        int end = finder.toNextBoundary();
        if (end < 0) end = static_cast<int>(text.size());
        return {paragraph.start + start, paragraph.start + end};
    }

    QString answer(Range units, int* start, int* end, bool none = false) const {
        if (none) {
            *start = *end = -1;
            return {};
        }
        *start = points(units.start);
        *end = points(units.end);
        return source_->text(units.start, units.end);
    }

    std::unique_ptr<TextSource> source_;
    // What shown_selection last gave while the widget held the focus.
    mutable Range last_shown_{};
};

QAccessibleInterface* text_factory(const QString& /*class_name*/, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        return new CharacterTextAccessible(edit, std::make_unique<LineEditSource>(edit));
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(object)) {
        return new CharacterTextAccessible(edit,
                                           std::make_unique<DocumentSource<QPlainTextEdit>>(edit));
    }
    if (auto* edit = qobject_cast<QTextEdit*>(object)) {
        return new CharacterTextAccessible(edit, std::make_unique<DocumentSource<QTextEdit>>(edit));
    }
    return nullptr;
}

}  // namespace

void report_text_in_characters() {
    install_accessible_factories_once<&text_factory>();
    // A read counts from the widget's last focus on: a reader that comes to
    // the widget again reads it again.
    static const bool watching = [] {
        if (qApp == nullptr) return false;
        QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget*, QWidget* now) {
            if (now != nullptr) now->setProperty(READ_EMPTY_PROPERTY, QVariant());
        });
        return true;
    }();
    (void)watching;
}

bool last_read_found_empty(const QWidget* widget) {
    return widget != nullptr && widget->property(READ_EMPTY_PROPERTY).toBool();
}

}  // namespace kelvara_ide::ui::widgets
