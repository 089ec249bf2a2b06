#pragma once
// The main document part read in pieces: as the parser closes each child of
// w:body it is turned into blocks and dropped, and so is each child of a
// body-level paragraph and each row of a body-level table. Only the open
// part of the tree is ever held, so a paragraph of a million runs or a table
// of forty thousand rows costs its blocks, not its XML tree. The blocks equal
// those of iter_body_blocks over the whole tree.
#include <cstdint>
#include <optional>
#include <vector>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/blocks.hpp"
#include "kelvara/input/docx/walk.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input::docx {

class BodyStream {
  public:
    explicit BodyStream(const WalkSettings& settings) : body_(settings) {}

    // The callback of Package::read_main_in_pieces: true for every element
    // it has read (it is dropped then). Throws what the walk throws.
    bool on_close(core::Element& element, const std::vector<core::Element*>& open);

    // The blocks of the body, in order.
    std::vector<ir::BlockPtr> finish() { return body_.finish(); }
    // Equation objects among the dropped elements, as count_equation_oles
    // counts them.
    std::int64_t equation_oles() const noexcept { return equation_oles_; }

  private:
    BodyBuilder body_;
    // The body-level paragraph and table whose children are being read.
    const core::Element* paragraph_ = nullptr;
    std::optional<ParagraphBuilder> paragraph_builder_;
    const core::Element* table_ = nullptr;
    std::optional<TableBuilder> table_builder_;
    std::int64_t equation_oles_ = 0;
};

}  // namespace kelvara::input::docx
