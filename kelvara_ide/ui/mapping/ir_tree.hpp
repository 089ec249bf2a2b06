#pragma once
// The rows of the IR pane's tree, as plain data. A row holds the IR object it
// shows (the block or inline node itself, shared, never a copy), the index
// of the leaf block it belongs to and that of its top-level block; labels are
// rendered from the payload elsewhere, so wording can change without touching
// the structure. Equal top-level blocks may share one object, so a row is
// placed by its indexes, not by its payload's address.
//
// The tree is built lazily: build_ir_tree makes the top-level rows,
// expand_ir_node the direct children of one row when it is first opened.
// Each lazily built row says whether it would have children, from a test
// that builds nothing. A formula's MathML rows are built whole when the
// formula row opens; a score stops at parts, measures and measure events.
//
// Three view-node kinds let parts of a formula, a date or a score be a row's
// payload. They derive from the IR's inline node (kind InlineKind::view), so
// span mapping and labels treat them like any inline node; they are never
// serialized nor handed to the engine.
//
// Pure functions; call them on one thread over a document nobody is filling.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvara/core/span.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"

namespace kelvara_ide::ui::mapping {

// A score or formula element, shared with the tree that holds it.
using ElementRef = std::shared_ptr<const kelvara::core::Element>;

enum class ViewNodeKind : std::uint8_t { mathml, date_component, musicxml };

// The base of the studio's view nodes. Named fields of the derived kinds
// (`tag`, `kind`) hide the inline node's functions of the same name in their
// own class; through an InlineNode reference `kind()` is InlineKind::view and
// `tag()` the view kind's type tag.
class ViewNode : public kelvara::ir::InlineNode {
  public:
    virtual ViewNodeKind view_kind() const noexcept = 0;
    // "mathml", "date_component" or "musicxml".
    std::string_view tag() const noexcept final;

  protected:
    ViewNode() : InlineNode(kelvara::ir::InlineKind::view) {}
    ViewNode(std::string surface_, std::optional<kelvara::core::Span> span_)
        : InlineNode(kelvara::ir::InlineKind::view, std::move(surface_), span_) {}
};

// One element of a formula's MathML tree. `surface` is the element's own
// leading text, trimmed; `span` the formula's span.
class MathMlNode final : public ViewNode {
  public:
    static constexpr std::string_view type = "mathml";
    static constexpr ViewNodeKind view_node_kind = ViewNodeKind::mathml;

    MathMlNode() = default;
    MathMlNode(std::string surface_, std::optional<kelvara::core::Span> span_, std::string tag_)
        : ViewNode(std::move(surface_), span_), tag(std::move(tag_)) {}

    // The element's tag (mi, mn, mfrac, ...).
    std::string tag;

    ViewNodeKind view_kind() const noexcept override { return view_node_kind; }
    std::string_view class_name() const noexcept override { return "MathMlNode"; }

  private:
    bool own_fields_equal(const InlineNode& other) const override;
};

// One component of a date (digits with their marker).
class DateComponentNode final : public ViewNode {
  public:
    static constexpr std::string_view type = "date_component";
    static constexpr ViewNodeKind view_node_kind = ViewNodeKind::date_component;

    DateComponentNode() = default;
    DateComponentNode(std::string surface_, std::optional<kelvara::core::Span> span_,
                      std::optional<std::string> reading_)
        : ViewNode(std::move(surface_), span_), reading(std::move(reading_)) {}

    std::optional<std::string> reading;

    ViewNodeKind view_kind() const noexcept override { return view_node_kind; }
    std::string_view class_name() const noexcept override { return "DateComponentNode"; }

  private:
    bool own_fields_equal(const InlineNode& other) const override;
};

// One element of a score: a part, a measure or a measure event. Its surface
// is always empty and its span absent; it is located by part and measure.
class MusicXmlNode final : public ViewNode {
  public:
    static constexpr std::string_view type = "musicxml";
    static constexpr ViewNodeKind view_node_kind = ViewNodeKind::musicxml;

    MusicXmlNode() = default;

    // part, measure, note, attributes, barline or direction.
    std::string tag;
    // What the label presents: `tag`, except that a note is "rest", "chord"
    // or "note".
    std::string kind;
    // The score element itself (a reference into the block's tree), or null.
    ElementRef elem;
    // The `id` of the part the element belongs to.
    std::string part_id;
    // The `number` of the measure the element belongs to; empty on a part.
    std::string measure_number;
    // On a note: its position among its measure's notes; -1 otherwise.
    std::int64_t element_index = -1;
    // The score block the element belongs to, or null.
    kelvara::ir::BlockPtr owner;

    ViewNodeKind view_kind() const noexcept override { return view_node_kind; }
    std::string_view class_name() const noexcept override { return "MusicXmlNode"; }

  private:
    bool own_fields_equal(const InlineNode& other) const override;
};

// The view node behind an inline node, or null when it is an engine node.
// Every studio node of kind InlineKind::view derives from ViewNode.
const ViewNode* as_view_node(const kelvara::ir::InlineNode& node) noexcept;
const MathMlNode* as_mathml_node(const kelvara::ir::InlineNode& node) noexcept;
const DateComponentNode* as_date_component_node(const kelvara::ir::InlineNode& node) noexcept;
const MusicXmlNode* as_musicxml_node(const kelvara::ir::InlineNode& node) noexcept;

// What a row shows: a block or an inline node (view nodes included). Two
// payloads are the same when they hold the same object.
using IrPayload = std::variant<kelvara::ir::BlockPtr, kelvara::ir::InlinePtr>;

// The block or inline node of a payload, or null for the other alternative.
const kelvara::ir::Block* payload_block(const IrPayload& payload) noexcept;
const kelvara::ir::InlineNode* payload_inline(const IrPayload& payload) noexcept;
// The object a payload holds, for identity maps. Inline: a long document's
// rows are compared by the thousand on every publish.
inline const void* payload_identity(const IrPayload& payload) noexcept {
    return std::visit([](const auto& held) -> const void* { return held.get(); }, payload);
}

struct IrTreeNode;

// A row's rows built in advance, read as the list they are. Only a formula's
// rows have any, so the list takes one pointer's room: a long text holds two
// lists of top-level rows, and an empty vector was a quarter of each row.
class IrRowList {
  public:
    using List = std::vector<IrTreeNode>;

    IrRowList() noexcept = default;
    IrRowList(List rows);  // NOLINT(google-explicit-constructor)
    IrRowList(const IrRowList& other);
    IrRowList(IrRowList&& other) noexcept;
    IrRowList& operator=(const IrRowList& other);
    IrRowList& operator=(IrRowList&& other) noexcept;
    ~IrRowList();

    bool empty() const noexcept;
    std::size_t size() const noexcept;
    IrTreeNode& operator[](std::size_t i) noexcept;
    const IrTreeNode& operator[](std::size_t i) const noexcept;
    IrTreeNode* begin() noexcept;
    IrTreeNode* end() noexcept;
    const IrTreeNode* begin() const noexcept;
    const IrTreeNode* end() const noexcept;
    void reserve(std::size_t n);
    void push_back(IrTreeNode row);
    // Drops the rows and their room.
    void clear() noexcept;

  private:
    std::unique_ptr<List> list_;
};

struct IrTreeNode {
    IrPayload payload;
    // Position of the row's leaf in the leaf list; for a list or table its
    // first leaf. Scroll target and key to the row's span and braille.
    std::int64_t leaf_index = 0;
    // Rows built in advance (only a formula's MathML rows have them).
    IrRowList children{};
    // On a lazily built row: whether expand_ir_node would give any row.
    bool has_children = false;
    // Index in the document's blocks of the top-level block the row stands
    // under (the block itself for a top-level row); -1 when not known. In 32
    // bits, as a leaf's, so that it shares a word with `has_children`: a long
    // text holds two lists of rows.
    std::int32_t top_index = -1;
};

inline bool IrRowList::empty() const noexcept { return list_ == nullptr || list_->empty(); }
inline std::size_t IrRowList::size() const noexcept { return list_ ? list_->size() : 0; }
inline IrTreeNode& IrRowList::operator[](std::size_t i) noexcept { return (*list_)[i]; }
inline const IrTreeNode& IrRowList::operator[](std::size_t i) const noexcept { return (*list_)[i]; }
inline IrTreeNode* IrRowList::begin() noexcept { return list_ ? list_->data() : nullptr; }
inline IrTreeNode* IrRowList::end() noexcept {
    return list_ ? list_->data() + list_->size() : nullptr;
}
inline const IrTreeNode* IrRowList::begin() const noexcept {
    return list_ ? list_->data() : nullptr;
}
inline const IrTreeNode* IrRowList::end() const noexcept {
    return list_ ? list_->data() + list_->size() : nullptr;
}

// One top-level row per block of `doc`, in order. `leaves` are the leaves
// collect_leaves made of that same document. A row's leaf is the first leaf
// of its place in the document (leaves without a top index are matched by
// block object instead).
std::vector<IrTreeNode> build_ir_tree(const kelvara::ir::DocumentIR& doc,
                                      std::span<const LeafBlock> leaves);

// The direct children of a row, built afresh; the row is not changed. They
// stand under the row's top-level block, and a list's or table's children
// take the leaves of the row's own place.
std::vector<IrTreeNode> expand_ir_node(const IrTreeNode& node, std::span<const LeafBlock> leaves);

// Whether a payload's block structure reaches a score or music passage
// (without building rows). A formula never counts.
bool subtree_contains_music(const IrPayload& payload);

}  // namespace kelvara_ide::ui::mapping
