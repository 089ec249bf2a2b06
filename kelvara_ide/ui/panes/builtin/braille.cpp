#include "kelvara_ide/ui/panes/builtin/braille.hpp"

#include <QContextMenuEvent>
#include <QFont>
#include <QKeyEvent>
#include <QList>
#include <QLoggingCategory>
#include <QMenu>
#include <QResizeEvent>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/highlight.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/panes/unwrapped_resize.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(braille_pane_log, "kelvara_ide.ui.panes.builtin.braille")

namespace kelvara_ide::ui::panes::builtin {

namespace {

constexpr std::string_view ACCESSIBLE_NAME_KEY = "pane.braille.accessible_name";

std::unique_ptr<QWidget> factory() { return std::make_unique<BraillePane>(); }

// "Cascadia Mono, Consolas, monospace" -> each family in turn, so the font
// falls back along the list instead of asking for one family of that name.
QStringList font_families(const std::string& families) {
    QStringList out;
    for (const QString& part : QString::fromStdString(families).split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty()) out.push_back(name);
    }
    return out;
}

// Code points and UTF-16 units of well-formed UTF-8: every byte that is no
// continuation byte starts a code point, and a four-byte one needs two units.
// Eight bytes at a time, the flags of each byte summed in its own lane: a
// long braille text counts in a few milliseconds, byte by byte it took
// longer than a frame.
BraillePane::TextUnits count_units(std::string_view bytes) {
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    constexpr std::uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFULL;
    // The sum of the eight byte lanes (each at most 255).
    const auto lanes = [](std::uint64_t x) {
        x = (x & EVEN_BYTES) + ((x >> 8) & EVEN_BYTES);
        return static_cast<std::int64_t>((x * 0x0001000100010001ULL) >> 48);
    };
    std::int64_t continuations = 0;
    std::int64_t four_byte_leads = 0;
    std::size_t i = 0;
    while (i + 8 <= bytes.size()) {
        std::uint64_t cont_lanes = 0;
        std::uint64_t four_lanes = 0;
        // At most 255 words before a lane could overflow.
        for (int k = 0; k < 255 && i + 8 <= bytes.size(); ++k, i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, 8);
            // A continuation byte is 10xxxxxx: its top bit set, the next clear.
            cont_lanes += (word & ~(word << 1) & HIGH) >> 7;
            // A four-byte lead is 11110xxx (in well-formed text every byte
            // of 0xF0 or more): its top four bits set.
            four_lanes += (word & (word << 1) & (word << 2) & (word << 3) & HIGH) >> 7;
        }
        continuations += lanes(cont_lanes);
        four_byte_leads += lanes(four_lanes);
    }
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) == 0x80) ++continuations;
        if (b >= 0xF0) ++four_byte_leads;
    }
    BraillePane::TextUnits out;
    out.code_points = static_cast<std::int64_t>(bytes.size()) - continuations;
    out.utf16_units = out.code_points + four_byte_leads;
    return out;
}

// A long text is held in blocks of this many rows, the rows within a block
// split by line separators: a text block costs far more than its text (its
// layout, its fragment and its place in the document's map), and the rows
// of a 20 MiB document ran to hundreds of megabytes as blocks of one row.
// A block stays small enough to be laid out again within a frame.
constexpr int ROWS_PER_BLOCK = 32;
// Below this many bytes of braille each row is a block of its own: the cost
// is small, and a row per block is what the edit's own line commands know.
constexpr std::size_t GROUPED_TEXT_BYTES = std::size_t{64} << 10;

// A text of more than this many bytes fills the edit a slice at a time, one
// slice per turn of the event loop, the first (the rows on screen) at once:
// filling a long document's braille at once held the GUI thread for a
// quarter of a second.
constexpr std::size_t FILL_SLICE_BYTES = std::size_t{1} << 20;
constexpr std::size_t SLICED_FILL_BYTES = 2 * FILL_SLICE_BYTES;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where the slice of `text` that starts at byte `from` ends: a slice's worth
// on, at the start of a character.
std::size_t slice_end(std::string_view text, std::size_t from) {
    std::size_t end = std::min(text.size(), from + FILL_SLICE_BYTES);
    while (end < text.size() && is_continuation(text[end])) ++end;
    return end;
}

// Turns the line feeds of `text` (going into a block that already holds
// `rows_before` rows before it) into line separators, keeping a block break
// once the block holds ROWS_PER_BLOCK rows. A line separator ends a line as
// a block break does, with the same one position, so positions, the caret's
// line moves and the lines a screen reader reads stay as they were; the
// edit's plain text shows it as a line feed again.
void group_rows(QString& text, int rows_before) {
    int rows = rows_before;
    QChar* const begin = text.data();
    QChar* const end = begin + text.size();
    for (QChar* at = std::find(begin, end, QLatin1Char('\n')); at != end;
         at = std::find(at + 1, end, QLatin1Char('\n'))) {
        if (++rows < ROWS_PER_BLOCK) {
            *at = QChar::LineSeparator;
        } else {
            rows = 0;
        }
    }
}

// The rows of `block` before its position `offset` (a row ends at each line
// separator).
int rows_before_in_block(const QTextBlock& block, int offset) {
    const QString text = block.text();
    return static_cast<int>(std::count(text.cbegin(),
                                       text.cbegin() + std::min<qsizetype>(offset, text.size()),
                                       QChar(QChar::LineSeparator)));
}

}  // namespace

BraillePane::BraillePane(QWidget* parent) : FocusTrapMixin<QPlainTextEdit>(parent) {
    setReadOnly(true);
    // A keyboard caret in the read-only text: the arrow keys walk the cells
    // and a screen reader follows the caret.
    setTextInteractionFlags(textInteractionFlags() | Qt::TextSelectableByKeyboard);
    setObjectName(QStringLiteral("BraillePane"));
    // Each line is one layout row, already wrapped at the line width.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFocusPolicy(Qt::ClickFocus);
    // Read-only: the replacements of later snapshots are no undo steps (a
    // history would hold every version of the braille).
    document()->setUndoRedoEnabled(false);
    fill_timer_.setSingleShot(true);
    fill_timer_.setInterval(0);
    connect(&fill_timer_, &QTimer::timeout, this, [this] {
        widgets::run_guarded(braille_pane_log, "filling in the braille", [this] { fill_more(); });
    });
    setAccessibleName(i18n::qtr(ACCESSIBLE_NAME_KEY));
    const std::shared_ptr<const resources::Theme> active =
        resources::theme_registry().active_theme();
    apply_theme(active != nullptr ? *active : resources::DEFAULT_THEME);
}

void BraillePane::set_text(std::string_view text) {
    set_text(std::make_shared<const std::string>(text));
}

void BraillePane::set_text(std::shared_ptr<const std::string> text) {
    if (text == nullptr) text = std::make_shared<const std::string>();
    text_ = std::move(text);
    fill_timer_.stop();
    const std::string_view all = *text_;
    const TextUnits units = count_units(all);
    text_code_points_ = units.code_points;
    index_edit_positions(units);
    counted_head_ = {};
    const std::size_t first = all.size() > SLICED_FILL_BYTES ? slice_end(all, 0) : all.size();
    QString shown = QString::fromUtf8(all.data(), static_cast<qsizetype>(first));
    if (all.size() >= GROUPED_TEXT_BYTES) group_rows(shown, 0);
    setPlainText(shown);
    shown_bytes_ = first;
    shown_units_ = first == all.size() ? units : count_units(all.substr(0, first));
    if (filling()) fill_timer_.start();
    setExtraSelections({});
    last_runs_.reset();
    last_update_ = {.whole = true,
                    .start = 0,
                    .removed = 0,
                    .inserted = static_cast<std::int64_t>(units.code_points)};
}

void BraillePane::update_text(std::string_view text) {
    update_text(std::make_shared<const std::string>(text));
}

void BraillePane::update_text(std::shared_ptr<const std::string> next) {
    update_text(std::move(next), 0, 0);
}

void BraillePane::update_text(std::shared_ptr<const std::string> next, std::size_t same_head,
                              std::size_t same_tail) {
    if (next == nullptr) next = std::make_shared<const std::string>();
    if (text_->empty() || next->empty()) {
        set_text(std::move(next));
        return;
    }
    const std::string_view text = *next;
    // Only the stretch between the longest common start and end is
    // replaced: an edit in one block leaves every other line of the edit
    // (and its layout) as it was, where filling the pane anew lays out the
    // whole document again.
    const std::string_view before = *text_;
    const std::size_t shorter = std::min(before.size(), text.size());
    same_head = std::min(same_head, shorter);
    std::size_t prefix =
        same_head + kelvara::core::common_prefix(before.substr(same_head), text.substr(same_head));
    // While a fill is under way the edit holds only the start of the old
    // text: what differs within it is replaced with the rest of the new text,
    // which the fill brings in.
    const bool partial = filling();
    if (partial) prefix = std::min(prefix, shown_bytes_);
    // Both cuts fall between characters.
    while (prefix > 0 && ((prefix < before.size() && is_continuation(before[prefix])) ||
                          (prefix < text.size() && is_continuation(text[prefix])))) {
        --prefix;
    }
    // Counted from where the last update began: the text before both is
    // the same in the old and the new text.
    TextUnits head = counted_head_.units;
    if (prefix >= counted_head_.bytes) {
        const TextUnits more =
            count_units(before.substr(counted_head_.bytes, prefix - counted_head_.bytes));
        head.code_points += more.code_points;
        head.utf16_units += more.utf16_units;
    } else {
        const TextUnits less = count_units(before.substr(prefix, counted_head_.bytes - prefix));
        head.code_points -= less.code_points;
        head.utf16_units -= less.utf16_units;
    }
    if (partial) {
        refill_from(prefix, head, std::move(next));
        return;
    }
    // The known end is not compared again; it stops where the start ends.
    same_tail = std::min(same_tail, shorter - prefix);
    std::size_t suffix =
        same_tail + kelvara::core::common_suffix(before.substr(0, before.size() - same_tail),
                                                 text.substr(0, text.size() - same_tail),
                                                 shorter - prefix - same_tail);
    while (suffix > 0 && is_continuation(before[before.size() - suffix])) --suffix;
    const std::string_view removed = before.substr(prefix, before.size() - prefix - suffix);
    const std::string_view inserted = text.substr(prefix, text.size() - prefix - suffix);
    if (inserted.size() > SLICED_FILL_BYTES) {
        // As much braille as a whole document: filled in slices as one is.
        refill_from(prefix, head, std::move(next));
        return;
    }
    const TextUnits gone = count_units(removed);
    const TextUnits added = count_units(inserted);

    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(head.utf16_units));
    cursor.setPosition(static_cast<int>(head.utf16_units + gone.utf16_units),
                       QTextCursor::KeepAnchor);
    QString piece = QString::fromUtf8(inserted.data(), static_cast<qsizetype>(inserted.size()));
    if (text.size() >= GROUPED_TEXT_BYTES) {
        const int at = static_cast<int>(head.utf16_units);
        const QTextBlock block = document()->findBlock(at);
        group_rows(piece, rows_before_in_block(block, at - block.position()));
    }
    cursor.insertText(piece);

    const bool had_beyond_bmp = !edit_positions_.empty();
    // The new text is kept as it came (shared, not copied): it already
    // holds what the edit above made of the old one.
    text_ = std::move(next);
    counted_head_ = {.bytes = prefix, .units = head};
    text_code_points_ = text_code_points_ - gone.code_points + added.code_points;
    shown_bytes_ = text_->size();
    shown_units_ = {.code_points = text_code_points_,
                    .utf16_units = shown_units_.utf16_units - gone.utf16_units + added.utf16_units};
    // Text wholly in the Basic Multilingual Plane (the rule) keeps no index.
    if (had_beyond_bmp || added.utf16_units != added.code_points) {
        index_edit_positions(count_units(*text_));
    }
    // The highlight goes with the old text, as on a whole replacement.
    setExtraSelections({});
    last_runs_.reset();
    last_update_ = {.whole = false,
                    .start = head.code_points,
                    .removed = gone.code_points,
                    .inserted = added.code_points};
}

void BraillePane::refill_from(std::size_t bytes, const TextUnits& head,
                              std::shared_ptr<const std::string> next) {
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(head.utf16_units));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    const std::int64_t removed = text_code_points_ - head.code_points;
    text_ = std::move(next);
    counted_head_ = {.bytes = bytes, .units = head};
    shown_bytes_ = bytes;
    shown_units_ = head;
    const TextUnits units = count_units(*text_);
    text_code_points_ = units.code_points;
    index_edit_positions(units);
    setExtraSelections({});
    last_runs_.reset();
    last_update_ = {.whole = false,
                    .start = head.code_points,
                    .removed = removed,
                    .inserted = units.code_points - head.code_points};
    // The first slice at once: it holds what the view shows after the cut.
    fill_more();
}

void BraillePane::fill_more() {
    if (!filling()) return;
    const std::string_view all = *text_;
    const std::size_t end = slice_end(all, shown_bytes_);
    const std::string_view part = all.substr(shown_bytes_, end - shown_bytes_);
    QString piece = QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()));
    const QTextBlock last = document()->lastBlock();
    group_rows(piece, rows_before_in_block(last, last.length()));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece);
    const TextUnits more = count_units(part);
    shown_bytes_ = end;
    shown_units_.code_points += more.code_points;
    shown_units_.utf16_units += more.utf16_units;
    if (filling()) fill_timer_.start();
}

void BraillePane::finish_fill() {
    while (filling()) fill_more();
    fill_timer_.stop();
}

void BraillePane::index_edit_positions(const TextUnits& units) {
    edit_positions_.clear();
    if (units.utf16_units == units.code_points) return;
    edit_positions_.reserve(static_cast<std::size_t>(units.code_points) + 1);
    int at = 0;
    for (const char byte : *text_) {
        const auto b = static_cast<unsigned char>(byte);
        if ((b & 0xC0) == 0x80) continue;
        edit_positions_.push_back(at);
        at += b >= 0xF0 ? 2 : 1;
    }
    edit_positions_.push_back(at);
}

int BraillePane::edit_position(std::int64_t cp) const {
    if (edit_positions_.empty()) return static_cast<int>(cp);
    return edit_positions_[static_cast<std::size_t>(cp)];
}

void BraillePane::highlight_chars(std::span<const std::int32_t> positions) {
    std::vector<std::int32_t> kept;
    kept.reserve(positions.size());
    for (const std::int32_t p : positions) {
        // -1 marks a cell with no place on screen; a stale layout may name
        // cells past the end. Neither is worth a word.
        // So may a fill not yet done.
        if (p >= 0 && p < shown_units_.code_points) kept.push_back(p);
    }
    if (kept.empty()) {
        setExtraSelections({});
        last_runs_.reset();
        return;
    }
    std::vector<mapping::PositionRun> runs = mapping::merge_into_runs(kept);
    if (last_runs_ && *last_runs_ == runs) return;

    // One extra selection per run, never per cell: the view walks the list on
    // every repaint, and a long list or table may select thousands of cells.
    QList<QTextEdit::ExtraSelection> selections;
    selections.reserve(static_cast<qsizetype>(runs.size()));
    for (const auto& [start, end] : runs) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(edit_position(start));
        cursor.setPosition(edit_position(end), QTextCursor::KeepAnchor);
        QTextEdit::ExtraSelection selection;
        selection.cursor = cursor;
        selection.format = highlight_format_;
        selections.push_back(selection);
    }
    setExtraSelections(selections);

    QTextCursor caret = textCursor();
    caret.setPosition(edit_position(runs.front().first));
    setTextCursor(caret);
    ensureCursorVisible();
    last_runs_ = std::move(runs);
}

void BraillePane::attach_bus(controllers::SelectionBus& bus) {
    connect(&bus, &controllers::SelectionBus::selection_changed, this,
            &BraillePane::on_selection_changed);
}

void BraillePane::attach_translation_bus(controllers::TranslationBus& bus) {
    connect(&bus, &controllers::TranslationBus::translation_changed, this,
            &BraillePane::on_translation_changed);
}

void BraillePane::on_selection_changed(const controllers::SelectionPtr& sel) {
    if (sel == nullptr || !sel->cell_positions) {
        highlight_chars({});
        return;
    }
    highlight_chars(*sel->cell_positions);
}

void BraillePane::on_translation_changed(const controllers::SnapshotPtr& snap) {
    // The layout's own text, held through the layout: no copy of the
    // document's braille.
    std::shared_ptr<const std::string> text =
        snap != nullptr && snap->layout != nullptr
            ? std::shared_ptr<const std::string>(snap->layout, &snap->layout->display_text)
            : std::make_shared<const std::string>();
    // A layout assembled after the one shown says which of its ends it
    // shares with it: the search for what changed stays between them.
    std::size_t same_head = 0;
    std::size_t same_tail = 0;
    if (snap != nullptr && snap->layout != nullptr &&
        snap->layout->text_reuse.base_text == text_.get()) {
        const std::size_t shorter = std::min(text->size(), text_->size());
        same_head = std::min(snap->layout->text_reuse.same_head, shorter);
        same_tail = std::min(snap->layout->text_reuse.same_tail, shorter - same_head);
    }
    // A recompile that leaves the braille as it was keeps caret, highlight
    // and scroll position.
    if (text->size() == text_->size() &&
        std::string_view(*text).substr(same_head, text->size() - same_head - same_tail) ==
            std::string_view(*text_).substr(same_head, text_->size() - same_head - same_tail)) {
        // The equal text of the newer layout is kept, so that the older
        // layout is not held on its account.
        text_ = std::move(text);
        return;
    }
    // The highlight goes with the old text; the next selection brings it
    // back (a publish does not re-send the selection).
    update_text(std::move(text), same_head, same_tail);
}

void BraillePane::retranslate() { setAccessibleName(i18n::qtr(ACCESSIBLE_NAME_KEY)); }

void BraillePane::apply_theme(const resources::Theme& theme) {
    QFont font;
    font.setFamilies(font_families(theme.braille_font_family));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(theme.braille_font_point_size);
    setFont(font);

    highlight_format_.setBackground(QColor(QString::fromStdString(theme.braille_highlight_bg)));
    highlight_format_.setForeground(QColor(QString::fromStdString(theme.highlight_fg)));
    // An extra selection holds its format by value: repaint the visible runs
    // in the new colour.
    const QList<QTextEdit::ExtraSelection> current = extraSelections();
    if (current.isEmpty()) return;
    setExtraSelections(recoloured(current, highlight_format_));
}

void BraillePane::keyPressEvent(QKeyEvent* event) {
    if (tab_trapped_for_text_pane(this, event)) return;
    if (open_context_menu_from_key(this, event)) return;
    QPlainTextEdit::keyPressEvent(event);
}

void BraillePane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = build_localized_text_context_menu(this);
    menu->exec(event->globalPos());
    menu->deleteLater();
    event->accept();
}

bool BraillePane::event(QEvent* event) {
    if (resources::is_theme_change_event(event)) {
        const std::shared_ptr<const resources::Theme> active =
            resources::theme_registry().active_theme();
        if (active != nullptr) apply_theme(*active);
    }
    // Passed on in every case: the theme event is not ours alone.
    return QPlainTextEdit::event(event);
}

void BraillePane::resizeEvent(QResizeEvent* event) {
    pass_unwrapped_resize(*this, event, [this](QResizeEvent* passed) {
        FocusTrapMixin<QPlainTextEdit>::resizeEvent(passed);
    });
}

void register_braille_pane() {
    pane_registry().register_spec(PaneSpec{
        .pane_id = std::string(BRAILLE_PANE_ID),
        .title_key = "pane.braille.label",
        .factory = &factory,
        .region = std::string(REGION_TOP),
        .order = 20,
        .kinds = {"braille"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
