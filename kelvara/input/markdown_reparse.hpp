#pragma once
// The Markdown reader's incremental parse: the top-level blocks of a text
// built from the blocks of the text before an edit. The blocks before the
// edited stretch are the previous objects themselves, the blocks after it the
// previous blocks with their spans moved by the edit's length change, and
// only the stretch between is read again by the reader's own block loop
// (restarted a few blocks before the edit, stopped where it meets a previous
// block start on the same line again: the loop's state between blocks is the
// line it stands on and the list items it stands inside, and it restarts and
// meets only past blocks that leave no item open but a list's own, a list or
// a block indented less than any item's content column; it restarts at no
// list right below an item's blocks or lines of an item that give no block, such
// as a rule in it, which may number on from the list above them, nor inside a run
// of quote lines, which all of its lines read alike). The "$$" formula is
// the one block whose end lies
// anywhere ahead; a formula line near the edit, or one the loop reads at the
// meeting point without reaching the end of the text, leaves the result to a
// full parse.
//
// A reference link's label may be defined anywhere in the text: the blocks
// read again are read with the labels of the whole text, and an edit near a
// line that may change them (a definition or a fence line), or one that may
// move the content column of an item holding a definition below it, is left
// to a full parse, as it may change brackets anywhere. The labels are thus
// the previous text's, which the caller may pass on from answer to answer.
//
// The result equals the blocks of parse_markdown(text); it is absent whenever
// that cannot be shown cheaply (a "$$" line near the edit, no common block
// boundary within reach, no such restart point within reach above the edit,
// ill-formed inserted text, a previous block without a span), and the caller
// then parses in full. Warnings are not reported:
// the blocks read again are read without a collector.
//
// Thread safety: a pure function of its arguments; the previous blocks are
// only read (they are shared, immutable trees).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/input/markdown_options.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input {

struct MarkdownReparse {
    std::vector<ir::BlockPtr> blocks;
    // Per block, the index of the previous block it carries over (the same
    // object, or a copy with moved spans), or -1 for a block read anew.
    std::vector<std::int64_t> carried_from;
    // With `defer_moves`: blocks[moved_from, end) are the previous blocks as
    // they stood, whose spans move_deferred_blocks is still to move by
    // `moved_by`. Nothing to move when `moved_by` is 0.
    std::size_t moved_from = 0;
    std::int64_t moved_by = 0;
    // With `leave_list`: the answer's list is not made yet. `blocks` holds
    // the blocks read anew alone; the list is previous[0, kept), then them,
    // then previous[later, end) with their spans moved by `moved_by`, as
    // complete_reparse makes it. `carried_from` is whole either way.
    bool list_left = false;
    std::size_t kept = 0;
    std::size_t later = 0;
    // The labels the new text defines, for the next edit's
    // `previous_labels`: the ones given there, or those read for the blocks
    // read anew; null when neither (no block asked for them) or when
    // `marks.link_labels` named the caller's own.
    std::shared_ptr<const MarkdownLabelSet> labels;
};

// A stretch the caller knows to hold every difference of the two texts: the
// previous text's bytes outside [prefix, old_end) are the new text's outside
// [prefix, new_end), as an editor's record of its changes tells. It need not
// be the least such stretch.
struct KnownEdit {
    std::size_t prefix = 0;
    std::size_t old_end = 0;
    std::size_t new_end = 0;

    bool operator==(const KnownEdit&) const = default;
};

struct MarkdownReparseOptions {
    // Copying a long document's worth of later blocks with moved spans can be
    // shared out: `share(work, helpers)` runs `work` on the calling thread
    // and on up to `helpers` other threads, and returns once every run has
    // returned, passing on the first failure. `work` claims small chunks
    // until none is left, so a helper that starts late finds it done and the
    // result is the same however many threads ran. Without it, and for a
    // list taken over (`previous_list`), the calling thread does all of it.
    std::function<void(const std::function<void()>& work, std::size_t helpers)> share;
    // How the inline marks of the blocks read again are resolved: as the
    // full parse the previous blocks came from resolved them.
    MarkdownInlineOptions marks{};
    // The caller vouches that nothing else can reach the `previous` list (it
    // holds the only reference to the document that owns it, and no other
    // thread reads that list): a later block that no other owner holds then
    // has its spans moved in place, and only blocks held elsewhere as well
    // are copied. Once the answer is given the previous list must not be
    // read again. The blocks of the answer are the same either way.
    bool previous_owned = false;
    // With `previous_owned`: the caller's own list that `previous` names
    // (the very object), which the answer then takes over and leaves empty.
    // The blocks before the edit stay where they stand, uncounted, and those
    // after it are moved along in place: a long document's blocks are not
    // each taken into a list made afresh. Ignored when it names another list,
    // and with `defer_moves`.
    std::vector<ir::BlockPtr>* previous_list = nullptr;
    // The later blocks are left as they stood (see `moved_from`), for a
    // caller whose previous list is still read elsewhere while it works on
    // the answer, and that can tell later, once that reader is gone, which
    // blocks nobody else holds. The answer's spans from `moved_from` on are
    // not to be read before move_deferred_blocks has run.
    bool defer_moves = false;
    // The caller vouches that every block of `previous` has a span (as every
    // block of an incremental parse's answer has, or as it checked once):
    // the list is then not read block by block to find out. A long
    // document's blocks each stand elsewhere in memory.
    bool previous_spanned = false;
    // Where the edit lies, when the caller knows: the two texts are then
    // compared only around it, not from either end (a long text's edit is
    // otherwise found by reading both texts nearly whole). One that does not
    // fit the two texts' lengths is ignored. The answer is the same.
    std::optional<KnownEdit> known_edit{};
    // The answer's list is left for complete_reparse (see `list_left`), for
    // a caller that reads the blocks by place meanwhile and can later take
    // the previous list over: a long document's list is then neither copied
    // nor each of its blocks counted once more. Takes precedence over
    // `previous_list` and `defer_moves`.
    bool leave_list = false;
    // The code points of the new text before byte `at` (a character boundary
    // that lies before the edit, where the two texts are alike), when the
    // caller can tell without counting them: the stretch before an edit of
    // a long text is most of it. The answer is the same.
    std::function<std::size_t(std::size_t at)> count_before{};
    // The labels `previous_text` defines, as the answer for it (`labels`)
    // gave them. An edit answered changes no definition, so they are the new
    // text's too, and a long text is not read again for them on each edit
    // that asks. They must be the previous text's: others give other links.
    std::shared_ptr<const MarkdownLabelSet> previous_labels{};
};

// `previous` are the top-level blocks that parse_markdown gave for
// `previous_text` (well-formed UTF-8); `text` is the text after the edit.
KELVARA_API std::optional<MarkdownReparse> reparse_markdown(
    std::string_view previous_text, const std::vector<ir::BlockPtr>& previous,
    std::string_view text, const MarkdownReparseOptions& options = {});

// A copy of the block with its span, and the spans of its nested blocks
// (table cells aside: theirs count from their row), moved by `delta`; the
// block itself when `delta` is 0.
KELVARA_API ir::BlockPtr shift_block_spans(const ir::BlockPtr& block, std::int64_t delta);

// The same for a block `holders` references of which are known (`block`
// itself among them): when no other reference exists, its spans are moved
// in place and `block` stays the same object; a nested block that only its
// parent holds likewise. Anything held elsewhere is copied as
// shift_block_spans copies it. Blocks are never built as const objects, so
// one that nothing else can reach may be changed.
KELVARA_API void shift_block_spans_owned(ir::BlockPtr& block, std::int64_t delta, long holders = 1);

// Makes the list of an answer given with `leave_list` from `previous` (the
// list the reparse was given, unchanged since): previous[0, kept), the
// blocks read anew, then the later blocks moved. With `take_over`, nothing
// else reads `previous` any more: it becomes the list (left empty), the
// blocks before the edit stay where they stand and each later block that
// only the list holds moves in place, on the calling thread; else every
// later block is copied, as shift_block_spans copies it (shared out by
// `options.share`). Nothing is done for an answer whose list is made.
KELVARA_API void complete_reparse(MarkdownReparse& answer, std::vector<ir::BlockPtr>& previous,
                                  bool take_over, const MarkdownReparseOptions& options = {});

// Moves blocks[from, end) by `delta`, as a reparse with `defer_moves` left
// them: shift_block_spans_owned with `holders` for each (the list's own
// reference among them), so a block held nowhere else moves in place and any
// other becomes a copy in its place. `options.share` spreads the work as in
// the reparse; the blocks are the same however many threads ran.
KELVARA_API void move_deferred_blocks(std::vector<ir::BlockPtr>& blocks, std::size_t from,
                                      std::int64_t delta, long holders,
                                      const MarkdownReparseOptions& options = {});

}  // namespace kelvara::input
