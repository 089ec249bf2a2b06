#pragma once
// The block level of the text braille backend: one document block becomes
// one or more braille blocks, a whole document IR a braille document. Inline
// nodes go through the inline dispatcher and an embedded block's tree
// through the embedded dispatcher (dispatch.hpp); lists, tables and footnote
// labels are expanded by lists.hpp. Nothing here calls a frontend.
//
// Each document block is translated under a context of its own (same profile
// name, run mode and collector, the block's type, a copy of the options), so
// nothing one block writes into its options reaches the next block or the
// caller.
#include <string>
#include <vector>

#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::core::config {
class BrailleProfile;
}

namespace kelvara::backend {

// Every block of `doc`, in order, each expanded under its own context. The
// metadata is the document's (when it is an object) with "profile" set to
// the profile's name. StrictModeError and the dispatcher's failures pass.
ir::BrailleDocument translate_document(const ir::DocumentIR& doc, const core::BackendContext& ctx,
                                       const core::config::BrailleProfile& profile);

// The braille blocks of one block, under `ctx` as it is: one per item of a
// list, one per row of a table, one for every other kind. An image
// placeholder warns IMAGE_NOT_CONVERTED first and is translated as prose.
std::vector<ir::BrailleBlock> expand_block(const ir::Block& block, core::BackendContext& ctx,
                                           const core::config::BrailleProfile& profile);

struct ExpandOptions {
    // Whether each block's cells keep only the room they fill (shrunk once
    // gathered): for blocks that are kept. A caller that writes each block
    // out and drops it skips the copy that costs.
    bool fit_cells = true;
};
std::vector<ir::BrailleBlock> expand_block(const ir::Block& block, core::BackendContext& ctx,
                                           const core::config::BrailleProfile& profile,
                                           const ExpandOptions& options);
// Shrinks the cells of each block to what they hold, as expand_block does by
// default.
void fit_cells(std::vector<ir::BrailleBlock>& blocks);

// The cleaned-up cells of one run of inline nodes (a block, a list item, a
// table cell). Tracks the running-English state: before each node the two
// flags of ctx.options say whether an English stretch is open and whether a
// number came since its last Latin word; both are cleared again when the call
// ends, by return or by failure.
std::vector<ir::BrailleCell> translate_inlines(const ir::InlineList& inlines,
                                               core::BackendContext& ctx,
                                               const core::config::BrailleProfile& profile);

// A new context with the profile name, mode and collector of `ctx`, the given
// block type and a copy of its options.
core::BackendContext block_ctx(const core::BackendContext& ctx, std::string block_type);

}  // namespace kelvara::backend
