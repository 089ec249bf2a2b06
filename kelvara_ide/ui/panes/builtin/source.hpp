#pragma once
// The source pane: the first pane of a braille document's top region. It
// shows the document's raw source exactly as it will be saved (Markdown
// markup stays visible and editable) and lets the proofreader edit it.
//
// Every change of the text except the pane's own wholesale replacement
// (set_text) leaves on one signal, text_edited(text, caret, change); the
// window hands it to the document's controller, which debounces and
// recompiles. The pane never decides when to compile. `change` names the
// stretches the edit replaced, so that a holder of the text before it can
// follow without copying a long text on every keystroke.
//
// Proofreading commands edit through replace_span and replace_spans: both
// land on the pane's own undo history (Ctrl+Z reverts them) and reach the
// controller through text_edited, so there is no second path into the
// compile loop. Overrides have an undo stack of their own; nothing here ever
// touches it.
//
// Offsets in this interface count Unicode code points, the unit of every
// Span; the toolkit's text cursor counts UTF-16 units, and the pane converts
// at its boundary. An unpaired surrogate counts as one code point of one
// unit, the same in every conversion and range check.
//
// A source that is not hand-editable (a score opened read-only) is shown in
// notice mode: read-only, with a translated notice in place of the source.
//
// In its tab the pane follows both buses and never emits on either: the
// translation bus's snapshots set its text and mode (a snapshot whose source
// equals the shown text changes nothing, so typing keeps its caret and undo
// history), and the selection bus's spans, in the cleaned document text's
// coordinates, are mapped to the raw source and painted. A highlight it
// paints therefore never echoes back to the other panes.
//
// GUI thread only.
#include <QFutureWatcher>
#include <QPlainTextEdit>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/core/shared_text.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/resources/theme.hpp"
#include "kelvara_ide/ui/controllers/selection.hpp"
#include "kelvara_ide/ui/controllers/translation_bus.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/bus_hooks.hpp"
#include "kelvara_ide/ui/panes/focus_trap.hpp"

class QContextMenuEvent;
class QEvent;
class QInputMethodEvent;
class QKeyEvent;
class QResizeEvent;

namespace kelvara_ide::ui::panes::builtin {

// One edit of replace_spans: the half-open code-point range [start, end) of
// the text as it was when the call began, and its replacement.
struct SourceEdit {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string text;
};

// Whether `line` (one line of text, without its line break) is a Markdown
// heading line: at its very start zero to three white-space characters, one
// to six "#" and one white-space character; what follows does not matter.
// White space is the engine's set (kelvara::core::is_white_space): ASCII
// white space, U+00A0, U+3000 and the other space separators.
bool is_heading_line(QStringView line);

class SourcePane : public FocusTrapMixin<QPlainTextEdit>,
                   public SelectionBusHook,
                   public TranslationBusHook,
                   public RetranslateHook,
                   public GlyphWarmHook {
    Q_OBJECT

  public:
    explicit SourcePane(QWidget* parent = nullptr);

    // One step of the typing made while a long text still fills in (the
    // widget's own history holds none of it then); false when there is
    // none that way. The window's Edit menu asks it by name.
    Q_INVOKABLE bool step_own_history(bool undo) { return step_fill_history(undo); }

    // Follows the bus's selections / snapshots for the life of both objects.
    // Connecting the same bus again changes nothing.
    void attach_bus(controllers::SelectionBus& bus) override;
    void attach_translation_bus(controllers::TranslationBus& bus) override;

    // Paints a selection: its source span, mapped to the raw source, the
    // caret at its start with nothing selected (SpanCaret::start). Nothing
    // in notice mode; an empty selection removes the highlight.
    void on_selection_changed(const controllers::SelectionPtr& selection);
    // Takes a snapshot's text and mode (see the class comment).
    void on_translation_changed(const compile::SnapshotPtr& snapshot);

    // A span of the cleaned document text in raw source coordinates, through
    // the map of the shown source: (map[start], map[end]) with both clamped
    // into the map and the end never before the start, or when the span's
    // last character has a partner, the end right after that partner. Without a map (before
    // the first editable snapshot, in notice mode) the span is returned as it
    // is; absent stays absent.
    std::optional<kelvara::core::Span> to_raw_span(
        const std::optional<kelvara::core::Span>& span) const;

    // Where painting a span leaves the caret: over the span, selected as a
    // drag from its start to its end would, or at its start with nothing
    // selected (a pick in another pane, a jump that brings the keyboard
    // here: a screen reader reads a selection found on arrival as "selected").
    enum class SpanCaret { select, start };

    // Puts the caret on the raw span (clamped to the text) as `caret` says,
    // scrolls it into view and paints it as the only highlight; absent
    // removes the highlight and leaves caret and selection alone. While a
    // long text is still coming in (see set_text), a span the edit already
    // holds is painted at once and one beyond it when the fill has brought
    // its text in (the old highlight goes at once): filling the rest of a
    // source of a million lines at once held the window for seconds. A new
    // text, an edit or a newer highlight drops a waiting one.
    void highlight_span(const std::optional<kelvara::core::Span>& span,
                        SpanCaret caret = SpanCaret::select);
    // Whether a highlight waits for the fill to bring its text in.
    bool highlight_waiting() const noexcept { return pending_highlight_.has_value(); }

    // Moves the caret to the start of the nearest heading line after
    // (forward) or before the caret's own line, with nothing selected. False,
    // with nothing changed, in notice mode or when no heading line lies that
    // way; the search never wraps.
    bool goto_heading(bool forward);

    // The pane's whole text exactly as it will be saved: line breaks as line
    // feeds, every other character as typed (a no-break space stays one).
    std::string plain_text() const;

    // Replaces the whole content without emitting text_edited; the caret
    // goes to the start and the undo history is cleared. A long text comes
    // into the edit a slice of lines at a time, one per turn of the event
    // loop, the first (the lines on screen) at once: laying out the lines of
    // a 20 MiB source at once held the window for most of a second. Until
    // the last slice is in, the text and every answer about it are the whole
    // text's. The edit is read-only until the first key; an edit in the part
    // already in (typing, a paste, an undo, a proofreading command within
    // it) is made there and reported with the rest still to come, which then
    // comes in unchanged after it. The edits made meanwhile land on the undo
    // history when the last slice is in. A text the edit would change on the
    // way in (a carriage return, an invalid byte), an edit that needs what
    // is still to come, and the context menu bring the rest in first.
    void set_text(const std::string& text);
    // The same for a shared text (a snapshot's source): the pane holds the
    // text itself, not a copy, until the first edit, and checks and converts
    // it a slice at a time, so that no turn of the event loop reads a long
    // text whole.
    void set_text(const kelvara_ide::core::SharedText& text);
    void set_text(const char* text) { set_text(std::string(text)); }
    // Whether the edit still holds only the start of the text set last.
    bool filling() const noexcept { return fill_bytes_ < fill_end_; }
    // Brings in the rest of the text now.
    void finish_fill();

    // The caret as the number of code points before it.
    std::int64_t cursor_offset() const;

    // UTF-16 offset of code-point offset `cp` in `text`; past the end, the
    // UTF-16 length of the whole text.
    static qsizetype cp_to_u16(const QString& text, std::int64_t cp);

    // Replaces [start, end) with `text` as one proofreader edit (one undo
    // step, one text_edited). False, with nothing changed, in notice mode or
    // unless 0 <= start <= end <= length. The caret and the selection only
    // shift with the text.
    bool replace_span(std::int64_t start, std::int64_t end, const std::string& text);

    // Applies every edit in range as one action (one undo step, and one
    // text_edited at the end when any applied); returns how many applied.
    // Edits out of range are skipped without a word. The edits of one call
    // must not overlap; that is the caller's guarantee, not checked here.
    // Edits with equal starts are applied in list order, so two insertions at
    // one offset end up with the later-listed one in front.
    std::size_t replace_spans(const std::vector<SourceEdit>& edits);

    // Source mode (true) or notice mode (false); the text is the caller's to
    // set. For the tab's snapshot handling.
    void set_editable(bool editable);
    bool is_editable() const noexcept { return editable_; }

    // Font and highlight colour from `theme`; a highlight on show takes the
    // new colour at once.
    void apply_theme(const resources::Theme& theme);

    // The accessible name again, in the current interface language. The
    // notice of notice mode changes language with the next snapshot.
    void retranslate() override;
    // The document's characters in the pane's font.
    std::vector<GlyphWarmRequest> glyphs_to_warm(const QString& document_characters) const override;

    // The cleaned-to-raw offset map of the shown source (absent in notice
    // mode and before the first editable snapshot). A long source's map is
    // made beside the GUI thread after each snapshot of another source and
    // taken when it is done (aligning a 20 MiB source took the GUI thread a
    // fifth of a second); a short one's when first asked for. Asked for
    // before that, it is the same map, waited for or made then.
    const std::optional<mapping::OffsetMap>& cleaned_to_raw() const;
    // Whether the map of the shown source is in hand (none is wanted
    // counts): asking for it then waits for nothing.
    bool map_ready() const noexcept { return !pending_map_ && !map_job_; }

    // The one format of the selection highlight (its background only).
    const QTextCharFormat& highlight_format() const noexcept { return highlight_format_; }

  Q_SIGNALS:
    // A map made beside the GUI thread is in hand (see cleaned_to_raw).
    void map_made();
    // After every change of the text but set_text's (typing, paste, cut,
    // undo, redo, replace_span, edits through the widget's text cursor);
    // once at the end of replace_spans. `cursor` is cursor_offset(). `text`
    // is the pane's own copy, valid during the call only: a slot that keeps
    // it copies it, or follows `change` (the splices since the last
    // emission, against the text that emission carried), or holds `held`,
    // the object `text` belongs to, which the pane changes with every later
    // edit and reports again (a holder of the text itself then needs no copy
    // of its own; a SharedText taken from it keeps the text of its moment).
    void text_edited(const std::string& text, std::int64_t cursor,
                     const kelvara_ide::domain::SourceChange& change = {},
                     const std::shared_ptr<const kelvara_ide::core::EditableText>& held = {});

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    // A width change lays out no block that is not shown (see unwrapped_resize.hpp).
    void resizeEvent(QResizeEvent* event) override;

  private:
    void on_text_changed();
    // Whether an edit can be made while the fill goes on: the mirror then
    // follows the whole text (the part in, as edited, and the rest). Makes
    // the edit writable when `writable`.
    bool take_fill_edits(bool writable);
    // One step back or forth through the edits made during the fill; false
    // when there is none that way.
    bool step_fill_history(bool undo);
    // Whether the undo (redo) key has a step of the fill's edits to take.
    bool holds_fill_step(bool undo) const noexcept;
    // Puts the edits made during the fill on the edit's undo history, once
    // the whole text is in.
    void replay_fill_steps();
    // Before an edit: the part already in takes it during a fill, else the
    // rest comes in first.
    void open_for_edit();
    // Drops the edits kept during a fill.
    void forget_fill_steps();
    // Selects from `anchor` to `position` (UTF-16 units of the edit).
    void select_between(int anchor, int position);
    // Emits text_edited with the current text and caret.
    void report_edit();
    // Code-point positions of the shown text and the UTF-16 units they
    // start at. While the mirror follows the edit and holds no character
    // beyond the Basic Multilingual Plane, a unit is a code point and
    // nothing is read; else the edit's text is read once.
    struct Positions {
        std::optional<QString> text;
        std::int64_t length = 0;
        qsizetype unit(std::int64_t cp) const;
    };
    Positions positions() const;
    // The widget text cursor spanning [start, end) (code points).
    QTextCursor cursor_over(const Positions& at, std::int64_t start, std::int64_t end) const;

    bool editable_ = true;
    QTextCharFormat highlight_format_;
    bool suppress_edit_signal_ = false;
    // The text text_edited last carried, with the document's revision and
    // length when it was read: while both stand, a snapshot of that text is
    // recognised without reading the whole document again.
    // That text (the mirror) is the shared text the pane was set from for
    // as long as nothing has changed it, and the pane's own copy, made at
    // the first change, after that: an unedited long document is held once.
    // The controller's document holds this very object, not a copy: an
    // edited long document is held once too. A new text (set_text, a whole
    // read) is a new object, so that a holder of the old one keeps it as it
    // was.
    std::shared_ptr<kelvara_ide::core::EditableText> mirror_ =
        std::make_shared<kelvara_ide::core::EditableText>();
    const std::string& mirror() const noexcept { return mirror_->str(); }
    // The mirror ready to be changed: the copy made beside the GUI thread
    // taken first when there is one for it.
    kelvara_ide::core::EditableText& own_mirror();
    // The mirror becomes `text` itself (no copy).
    void share_mirror(kelvara_ide::core::SharedText text);
    // The copy of a long shared mirror, made beside the GUI thread once an
    // edit is in sight (the caret is moved by a key, a click or a command;
    // not by the pane's own highlight; or a snapshot of the edited text
    // comes, which then holds it), so that the first keystroke does not copy
    // a long text. Focus alone makes none: a document just opened has the
    // focus and may only be read.
    struct MirrorCopy;
    std::shared_ptr<MirrorCopy> mirror_copy_;
    void prepare_own_mirror();
    // After a publish of the edited text, the copy for the next key waits a
    // little for the snapshot before it to be let go (it is freed beside
    // the GUI thread just after the publish), so that the copy goes into
    // the buffer that snapshot held instead of fresh pages beside both.
    // A child of the pane, so that whether a copy still waits can be seen.
    QTimer mirror_copy_timer_{this};
    int mirror_copy_waits_ = 0;
    void prepare_own_mirror_after_publish();
    int reported_revision_ = -1;
    int reported_characters_ = -1;
    bool shows_reported(const kelvara_ide::core::SharedText& text) const;
    // The mirror kept equal to the document edit by edit (the changed
    // stretch spliced in), so that a keystroke does not read and convert
    // the whole document; false until a whole read makes it so again.
    bool mirrored_ = false;
    // The numbering of the mirror's states for SourceChange: its stream
    // (0 while there is no mirror), the current state, the state the last
    // emission carried and the splices made since.
    std::uint64_t stream_ = 0;
    std::uint64_t state_ = 0;
    std::uint64_t reported_state_ = 0;
    std::vector<domain::SourceSplice> pending_splices_;
    // Starts a new stream for a mirror just read whole.
    void start_stream();
    // UTF-16 units of the mirror and how many of them are surrogate pairs.
    std::int64_t mirror_units_ = 0;
    std::int64_t mirror_pairs_ = 0;
    // A byte of the mirror and the units before it: where the last splice
    // was, from which the next one is found (typing stays in one place).
    std::size_t anchor_byte_ = 0;
    std::int64_t anchor_units_ = 0;
    void on_contents_change(int position, int removed, int added);
    // The byte of the mirror where UTF-16 unit `units` starts (moves the anchor).
    std::size_t mirror_byte_at(std::int64_t units);
    void drop_mirror();
    // The slice fill of a long text: the text being filled, the bytes of it
    // the edit holds and the end of them.
    kelvara_ide::core::SharedText fill_text_;
    std::size_t fill_bytes_ = 0;
    std::size_t fill_end_ = 0;
    // How far the text has been checked for what the edit would change on
    // the way in (a carriage return, an invalid byte: see source.cpp),
    // whether all of that was clean, and the surrogate pairs of the bytes
    // filled so far. Checked slice by slice as the fill goes; a question
    // about the whole text checks the rest at once.
    mutable std::size_t fill_checked_ = 0;
    mutable bool fill_clean_ = true;
    std::int64_t fill_pairs_ = 0;
    // Whether anything but the fill changed the edit while it was under way
    // (an edit through the widget's own text cursor): the text set is then
    // no longer what the edit holds.
    bool fill_disturbed_ = false;
    // Whether the whole text being filled goes into the edit unchanged.
    bool fill_unchanged() const;
    // What the whole text being filled is once in the edit, found beside the
    // GUI thread when the fill starts: whether it goes in unchanged, and its
    // UTF-16 units and surrogate pairs.
    struct FillCheck;
    std::shared_ptr<FillCheck> fill_check_;
    // Whether the mirror follows edits made while the fill goes on, and the
    // UTF-16 units of the text still to come (the mirror is the edit's text
    // followed by them).
    bool fill_edits_ = false;
    std::int64_t fill_rest_units_ = 0;
    std::int64_t rest_units() const noexcept { return filling() ? fill_rest_units_ : 0; }
    // The edits made during the fill (the undo history is off while slices
    // come in): each step one edit as the undo history would hold it, its
    // changes in the order made, in UTF-16 units of the edit. Undone steps
    // wait for a redo; a new edit drops them.
    struct FillChange {
        int position = 0;
        QString removed;
        QString inserted;
    };
    using FillStep = std::vector<FillChange>;
    // Takes `change` back (`back`) or makes it again through `cursor`; the
    // caret's place after it.
    static int apply_fill_change(QTextCursor& cursor, const FillChange& change, bool back);
    std::vector<FillStep> fill_done_;
    std::vector<FillStep> fill_undone_;
    // Whether the last step takes the next change (until the edit is reported).
    bool fill_step_open_ = false;
    // True while the pane steps through those edits or puts them on the
    // undo history (no change is recorded then).
    bool fill_stepping_ = false;
    bool fill_replaying_ = false;
    // True while a slice goes in: the mirror already holds it.
    bool appending_slice_ = false;
    // The size of the next slice (see source.cpp).
    std::size_t fill_slice_bytes_ = 0;
    QTimer fill_timer_;
    // Appends the next slice; the last one makes the mirror.
    void fill_more();
    // While a fill is under way: the code points the edit holds, when they
    // are the text's own one for one (every slice in unchanged, no
    // character beyond the Basic Multilingual Plane); else absent.
    std::optional<std::int64_t> filled_code_points() const;
    // A highlight whose text the fill has still to bring in (raw span).
    std::optional<kelvara::core::Span> pending_highlight_;
    // Where that highlight leaves the caret.
    SpanCaret pending_caret_ = SpanCaret::select;
    // Puts the caret as `caret` says and paints `span` (clamped) against the
    // positions `at`.
    void paint_highlight(const Positions& at, const kelvara::core::Span& span, SpanCaret caret);
    // The cleaned-to-raw offset map of the shown source and the source text it
    // was built for; kept by the snapshot handling.
    mutable std::optional<mapping::OffsetMap> cleaned_to_raw_;
    mutable std::optional<kelvara_ide::core::SharedText> raw_map_key_;
    // The editable snapshot whose map is still to be made, or null.
    mutable compile::SnapshotPtr pending_map_;
    // A map made beside the GUI thread: the one for the shown source, still
    // to be taken, and the one under way (one at a time; a snapshot that
    // comes meanwhile waits in pending_map_ for it to end).
    struct MapJob;
    mutable std::shared_ptr<MapJob> map_job_;
    std::shared_ptr<MapJob> busy_job_;
    // Starts the map of pending_map_ beside the GUI thread, unless one is under way.
    void start_map_job();
    void on_map_job_done(const std::shared_ptr<MapJob>& job);
    // Makes the map and the display text the job made the ones in hand.
    void take_map(MapJob& job) const;
    // What a map made beside the GUI thread leaves for the next one, which
    // is then made from it (realigning only the stretch an edit changed, not
    // the whole text): the display text it was made for, leaf by leaf, and
    // for the map in hand its raw text's object (raw_map_key_). A map made
    // for a snapshot that a newer one replaced before it was taken is kept
    // with the mirror's state its text stood for.
    mutable std::vector<mapping::LeafText> map_leaves_;
    struct SpareMap;
    std::shared_ptr<SpareMap> spare_map_;
    // The edits of the mirror since the text of the last map started, one
    // entry per splice (its bytes and the code points it added), the first
    // one taking state map_splices_from_ to the next; map_state_ is the
    // mirror's state now. A text the mirror held at an earlier state is
    // found by its object (held weakly, so no text is kept for this; a text
    // a snapshot holds is never changed again). Forgotten whenever the
    // mirror changes other than by a splice.
    struct MapSplice {
        std::size_t at = 0;
        std::size_t removed = 0;
        std::size_t inserted = 0;
        std::int64_t shift = 0;
    };
    std::vector<MapSplice> map_splices_;
    std::uint64_t map_splices_from_ = 0;
    std::uint64_t map_state_ = 0;
    std::vector<std::pair<std::weak_ptr<const std::string>, std::uint64_t>> map_texts_;
    void forget_map_splices();
    // The mirror's state that `text` is, when it is one the pane knows.
    std::optional<std::uint64_t> map_state_of(const kelvara_ide::core::SharedText& text) const;
    // The raw edit from state `from` to state `to`, as one stretch of the
    // text at `to` (of `bytes` bytes); absent when the splices are not known.
    std::optional<mapping::RawEdit> map_edit_between(std::uint64_t from, std::uint64_t to,
                                                     std::size_t bytes) const;
    // Tells the pane when busy_job_ ends. One for every job, each set to the
    // job under way: a watcher made per publish took an object, its events
    // and a system call on the GUI thread every time. Gone with the pane, so
    // a pane gone before the map is done hears nothing.
    QFutureWatcher<void> map_watcher_;
    // The snapshot text the shown text was set from, while the pane has not
    // been edited since: a snapshot of that very text then changes nothing
    // without a look at the text.
    std::optional<kelvara_ide::core::SharedText> filled_from_;
    // True while the pane puts a text in itself (set_text and its slices).
    bool own_fill_ = false;
    // True while the pane moves its own caret to paint a highlight.
    bool own_caret_move_ = false;
};

// Registers the source pane on pane_registry(): id "source", label key
// "pane.source.label", top region, order 0, braille documents only. A second
// call is ignored by the registry.
void register_source_pane();

}  // namespace kelvara_ide::ui::panes::builtin
