#include "kelvara_ide/ui/mapping/ir_tree.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "kelvara/core/text.hpp"

namespace kelvara_ide::ui::mapping {

IrRowList::IrRowList(List rows)
    : list_(rows.empty() ? nullptr : std::make_unique<List>(std::move(rows))) {}
IrRowList::IrRowList(const IrRowList& other)
    : list_(other.list_ ? std::make_unique<List>(*other.list_) : nullptr) {}
IrRowList::IrRowList(IrRowList&& other) noexcept = default;
IrRowList& IrRowList::operator=(const IrRowList& other) {
    if (this != &other) *this = IrRowList(other);
    return *this;
}
IrRowList& IrRowList::operator=(IrRowList&& other) noexcept = default;
IrRowList::~IrRowList() = default;

void IrRowList::reserve(std::size_t n) {
    if (n == 0 && !list_) return;
    if (!list_) list_ = std::make_unique<List>();
    list_->reserve(n);
}

void IrRowList::push_back(IrTreeNode row) {
    if (!list_) list_ = std::make_unique<List>();
    list_->push_back(std::move(row));
}

void IrRowList::clear() noexcept { list_.reset(); }

namespace {

using kelvara::core::Element;
using kelvara::core::Span;
using kelvara::ir::Block;
using kelvara::ir::BlockKind;
using kelvara::ir::BlockPtr;
using kelvara::ir::Date;
using kelvara::ir::DateComponent;
using kelvara::ir::EmbeddedBlock;
using kelvara::ir::InlineKind;
using kelvara::ir::InlineNode;
using kelvara::ir::InlinePtr;
using kelvara::ir::is_block_kind_of;
using kelvara::ir::MathInline;

// The measure children that become rows.
constexpr std::array<std::string_view, 4> MUSIC_MEASURE_CHILDREN = {"note", "attributes", "barline",
                                                                    "direction"};

bool is_measure_child(std::string_view tag) {
    return std::find(MUSIC_MEASURE_CHILDREN.begin(), MUSIC_MEASURE_CHILDREN.end(), tag) !=
           MUSIC_MEASURE_CHILDREN.end();
}

bool is_kind(const Block& block, BlockKind kind) { return is_block_kind_of(block.kind(), kind); }

bool is_container(const Block& block) {
    return is_kind(block, BlockKind::list) || is_kind(block, BlockKind::table) ||
           is_kind(block, BlockKind::table_row);
}

std::string_view domain_of(const Block& block) { return block.info().domain; }

std::string attribute_or_empty(const Element& elem, std::string_view name) {
    const std::string* value = elem.get(name);
    return value ? *value : std::string();
}

bool has_child_element(const Element& elem) {
    return std::any_of(elem.children.begin(), elem.children.end(),
                       [](const auto& child) { return child && child->is_element(); });
}

bool has_child_tagged(const Element& elem, std::string_view tag) {
    return std::any_of(elem.children.begin(), elem.children.end(), [&](const auto& child) {
        return child && child->is_element() && child->tag == tag;
    });
}

// The direct child elements, shared with the tree.
template <class Keep>
std::vector<ElementRef> child_elements(const Element& elem, Keep keep) {
    std::vector<ElementRef> out;
    for (const auto& child : elem.children) {
        if (child && child->is_element() && keep(*child)) out.push_back(child);
    }
    return out;
}

std::string music_kind(const Element& elem) {
    if (elem.tag == "note") {
        if (has_child_tagged(elem, "rest")) return "rest";
        if (has_child_tagged(elem, "chord")) return "chord";
        return "note";
    }
    return elem.tag;
}

bool music_has_children(const MusicXmlNode& node) {
    if (!node.elem) return false;
    if (node.elem->tag == "part") return has_child_tagged(*node.elem, "measure");
    if (node.elem->tag == "measure") {
        return std::any_of(node.elem->children.begin(), node.elem->children.end(),
                           [](const auto& child) {
                               return child && child->is_element() && is_measure_child(child->tag);
                           });
    }
    return false;
}

bool inline_has_children(const InlineNode& node) {
    if (node.kind() == InlineKind::math_inline) {
        const auto& math = static_cast<const MathInline&>(node);
        return math.tree && has_child_element(*math.tree);
    }
    if (const auto* music = as_musicxml_node(node)) return music_has_children(*music);
    if (node.kind() == InlineKind::date) {
        return !static_cast<const Date&>(node).components.empty();
    }
    return false;
}

bool block_has_children(const Block& block) {
    if (is_container(block)) return !block.blocks.empty();
    if (is_kind(block, BlockKind::embedded)) {
        const auto& tree = static_cast<const EmbeddedBlock&>(block).tree;
        if (!tree) return false;
        if (domain_of(block) == "math") return has_child_element(*tree);
        if (domain_of(block) == "music") return has_child_tagged(*tree, "part");
        return false;
    }
    // A list item shows what it holds after its own text.
    return !block.inlines.empty() ||
           (is_kind(block, BlockKind::list_item) && !block.blocks.empty());
}

bool has_children(const IrPayload& payload) {
    if (const auto* block = payload_block(payload)) return block_has_children(*block);
    if (const auto* node = payload_inline(payload)) return inline_has_children(*node);
    return false;
}

IrTreeNode shallow(IrPayload payload, std::int64_t leaf_index) {
    const bool children = has_children(payload);
    return IrTreeNode{.payload = std::move(payload),
                      .leaf_index = leaf_index,
                      .children = {},
                      .has_children = children};
}

IrTreeNode shallow_music(ElementRef elem, std::int64_t leaf_idx, std::string part_id,
                         std::string measure_no, BlockPtr owner, std::int64_t element_index) {
    auto node = std::make_shared<MusicXmlNode>();
    if (elem) {
        node->tag = elem->tag;
        node->kind = music_kind(*elem);
    }
    node->elem = std::move(elem);
    node->part_id = std::move(part_id);
    node->measure_number = std::move(measure_no);
    node->element_index = element_index;
    node->owner = std::move(owner);
    const bool children = music_has_children(*node);
    return IrTreeNode{.payload = InlinePtr(std::move(node)),
                      .leaf_index = leaf_idx,
                      .children = {},
                      .has_children = children};
}

std::vector<IrTreeNode> music_child_nodes(const MusicXmlNode& payload, std::int64_t leaf_idx) {
    std::vector<IrTreeNode> rows;
    if (!payload.elem) return rows;
    if (payload.elem->tag == "part") {
        for (auto& measure :
             child_elements(*payload.elem, [](const Element& e) { return e.tag == "measure"; })) {
            auto number = attribute_or_empty(*measure, "number");
            rows.push_back(shallow_music(std::move(measure), leaf_idx, payload.part_id,
                                         std::move(number), payload.owner, -1));
        }
    } else if (payload.elem->tag == "measure") {
        std::int64_t note_counter = 0;
        for (auto& child : child_elements(
                 *payload.elem, [](const Element& e) { return is_measure_child(e.tag); })) {
            const bool is_note = child->tag == "note";
            rows.push_back(shallow_music(std::move(child), leaf_idx, payload.part_id,
                                         payload.measure_number, payload.owner,
                                         is_note ? note_counter : -1));
            if (is_note) ++note_counter;
        }
    }
    return rows;
}

// The complete row subtree of a MathML element. Built with an explicit work
// list so that the depth of a formula never becomes the depth of the stack;
// each row's children are reserved before any is added, so the addresses
// queued for filling stay valid.
IrTreeNode build_mathml_node(const ElementRef& elem, std::int64_t leaf_idx,
                             const std::optional<Span>& parent_span) {
    auto make_row = [&](const Element& e) {
        std::string surface;
        if (e.text) surface = std::string(kelvara::core::strip_white_space(*e.text));
        return IrTreeNode{.payload = InlinePtr(
                              std::make_shared<MathMlNode>(std::move(surface), parent_span, e.tag)),
                          .leaf_index = leaf_idx,
                          .children = {},
                          .has_children = false};
    };
    IrTreeNode root = make_row(*elem);
    std::vector<std::pair<IrTreeNode*, const Element*>> work = {{&root, elem.get()}};
    while (!work.empty()) {
        auto [row, element] = work.back();
        work.pop_back();
        std::vector<const Element*> kids;
        for (const auto& child : element->children) {
            if (child && child->is_element()) kids.push_back(child.get());
        }
        row->children.reserve(kids.size());
        for (const Element* kid : kids) row->children.push_back(make_row(*kid));
        for (std::size_t i = 0; i < kids.size(); ++i) work.emplace_back(&row->children[i], kids[i]);
    }
    return root;
}

std::vector<IrTreeNode> mathml_rows(const kelvara::core::Element& root, std::int64_t leaf_idx,
                                    const std::optional<Span>& parent_span) {
    std::vector<IrTreeNode> rows;
    for (const auto& child : root.children) {
        if (child && child->is_element()) {
            rows.push_back(build_mathml_node(child, leaf_idx, parent_span));
        }
    }
    return rows;
}

InlinePtr date_component_node(const DateComponent& component,
                              const std::optional<Span>& parent_span) {
    auto span = component.span();
    return std::make_shared<DateComponentNode>(component.surface(), span ? span : parent_span,
                                               component.reading);
}

// Leaf positions by block object; a block that several leaves name keeps the
// last position.
std::unordered_map<const Block*, std::int64_t> leaf_positions(std::span<const LeafBlock> leaves) {
    std::unordered_map<const Block*, std::int64_t> positions;
    positions.reserve(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        positions[leaves[i].block.get()] = static_cast<std::int64_t>(i);
    }
    return positions;
}

// Whether leaf `at` is the leaf unpacked from `container`'s child `k`, in
// the same place as leaf `first` (one shared list may stand in two places).
bool leaf_of_child(std::span<const LeafBlock> leaves, std::int64_t first, std::size_t k,
                   const Block& container, const Block* child) {
    if (first < 0 || static_cast<std::uint64_t>(first) >= leaves.size()) return false;
    const std::size_t at = static_cast<std::size_t>(first) + k;
    if (at >= leaves.size()) return false;
    const LeafBlock& leaf = leaves[at];
    return leaf.block.get() == child && leaf.parent.get() == &container &&
           leaf.top_index == leaves[static_cast<std::size_t>(first)].top_index;
}

std::vector<IrTreeNode> block_children(const BlockPtr& block_ptr, std::int64_t leaf_index,
                                       std::span<const LeafBlock> leaves) {
    const Block& block = *block_ptr;
    std::vector<IrTreeNode> rows;
    if (is_kind(block, BlockKind::list) || is_kind(block, BlockKind::table)) {
        // A container's row names its first leaf, and its children's leaves
        // follow that one in order (an item's own leaf before those of the
        // blocks it holds); the table by block object serves leaves that do
        // not line up so.
        const bool list = is_kind(block, BlockKind::list);
        std::optional<std::unordered_map<const Block*, std::int64_t>> positions;
        std::int64_t at = leaf_index;
        for (std::size_t k = 0; k < block.blocks.size(); ++k) {
            const auto& child = block.blocks[k];
            if (!list) at = leaf_index + static_cast<std::int64_t>(k);
            if (!child) continue;
            const std::int64_t here = at;
            if (list) {
                const bool nested = is_kind(*child, BlockKind::list);
                at += static_cast<std::int64_t>(nested ? leaf_count(*child) : 1);
                if (!nested) {
                    for (const auto& held : child->blocks) {
                        if (held) at += static_cast<std::int64_t>(leaf_count(*held));
                    }
                }
                if (nested) {
                    rows.push_back(shallow(child, here));
                    continue;
                }
            }
            if (leaf_of_child(leaves, leaf_index, static_cast<std::size_t>(here - leaf_index),
                              block, child.get())) {
                rows.push_back(shallow(child, here));
                continue;
            }
            if (!positions) positions = leaf_positions(leaves);
            const auto found = positions->find(child.get());
            rows.push_back(shallow(child, found != positions->end() ? found->second : leaf_index));
        }
        return rows;
    }
    if (is_kind(block, BlockKind::table_row)) {
        for (const auto& cell : block.blocks) {
            if (cell) rows.push_back(shallow(cell, leaf_index));
        }
        return rows;
    }
    if (is_kind(block, BlockKind::embedded)) {
        const auto& embedded = static_cast<const EmbeddedBlock&>(block);
        if (embedded.tree) {
            if (domain_of(block) == "math") {
                // A display formula is its own leaf, so its rows carry the
                // whole leaf in leaf-local offsets: selecting one highlights
                // the formula. (The block's own span is in source offsets and
                // would land elsewhere once the leaf's offset is added.)
                const Span whole(0, text_length(detail::leaf_text(block)));
                return mathml_rows(*embedded.tree, leaf_index, whole);
            }
            if (domain_of(block) == "music") {
                for (auto& part : child_elements(
                         *embedded.tree, [](const Element& e) { return e.tag == "part"; })) {
                    auto id = attribute_or_empty(*part, "id");
                    rows.push_back(shallow_music(std::move(part), leaf_index, std::move(id), {},
                                                 block_ptr, -1));
                }
            }
            return rows;
        }
    }
    for (const auto& node : block.inlines) {
        if (node) rows.push_back(shallow(node, leaf_index));
    }
    if (is_kind(block, BlockKind::list_item) || is_quote_of_blocks(block)) {
        // The blocks an item or a quote holds (paragraphs, code, nested
        // lists) are leaves of their own, after the item's (a quote's when
        // it has text of its own): a list's row names its first leaf.
        std::int64_t at =
            leaf_index + (is_kind(block, BlockKind::list_item) || !block.inlines.empty() ? 1 : 0);
        for (const auto& held : block.blocks) {
            if (!held) continue;
            rows.push_back(shallow(held, at));
            at += static_cast<std::int64_t>(leaf_count(*held));
        }
    }
    return rows;
}

std::vector<IrTreeNode> inline_children(const InlineNode& node, std::int64_t leaf_index) {
    std::vector<IrTreeNode> rows;
    if (node.kind() == InlineKind::math_inline) {
        const auto& math = static_cast<const MathInline&>(node);
        if (math.tree) return mathml_rows(*math.tree, leaf_index, math.span);
        return rows;
    }
    if (const auto* music = as_musicxml_node(node)) return music_child_nodes(*music, leaf_index);
    if (node.kind() == InlineKind::date) {
        const auto& date = static_cast<const Date&>(node);
        for (const auto& component : date.components) {
            rows.push_back(shallow(date_component_node(component, date.span), leaf_index));
        }
    }
    return rows;
}

}  // namespace

std::string_view ViewNode::tag() const noexcept {
    switch (view_kind()) {
        case ViewNodeKind::mathml:
            return MathMlNode::type;
        case ViewNodeKind::date_component:
            return DateComponentNode::type;
        case ViewNodeKind::musicxml:
            return MusicXmlNode::type;
    }
    return "inline";
}

bool MathMlNode::own_fields_equal(const InlineNode& other) const {
    return tag == static_cast<const MathMlNode&>(other).tag;
}

bool DateComponentNode::own_fields_equal(const InlineNode& other) const {
    return reading == static_cast<const DateComponentNode&>(other).reading;
}

bool MusicXmlNode::own_fields_equal(const InlineNode& other) const {
    const auto& o = static_cast<const MusicXmlNode&>(other);
    return tag == o.tag && kind == o.kind && elem == o.elem && part_id == o.part_id &&
           measure_number == o.measure_number && element_index == o.element_index &&
           owner == o.owner;
}

const ViewNode* as_view_node(const InlineNode& node) noexcept {
    if (node.kind() != InlineKind::view) return nullptr;
    return static_cast<const ViewNode*>(&node);
}

const MathMlNode* as_mathml_node(const InlineNode& node) noexcept {
    const auto* view = as_view_node(node);
    return view && view->view_kind() == ViewNodeKind::mathml ? static_cast<const MathMlNode*>(view)
                                                             : nullptr;
}

const DateComponentNode* as_date_component_node(const InlineNode& node) noexcept {
    const auto* view = as_view_node(node);
    return view && view->view_kind() == ViewNodeKind::date_component
               ? static_cast<const DateComponentNode*>(view)
               : nullptr;
}

const MusicXmlNode* as_musicxml_node(const InlineNode& node) noexcept {
    const auto* view = as_view_node(node);
    return view && view->view_kind() == ViewNodeKind::musicxml
               ? static_cast<const MusicXmlNode*>(view)
               : nullptr;
}

const Block* payload_block(const IrPayload& payload) noexcept {
    const auto* block = std::get_if<BlockPtr>(&payload);
    return block ? block->get() : nullptr;
}

const InlineNode* payload_inline(const IrPayload& payload) noexcept {
    const auto* node = std::get_if<InlinePtr>(&payload);
    return node ? node->get() : nullptr;
}

namespace {

// Rows made for one place of the document stand under its top-level block.
template <class Rows>
void place_under(Rows& rows, std::int64_t top_index) {
    for (auto& row : rows) {
        row.top_index = top_index;
        place_under(row.children, top_index);
    }
}

}  // namespace

std::vector<IrTreeNode> build_ir_tree(const kelvara::ir::DocumentIR& doc,
                                      std::span<const LeafBlock> leaves) {
    // The first leaf of each place in the document, by its top index, where
    // that leaf is of the block standing there.
    std::vector<std::int64_t> first_of_top(doc.blocks.size(), -1);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const LeafBlock& leaf = leaves[i];
        if (leaf.top_index < 0 || static_cast<std::uint64_t>(leaf.top_index) >= doc.blocks.size()) {
            continue;
        }
        const auto top = static_cast<std::size_t>(leaf.top_index);
        const Block* block = doc.blocks[top].get();
        if (first_of_top[top] < 0 && block != nullptr &&
            (leaf.block.get() == block || leaf.parent.get() == block)) {
            first_of_top[top] = static_cast<std::int64_t>(i);
        }
    }
    // Leaves without such a place are found by block object: a block's last
    // leaf, a container's first.
    std::optional<std::unordered_map<const Block*, std::int64_t>> positions;
    std::unordered_map<const Block*, std::int64_t> first_under;
    const auto by_object = [&](const Block& block) -> std::int64_t {
        if (!positions) {
            positions = leaf_positions(leaves);
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                if (leaves[i].parent) {
                    first_under.try_emplace(leaves[i].parent.get(), static_cast<std::int64_t>(i));
                }
            }
        }
        const auto& lookup = is_kind(block, BlockKind::list) || is_kind(block, BlockKind::table)
                                 ? first_under
                                 : *positions;
        const auto found = lookup.find(&block);
        return found != lookup.end() ? found->second : 0;
    };
    std::vector<IrTreeNode> rows;
    rows.reserve(doc.blocks.size());
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
        const auto& block = doc.blocks[b];
        if (!block) continue;
        const std::int64_t leaf_index = first_of_top[b] >= 0 ? first_of_top[b] : by_object(*block);
        IrTreeNode row = shallow(block, leaf_index);
        row.top_index = static_cast<std::int32_t>(b);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<IrTreeNode> expand_ir_node(const IrTreeNode& node, std::span<const LeafBlock> leaves) {
    std::vector<IrTreeNode> rows;
    if (const auto* block = std::get_if<BlockPtr>(&node.payload); block && *block) {
        rows = block_children(*block, node.leaf_index, leaves);
    } else if (const auto* inline_node = payload_inline(node.payload)) {
        rows = inline_children(*inline_node, node.leaf_index);
    }
    place_under(rows, node.top_index);
    return rows;
}

bool subtree_contains_music(const IrPayload& payload) {
    const Block* start = payload_block(payload);
    if (!start) return false;  // inline nodes hold no blocks
    // Walked with a work list: nested lists may run deep.
    std::vector<const Block*> work = {start};
    while (!work.empty()) {
        const Block* block = work.back();
        work.pop_back();
        if (is_kind(*block, BlockKind::embedded) && domain_of(*block) == "music") return true;
        for (auto it = block->blocks.rbegin(); it != block->blocks.rend(); ++it) {
            if (*it) work.push_back(it->get());
        }
    }
    return false;
}

}  // namespace kelvara_ide::ui::mapping
