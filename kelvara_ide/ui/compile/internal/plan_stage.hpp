#pragma once
// The pure decisions of one incremental compile pass, free of the toolkit:
// which top-level block the cursor stands in (it compiles first), which
// overrides belong to which block and reach its compile, the cache key a
// block is stored under, and the deep copy that gives a block a second,
// independent identity.
//
// Cache keys: the engine's block hash, then for every applicable override of
// the block "|", its id, ":" and a digest of what it does to the braille
// (kind, payload, block-local path, surface). Salting with the id alone would
// serve stale braille after an override's payload changed under the same id.
// Document-scoped overrides act on every matching surface, not on their
// anchor: their digest leaves the path out, and the ones that apply stand in
// a key together as one digest ("|document:" and the digest of their salts,
// after the block hash), each of the block's own overrides then carrying how
// many of them precede it in the list ("|2/" before its salt). So re-anchoring
// one of them elsewhere recompiles nothing, and a book's every block does
// not carry the salts of every document-wide reading.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvara/input/markdown_reparse.hpp"
#include "kelvara/input/plain_reparse.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara_ide/domain/document_model.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::ui::compile {

using domain::Override;

// The index of the first top-level block whose half-open span holds `cursor`
// (on the boundary of two contiguous blocks, the later one); in a gap or past
// the end, the last block in list order that starts at or before it; before
// every block, the first block that has a span. Blocks without a span never
// win; absent only when no block has a span.
std::optional<std::size_t> block_at_cursor(const kelvara::ir::DocumentIR& doc, std::int64_t cursor);

// One list per top-level block (see OverridePlan for the same buckets
// without a copy per block). A document-scoped override goes into every
// list as one copy whose path is 0 then its old path without the first
// element; an override whose first path element names a block goes into that
// block's list with the first element replaced by 0; any other (empty or
// out-of-range path) into none. Input order is kept within a list.
std::vector<std::vector<Override>> overrides_by_block(const std::vector<Override>& overrides,
                                                      std::size_t block_count);

// In force for a compile: status "active" and an anchor that is not lost.
bool is_applicable(const Override& ov) noexcept;

// The applicable overrides of one bucket, in bucket order.
std::vector<Override> applicable_overrides(const std::vector<Override>& bucket);

// "id:digest" for one override as a block's compile sees it; the digest
// changes with anything that can change the braille the override produces.
std::string override_salt(const Override& ov);

// The key a block is cached under: `block_hash` alone without applicable
// overrides, else as the header says, from the block's applicable overrides
// in bucket order.
std::string planned_cache_key(std::string_view block_hash, const std::vector<Override>& applicable);

// The salts of one document's overrides from one compile to the next: an
// override whose kind, payload, path and surface are as they were keeps its
// salt instead of digesting its payload again. What a round does not ask
// for is forgotten after the next round.
class SaltMemo {
  public:
    // override_salt of `ov` with its path rebased to block 0.
    const std::string& rebased_salt(const Override& ov);
    // Ends a round: what it did not ask for is forgotten.
    void next_round();
    // The digest standing for these document-wide salts in a key; the last
    // one is kept, so a list whose document-wide overrides stay the same
    // does not digest them again.
    const std::string& document_token(const std::vector<const std::string*>& salts);

  private:
    struct Entry {
        std::string kind;
        kelvara::core::Json payload;
        std::vector<std::int64_t> block_path;
        std::string surface;
        std::string salt;
        std::uint64_t round = 0;
    };
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t round_ = 0;
    std::vector<std::string> token_salts_;
    std::string token_;
    bool has_token_ = false;
};

// The buckets of overrides_by_block for one compile, planned in one pass
// over the overrides: each override that lands somewhere is looked at once
// (a document-scoped one once for all blocks) and its salt taken once, so a
// block's bucket, applicable list and cache key cost only what its own
// overrides cost. It refers to the records of `overrides`, which must
// outlive it; copies are made only by bucket and applicable. Immutable once
// built.
class OverridePlan {
  public:
    OverridePlan() = default;
    // `salts`, when given, serves and keeps the salts.
    OverridePlan(const std::vector<Override>& overrides, std::size_t block_count,
                 SaltMemo* salts = nullptr);

    std::size_t block_count() const noexcept { return own_.size(); }
    // Bucket `block` of overrides_by_block; empty for a block out of range.
    std::vector<Override> bucket(std::size_t block) const;
    // Its applicable overrides (is_applicable), in bucket order.
    std::vector<Override> applicable(std::size_t block) const;
    bool has_applicable(std::size_t block) const;
    // Whether the block's applicable list holds more than the document-wide
    // overrides every block receives.
    bool has_own_applicable(std::size_t block) const;
    // planned_cache_key(block_hash, applicable(block)).
    std::string cache_key(std::string_view block_hash, std::size_t block) const;
    // Whether `key` equals cache_key(block_hash, block), told without
    // building it.
    bool key_matches(std::string_view key, std::string_view block_hash, std::size_t block) const;
    // Whether block `block` has the same key here as block `other_block`
    // has in `other` for the same block hash: the same document-wide digest
    // (`same_document`, compared once by the caller through
    // same_document_token) and the same parts of its own overrides. Told
    // without reading a key; a block with no overrides of its own in either
    // plan compares nothing further.
    bool same_own_parts(std::size_t block, const OverridePlan& other,
                        std::size_t other_block) const;
    bool same_document_token(const OverridePlan& other) const noexcept {
        return document_token_ == other.document_token_;
    }

  private:
    // Calls `visit` with each record of bucket `block`, in list order.
    template <class Visit>
    void for_each_in_bucket(std::size_t block, bool applicable_only, Visit&& visit) const;

    // The records that land in some bucket, in list order.
    std::vector<const Override*> records_;
    std::vector<bool> applies_;
    // The salt of each applicable override; empty for the rest.
    std::vector<std::string> salts_;
    // The key part of each applicable override of a block's own; empty for
    // the rest.
    std::vector<std::string> own_parts_;
    std::vector<std::size_t> document_wide_;
    std::vector<std::vector<std::size_t>> own_;
    // "|document:" and the digest of the applicable document-wide salts, or
    // empty when none applies.
    std::string document_token_;
};

// Re-anchoring against a whole published document, for the overrides the
// per-block pass left lost or without a block: what domain::reanchor gives,
// with one saving. Between two publishes of one edit most blocks are the
// very same objects, in their places or moved by the blocks added or taken
// out before them. An override that came out lost last time, whose kind,
// path, surface and payload are unchanged, is lost again unless its recorded
// place holds now or a changed block (before or after the change) holds a
// place for it: every strategy judges the recorded place within its block
// and collects the other places block by block, so nothing else it could
// find has changed. Such an override is answered by looking at the changed
// blocks alone, not at the whole document. A block "holds a place" when the
// override made document-scoped and given no path re-anchors to something
// other than lost on that block alone.
//
// A second saving for an override the single-node rules judge in node
// scope: lost because its surface stands in two places or more, it stays
// lost while two such places stay in blocks that did not change, whatever
// the changed blocks hold. Two places found once are remembered for it.
//
// A round is start(doc), then reanchor for each override, then finish();
// the memory spans one round to the next. GUI thread only.
class LostAnchorMemo {
  public:
    // More changed blocks than this or an eighth of the document, whichever
    // is more, and every override is judged against the whole document
    // again.
    static constexpr std::size_t MIN_CHANGED_BLOCKS = 16;

    // `doc` is held until the next round, to compare it with.
    void start(std::shared_ptr<const kelvara::ir::DocumentIR> doc);
    Override reanchor(const kelvara::ir::DocumentIR& doc, const Override& ov);
    void finish();
    // Lets go of everything remembered (a round without overrides): the
    // next round judges from scratch, as it would with nothing remembered.
    void forget() noexcept;
    // How many of this round's answers came from memory (for tests).
    std::size_t remembered() const noexcept { return remembered_; }

  private:
    // What changed from the last round's document to this one.
    struct Changes {
        // The changed blocks' indexes in the last document and in this one.
        std::vector<std::size_t> before;
        std::vector<std::size_t> now;
        // From this index on, a block of this document may stand where
        // another stood.
        std::size_t moved_from = static_cast<std::size_t>(-1);
    };

    // The joined texts of this round's blocks, made when a whole-document
    // search first asks and carried to the next round for the blocks that
    // stay: the lost overrides are searched for again on most edits.
    class BlockTexts;
    bool no_place_in_changed(const Override& ov) const;
    // The verdict worked out from the last round's, or absent.
    std::optional<Override> from_memory(const Override& ov);
    // Where block `b` of the last round's document stands in this one, or
    // absent when it changed.
    std::optional<std::size_t> unchanged_index(std::size_t b) const;

    // Two places holding an override's surface: the top-level blocks that
    // hold them, in this round's document (one block may hold both).
    struct TwoPlaces {
        std::size_t first = 0;
        std::size_t second = 0;
    };
    static bool judged_by_places(const Override& ov);
    static std::optional<TwoPlaces> two_places(const kelvara::ir::DocumentIR& doc,
                                               std::string_view surface);

    std::shared_ptr<const kelvara::ir::DocumentIR> previous_doc_;
    std::shared_ptr<const kelvara::ir::DocumentIR> doc_;
    // Absent when every block may have changed.
    std::optional<Changes> changes_;
    // By id, the overrides as they were judged lost in the last round, and
    // in this one.
    std::unordered_map<std::string, Override> previous_lost_;
    std::unordered_map<std::string, Override> lost_;
    // By id, two places of an override lost for standing in both, in the
    // last round's document and in this one.
    std::unordered_map<std::string, TwoPlaces> previous_places_;
    std::unordered_map<std::string, TwoPlaces> places_;
    std::shared_ptr<BlockTexts> texts_;
    std::size_t remembered_ = 0;
};

// The Markdown reader's incremental parse (kelvara/input/markdown_reparse.hpp),
// with the copying of the blocks after a long document's edit shared out to
// the studio's helper threads. Absent when the caller must parse in full.
// `previous_owned`: nothing else can reach `previous` (see
// MarkdownReparseOptions), so blocks only it holds are moved in place.
// `defer_moves`: the blocks after the edit are left for move_deferred_blocks.
// `previous_spanned`: every block of `previous` is known to have a span.
// `previous_list`: with `previous_owned`, the caller's list that `previous`
// is, which the answer takes over (MarkdownReparseOptions::previous_list).
// `known_edit`: where the edit lies, when the editor told
// (MarkdownReparseOptions::known_edit).
using IncrementalParse = kelvara::input::MarkdownReparse;
using kelvara::input::KnownEdit;
class CodePointMarks;

// `leave_list`: the answer's list is left for complete_reparse.
// `marks`: the previous text's code point marks, when kept.
// `previous_labels`: the labels the previous text defines, as the answer
// for it gave them (its `labels`), when kept.
std::optional<IncrementalParse> reparse_markdown(
    std::string_view previous_text, const std::vector<kelvara::ir::BlockPtr>& previous,
    std::string_view text, bool previous_owned = false, bool defer_moves = false,
    bool previous_spanned = false, std::vector<kelvara::ir::BlockPtr>* previous_list = nullptr,
    const std::optional<KnownEdit>& known_edit = std::nullopt, bool leave_list = false,
    const CodePointMarks* marks = nullptr,
    std::shared_ptr<const kelvara::input::MarkdownLabelSet> previous_labels = nullptr);

// The plain-text reader's incremental parse (kelvara/input/plain_reparse.hpp),
// shared out the same way. Absent when the caller must parse in full.
std::optional<IncrementalParse> reparse_plain(
    std::string_view previous_text, const std::vector<kelvara::ir::BlockPtr>& previous,
    std::string_view text, bool previous_owned = false, bool defer_moves = false,
    bool previous_spanned = false, std::vector<kelvara::ir::BlockPtr>* previous_list = nullptr,
    const std::optional<KnownEdit>& known_edit = std::nullopt, bool leave_list = false,
    const CodePointMarks* marks = nullptr);

// kelvara::input::complete_reparse, the copying shared out as above.
void complete_reparse(IncrementalParse& answer, std::vector<kelvara::ir::BlockPtr>& previous,
                      bool take_over);

// kelvara::input::move_deferred_blocks for a parse's `moved_from` and
// `moved_by`, shared out to the helper threads.
void move_deferred_blocks(std::vector<kelvara::ir::BlockPtr>& blocks, std::size_t from,
                          std::int64_t delta, long holders);

using kelvara::input::shift_block_spans;

// The code points of a long well-formed text counted at marks about STRIDE
// bytes apart, so that the count before any byte is a stretch's count, and
// carried over an edit by moving the marks after it: a pass placing an edit
// late in a long text otherwise counted the whole text before it.
class CodePointMarks {
  public:
    static constexpr std::size_t STRIDE = std::size_t{64} << 10;

    // Counted afresh over `text`.
    void build(std::string_view text);
    // `text` is the text the marks stand for with [edit.prefix,
    // edit.old_end) replaced by [edit.prefix, edit.new_end), `cp_delta` code
    // points more (or fewer). Marks inside the replaced bytes go; a stretch
    // left without one is counted afresh.
    void carry(const KnownEdit& edit, std::int64_t cp_delta, std::string_view text);
    // The code points of `text` before byte `at` (a character boundary, at
    // most its size), where `text` is the one the marks stand for or alike
    // with it before `at`.
    std::size_t count_before(std::string_view text, std::size_t at) const noexcept;
    bool empty() const noexcept { return marks_.empty(); }
    void clear() noexcept { marks_.clear(); }
    // How many marks stand (for tests).
    std::size_t size() const noexcept { return marks_.size(); }
    bool operator==(const CodePointMarks&) const = default;

  private:
    struct Mark {
        std::size_t byte = 0;
        std::size_t cp = 0;
        bool operator==(const Mark&) const = default;
    };
    // Marks after `from` up to, not at or past, byte `to` of `text`.
    static void fill(std::string_view text, Mark from, std::size_t to, std::vector<Mark>& out);
    // In byte order, the first at byte 0; none before a build.
    std::vector<Mark> marks_;
};

// Where the source changed since the text the last pass took, as the
// editor's changes tell it: a pass then finds the edit without comparing two
// long texts from their ends. The changes must follow one another in the
// editor's numbering of its states, from the state the last pass took on;
// anything else the road cannot follow (a text set whole, a change out of
// turn) leaves the stretch unknown until the next pass, and that pass
// compares.
class EditTrail {
  public:
    // One change the document model took; its splices apply in order.
    void record(const domain::SourceChange& change);
    // The text changed some other way.
    void lose() noexcept;
    // A pass takes the current text: the stretch since the last take, absent
    // when unknown or when nothing was recorded, and a new trail from here.
    std::optional<KnownEdit> take() noexcept;

  private:
    void fold(const domain::SourceSplice& splice) noexcept;

    // The stretch since the last take is known (it may be empty).
    bool known_ = false;
    // The current text is state `to_` of the editor's stream `stream_`.
    bool chained_ = false;
    std::uint64_t stream_ = 0;
    std::uint64_t to_ = 0;
    std::optional<KnownEdit> stretch_;
};

}  // namespace kelvara_ide::ui::compile
