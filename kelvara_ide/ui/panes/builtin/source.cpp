#include "kelvara_ide/ui/panes/builtin/source.hpp"

#include <QColor>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFont>
#include <QFutureWatcher>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QList>
#include <QLoggingCategory>
#include <QMenu>
#include <QPromise>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/core/text_offsets.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/ui/mapping/spans.hpp"
#include "kelvara_ide/ui/panes/context_menu.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/panes/unwrapped_resize.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/guarded.hpp"

Q_LOGGING_CATEGORY(source_pane_log, "kelvara_ide.ui.panes.builtin.source")
// The time each offset map takes to make, off unless asked for
// (QT_LOGGING_RULES="kelvara_ide.ui.panes.builtin.source.timing.debug=true").
Q_LOGGING_CATEGORY(source_map_timing_log, "kelvara_ide.ui.panes.builtin.source.timing", QtInfoMsg)

namespace kelvara_ide::ui::panes::builtin {
namespace {

constexpr widgets::SlotGuard guarded{source_pane_log};

// Whether `event` is the Undo or Redo key while the text has no step of
// that kind: the key then belongs to the window's history, not the text's.
bool passes_history_key(const QPlainTextEdit& edit, QEvent& event) {
    auto& key = static_cast<QKeyEvent&>(event);
    if (key.matches(QKeySequence::Undo)) return !edit.document()->isUndoAvailable();
    if (key.matches(QKeySequence::Redo)) return !edit.document()->isRedoAvailable();
    return false;
}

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

using kelvara_ide::core::code_points_before;

// The mirror is walked this many bytes at a time where it can be: a caret
// that jumps across a long text then costs a count over its bytes, not a
// step per character.
constexpr std::size_t WALK_CHUNK = 64;

// A mirror starts with an eighth of its size to spare; a buffer left by an
// older mirror is taken again while it has a sixteenth to spare.
constexpr std::size_t GROWTH_SLACK_DIVISOR = 8;
constexpr std::size_t SPARE_ROOM_DIVISOR = 16;

// How often and how many times the copy after a publish looks again for the
// older snapshot's buffer before it takes fresh pages after all.
constexpr int SPARE_WAIT_MS = 10;
constexpr int SPARE_WAITS = 30;

// A text of more than this many bytes fills the edit in slices, each ending
// after a line feed: a slice takes the edit a few milliseconds, a 20 MiB text
// at once most of a second.
constexpr std::size_t SLICED_FILL_BYTES = std::size_t{512} << 10;
// The first slice is a few screenfuls (it is laid out and painted in the
// turn that shows the document); each next one is sized from how long the
// one before took, so that a slice stays near FILL_SLICE_BUDGET_MS on a slow
// or busy machine too, within the bounds below.
constexpr std::size_t FIRST_FILL_SLICE_BYTES = std::size_t{32} << 10;
constexpr std::size_t MIN_FILL_SLICE_BYTES = std::size_t{16} << 10;
constexpr std::size_t MAX_FILL_SLICE_BYTES = std::size_t{1} << 20;
constexpr double FILL_SLICE_BUDGET_MS = 4.0;

// Where the slice of `text` that starts at byte `from` ends: after the first
// line feed `size` bytes on, or at the end.
std::size_t slice_end(std::string_view text, std::size_t from, std::size_t size) {
    if (text.size() - from <= size) return text.size();
    const std::size_t feed = text.find('\n', from + size);
    return feed == std::string_view::npos ? text.size() : feed + 1;
}

// The size of the next slice after `bytes` took `elapsed_ms`.
std::size_t next_slice_size(std::size_t bytes, double elapsed_ms) {
    const double scaled =
        static_cast<double>(bytes) * FILL_SLICE_BUDGET_MS / std::max(elapsed_ms, 0.05);
    return std::clamp(static_cast<std::size_t>(scaled), MIN_FILL_SLICE_BYTES, MAX_FILL_SLICE_BYTES);
}

// Whether the edit holds `text` exactly as it is when given it in pieces cut
// after line feeds: well-formed UTF-8 without the characters the edit turns
// into a line break of its own (a carriage return, U+2029). Pieces of a text
// cut after line feeds can be checked one by one: none of these spans a line
// feed.
bool fills_unchanged(std::string_view text) {
    return text.find('\r') == std::string_view::npos &&
           text.find("\xE2\x80\xA9") == std::string_view::npos &&
           kelvara::core::is_valid_utf8(text);
}

// The lead bytes of four-byte characters in `text`: its surrogate pairs once
// in UTF-16, when it is well-formed.
std::int64_t four_byte_leads(std::string_view text) {
    return static_cast<std::int64_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return static_cast<unsigned char>(byte) >= 0xF0;
    }));
}

// The UTF-16 units of the characters that start in bytes [p, p + n): one per
// lead byte, two per four-byte lead. Without branches, so that it vectorises.
std::int64_t units_in(const char* p, std::size_t n) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        count +=
            static_cast<std::int64_t>((b & 0xC0) != 0x80) + static_cast<std::int64_t>(b >= 0xF0);
    }
    return count;
}

// A source of at least this many bytes (with its display text) has its
// offset map made beside the GUI thread: below it the map takes the GUI
// thread well under a millisecond, less than handing it over.
constexpr std::size_t MAP_BESIDE_BYTES = std::size_t{64} << 10;

// Streams of every pane are numbered from one counter: a holder of one
// pane's text never takes another pane's splices for its own.
std::uint64_t next_stream() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// The processor time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::unique_ptr<QWidget> make_source_pane() { return std::make_unique<SourcePane>(); }

// The document's raw text as the source is saved. The raw text keeps
// no-break spaces and line separators, which toPlainText would turn into
// blanks and line feeds and so change the saved source on the next edit; only
// the block separators between lines become line feeds. Both texts have the
// same length, so cursor positions carry over unchanged.
std::string saved_form(QString raw) {
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

}  // namespace

// A value made once by whichever thread claims it first: a helper, or the
// GUI thread when it needs the value before the helper has started. A helper
// that runs out of memory leaves the value to take(), which makes it again on
// the taker's thread.
template <class Value>
class MadeOnce {
  public:
    explicit MadeOnce(std::function<Value()> make) : make_(std::move(make)) {}

    // Makes the value unless another thread has claimed it.
    void run() {
        if (claimed_.exchange(true)) return;
        std::optional<Value> result;
        try {
            result = make_();
        } catch (const std::bad_alloc&) {
            // Left to take(), which tries again on its own thread.
        }
        {
            const std::lock_guard lock(mutex_);
            value_ = std::move(result);
            done_ = true;
        }
        made_.notify_all();
    }

    // Whether the value is made (take() then waits for nothing).
    bool made() {
        const std::lock_guard lock(mutex_);
        return done_;
    }

    // The value: made here when no thread has started it, else waited for.
    Value take() {
        run();
        std::unique_lock lock(mutex_);
        made_.wait(lock, [this] { return done_; });
        if (value_) return std::move(*value_);
        return make_();
    }

  private:
    const std::function<Value()> make_;
    std::atomic<bool> claimed_{false};
    std::mutex mutex_;
    std::condition_variable made_;
    bool done_ = false;
    std::optional<Value> value_;
};

namespace {

// A map made beside the GUI thread, with the display text it was made for.
struct MadeMap {
    mapping::OffsetMap map;
    std::vector<mapping::LeafText> leaves;
};

// What a map is made from instead of aligning the whole text: the map
// before an edit, the display text it was made for and the raw edit since.
struct MapStart {
    mapping::OffsetMap map;
    std::vector<mapping::LeafText> leaves;
    mapping::RawEdit edit;
};

// How many splices and earlier texts of the mirror are kept for the next
// map: far more than the keys typed between two compiles.
constexpr std::size_t MAP_SPLICES_KEPT = std::size_t{1} << 16;
constexpr std::size_t MAP_TEXTS_KEPT = 64;

}  // namespace

// The offset map of one snapshot: made from `start` when there is one.
struct SourcePane::MapJob : MadeOnce<MadeMap> {
    MapJob(const compile::SnapshotPtr& made_for, std::shared_ptr<MapStart> start)
        : MadeOnce([made_for, start = std::move(start)]() mutable {
              const double cpu = thread_cpu_ms();
              std::optional<mapping::OffsetMap> kept;
              if (start) {
                  kept = mapping::realign_offsets(start->map, start->leaves, made_for->leaves,
                                                  made_for->source_text, start->edit);
              }
              const bool realigned = kept.has_value();
              mapping::OffsetMap map =
                  realigned ? std::move(*kept)
                            : mapping::align_offsets(made_for->leaves, made_for->source_text);
              kept.reset();
              // The display text the map was made for, for the next map:
              // the texts before the edit, rewritten where the leaves
              // changed, so that a long text's leaves are not all taken
              // again.
              std::vector<mapping::LeafText> leaves;
              if (realigned) {
                  leaves = std::move(start->leaves);
                  mapping::update_leaf_texts(leaves, made_for->leaves);
              }
              // The map before the edit is of no more use (a second try
              // after running out of memory aligns the whole text).
              start.reset();
              if (!realigned) leaves = mapping::leaf_texts(made_for->leaves);
              qCDebug(source_map_timing_log, "offset map %s: %.2f ms CPU",
                      realigned ? "realigned" : "made whole", thread_cpu_ms() - cpu);
              return MadeMap{.map = std::move(map), .leaves = std::move(leaves)};
          }),
          snapshot(made_for) {}

    const compile::SnapshotPtr snapshot;
    // Whether its map was taken (GUI thread only).
    bool taken = false;
};

// The map of a snapshot that a newer one replaced before the map was taken,
// and the mirror's state its text stood for.
struct SourcePane::SpareMap {
    MadeMap made;
    std::uint64_t state = 0;
};

namespace {

// The whole text being filled as the edit will hold it: its UTF-16 units
// and surrogate pairs, and, when the edit changes it on the way in, the text
// it becomes.
struct FillFacts {
    bool clean = false;
    std::int64_t units = 0;
    std::int64_t pairs = 0;
    std::string held;
};

}  // namespace

struct SourcePane::FillCheck : MadeOnce<FillFacts> {
    explicit FillCheck(kelvara_ide::core::SharedText text)
        : MadeOnce([text = std::move(text)] {
              const std::string& whole = text.str();
              FillFacts facts;
              facts.clean = fills_unchanged(whole);
              if (facts.clean) {
                  facts.units = units_in(whole.data(), whole.size());
                  facts.pairs = four_byte_leads(whole);
                  return facts;
              }
              // What the slices become in the edit, each alike: a CR LF or a
              // lone CR one line break, an invalid byte a replacement
              // character. Converted a piece at a time, cut after line feeds
              // as the slices are (so a cut splits neither), so that no
              // second whole text is held in UTF-16.
              facts.held.reserve(whole.size() + whole.size() / GROWTH_SLACK_DIVISOR);
              for (std::size_t from = 0; from < whole.size();) {
                  const std::size_t end = slice_end(whole, from, MAX_FILL_SLICE_BYTES);
                  QString piece =
                      QString::fromUtf8(whole.data() + from, static_cast<qsizetype>(end - from));
                  piece.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                  piece.replace(QLatin1Char('\r'), QLatin1Char('\n'));
                  facts.units += piece.size();
                  facts.pairs += piece.size() - kelvara_ide::core::code_point_count(piece);
                  facts.held += saved_form(std::move(piece));
                  from = end;
              }
              return facts;
          }) {}
};

// The pane's own copy of one shared text.
struct SourcePane::MirrorCopy : MadeOnce<std::shared_ptr<std::string>> {
    // Into `spare` when there is one (a buffer the mirror left, so that a
    // long text takes no fresh pages on every round of edit and publish).
    MirrorCopy(const kelvara_ide::core::SharedText& from, std::shared_ptr<std::string> spare)
        : MadeOnce([from, spare = std::move(spare)]() mutable {
              return copy_of(from.str(), std::exchange(spare, nullptr));
          }),
          source(from) {}

    // With room to grow: the next keystroke would otherwise move a long
    // text to a larger block.
    static std::shared_ptr<std::string> copy_of(const std::string& shared,
                                                std::shared_ptr<std::string> into) {
        if (!into) into = std::make_shared<std::string>();
        into->clear();
        if (into->capacity() < shared.size() + shared.size() / SPARE_ROOM_DIVISOR) {
            into->reserve(shared.size() + shared.size() / GROWTH_SLACK_DIVISOR);
        }
        into->append(shared);
        return into;
    }

    const kelvara_ide::core::SharedText source;
};

bool is_heading_line(QStringView line) {
    // Every white-space character and "#" lies in the Basic Multilingual
    // Plane, so UTF-16 units can be read as code points: a surrogate is
    // neither and ends the match.
    const auto white = [](QChar unit) { return kelvara::core::is_white_space(unit.unicode()); };
    qsizetype i = 0;
    while (i < line.size() && i < 3 && white(line[i])) {
        ++i;
    }
    qsizetype hashes = 0;
    while (i < line.size() && line[i] == QLatin1Char('#')) {
        ++hashes;
        ++i;
    }
    return hashes >= 1 && hashes <= 6 && i < line.size() && white(line[i]);
}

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
    connect(document(), &QTextDocument::contentsChange, this, &SourcePane::on_contents_change);
    // A caret moved by a key, a click or a command announces an edit.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (own_fill_ || own_caret_move_) return;
        // A click during a fill waits for nothing: the key after it takes
        // the check of the whole text if it is not done by then.
        if (filling() && fill_check_ && fill_check_->made()) take_fill_edits(false);
        prepare_own_mirror();
    });
    fill_timer_.setSingleShot(true);
    fill_timer_.setInterval(0);
    connect(&fill_timer_, &QTimer::timeout, this,
            [this] { guarded("filling in the source", [this] { fill_more(); }); });
    mirror_copy_timer_.setSingleShot(true);
    mirror_copy_timer_.setInterval(SPARE_WAIT_MS);
    connect(&mirror_copy_timer_, &QTimer::timeout, this, [this] {
        guarded("copying the source", [this] { prepare_own_mirror_after_publish(); });
    });
    connect(&map_watcher_, &QFutureWatcherBase::finished, this, [this] {
        // The job under way is the one that ended: no other starts before
        // this is told.
        const std::shared_ptr<MapJob> job = busy_job_;
        if (job) guarded("taking a source map", [&] { on_map_job_done(job); });
    });
}

void SourcePane::prepare_own_mirror() {
    if (!mirrored_ || mirror_copy_ || mirror_->size() < MAP_BESIDE_BYTES ||
        !mirror_->copies_on_change()) {
        return;
    }
    const std::size_t room = mirror_->size() + mirror_->size() / SPARE_ROOM_DIVISOR;
    auto job = std::make_shared<MirrorCopy>(mirror_->shared(), mirror_->take_spare(room));
    mirror_copy_ = job;
    kelvara_ide::core::run_beside([job] { job->run(); });
}

void SourcePane::prepare_own_mirror_after_publish() {
    const std::size_t room = mirror_->size() + mirror_->size() / SPARE_ROOM_DIVISOR;
    if (mirror_->spare_still_read(room) && ++mirror_copy_waits_ < SPARE_WAITS) {
        mirror_copy_timer_.start();
        return;
    }
    prepare_own_mirror();
}

std::string SourcePane::plain_text() const {
    // The edit holds only the start of it while a fill is under way. A text
    // the edit changes on the way in answers as the edit will hold it: the
    // rest is brought in first (the widget changes, its text as the caller
    // sees it does not).
    if (filling()) {
        if (fill_edits_ && mirrored_) return mirror();
        if (!fill_edits_ && !fill_disturbed_ && fill_unchanged()) return fill_text_.str();
        const_cast<SourcePane*>(this)->finish_fill();
    }
    return saved_form(document()->toRawText());
}

bool SourcePane::fill_unchanged() const {
    if (fill_clean_ && fill_checked_ < fill_end_) {
        fill_clean_ = fills_unchanged(std::string_view(fill_text_.str()).substr(fill_checked_));
        fill_checked_ = fill_end_;
    }
    return fill_clean_;
}

kelvara_ide::core::EditableText& SourcePane::own_mirror() {
    if (mirror_copy_) {
        const std::shared_ptr<MirrorCopy> job = std::exchange(mirror_copy_, nullptr);
        if (mirror_->holds(job->source)) mirror_->adopt_copy(job->take(), job->source);
    }
    return *mirror_;
}

void SourcePane::share_mirror(kelvara_ide::core::SharedText text) {
    mirror_copy_.reset();
    mirror_ = std::make_shared<kelvara_ide::core::EditableText>(std::move(text));
}

void SourcePane::report_edit() {
    fill_step_open_ = false;
    // An edit the mirror could not follow while the fill goes on: the whole
    // text is read, so the rest comes in first.
    if (filling() && !(fill_edits_ && mirrored_)) finish_fill();
    // Taken before the signal: a slot that edits the text again leaves a
    // newer revision, which the record then no longer matches.
    const int revision = document()->revision();
    const int characters = document()->characterCount();
    const int caret = textCursor().position();
    if (!mirrored_ || mirror_units_ != characters - 1 + rest_units()) {
        // One whole read; later edits keep the mirror up to date.
        const QString raw = document()->toRawText();
        mirror_copy_.reset();
        mirror_ = std::make_shared<kelvara_ide::core::EditableText>();
        mirror_->assign(saved_form(raw));
        mirror_units_ = raw.size();
        mirror_pairs_ = raw.size() - kelvara_ide::core::code_point_count(raw);
        anchor_byte_ = 0;
        anchor_units_ = 0;
        mirrored_ = true;
        start_stream();
    }
    // Without surrogate pairs units and code points agree.
    std::int64_t cursor = caret;
    if (mirror_pairs_ > 0) {
        const std::size_t byte = mirror_byte_at(caret);
        // A caret inside a pair counts its first unit as a code point.
        cursor = static_cast<std::int64_t>(
                     kelvara::core::cp_length(std::string_view(mirror()).substr(0, byte),
                                              kelvara::core::OnInvalidUtf8::replace)) +
                 (caret - anchor_units_);
    }
    reported_revision_ = revision;
    reported_characters_ = characters;
    domain::SourceChange change{.stream = stream_,
                                .from = reported_state_,
                                .to = state_,
                                .splices = std::exchange(pending_splices_, {})};
    reported_state_ = state_;
    // The mirror itself, not a copy (a copy of a long text per keystroke
    // stalled the window): a slot that edits the text again changes it for
    // the slots after it, which then find `change` behind the text and take
    // the text whole.
    Q_EMIT text_edited(mirror(), cursor, change, mirror_);
}

void SourcePane::start_stream() {
    stream_ = next_stream();
    state_ = 0;
    reported_state_ = 0;
    pending_splices_.clear();
    forget_map_splices();
}

void SourcePane::forget_map_splices() {
    map_splices_.clear();
    map_texts_.clear();
    // A new number: a map made for a state before is never taken for this one.
    map_splices_from_ = ++map_state_;
}

std::optional<std::uint64_t> SourcePane::map_state_of(
    const kelvara_ide::core::SharedText& text) const {
    if (!text.pointer()) return std::nullopt;
    if (mirrored_ && mirror_->known_equal(text)) return map_state_;
    // The newest first: a buffer the mirror let go may have been taken
    // again for a later text.
    for (auto it = map_texts_.rbegin(); it != map_texts_.rend(); ++it) {
        if (!it->first.owner_before(text.pointer()) && !text.pointer().owner_before(it->first)) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::optional<mapping::RawEdit> SourcePane::map_edit_between(std::uint64_t from, std::uint64_t to,
                                                             std::size_t bytes) const {
    if (from < map_splices_from_ || to < from || to > map_state_) return std::nullopt;
    mapping::RawEdit edit{.head = bytes, .new_end = bytes, .shift = 0};
    bool any = false;
    for (std::uint64_t k = from - map_splices_from_; k < to - map_splices_from_; ++k) {
        const MapSplice& splice = map_splices_[static_cast<std::size_t>(k)];
        // One stretch that holds every splice so far, in the text after
        // this one: whatever lies outside it is the text before them all.
        if (!any) {
            edit.head = splice.at;
            edit.new_end = splice.at + splice.inserted;
            any = true;
        } else {
            edit.head = std::min(edit.head, splice.at);
            edit.new_end = std::max(edit.new_end, splice.at + splice.removed) - splice.removed +
                           splice.inserted;
        }
        edit.shift += splice.shift;
    }
    if (edit.new_end > bytes || edit.head > edit.new_end) return std::nullopt;
    return edit;
}

void SourcePane::drop_mirror() {
    mirrored_ = false;
    // The edits made during a fill were kept against the mirror's text: a
    // change it could not follow leaves them no place to be taken back.
    forget_fill_steps();
    anchor_byte_ = 0;
    anchor_units_ = 0;
    stream_ = 0;
    state_ = 0;
    reported_state_ = 0;
    pending_splices_.clear();
    forget_map_splices();
}

std::size_t SourcePane::mirror_byte_at(std::int64_t units) {
    const std::string& text = mirror();
    const auto lead_units = [](unsigned char lead) { return lead >= 0xF0 ? 2 : 1; };
    const auto continuation = [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    };
    // From whichever known place is nearest: the anchor, the start or the end.
    std::size_t byte = std::min(anchor_byte_, text.size());
    std::int64_t at = anchor_units_;
    const auto distance = [&](std::int64_t from) {
        return from > units ? from - units : units - from;
    };
    if (distance(0) < distance(at)) {
        byte = 0;
        at = 0;
    }
    if (distance(mirror_units_) < distance(at)) {
        byte = text.size();
        at = mirror_units_;
    }
    // Whole chunks first, as long as they stay on this side of `units`.
    // `at` counts the units of the characters that start before `byte`, so
    // a chunk may end inside a character: the walk goes on from the start
    // of the next one.
    bool jumped = false;
    while (at < units && text.size() - byte >= WALK_CHUNK) {
        const std::int64_t n = units_in(text.data() + byte, WALK_CHUNK);
        if (at + n > units) break;
        at += n;
        byte += WALK_CHUNK;
        jumped = true;
    }
    while (at > units && byte >= WALK_CHUNK) {
        const std::int64_t n = units_in(text.data() + byte - WALK_CHUNK, WALK_CHUNK);
        if (at - n < units) break;
        at -= n;
        byte -= WALK_CHUNK;
        jumped = true;
    }
    if (jumped) {
        while (byte < text.size() && continuation(text[byte])) ++byte;
    }
    while (at < units && byte < text.size()) {
        at += lead_units(static_cast<unsigned char>(text[byte]));
        ++byte;
        while (byte < text.size() && continuation(text[byte])) ++byte;
    }
    while (at > units && byte > 0) {
        --byte;
        while (byte > 0 && continuation(text[byte])) --byte;
        at -= lead_units(static_cast<unsigned char>(text[byte]));
    }
    anchor_byte_ = byte;
    anchor_units_ = at;
    return byte;
}

void SourcePane::on_contents_change(int position, int removed, int added) {
    // A slice the mirror already holds, or the edits of the fill put on the
    // undo history again (the text ends as it was).
    if (appending_slice_ || fill_replaying_) return;
    // Any change but the pane's own filling makes the text its own.
    if (!own_fill_) {
        filled_from_.reset();
        if (filling()) {
            // The edit held the start of the text unchanged until now: the
            // mirror follows from here when the whole text allows it.
            if (!fill_edits_ && !fill_disturbed_) {
                const std::int64_t before = document()->characterCount() - 1 - (added - removed);
                if (before >= 0) take_fill_edits(false);
                if (fill_edits_) fill_rest_units_ = mirror_units_ - before;
            }
            fill_disturbed_ = true;
        }
        // Its span was for the text before the change.
        pending_highlight_.reset();
    }
    if (!mirrored_) return;
    // The document's implicit last separator may be counted in a change at
    // its end; the stretches are cut to the edit's text, which the text
    // still to come follows while a fill goes on.
    const std::int64_t rest = rest_units();
    const std::int64_t old_units = mirror_units_ - rest;
    const std::int64_t new_units = document()->characterCount() - 1;
    const std::int64_t old_end =
        std::min<std::int64_t>(std::int64_t{position} + removed, old_units);
    const std::int64_t new_end = std::min<std::int64_t>(std::int64_t{position} + added, new_units);
    if (position < 0 || position > old_end || position > new_end ||
        old_units - old_end != new_units - new_end) {
        drop_mirror();
        return;
    }
    // The text the mirror holds before the change: when the change puts
    // another one in its place, that one keeps the state it stood for.
    std::weak_ptr<const std::string> held_before;
    {
        const kelvara_ide::core::SharedText now = mirror_->shared();
        held_before = now.pointer();
    }
    const std::string* const text_before = &mirror_->str();
    // The change is the pane's own from here: the shared text it was set
    // from stays as it is.
    kelvara_ide::core::EditableText& mirror_text = own_mirror();
    QTextCursor stretch(document());
    stretch.setPosition(static_cast<int>(new_end));
    stretch.setPosition(position, QTextCursor::KeepAnchor);
    const QString piece = stretch.selectedText();
    const std::size_t from = mirror_byte_at(position);
    const bool from_exact = anchor_units_ == position;
    const std::size_t to = mirror_byte_at(old_end);
    const bool to_exact = anchor_units_ == old_end;
    // An edit that splits a surrogate pair leaves a unit that has no UTF-8
    // of its own: the next report reads the whole text instead.
    const bool splits_pair =
        !from_exact || !to_exact ||
        (!piece.isEmpty() && (piece.front().isLowSurrogate() || piece.back().isHighSurrogate()));
    if (splits_pair) {
        drop_mirror();
        return;
    }
    const std::string_view gone = std::string_view(mirror_text.str()).substr(from, to - from);
    if (filling() && fill_edits_ && !fill_stepping_) {
        // Kept for the undo history, which is off while slices come in.
        FillChange made{
            .position = position,
            .removed = QString::fromUtf8(gone.data(), static_cast<qsizetype>(gone.size())),
            .inserted = piece};
        fill_undone_.clear();
        FillStep* last = fill_done_.empty() ? nullptr : &fill_done_.back();
        const bool typed_on = last != nullptr && !fill_step_open_ && last->size() == 1 &&
                              made.removed.isEmpty() && last->front().removed.isEmpty() &&
                              last->front().position + last->front().inserted.size() == position;
        if (typed_on) {
            // Typing on where the last key left off: one step, as the undo
            // history makes it.
            last->front().inserted += made.inserted;
        } else if (fill_step_open_ && last != nullptr) {
            last->push_back(std::move(made));
        } else {
            fill_done_.push_back(FillStep{std::move(made)});
        }
        fill_step_open_ = true;
    }
    const auto gone_cp = static_cast<std::int64_t>(
        kelvara::core::cp_length(gone, kelvara::core::OnInvalidUtf8::replace));
    const std::int64_t gone_pairs = (old_end - position) - gone_cp;
    std::string inserted = saved_form(piece);
    const MapSplice map_splice{.at = from,
                               .removed = to - from,
                               .inserted = inserted.size(),
                               .shift = static_cast<std::int64_t>(kelvara::core::cp_length(
                                            inserted, kelvara::core::OnInvalidUtf8::replace)) -
                                        gone_cp};
    mirror_text.replace(from, to - from, inserted);
    if (&mirror_->str() != text_before) {
        map_texts_.emplace_back(std::move(held_before), map_state_);
        if (map_texts_.size() > MAP_TEXTS_KEPT) map_texts_.erase(map_texts_.begin());
    }
    map_splices_.push_back(map_splice);
    ++map_state_;
    if (map_splices_.size() > MAP_SPLICES_KEPT) forget_map_splices();
    pending_splices_.push_back(
        domain::SourceSplice{.at = from, .removed = to - from, .inserted = std::move(inserted)});
    ++state_;
    mirror_pairs_ += (piece.size() - kelvara_ide::core::code_point_count(piece)) - gone_pairs;
    mirror_units_ = new_units + rest;
    anchor_byte_ = from;
    anchor_units_ = position;
}

bool SourcePane::shows_reported(const kelvara_ide::core::SharedText& text) const {
    if (filling() && fill_edits_) {
        return mirrored_ && (mirror_->known_equal(text) || text == mirror());
    }
    if (filling()) return fill_text_.same_object(text) || text == fill_text_.str();
    return reported_revision_ >= 0 && document()->revision() == reported_revision_ &&
           document()->characterCount() == reported_characters_ &&
           (mirror_->known_equal(text) || text == mirror());
}

void SourcePane::set_text(const std::string& text) {
    set_text(kelvara_ide::core::SharedText(text));
}

void SourcePane::set_text(const kelvara_ide::core::SharedText& text) {
    filled_from_.reset();
    pending_highlight_.reset();
    own_fill_ = true;
    const ScopeExit filled([this] { own_fill_ = false; });
    // Not typed by the user: a screen reader in this pane read a loaded file
    // out whole. The caret and the load's report say where the user is.
    const widgets::QuietTextChanges quiet(this);
    reported_revision_ = -1;
    drop_mirror();
    if (filling()) {
        fill_timer_.stop();
        document()->setUndoRedoEnabled(true);
        setReadOnly(!editable_);
    }
    fill_bytes_ = 0;
    fill_end_ = 0;
    fill_text_ = {};
    fill_check_.reset();
    fill_edits_ = false;
    fill_rest_units_ = 0;
    forget_fill_steps();
    share_mirror({});
    mirror_units_ = 0;
    mirror_pairs_ = 0;
    suppress_edit_signal_ = true;
    const ScopeExit restore([this] { suppress_edit_signal_ = false; });
    if (text.size() > SLICED_FILL_BYTES) {
        // The edit takes the text in slices, read-only meanwhile and without
        // undo steps; each slice is checked as it goes in (the first one
        // here), so the text is never read whole in one turn. A text the
        // edit changes right at its start goes in whole, as a short one.
        const std::size_t first = slice_end(text, 0, FIRST_FILL_SLICE_BYTES);
        const std::string_view start(text.data(), first);
        if (fills_unchanged(start)) {
            fill_text_ = text;
            fill_checked_ = first;
            fill_clean_ = true;
            fill_disturbed_ = false;
            fill_pairs_ = four_byte_leads(start);
            fill_slice_bytes_ = FIRST_FILL_SLICE_BYTES;
            setPlainText(QString::fromUtf8(start.data(), static_cast<qsizetype>(first)));
            fill_bytes_ = first;
            fill_end_ = text.size();
            document()->setUndoRedoEnabled(false);
            setReadOnly(true);
            fill_check_ = std::make_shared<FillCheck>(text);
            kelvara_ide::core::run_beside([check = fill_check_] { check->run(); });
            fill_timer_.start();
            return;
        }
    }
    const QString shown = QString::fromStdString(text.str());
    setPlainText(shown);
    // The mirror starts from the text just set when the document holds it
    // unchanged (no line break or invalid byte was converted on the way in):
    // the first keystroke then splices instead of reading a long document
    // whole, and a snapshot of this text is told at once.
    QString raw = document()->toRawText();
    if (raw.size() != shown.size() || shown.contains(QChar::ParagraphSeparator) ||
        !kelvara::core::is_valid_utf8(text)) {
        return;
    }
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    if (raw != shown) return;
    share_mirror(text);
    mirror_units_ = raw.size();
    mirror_pairs_ = raw.size() - kelvara_ide::core::code_point_count(raw);
    mirrored_ = true;
    start_stream();
    reported_revision_ = document()->revision();
    reported_characters_ = document()->characterCount();
}

void SourcePane::fill_more() {
    if (!filling()) return;
    const std::string& text = fill_text_.str();
    const std::size_t end = slice_end(text, fill_bytes_, fill_slice_bytes_);
    const auto started = std::chrono::steady_clock::now();
    const std::string_view slice(text.data() + fill_bytes_, end - fill_bytes_);
    if (fill_checked_ < end) {
        // Slices follow one another, so what is unchecked is this whole slice.
        fill_clean_ = fill_clean_ && fills_unchanged(slice);
        fill_checked_ = end;
    }
    fill_pairs_ += four_byte_leads(slice);
    {
        suppress_edit_signal_ = true;
        own_fill_ = true;
        appending_slice_ = fill_edits_;
        const ScopeExit restore([this] {
            suppress_edit_signal_ = false;
            own_fill_ = false;
            appending_slice_ = false;
        });
        // A caret at the end of what is in stays before the slice: what the
        // user types there comes before the rest, as the mirror has it.
        const int anchor = textCursor().anchor();
        const int position = textCursor().position();
        const int units_before = document()->characterCount();
        // Each slice, as the first, is no edit of the user's.
        const widgets::QuietTextChanges quiet(this);
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUtf8(slice.data(), static_cast<qsizetype>(slice.size())));
        if (fill_edits_) fill_rest_units_ -= document()->characterCount() - units_before;
        if (fill_edits_ &&
            (textCursor().position() != position || textCursor().anchor() != anchor)) {
            select_between(anchor, position);
        }
    }
    const std::size_t appended = end - fill_bytes_;
    fill_bytes_ = end;
    if (filling()) {
        fill_slice_bytes_ = next_slice_size(
            appended,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        fill_timer_.start();
        if (pending_highlight_) {
            const auto filled = filled_code_points();
            if (filled && pending_highlight_->end() <= *filled) {
                const kelvara::core::Span span = *std::exchange(pending_highlight_, std::nullopt);
                paint_highlight(Positions{.text = std::nullopt, .length = *filled}, span,
                                pending_caret_);
            }
        }
        return;
    }

    // All of it in: editable again, and the mirror follows the edits from
    // here. A text the edit changed on the way in has none: the next report
    // reads the edit whole.
    replay_fill_steps();
    setReadOnly(!editable_);
    const kelvara_ide::core::SharedText filled = std::exchange(fill_text_, {});
    fill_check_.reset();
    if (fill_edits_) {
        // The mirror has followed the edits all along.
        fill_edits_ = false;
        fill_rest_units_ = 0;
        if (mirrored_ && mirror_units_ != document()->characterCount() - 1) drop_mirror();
        if (mirrored_ && reported_state_ == state_) {
            reported_revision_ = document()->revision();
            reported_characters_ = document()->characterCount();
        }
    } else if (fill_clean_ && !fill_disturbed_) {
        share_mirror(filled);
        mirror_units_ = document()->characterCount() - 1;
        mirror_pairs_ = fill_pairs_;
        anchor_byte_ = 0;
        anchor_units_ = 0;
        mirrored_ = true;
        start_stream();
        reported_revision_ = document()->revision();
        reported_characters_ = document()->characterCount();
    }
    // A waiting highlight, now that the pane answers for the whole text.
    if (pending_highlight_) {
        highlight_span(std::exchange(pending_highlight_, std::nullopt), pending_caret_);
    }
}

void SourcePane::finish_fill() {
    while (filling()) fill_more();
    fill_timer_.stop();
}

bool SourcePane::take_fill_edits(bool writable) {
    if (!filling() || !editable_) return false;
    if (!fill_edits_) {
        // Only while the edit holds what the fill put in: the mirror is then
        // the text itself, or the text as the edit will hold it.
        if (fill_disturbed_ || !fill_check_) return false;
        FillFacts facts = fill_check_->take();
        fill_check_.reset();
        if (facts.clean) {
            share_mirror(fill_text_);
        } else {
            mirror_copy_.reset();
            mirror_ = std::make_shared<kelvara_ide::core::EditableText>();
            mirror_->assign(std::move(facts.held));
        }
        mirror_units_ = facts.units;
        mirror_pairs_ = facts.pairs;
        fill_rest_units_ = facts.units - (document()->characterCount() - 1);
        anchor_byte_ = 0;
        anchor_units_ = 0;
        mirrored_ = true;
        start_stream();
        fill_edits_ = true;
    }
    if (writable && isReadOnly()) setReadOnly(false);
    return true;
}

int SourcePane::apply_fill_change(QTextCursor& cursor, const FillChange& change, bool back) {
    const QString& out = back ? change.inserted : change.removed;
    const QString& in = back ? change.removed : change.inserted;
    cursor.setPosition(change.position);
    cursor.setPosition(change.position + static_cast<int>(out.size()), QTextCursor::KeepAnchor);
    cursor.insertText(in);
    return change.position + static_cast<int>(in.size());
}

void SourcePane::forget_fill_steps() {
    fill_done_.clear();
    fill_undone_.clear();
    fill_step_open_ = false;
}

void SourcePane::select_between(int anchor, int position) {
    QTextCursor kept = textCursor();
    kept.setPosition(anchor);
    kept.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(kept);
}

void SourcePane::open_for_edit() {
    if (filling() && !take_fill_edits(true)) finish_fill();
}

bool SourcePane::holds_fill_step(bool undo) const noexcept {
    return filling() && fill_edits_ && !(undo ? fill_done_ : fill_undone_).empty();
}

bool SourcePane::step_fill_history(bool undo) {
    if (!holds_fill_step(undo)) return false;
    std::vector<FillStep>& from = undo ? fill_done_ : fill_undone_;
    std::vector<FillStep>& to = undo ? fill_undone_ : fill_done_;
    FillStep step = std::move(from.back());
    from.pop_back();
    int caret = 0;
    {
        fill_stepping_ = true;
        suppress_edit_signal_ = true;
        const ScopeExit restore([this] {
            fill_stepping_ = false;
            suppress_edit_signal_ = false;
        });
        QTextCursor cursor(document());
        if (undo) {
            for (auto it = step.rbegin(); it != step.rend(); ++it)
                caret = apply_fill_change(cursor, *it, true);
        } else {
            for (const FillChange& change : step) caret = apply_fill_change(cursor, change, false);
        }
    }
    to.push_back(std::move(step));
    fill_step_open_ = false;
    QTextCursor moved = textCursor();
    moved.setPosition(caret);
    setTextCursor(moved);
    report_edit();
    return true;
}

void SourcePane::replay_fill_steps() {
    const ScopeExit cleared([this] { forget_fill_steps(); });
    if (fill_done_.empty() && fill_undone_.empty()) {
        document()->setUndoRedoEnabled(true);
        return;
    }
    // The edits are taken back and made again with the undo history on: the
    // text ends as it was, and they are its steps. The steps waiting for a
    // redo are made too, each an undo step of its own, and undone.
    fill_replaying_ = true;
    suppress_edit_signal_ = true;
    own_caret_move_ = true;
    const ScopeExit restore([this] {
        fill_replaying_ = false;
        suppress_edit_signal_ = false;
        own_caret_move_ = false;
    });
    const int anchor = textCursor().anchor();
    const int position = textCursor().position();
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    QTextCursor cursor(document());
    for (auto step = fill_done_.rbegin(); step != fill_done_.rend(); ++step) {
        for (auto it = step->rbegin(); it != step->rend(); ++it)
            apply_fill_change(cursor, *it, true);
    }
    document()->setUndoRedoEnabled(true);
    for (const FillStep& step : fill_done_) {
        // A lone insertion may join the next one, as typed keys do.
        const bool lone = step.size() == 1 && step.front().removed.isEmpty();
        if (!lone) cursor.beginEditBlock();
        for (const FillChange& change : step) apply_fill_change(cursor, change, false);
        if (!lone) cursor.endEditBlock();
    }
    for (auto step = fill_undone_.rbegin(); step != fill_undone_.rend(); ++step) {
        cursor.beginEditBlock();
        for (const FillChange& change : *step) apply_fill_change(cursor, change, false);
        cursor.endEditBlock();
    }
    for (std::size_t i = 0; i < fill_undone_.size(); ++i) document()->undo();
    select_between(anchor, position);
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
}

std::int64_t SourcePane::cursor_offset() const {
    const Positions at = positions();
    const int caret = textCursor().position();
    return at.text ? code_points_before(*at.text, caret) : caret;
}

SourcePane::Positions SourcePane::positions() const {
    // While a fill goes on, the positions are the edit's, without the rest.
    const std::int64_t units = document()->characterCount() - 1;
    if ((!filling() || fill_edits_) && mirrored_ && mirror_pairs_ == 0 &&
        mirror_units_ == units + rest_units()) {
        return Positions{.text = std::nullopt, .length = units};
    }
    QString shown = document()->toRawText();
    const std::int64_t length = code_points_before(shown, shown.size());
    return Positions{.text = std::move(shown), .length = length};
}

qsizetype SourcePane::Positions::unit(std::int64_t cp) const {
    if (text) return cp_to_u16(*text, cp);
    return static_cast<qsizetype>(std::clamp<std::int64_t>(cp, 0, length));
}

qsizetype SourcePane::cp_to_u16(const QString& text, std::int64_t cp) {
    return kelvara_ide::core::unit_index(text, cp);
}

QTextCursor SourcePane::cursor_over(const Positions& at, std::int64_t start,
                                    std::int64_t end) const {
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(at.unit(start)));
    cursor.setPosition(static_cast<int>(at.unit(end)), QTextCursor::KeepAnchor);
    return cursor;
}

bool SourcePane::replace_span(std::int64_t start, std::int64_t end, const std::string& text) {
    open_for_edit();
    if (isReadOnly()) {
        return false;
    }
    Positions shown = positions();
    if (end > shown.length && filling()) {
        // Beyond what the edit holds: the rest first.
        finish_fill();
        shown = positions();
    }
    if (start < 0 || start > end || end > shown.length) {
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
    open_for_edit();
    if (isReadOnly() || edits.empty()) {
        return 0;
    }
    Positions shown = positions();
    if (filling() && std::any_of(edits.begin(), edits.end(),
                                 [&](const SourceEdit& edit) { return edit.end > shown.length; })) {
        // One beyond what the edit holds: the rest first.
        finish_fill();
        shown = positions();
    }
    const std::int64_t length = shown.length;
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
            cursor.setPosition(static_cast<int>(shown.unit(edit->start)));
            cursor.setPosition(static_cast<int>(shown.unit(edit->end)), QTextCursor::KeepAnchor);
            cursor.insertText(QString::fromStdString(edit->text));
            ++applied;
        }
    }
    if (applied > 0) {
        report_edit();
    }
    return applied;
}

void SourcePane::set_editable(bool editable) {
    if (editable == editable_) {
        return;
    }
    editable_ = editable;
    // A fill under way sets it when it ends.
    if (!filling()) setReadOnly(!editable);
}

void SourcePane::apply_theme(const resources::Theme& theme) {
    QFont font;
    font.setFamily(QString::fromStdString(theme.monospace_font_family));
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    highlight_format_.setBackground(QColor(QString::fromStdString(theme.source_highlight_bg)));
    highlight_format_.setForeground(QColor(QString::fromStdString(theme.highlight_fg)));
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

void SourcePane::attach_bus(controllers::SelectionBus& bus) {
    connect(&bus, &controllers::SelectionBus::selection_changed, this,
            &SourcePane::on_selection_changed, Qt::UniqueConnection);
}

void SourcePane::attach_translation_bus(controllers::TranslationBus& bus) {
    connect(&bus, &controllers::TranslationBus::translation_changed, this,
            &SourcePane::on_translation_changed, Qt::UniqueConnection);
}

void SourcePane::on_selection_changed(const controllers::SelectionPtr& selection) {
    guarded("painting a selection", [&] {
        if (!editable_) {
            return;  // the notice is never highlighted
        }
        // The caret at the pick's start, the span painted, nothing selected:
        // a pick in another pane is no selection of the user's here, and a
        // screen reader coming here later read one found as "selected".
        highlight_span(to_raw_span(selection ? selection->source_span : std::nullopt),
                       SpanCaret::start);
    });
}

void SourcePane::on_translation_changed(const compile::SnapshotPtr& snapshot) {
    guarded("applying a snapshot", [&] {
        if (!snapshot || snapshot->is_empty()) {
            setExtraSelections({});
            set_editable(true);
            set_text(std::string());
            cleaned_to_raw_.reset();
            map_leaves_.clear();
            raw_map_key_.reset();
            pending_map_.reset();
            map_job_.reset();
            spare_map_.reset();
            return;
        }
        if (!snapshot->source_editable) {
            set_editable(false);
            cleaned_to_raw_.reset();
            map_leaves_.clear();
            raw_map_key_.reset();
            pending_map_.reset();
            map_job_.reset();
            spare_map_.reset();
            filled_from_.reset();
            const std::string notice = i18n::tr("pane.source.readonly_notice");
            if (plain_text() != notice) {
                setExtraSelections({});
                set_text(notice);
            }
            return;
        }
        set_editable(true);
        // A map still under way is for an older text: its result is dropped.
        map_job_.reset();
        if (raw_map_key_ && raw_map_key_->same_object(snapshot->source_text)) {
            pending_map_.reset();
        } else {
            pending_map_ = snapshot;
            // The display text's size is a walk over every leaf: only asked
            // for when the source alone is short.
            if (snapshot->source_text.size() >= MAP_BESIDE_BYTES ||
                snapshot->source_text.size() + snapshot->doc_text_size() >= MAP_BESIDE_BYTES) {
                start_map_job();
            }
        }
        // The text the pane already shows (the controller stores every edit at
        // once): keep caret, selection, highlight, scroll and undo history.
        // The very text the pane was set from, unedited since, is told without
        // a look at it; then the text last reported: reading, checking or
        // comparing a long document whole on every publish would stall the
        // window.
        if (filled_from_ && filled_from_->same_object(snapshot->source_text)) return;
        if (shows_reported(snapshot->source_text) || snapshot->source_text == plain_text()) {
            // The snapshot now holds the text the user is editing: its copy
            // for the next key is made beside the GUI thread meanwhile.
            if (mirror_->made_here()) {
                mirror_copy_waits_ = 0;
                prepare_own_mirror_after_publish();
            }
            return;
        }
        setExtraSelections({});
        set_text(snapshot->source_text);
        filled_from_ = snapshot->source_text;
    });
}

void SourcePane::start_map_job() {
    if (busy_job_ || !pending_map_) return;
    const compile::SnapshotPtr snapshot = std::exchange(pending_map_, nullptr);
    std::shared_ptr<MapStart> start;
    if (const std::optional<std::uint64_t> state = map_state_of(snapshot->source_text)) {
        // The newest map made that the splices lead on from: the one in hand
        // or one made for a snapshot replaced before it was taken.
        std::optional<std::uint64_t> in_hand;
        if (cleaned_to_raw_ && !map_leaves_.empty() && raw_map_key_ &&
            !raw_map_key_->same_object(snapshot->source_text)) {
            in_hand = map_state_of(*raw_map_key_);
        }
        const bool spare = spare_map_ && (!in_hand || spare_map_->state > *in_hand);
        const std::optional<std::uint64_t> from =
            spare ? std::optional<std::uint64_t>(spare_map_->state) : in_hand;
        const std::optional<mapping::RawEdit> edit =
            from ? map_edit_between(*from, *state, snapshot->source_text.size()) : std::nullopt;
        if (edit && spare) {
            start =
                std::make_shared<MapStart>(MapStart{.map = std::move(spare_map_->made.map),
                                                    .leaves = std::move(spare_map_->made.leaves),
                                                    .edit = *edit});
        } else if (edit) {
            start = std::make_shared<MapStart>(MapStart{.map = std::move(*cleaned_to_raw_),
                                                        .leaves = std::move(map_leaves_),
                                                        .edit = *edit});
        }
        // The next map starts from this one's text at the earliest: the
        // splices before it are of no more use.
        if (*state >= map_splices_from_ && *state <= map_state_) {
            map_splices_.erase(
                map_splices_.begin(),
                map_splices_.begin() + static_cast<std::ptrdiff_t>(*state - map_splices_from_));
            map_splices_from_ = *state;
            std::erase_if(map_texts_, [&](const auto& held) {
                return held.second < *state || held.first.expired();
            });
        }
    }
    spare_map_.reset();
    auto job = std::make_shared<MapJob>(snapshot, std::move(start));
    map_job_ = job;
    busy_job_ = job;
    if (raw_map_key_ && !raw_map_key_->same_object(job->snapshot->source_text)) {
        // A reader takes the new map from the job from here on, so the old
        // map and the text it was made for go now: kept until the job ended,
        // a long document's text before the edit stayed beside the new text
        // and the copy for the next key. The job keeps what it needs of the
        // old map (the map and the display text, never the raw text).
        cleaned_to_raw_.reset();
        map_leaves_.clear();
        raw_map_key_.reset();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    map_watcher_.setFuture(promise->future());
    kelvara_ide::core::run_beside([job, promise] {
        job->run();
        promise->finish();
    });
}

void SourcePane::on_map_job_done(const std::shared_ptr<MapJob>& job) {
    if (busy_job_ == job) busy_job_.reset();
    if (map_job_ == job) {
        map_job_.reset();
        take_map(*job);
        Q_EMIT map_made();
    } else if (!job->taken) {
        // Replaced before it was taken: still a start for the next map, while
        // the mirror's state its text stood for is known.
        if (const auto state = map_state_of(job->snapshot->source_text)) {
            spare_map_ = std::make_shared<SpareMap>(SpareMap{.made = job->take(), .state = *state});
            job->taken = true;
        }
    }
    start_map_job();
}

void SourcePane::take_map(MapJob& job) const {
    // Dropped first: the old map and the new one are not held at once.
    cleaned_to_raw_.reset();
    map_leaves_.clear();
    MadeMap made = job.take();
    job.taken = true;
    cleaned_to_raw_ = std::move(made.map);
    map_leaves_ = std::move(made.leaves);
    raw_map_key_ = job.snapshot->source_text;
}

const std::optional<mapping::OffsetMap>& SourcePane::cleaned_to_raw() const {
    if (map_job_) {
        // Needed before the helper is done: the same map, waited for (or
        // made here when the helper has not started on it).
        const std::shared_ptr<MapJob> job = std::move(map_job_);
        map_job_.reset();
        take_map(*job);
    }
    if (pending_map_) {
        const compile::SnapshotPtr snapshot = std::move(pending_map_);
        pending_map_.reset();
        if (raw_map_key_ != snapshot->source_text) {
            // Dropped first: the old map and the new one are not held at once.
            // Made here, it is no start for a map made beside the GUI thread.
            cleaned_to_raw_.reset();
            map_leaves_.clear();
            cleaned_to_raw_ = mapping::align_offsets(snapshot->leaves, snapshot->source_text);
            raw_map_key_ = snapshot->source_text;
        }
    }
    return cleaned_to_raw_;
}

std::optional<kelvara::core::Span> SourcePane::to_raw_span(
    const std::optional<kelvara::core::Span>& span) const {
    if (!span) return span;
    const auto& cleaned = cleaned_to_raw();
    if (!cleaned || cleaned->empty()) {
        return span;
    }
    const mapping::OffsetMap& map = *cleaned;
    const auto last = static_cast<std::int64_t>(map.size()) - 1;
    const auto entry = [&](std::int64_t at) {
        return map[static_cast<std::size_t>(std::clamp<std::int64_t>(at, 0, last))];
    };
    const std::int64_t start = entry(span->start());
    std::int64_t end = entry(span->end());
    // A span whose last character has a partner in the source ends right
    // after that partner, not at the next character's: the markup dropped
    // after it (a link's address, a picture's data, closing emphasis) is no
    // part of what the span names, and a screen reader reads a selection
    // out whole. A last character without a partner keeps the next one's.
    if (span->end() > span->start() && span->end() - 1 < last && map.unpaired_known()) {
        const std::int64_t tail = span->end() - 1;
        const auto& unpaired = map.unpaired();
        if (!std::binary_search(unpaired.begin(), unpaired.end(), tail)) {
            end = std::min(end, entry(tail) + 1);
        }
    }
    return kelvara::core::Span(start, std::max(start, end));
}

void SourcePane::highlight_span(const std::optional<kelvara::core::Span>& span, SpanCaret caret) {
    pending_highlight_.reset();
    if (!span) {
        setExtraSelections({});
        return;
    }
    if (const auto filled = filled_code_points()) {
        // The fill appends at the end, so what the edit holds already stands
        // where it will stand in the whole text.
        if (span->end() <= *filled) {
            paint_highlight(Positions{.text = std::nullopt, .length = *filled}, *span, caret);
            return;
        }
        setExtraSelections({});
        pending_highlight_ = span;
        pending_caret_ = caret;
        return;
    }
    finish_fill();
    paint_highlight(positions(), *span, caret);
}

std::optional<std::int64_t> SourcePane::filled_code_points() const {
    // Every slice in was checked on its way (fill_checked_ never lags the
    // fill), so a clean check covers what the edit holds.
    if (filling() && fill_edits_ && mirrored_ && mirror_pairs_ == 0) {
        return document()->characterCount() - 1;
    }
    if (!filling() || fill_disturbed_ || !fill_clean_ || fill_pairs_ != 0) return std::nullopt;
    return document()->characterCount() - 1;
}

void SourcePane::paint_highlight(const Positions& shown, const kelvara::core::Span& span,
                                 SpanCaret caret) {
    const std::int64_t start = std::clamp<std::int64_t>(span.start(), 0, shown.length);
    const std::int64_t end = std::clamp<std::int64_t>(span.end(), start, shown.length);
    const QTextCursor cursor = cursor_over(shown, start, end);
    own_caret_move_ = true;
    const ScopeExit moved([this] { own_caret_move_ = false; });
    if (caret == SpanCaret::start) {
        QTextCursor at = cursor;
        at.setPosition(cursor.selectionStart());
        setTextCursor(at);
    } else {
        setTextCursor(cursor);
    }
    ensureCursorVisible();
    setExtraSelections({QTextEdit::ExtraSelection{cursor, highlight_format_}});
}

bool SourcePane::goto_heading(bool forward) {
    if (!editable_) {
        finish_fill();
        return false;
    }
    const QTextBlock here = textCursor().block();
    const auto search = [&](QTextBlock block) {
        for (; block.isValid(); block = forward ? block.next() : block.previous()) {
            if (is_heading_line(block.text())) {
                setTextCursor(QTextCursor(block));
                ensureCursorVisible();
                return true;
            }
        }
        return false;
    };
    // What the edit holds first: the rest only when the search runs past it.
    if (search(forward ? here.next() : here.previous())) return true;
    if (!forward || !filling()) return false;
    const int searched = document()->blockCount();
    finish_fill();
    return search(document()->findBlockByNumber(std::max(searched - 1, here.blockNumber() + 1)));
}

void SourcePane::retranslate() { setAccessibleName(i18n::qtr("pane.source.accessible_name")); }

std::vector<GlyphWarmRequest> SourcePane::glyphs_to_warm(const QString& document_characters) const {
    return {GlyphWarmRequest{.font = font(), .characters = document_characters}};
}

void SourcePane::on_text_changed() {
    if (suppress_edit_signal_) {
        return;
    }
    // An edit that reached the edit while it held only the start of the
    // text (through the widget's text cursor) is reported with the rest
    // still to come, or with the rest brought in first when the mirror could
    // not follow it (see report_edit).
    report_edit();
}

void SourcePane::keyPressEvent(QKeyEvent* event) {
    if (filling()) {
        // The undo history is off while slices come in: the edits made
        // meanwhile are stepped here.
        if (event->matches(QKeySequence::Undo) && step_fill_history(true)) return;
        if (event->matches(QKeySequence::Redo) && step_fill_history(false)) return;
        // A key may edit: in the part already in, or the whole text first.
        if (!take_fill_edits(true)) finish_fill();
    }
    if (tab_trapped_for_text_pane(this, event)) {
        return;
    }
    if (open_context_menu_from_key(this, event)) {
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SourcePane::inputMethodEvent(QInputMethodEvent* event) {
    open_for_edit();
    FocusTrapMixin<QPlainTextEdit>::inputMethodEvent(event);
}

void SourcePane::contextMenuEvent(QContextMenuEvent* event) {
    // Its Undo, Paste and the rest act on the whole text and its history.
    finish_fill();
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
    if (event->type() == QEvent::ShortcutOverride && passes_history_key(*this, *event) &&
        !holds_fill_step(static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo))) {
        // Not taken here: the window's Undo or Redo gets the key and steps
        // the document's history (a tab merge, an override), as its menu
        // entry does when the text has no step of its own left.
        event->ignore();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void SourcePane::resizeEvent(QResizeEvent* event) {
    pass_unwrapped_resize(*this, event, [this](QResizeEvent* passed) {
        FocusTrapMixin<QPlainTextEdit>::resizeEvent(passed);
    });
}

void register_source_pane() {
    pane_registry().register_entry(PaneEntry{
        .pane_id = "source",
        .title_key = "pane.source.label",
        .factory = make_source_pane,
        .region = std::string(REGION_TOP),
        .order = 0,
        .kinds = {"braille"},
    });
}

}  // namespace kelvara_ide::ui::panes::builtin
