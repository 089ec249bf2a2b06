#pragma once
// A copy of one block of any kind with its own field values; nested blocks
// and inline nodes stay shared. Blocks are shared read-only, so a pass that
// changes one (fills it, moves its span) works on a copy and hands it on.
#include <memory>

#include "kelvara/ir/document.hpp"

namespace kelvara::ir {

// TypeError for a block of an abstract kind.
std::shared_ptr<Block> clone_block(const Block& block);

}  // namespace kelvara::ir
