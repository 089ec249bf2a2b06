#include "kelvara_ide/ui/panes/builtin/braille.hpp"

#include <QContextMenuEvent>
#include <QFont>
#include <QKeyEvent>
#include <QList>
#include <QLoggingCategory>
#include <QMenu>
#include <QPromise>
#include <QResizeEvent>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/glyph_warmer.hpp"
#include "kelvara_ide/ui/panes/highlight.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/panes/unwrapped_resize.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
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

// A source of at least this many bytes has its row map made beside the GUI
// thread: below it the map takes well under a millisecond.
constexpr std::size_t ROW_MAP_BESIDE_BYTES = std::size_t{64} << 10;
// Below this many bytes a long source's rows and map are made on the GUI
// thread when the pane takes the focus (a few milliseconds): made beside it,
// the row's name came a moment after the focus, and Orca, reading the pane
// once the name was in, said it again as the notice.
constexpr std::size_t ROW_SOURCES_AT_FOCUS_BYTES = std::size_t{256} << 10;

// Row sources of at least this many leaves are freed beside the GUI thread:
// each leaf shares its text, and a million of them took a publish tens of
// milliseconds to let go of.
constexpr std::size_t RELEASED_BESIDE_LEAVES = std::size_t{1} << 12;

// A long text is held in blocks of this many rows, the rows within a block
// split by line separators: a text block costs far more than its text (its
// layout, its fragment and its place in the document's map), and the rows
// of a 20 MiB document ran to hundreds of megabytes as blocks of one row.
// A block stays small enough to be laid out again within a frame.
constexpr int ROWS_PER_BLOCK = 32;
// Below this many code points of braille each row is a block of its own:
// the cost is small, and a row per block is what the edit's own line
// commands know.
constexpr std::size_t GROUPED_TEXT_CELLS = std::size_t{20} << 10;

// A text of more than this many code points fills the edit a slice at a
// time, one slice per turn of the event loop, the first (the rows on screen)
// at once: filling a long document's braille at once held the GUI thread
// for a quarter of a second.
constexpr std::size_t FILL_SLICE_CELLS = std::size_t{1} << 18;
constexpr std::size_t SLICED_FILL_CELLS = 2 * FILL_SLICE_CELLS;

// Where the slice of `text` that starts at code point `from` ends.
std::size_t slice_end(const mapping::DisplayText& text, std::size_t from) {
    return std::min(text.size(), from + FILL_SLICE_CELLS);
}

// Code points [from, to) of `text` as a QString, written in place.
QString utf16_of(const mapping::DisplayText& text, std::size_t from, std::size_t to) {
    const auto units = static_cast<qsizetype>(text.count_range(from, to).utf16_units);
    QString out(units, Qt::Uninitialized);
    static_assert(sizeof(QChar) == sizeof(char16_t));
    text.write_utf16(from, to, reinterpret_cast<char16_t*>(out.data()));
    return out;
}

// What two texts are known to share by their pieces alone: the pieces
// both start with and both end with, the same objects (the assembler
// shares a piece whose rows an edit left alone). `head` code points at the
// start (`head_units` their units) and `tail` at the end, which never
// overlap.
struct SharedEnds {
    std::size_t head = 0;
    BraillePane::TextUnits head_units;
    std::size_t tail = 0;
};

SharedEnds shared_ends(const mapping::DisplayText& before, const mapping::DisplayText& next) {
    const auto& old_pieces = before.pieces();
    const auto& new_pieces = next.pieces();
    const std::size_t m = old_pieces.size();
    const std::size_t n = new_pieces.size();
    std::size_t k = 0;
    while (k < m && k < n && old_pieces[k] == new_pieces[k]) ++k;
    std::size_t t = 0;
    while (t < m - k && t < n - k && old_pieces[m - 1 - t] == new_pieces[n - 1 - t]) ++t;
    SharedEnds out;
    if (k > 0) {
        out.head = before.piece_start(k - 1) + old_pieces[k - 1]->size();
        out.head_units = before.units_before_piece(k - 1);
        out.head_units += old_pieces[k - 1]->units;
    }
    if (t > 0) out.tail = before.size() - before.piece_start(m - t);
    const std::size_t shorter = std::min(before.size(), next.size());
    out.tail = std::min(out.tail, shorter - std::min(out.head, shorter));
    return out;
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

// The space between braille words: the blank cell, and the breaks between
// rows and blocks. Every other character, a dotted cell above all, belongs
// to a word.
bool is_word_gap(QChar c) { return c == QChar(0x2800) || c.isSpace(); }

// Where a word move from UTF-16 position `from` of `doc` lands: the start of
// the next braille word, or of the word before (the row's or text's end when
// there is none). Qt's own move takes a blank cell for a letter, so it went
// from a row's start to its end at once.
int braille_word_move(const QTextDocument& doc, int from, bool forward) {
    const int end = std::max(0, doc.characterCount() - 1);
    int at = std::clamp(from, 0, end);
    if (forward) {
        while (at < end && !is_word_gap(doc.characterAt(at))) ++at;
        while (at < end && is_word_gap(doc.characterAt(at))) ++at;
    } else {
        while (at > 0 && is_word_gap(doc.characterAt(at - 1))) --at;
        while (at > 0 && !is_word_gap(doc.characterAt(at - 1))) --at;
    }
    return at;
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
    connect(&row_map_watcher_, &QFutureWatcherBase::finished, this, [this] {
        widgets::run_guarded(braille_pane_log, "naming the caret's source line",
                             [this] { on_row_map_done(); });
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        widgets::run_guarded(braille_pane_log, "naming the caret's source line",
                             [this] { describe_caret_row(); });
    });
    const std::shared_ptr<const resources::Theme> active =
        resources::theme_registry().active_theme();
    apply_theme(active != nullptr ? *active : resources::DEFAULT_THEME);
}

BraillePane::~BraillePane() {
    drop_row_sources();
    // A job still under way finishes on its own; what it made goes with it.
    if (row_map_job_) kelvara_ide::core::release_beside(std::exchange(row_map_job_, nullptr));
}

void BraillePane::set_text(std::string_view text) { set_text(mapping::DisplayText(text)); }

void BraillePane::set_text(mapping::DisplayText text) {
    text_ = std::move(text);
    fill_timer_.stop();
    const TextUnits units = text_.units();
    text_code_points_ = units.code_points;
    index_edit_positions(units);
    const std::size_t first = text_.size() > SLICED_FILL_CELLS ? slice_end(text_, 0) : text_.size();
    QString shown = utf16_of(text_, 0, first);
    if (text_.size() >= GROUPED_TEXT_CELLS) group_rows(shown, 0);
    setPlainText(shown);
    shown_cells_ = first;
    shown_units_ = first == text_.size() ? units : text_.count_range(0, first);
    if (filling()) fill_timer_.start();
    setExtraSelections({});
    last_runs_.reset();
    last_update_ = {.whole = true,
                    .start = 0,
                    .removed = 0,
                    .inserted = static_cast<std::int64_t>(units.code_points)};
}

void BraillePane::update_text(std::string_view text) { update_text(mapping::DisplayText(text)); }

void BraillePane::update_text(mapping::DisplayText next) {
    if (text_.empty() || next.empty()) {
        set_text(std::move(next));
        return;
    }
    // Only the stretch between the longest common start and end is
    // replaced: an edit in one block leaves every other line of the edit
    // (and its layout) as it was, where filling the pane anew lays out the
    // whole document again. The pieces both texts share are not compared.
    const SharedEnds ends = shared_ends(text_, next);
    const std::size_t shorter = std::min(text_.size(), next.size());
    std::size_t prefix = ends.head + mapping::DisplayText::common_prefix(text_, next, ends.head,
                                                                         shorter - ends.head);
    // While a fill is under way the edit holds only the start of the old
    // text: what differs within it is replaced with the rest of the new text,
    // which the fill brings in.
    const bool partial = filling();
    if (partial) prefix = std::min(prefix, shown_cells_);
    // Counted from the shared pieces' own counts: only the stretch between
    // their end and the cut is counted here.
    TextUnits head = ends.head_units;
    if (prefix >= ends.head) {
        head += text_.count_range(ends.head, prefix);
    } else {
        const TextUnits less = text_.count_range(prefix, ends.head);
        head.code_points -= less.code_points;
        head.utf16_units -= less.utf16_units;
    }
    if (partial) {
        refill_from(prefix, head, std::move(next));
        return;
    }
    // The known end is not compared again; it stops where the start ends.
    const std::size_t same_tail = std::min(ends.tail, shorter - prefix);
    const std::size_t suffix =
        same_tail +
        mapping::DisplayText::common_suffix(text_, next, same_tail, shorter - prefix - same_tail);
    const std::size_t removed_end = text_.size() - suffix;
    const std::size_t inserted_end = next.size() - suffix;
    if (inserted_end - prefix > SLICED_FILL_CELLS) {
        // As much braille as a whole document: filled in slices as one is.
        refill_from(prefix, head, std::move(next));
        return;
    }
    const TextUnits gone = text_.count_range(prefix, removed_end);
    const TextUnits added = next.count_range(prefix, inserted_end);

    const int at = static_cast<int>(head.utf16_units);
    int from = at;
    QString piece = utf16_of(next, prefix, inserted_end);
    const int end = at + static_cast<int>(gone.utf16_units);
    if (next.size() >= GROUPED_TEXT_CELLS) {
        const QTextBlock block = document()->findBlock(at);
        const int offset = at - block.position();
        group_rows(piece, rows_before_in_block(block, offset));
        // A block of a long text holds many rows, and a change inside one
        // block has the view lay it out at once (twice when it was never
        // shown). Replaced together with the break before it, the change
        // spans two blocks, whose layouts are only dropped, to be made when
        // they are shown. The block's rows before the change and the break
        // are written back as they were; not while the caret is among them,
        // which would move it.
        const QTextCursor caret = textCursor();
        const int start = block.position() - 1;
        const auto among = [start, end](int p) { return p >= start && p <= end; };
        if (block.blockNumber() > 0 && !among(caret.position()) && !among(caret.anchor())) {
            from = start;
            piece.prepend(block.text().left(offset));
            piece.prepend(QChar::ParagraphSeparator);
        }
    }
    QTextCursor cursor(document());
    // One edit block: the cursor's moves lay out no block on their way.
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(piece);
    cursor.endEditBlock();

    const bool had_beyond_bmp = !edit_positions_.empty();
    // The new text is kept as it came (its pieces shared, not copied): it
    // already holds what the edit above made of the old one.
    text_ = std::move(next);
    text_code_points_ = text_code_points_ - gone.code_points + added.code_points;
    shown_cells_ = text_.size();
    shown_units_ = {.code_points = text_code_points_,
                    .utf16_units = shown_units_.utf16_units - gone.utf16_units + added.utf16_units};
    // Text wholly in the Basic Multilingual Plane (the rule) keeps no index.
    if (had_beyond_bmp || added.utf16_units != added.code_points) {
        index_edit_positions(text_.units());
    }
    // The highlight goes with the old text, as on a whole replacement.
    setExtraSelections({});
    last_runs_.reset();
    last_update_ = {.whole = false,
                    .start = head.code_points,
                    .removed = gone.code_points,
                    .inserted = added.code_points};
}

void BraillePane::refill_from(std::size_t cells, const TextUnits& head, mapping::DisplayText next) {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(head.utf16_units));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    const std::int64_t removed = text_code_points_ - head.code_points;
    text_ = std::move(next);
    shown_cells_ = cells;
    shown_units_ = head;
    const TextUnits units = text_.units();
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
    const std::size_t end = slice_end(text_, shown_cells_);
    QString piece = utf16_of(text_, shown_cells_, end);
    const QTextBlock last = document()->lastBlock();
    group_rows(piece, rows_before_in_block(last, last.length()));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece);
    const TextUnits more = text_.count_range(shown_cells_, end);
    shown_cells_ = end;
    shown_units_ += more;
    if (filling()) fill_timer_.start();
}

void BraillePane::finish_fill() {
    while (filling()) fill_more();
    fill_timer_.stop();
}

void BraillePane::index_edit_positions(const TextUnits& units) {
    edit_positions_.clear();
    if (units.utf16_units == units.code_points) return;
    // Each code point outside the Basic Multilingual Plane moves the later
    // ones one unit further.
    const std::vector<std::size_t> pairs = text_.beyond_bmp();
    edit_positions_.reserve(static_cast<std::size_t>(units.code_points) + 1);
    int shift = 0;
    auto next_pair = pairs.begin();
    for (std::size_t cp = 0; cp <= text_.size(); ++cp) {
        edit_positions_.push_back(static_cast<int>(cp) + shift);
        if (next_pair != pairs.end() && *next_pair == cp) {
            ++shift;
            ++next_pair;
        }
    }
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

void BraillePane::describe_caret_row() {
    if (!row_sources_ && !rows_from_.expired()) {
        // A long source's rows, gathered beside the GUI thread only once the
        // pane has the focus; until they are in the description stays as it
        // was.
        if (!hasFocus() || row_map_job_) return;
        start_row_sources(rows_from_.lock());
        return;
    }
    QString description;
    if (row_sources_ && row_sources_->leaves && !row_sources_->leaves->empty()) {
        RowSources& rows = *row_sources_;
        const std::vector<mapping::LeafBlock>& leaves = *rows.leaves;
        // Braille and row breaks are one UTF-16 unit each: the caret's
        // position is its display offset. The caret's block is the last one
        // whose first shown cell is at or before the end of the caret's row
        // (a block starts on a row of its own, and its first cells may be
        // the blank cells of an indent, which show no cell of the text);
        // leaf i renders block i.
        const QTextBlock row = textCursor().block();
        const std::int64_t at = std::max<std::int64_t>(
            textCursor().position(), row.isValid() ? row.position() + row.length() - 1 : 0);
        const auto after = std::partition_point(rows.block_starts.begin(), rows.block_starts.end(),
                                                [at](std::int64_t start) { return start <= at; });
        std::size_t block = static_cast<std::size_t>(
            std::max<std::ptrdiff_t>(0, std::distance(rows.block_starts.begin(), after) - 1));
        while (block > 0 && rows.block_starts[block] == rows.block_starts[block - 1]) --block;
        if (block < leaves.size()) {
            if (!rows.to_source) {
                if (rows.source.size() >= ROW_MAP_BESIDE_BYTES) {
                    // Described again once the map is made; meanwhile the
                    // description stays as it was. It is made only while
                    // the pane has the focus, where a screen reader reads
                    // it: made at every publish while the user types in
                    // the source, it kept the helpers from the source
                    // pane's own map of the same text.
                    if (hasFocus()) start_row_map();
                    return;
                }
                rows.to_source = mapping::align_offsets(leaves, rows.source);
            }
            const mapping::OffsetMap& to_source = *rows.to_source;
            if (!to_source.empty()) {
                const auto last = static_cast<std::int64_t>(to_source.size()) - 1;
                const std::int64_t start = to_source[static_cast<std::size_t>(
                    std::clamp<std::int64_t>(leaves[block].doc_offset, 0, last))];
                const mapping::SourcePlace place =
                    mapping::source_places(rows.source.str(), std::span(&start, 1)).front();
                description = i18n::qtr("pane.braille.row_source", {{"line", place.line}});
            }
        }
    }
    if (accessibleDescription() == description) return;
    setAccessibleDescription(description);
    // Orca cannot speak a description change the toolkit's bridge reports
    // (it hands over the object, not the text), so a new line the user moves
    // onto is also announced; a caret moved while the user is elsewhere
    // stays quiet.
    if (hasFocus() && !naming_at_focus_) widgets::announce(description, {.source = this});
}

void BraillePane::describe_at_focus() {
    const compile::SnapshotPtr from = row_sources_ ? nullptr : rows_from_.lock();
    const std::size_t size = row_sources_ ? row_sources_->source.size()
                             : from       ? from->source_text.size()
                                          : 0;
    if (row_map_job_ || size >= ROW_SOURCES_AT_FOCUS_BYTES) {
        describe_caret_row();
        return;
    }
    if (!row_sources_) keep_row_sources(from);
    if (row_sources_ && !row_sources_->to_source) {
        row_sources_->to_source =
            mapping::align_offsets(*row_sources_->leaves, row_sources_->source);
    }
    naming_at_focus_ = true;
    describe_caret_row();
    naming_at_focus_ = false;
}

BraillePane::RowJobStart BraillePane::begin_row_job() {
    auto job = std::make_shared<RowMapJob>();
    job->serial = row_sources_serial_;
    row_map_job_ = job;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    row_map_watcher_.setFuture(promise->future());
    return {job, promise};
}

void BraillePane::start_row_map() {
    if (!row_sources_ || row_map_job_) return;
    const RowJobStart started = begin_row_job();
    kelvara_ide::core::run_beside([job = started.job, promise = started.promise,
                                   leaves = row_sources_->leaves, source = row_sources_->source] {
        try {
            job->map = mapping::align_offsets(*leaves, source.str());
        } catch (...) {
            // Out of memory: the row stays undescribed.
            job->map.reset();
        }
        promise->finish();
    });
}

void BraillePane::start_row_sources(compile::SnapshotPtr snap) {
    if (!snap || row_map_job_) return;
    const RowJobStart started = begin_row_job();
    kelvara_ide::core::run_beside(
        [job = started.job, promise = started.promise, snap = std::move(snap)]() mutable {
            try {
                job->rows = row_sources_of(*snap);
                // The snapshot goes before the map is made: its publisher reuses
                // a replaced one only when nobody else holds it.
                snap.reset();
                if (job->rows)
                    job->map = mapping::align_offsets(*job->rows->leaves, job->rows->source.str());
            } catch (...) {
                // Out of memory: the rows are gathered again at the next move.
                job->rows.reset();
                job->map.reset();
            }
            snap.reset();
            promise->finish();
        });
}

void BraillePane::on_row_map_done() {
    std::shared_ptr<RowMapJob> job = std::exchange(row_map_job_, nullptr);
    if (!job) return;
    if (job->serial != row_sources_serial_) {
        // Made for a text since replaced: the current one's is started, and
        // what the job gathered goes beside this thread.
        kelvara_ide::core::release_beside(std::move(job));
        describe_caret_row();
        return;
    }
    if (job->rows) {
        if (!job->map) return;
        row_sources_ = std::move(job->rows);
        rows_from_.reset();
    }
    if (!row_sources_ || !job->map) return;
    row_sources_->to_source = std::move(job->map);
    describe_caret_row();
}

void BraillePane::take_row_sources(const compile::SnapshotPtr& snap) {
    keep_row_sources(nullptr);
    if (snap != nullptr && snap->layout != nullptr && snap->source_editable &&
        snap->source_text.size() >= ROW_MAP_BESIDE_BYTES) {
        // Copying a long document's leaves and block starts took the GUI
        // thread a good part of every publish while the user types in the
        // source, and a click into the pane a tenth of a second. Not owned:
        // the assembler reuses the snapshot it replaces only when nobody
        // else holds it.
        rows_from_ = snap;
        if (hasFocus()) start_row_sources(snap);
        return;
    }
    keep_row_sources(snap);
}

std::optional<BraillePane::RowSources> BraillePane::row_sources_of(
    const compile::TranslationSnapshot& snap) {
    if (snap.layout == nullptr || !snap.source_editable) return std::nullopt;
    const mapping::CompactBrailleLayout& layout = *snap.layout;
    RowSources rows{.block_starts = {},
                    .leaves = std::make_shared<const std::vector<mapping::LeafBlock>>(snap.leaves),
                    .source = snap.source_text,
                    .to_source = std::nullopt};
    rows.block_starts.reserve(layout.n_position_blocks());
    // Block by block in order, as position() reads them.
    layout.places.for_each(
        [&rows](std::size_t, const mapping::CellOffsets* offsets, std::int64_t base) {
            std::int64_t first = -1;
            const std::size_t n = offsets != nullptr ? offsets->size() : 0;
            for (std::size_t cell = 0; cell < n && first < 0; ++cell) {
                const std::int32_t relative = (*offsets)[cell];
                if (relative >= 0) first = base + relative;
            }
            // A block showing no cell takes the start of the one before it, so
            // that the starts never decrease and a lookup lands on that one.
            if (first < 0) first = rows.block_starts.empty() ? 0 : rows.block_starts.back();
            rows.block_starts.push_back(first);
        });
    return rows;
}

void BraillePane::drop_row_sources() {
    if (!row_sources_) return;
    const bool long_rows =
        (row_sources_->leaves && row_sources_->leaves->size() >= RELEASED_BESIDE_LEAVES) ||
        row_sources_->block_starts.size() >= RELEASED_BESIDE_LEAVES;
    if (long_rows) {
        kelvara_ide::core::release_beside(
            std::make_shared<const RowSources>(std::move(*row_sources_)));
    }
    row_sources_.reset();
}

void BraillePane::keep_row_sources(const compile::SnapshotPtr& snap) {
    drop_row_sources();
    rows_from_.reset();
    ++row_sources_serial_;
    if (snap == nullptr) return;
    row_sources_ = row_sources_of(*snap);
}

void BraillePane::on_translation_changed(const compile::SnapshotPtr& snap) {
    take_row_sources(snap);
    // The layout's own pieces, shared: no copy of the document's braille.
    mapping::DisplayText text = snap != nullptr && snap->layout != nullptr
                                    ? snap->layout->display_text
                                    : mapping::DisplayText();
    // A recompile that leaves the braille as it was keeps caret, highlight
    // and scroll position. The pieces a newer layout shares with the shown
    // one need no comparing.
    if (text.size() == text_.size()) {
        const SharedEnds ends = shared_ends(text_, text);
        const std::size_t between = text.size() - std::min(text.size(), ends.head + ends.tail);
        if (mapping::DisplayText::common_prefix(text_, text, ends.head, between) == between) {
            // The equal text of the newer layout is kept, so that the older
            // layout's pieces are not held on its account.
            text_ = std::move(text);
            // The same braille may render other source lines now.
            describe_caret_row();
            return;
        }
    }
    // The highlight goes with the old text; the next selection brings it
    // back (a publish does not re-send the selection).
    update_text(std::move(text));
    describe_caret_row();
}

void BraillePane::retranslate() { setAccessibleName(i18n::qtr(ACCESSIBLE_NAME_KEY)); }

std::vector<GlyphWarmRequest> BraillePane::glyphs_to_warm(const QString&) const {
    return {GlyphWarmRequest{.font = font(), .characters = braille_patterns()}};
}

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
    const bool next = event->matches(QKeySequence::MoveToNextWord) ||
                      event->matches(QKeySequence::SelectNextWord);
    const bool previous = event->matches(QKeySequence::MoveToPreviousWord) ||
                          event->matches(QKeySequence::SelectPreviousWord);
    if (next || previous) {
        QTextCursor cursor = textCursor();
        const bool select = event->matches(QKeySequence::SelectNextWord) ||
                            event->matches(QKeySequence::SelectPreviousWord);
        cursor.setPosition(braille_word_move(*document(), cursor.position(), next),
                           select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        setTextCursor(cursor);
        event->accept();
        return;
    }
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
    const bool handled = QPlainTextEdit::event(event);
    if (event->type() == QEvent::FocusIn &&
        ((row_sources_ && !row_sources_->to_source) || (!row_sources_ && !rows_from_.expired()))) {
        // A long source's map, left while the focus was elsewhere.
        widgets::run_guarded(braille_pane_log, "naming the caret's source line",
                             [this] { describe_at_focus(); });
    }
    return handled;
}

void BraillePane::resizeEvent(QResizeEvent* event) {
    pass_unwrapped_resize(*this, event, [this](QResizeEvent* passed) {
        FocusTrapMixin<QPlainTextEdit>::resizeEvent(passed);
    });
}

void register_braille_pane() {
    pane_registry().register_entry(PaneEntry{
        .pane_id = std::string(BRAILLE_PANE_ID),
        .title_key = "pane.braille.label",
        .factory = &factory,
        .region = std::string(REGION_TOP),
        .order = 20,
        .kinds = {"braille"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
