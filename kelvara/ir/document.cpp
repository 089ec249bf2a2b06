#include "kelvara/ir/document.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <variant>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/span_json.hpp"
#include "kelvara/core/tree_release.hpp"
#include "kelvara/ir/serde.hpp"
#include "kelvara/ir/serialize.hpp"

namespace kelvara::ir {

using core::Json;
using core::kind_name;
using core::repr;
using core::TypeError;
using core::ValueError;
using serde::WireKind;

struct Block::OrdinaryField {
    std::string_view name;
    Json value;                            // null when absent
    std::optional<Json> declared_default;  // serde::no_default when none
    serde::XmlTree tree;                   // the `tree` field only
    // Left out of the structure key while null (a field added later, whose
    // absence must keep the keys of older trees unchanged).
    bool keyed_only_when_set = false;
};

// ---------------------------------------------------------------------------
// Kind table

namespace {

constexpr std::size_t kind_count = static_cast<std::size_t>(BlockKind::graphic) + 1;

const std::vector<std::string>& base_field_names() {
    static const std::vector<std::string> names{"id",
                                                "inlines",
                                                "blocks",
                                                "text",
                                                "span",
                                                "align",
                                                "frontend_fingerprint",
                                                "populated_text"};
    return names;
}

std::vector<serde::WireField> base_wire_fields() {
    using namespace serde::wire;
    return {
        {"id", optional_string},
        {"inlines", list},
        {"blocks", list},
        {"text", optional_string},
        {"span", optional_span},
        {"align", optional_string},
        {"frontend_fingerprint", optional_string},
        {"populated_text", optional_string},
    };
}

BlockKindInfo make_info(BlockKind kind, std::string_view type, std::string_view name,
                        std::optional<BlockKind> child, std::optional<BlockKind> base,
                        std::vector<serde::WireField> own, std::string_view domain = {},
                        std::string_view tree_format = {}) {
    std::vector<std::string> fields = base_field_names();
    std::vector<serde::WireField> wire = base_wire_fields();
    for (serde::WireField& field : own) {
        fields.push_back(field.name);
        wire.push_back(std::move(field));
    }
    return BlockKindInfo{
        .kind = kind,
        .type = type,
        .name = name,
        .child_type = child,
        .base = base,
        .domain = domain,
        .tree_format = tree_format,
        .fields = std::move(fields),
        .wire_types = serde::WireTypes(std::move(wire)),
    };
}

std::vector<serde::WireField> embedded_fields() {
    using namespace serde::wire;
    return {{"source", string}, {"tree", optional_element}, {"tree_text", optional_string}};
}

std::array<BlockKindInfo, kind_count> build_kind_table() {
    using namespace serde::wire;
    using K = BlockKind;
    const std::optional<K> none;
    return {
        make_info(K::block, "block", "Block", none, none, {}),
        make_info(K::heading, "heading", "Heading", none, K::block, {{"level", integer}}),
        make_info(K::paragraph, "paragraph", "Paragraph", none, K::block, {}),
        make_info(
            K::list, "list", "List", K::list_item, K::block,
            {{"ordered", boolean}, {"start", optional_integer}, {"numbering", optional_string}}),
        make_info(K::list_item, "list_item", "ListItem", K::block, K::block, {}),
        make_info(K::table, "table", "Table", K::table_row, K::block, {}),
        make_info(K::table_row, "table_row", "TableRow", K::table_cell, K::block, {}),
        make_info(K::table_cell, "table_cell", "TableCell", none, K::block, {}),
        make_info(K::quote, "quote", "Quote", K::block, K::block, {}),
        make_info(K::footnote, "footnote", "Footnote", none, K::block, {{"ref", optional_string}}),
        make_info(K::code_block, "code_block", "CodeBlock", none, K::block,
                  {{"language", optional_string}}),
        make_info(K::embedded, "block", "EmbeddedBlock", none, K::block, embedded_fields()),
        make_info(K::math_block, "math_block", "MathBlock", none, K::embedded, embedded_fields(),
                  MathBlock::domain, MathBlock::tree_format),
        make_info(K::score, "score", "ScoreBlock", none, K::embedded, embedded_fields(),
                  ScoreBlock::domain, ScoreBlock::tree_format),
        make_info(K::music_block, "music_block", "MusicBlock", none, K::embedded, embedded_fields(),
                  MusicBlock::domain, MusicBlock::tree_format),
        make_info(K::image_alt, "image_alt", "ImageAlt", none, K::block,
                  {{"target", optional_string}}),
        make_info(K::graphic, "graphic", "GraphicBlock", none, K::embedded, embedded_fields(),
                  GraphicBlock::domain, GraphicBlock::tree_format),
    };
}

const std::array<BlockKindInfo, kind_count>& kind_table() {
    static const std::array<BlockKindInfo, kind_count> table = build_kind_table();
    return table;
}

}  // namespace

const BlockKindInfo& block_kind_info(BlockKind kind) {
    return kind_table()[static_cast<std::size_t>(kind)];
}

namespace {

// Each kind's own bit and those of the kinds it derives from: the backend and
// the driver ask several of these per block. Built out of line, so that the
// test stays a few instructions.
[[gnu::noinline]] std::array<std::uint32_t, kind_count> build_kind_lineages() {
    static_assert(kind_count <= 32);
    std::array<std::uint32_t, kind_count> out{};
    for (std::size_t i = 0; i < kind_count; ++i) {
        for (std::optional<BlockKind> k = static_cast<BlockKind>(i); k;
             k = kind_table()[static_cast<std::size_t>(*k)].base) {
            out[i] |= std::uint32_t{1} << static_cast<unsigned>(*k);
        }
    }
    return out;
}

const std::array<std::uint32_t, kind_count>& kind_lineages() {
    static const std::array<std::uint32_t, kind_count> lineages = build_kind_lineages();
    return lineages;
}

}  // namespace

bool is_block_kind_of(BlockKind kind, BlockKind expected) noexcept {
    const auto at = static_cast<std::size_t>(kind);
    if (at >= kind_count || static_cast<std::size_t>(expected) >= kind_count) return false;
    return (kind_lineages()[at] >> static_cast<unsigned>(expected) & 1U) != 0;
}

namespace detail {

const std::set<std::string, std::less<>>& payload_excluded() {
    static const std::set<std::string, std::less<>> names{
        "id",       "inlines", "blocks", "text", "span", "frontend_fingerprint", "populated_text",
        "tree_text"};
    return names;
}

const std::set<std::string, std::less<>>& structure_key_excluded() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> out = payload_excluded();
        out.insert("tree");
        out.erase("blocks");
        return out;
    }();
    return names;
}

const std::set<std::string, std::less<>>& supported_ir_versions() {
    static const std::set<std::string, std::less<>> versions{std::string(default_ir_version)};
    return versions;
}

const std::vector<const BlockKindInfo*>& block_registry() {
    static const std::vector<const BlockKindInfo*> registry = [] {
        using K = BlockKind;
        std::vector<const BlockKindInfo*> out;
        for (K kind : {K::heading, K::paragraph, K::list, K::list_item, K::table, K::table_row,
                       K::table_cell, K::quote, K::footnote, K::code_block, K::math_block, K::score,
                       K::music_block, K::image_alt, K::graphic}) {
            out.push_back(&block_kind_info(kind));
        }
        return out;
    }();
    return registry;
}

void check_ir_version(const Json& version, std::string_view action) {
    if (!version.is_string()) {
        throw ValueError("document IR version must be a string, got " + kind_name(version));
    }
    const std::string& text = version.get_ref<const std::string&>();
    if (supported_ir_versions().count(text) != 0) return;
    std::vector<std::string> supported(supported_ir_versions().begin(),
                                       supported_ir_versions().end());
    throw ValueError("unsupported document IR version " + repr(text) + "; this release " +
                     std::string(action) + " " + core::repr_list(supported));
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Records

namespace {

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
}

}  // namespace

Block::Block(BlockFields fields)
    : id(std::move(fields.id)),
      inlines(std::move(fields.inlines)),
      blocks(std::move(fields.blocks)),
      text(std::move(fields.text)),
      span(fields.span),
      align(std::move(fields.align)),
      frontend_fingerprint(std::move(fields.frontend_fingerprint)),
      populated_text(std::move(fields.populated_text)) {}

Block::~Block() {
    // Nested blocks are released through a work list, so a deep tree does not
    // nest destructor calls as deep as itself. A block under destruction is
    // not const, so its own children can be taken without casting.
    core::release_children<BlockPtr>(blocks, [](BlockPtr& child) { return std::move(child); });
}

void Block::set_counted_text(std::string_view checked, std::size_t length) {
    auto counted = std::make_shared<const CountedText>(checked, length);
    // The text shares the record's ownership: one allocation holds both.
    text = core::SharedString(std::shared_ptr<const std::string>(counted, &counted->text));
    counted_ = std::move(counted);
}

void Block::own_fields(std::vector<OrdinaryField>&) const {}

std::vector<Block::OrdinaryField> Block::ordinary_fields() const {
    std::vector<OrdinaryField> out;
    out.push_back({"align", optional_text(align), Json(), nullptr});
    own_fields(out);
    return out;
}

void Heading::own_fields(std::vector<OrdinaryField>& out) const {
    out.push_back({"level", Json(level), Json(default_level), nullptr});
}

void List::own_fields(std::vector<OrdinaryField>& out) const {
    out.push_back({"ordered", Json(ordered), Json(false), nullptr});
    out.push_back({"start", start ? Json(*start) : Json(), Json(), nullptr, true});
    out.push_back({"numbering", optional_text(numbering), Json(), nullptr, true});
}

void Footnote::own_fields(std::vector<OrdinaryField>& out) const {
    out.push_back({"ref", optional_text(ref), Json(), nullptr});
}

void CodeBlock::own_fields(std::vector<OrdinaryField>& out) const {
    out.push_back({"language", optional_text(language), Json(), nullptr});
}

void ImageAlt::own_fields(std::vector<OrdinaryField>& out) const {
    out.push_back({"target", optional_text(target), Json(), nullptr});
}

void EmbeddedBlock::own_fields(std::vector<OrdinaryField>& out) const {
    out.push_back({"source", Json(source), Json(std::string(source_default())), nullptr});
    out.push_back({"tree", Json(), Json(), tree});
}

// ---------------------------------------------------------------------------
// Writing

namespace {

constexpr std::string_view em_dash = "\u2014";

// Checks that `block`'s nested blocks are of its declared child kind.
void check_children(const Block& block) {
    const BlockKindInfo& info = block.info();
    const std::string kind(info.name);
    if (!info.child_type) {
        throw TypeError(kind +
                        " holds nested blocks but declares no ``child_type``, so nothing "
                        "says what they must be " +
                        std::string(em_dash) +
                        " and block_from_dict would refuse to rebuild them. Declare it, or put "
                        "the content in ``inlines``.");
    }
    const BlockKindInfo& child = block_kind_info(*info.child_type);
    for (const BlockPtr& entry : block.blocks) {
        if (!entry || !is_block_kind_of(entry->kind(), child.kind)) {
            const std::string got = entry ? std::string(entry->class_name()) : "NoneType";
            throw TypeError(kind + ".blocks expects " + std::string(child.name) + "; got " + got +
                            ". block_from_dict enforces the same declaration when rebuilding, "
                            "so this would write a payload that cannot be read back.");
        }
    }
}

// One block's object without its nested blocks.
Json write_own(const Block& block) {
    Json out = Json::object();
    out["type"] = std::string(block.tag());
    if (block.id) out["id"] = *block.id;
    for (const Block::OrdinaryField& field : block.ordinary_fields()) {
        if (field.tree) {
            out[std::string(field.name)] = serde::serialize_xml_tree(*field.tree);
        } else if (!serde::is_omittable(field.value, field.declared_default)) {
            out[std::string(field.name)] = field.value;
        }
    }
    if (block.text) out["text"] = *block.text;
    if (!block.inlines.empty()) {
        Json inlines = Json::array();
        for (const InlinePtr& node : block.inlines) {
            if (!node) {
                throw TypeError(std::string(block.class_name()) +
                                ".inlines expects InlineNode entries; got NoneType. A nested "
                                "block belongs in ``blocks`` " +
                                std::string(em_dash) +
                                " block_from_dict rebuilds ``inlines`` via the inline registry "
                                "and cannot round-trip a block tag.");
            }
            inlines.push_back(to_dict(*node));
        }
        out["inlines"] = std::move(inlines);
    }
    if (block.span) out["span"] = core::span_to_json(*block.span);
    return out;
}

// The block object with its nested blocks. Lists nest inside list items to
// any depth, so the tree is walked with an explicit stack: each block's
// object is written into the slot its parent reserved for it. "blocks" is
// the last key of an object and a reserved array never grows, so the slots
// stay put while their contents are written.
Json write_block(const Block& root) {
    Json out;
    std::vector<std::pair<const Block*, Json*>> stack{{&root, &out}};
    while (!stack.empty()) {
        const auto [block, slot] = stack.back();
        stack.pop_back();
        *slot = write_own(*block);
        if (block->blocks.empty()) continue;
        check_children(*block);
        Json& children = (*slot)["blocks"] = Json::array();
        for (std::size_t i = 0; i < block->blocks.size(); ++i) children.push_back(Json());
        for (std::size_t i = block->blocks.size(); i-- > 0;) {
            stack.emplace_back(block->blocks[i].get(), &children[i]);
        }
    }
    return out;
}

}  // namespace

Json to_dict(const Block& block) {
    Json out = write_block(block);
    // A tree nested past what the loaders read back is refused here, so that
    // what is written reloads.
    serde::require_payload_depth(out, "block");
    return out;
}

std::string Block::structure_key() const {
    // Walked with an explicit stack: a hand-built tree may nest deeply.
    using Item = std::variant<const Block*, std::vector<std::string>>;
    std::vector<std::string> parts;
    std::vector<Item> stack{this};
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        if (auto* tail = std::get_if<std::vector<std::string>>(&item)) {
            for (std::string& part : *tail) parts.push_back(std::move(part));
            continue;
        }
        const Block& block = *std::get<const Block*>(item);
        parts.emplace_back(block.tag());
        parts.push_back("blocks#" + std::to_string(block.blocks.size()));
        std::vector<std::string> tail;
        for (const OrdinaryField& field : block.ordinary_fields()) {
            if (detail::structure_key_excluded().count(field.name) != 0) continue;
            if (field.keyed_only_when_set && field.value.is_null()) continue;
            tail.push_back(std::string(field.name) + "=" + repr(field.value));
        }
        stack.emplace_back(std::move(tail));
        for (auto it = block.blocks.rbegin(); it != block.blocks.rend(); ++it) {
            if (*it) stack.emplace_back(it->get());
        }
    }
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) key += '|';
        key += parts[i];
    }
    return key;
}

namespace {

bool inlines_equal(const InlineList& a, const InlineList& b) {
    if (a.size() != b.size()) return false;
    // Deferred to one source: the same nodes, without making them.
    if (a.same_source(b)) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const InlineNode* x = a.raw(i);
        const InlineNode* y = b.raw(i);
        if (x == y) continue;
        if (x == nullptr || y == nullptr || !(*x == *y)) return false;
    }
    return true;
}

bool own_equal(const Block& a, const Block& b) {
    if (a.kind() != b.kind() || a.id != b.id || a.text != b.text || a.span != b.span ||
        a.blocks.size() != b.blocks.size() || !inlines_equal(a.inlines, b.inlines)) {
        return false;
    }
    const auto fa = a.ordinary_fields();
    const auto fb = b.ordinary_fields();
    for (std::size_t i = 0; i < fa.size(); ++i) {
        if (fa[i].value != fb[i].value || fa[i].tree != fb[i].tree) return false;
    }
    return true;
}

}  // namespace

bool operator==(const Block& a, const Block& b) {
    std::vector<std::pair<const Block*, const Block*>> stack{{&a, &b}};
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (x == y) continue;
        if (!own_equal(*x, *y)) return false;
        for (std::size_t i = 0; i < x->blocks.size(); ++i) {
            const BlockPtr& cx = x->blocks[i];
            const BlockPtr& cy = y->blocks[i];
            if (cx == cy) continue;
            if (!cx || !cy) return false;
            stack.emplace_back(cx.get(), cy.get());
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reading

const BlockKindInfo& block_for(const Json& type_name) {
    if (!type_name.is_string()) {
        throw ValueError("block 'type' must be a string, got " + kind_name(type_name));
    }
    const std::string& tag = type_name.get_ref<const std::string&>();
    for (const BlockKindInfo* info : detail::block_registry()) {
        if (info->type == tag) return *info;
    }
    try {
        throw core::KeyError(repr(tag));
    } catch (const core::KeyError&) {
        core::throw_with_cause(ValueError("unknown block type: " + repr(tag)));
    }
}

namespace {

// The converted field values of one block payload.
struct BlockValues {
    BlockFields base;
    std::int64_t level = Heading::default_level;
    bool ordered = false;
    std::optional<std::int64_t> start;
    std::optional<std::string> numbering;
    std::optional<std::string> ref;
    std::optional<std::string> language;
    std::optional<std::string> target;
    EmbeddedFields embedded;
};

BlockPtr load_block(const Json& payload);

BlockPtr typed_child(const BlockKindInfo& parent, const Json& entry, BlockKind expected) {
    static const auto class_name = [](const Block& b) { return std::string(b.class_name()); };
    const serde::ChildRule<Block> rule{
        .expected = std::string(block_kind_info(expected).name),
        .accepts = [expected](const Block& b) { return is_block_kind_of(b.kind(), expected); },
        .factory = load_block,
        .class_name = class_name,
    };
    return serde::typed_child(entry, rule, std::string(parent.name) + ".blocks", "block");
}

std::optional<std::string> text_or_absent(const Json& checked) {
    if (checked.is_null()) return std::nullopt;
    return checked.get<std::string>();
}

// `checked` passed the wire check as an integer; one beyond the signed range
// cannot be kept as given.
std::int64_t genuine_integer(const Json& checked, const std::string& what, const std::string& key) {
    if (const auto value = core::json_int64(checked)) return *value;
    throw ValueError(what + " field " + repr(key) + " is out of range: " + repr(checked));
}

void read_field(const BlockKindInfo& info, const std::string& what, const std::string& key,
                const Json& value, BlockValues& out) {
    const serde::WireTypes& types = info.wire_types;
    if (key == "span") {
        out.base.span =
            value.is_null() ? std::nullopt : std::optional<Span>(core::span_from_tuple(value));
        serde::check_wire_kind(types, key, out.base.span ? WireKind::span : WireKind::null, what);
        return;
    }
    if (key == "inlines" && value.is_array()) {
        std::vector<InlinePtr> inlines;
        inlines.reserve(value.size());
        for (const Json& entry : value) inlines.push_back(detail::inline_from_checked_dict(entry));
        serde::check_wire_kind(types, key, WireKind::list, what);
        out.base.inlines = std::move(inlines);
        return;
    }
    if (key == "blocks" && value.is_array()) {
        if (!info.child_type) {
            throw TypeError(std::string(info.name) +
                            " declares no ``child_type``, so a payload giving it nested blocks "
                            "says nothing about what they are. Only a container block ({List, "
                            "ListItem, Quote, Table, TableRow}) carries ``blocks``.");
        }
        std::vector<BlockPtr> blocks;
        blocks.reserve(value.size());
        for (const Json& entry : value)
            blocks.push_back(typed_child(info, entry, *info.child_type));
        serde::check_wire_kind(types, key, WireKind::list, what);
        out.base.blocks = std::move(blocks);
        return;
    }
    if (key == "tree") {
        const std::string_view fmt = info.tree_format.empty() ? "XML" : info.tree_format;
        out.embedded.tree =
            serde::deserialize_xml_tree(value, std::string(info.name) + ".tree", fmt);
        serde::check_wire_kind(types, key, out.embedded.tree ? WireKind::element : WireKind::null,
                               what);
        return;
    }
    serde::reject_unhandled_nested_payload(key, value);
    const Json& checked = serde::check_wire_value(types, key, value, what);
    if (key == "id") {
        out.base.id = text_or_absent(checked);
    } else if (key == "text") {
        out.base.text = text_or_absent(checked);
    } else if (key == "align") {
        out.base.align = text_or_absent(checked);
    } else if (key == "frontend_fingerprint") {
        out.base.frontend_fingerprint = text_or_absent(checked);
    } else if (key == "populated_text") {
        out.base.populated_text = text_or_absent(checked);
    } else if (key == "level") {
        out.level = genuine_integer(checked, what, key);
    } else if (key == "ordered") {
        out.ordered = checked.get<bool>();
    } else if (key == "start") {
        out.start = checked.is_null()
                        ? std::nullopt
                        : std::optional<std::int64_t>(genuine_integer(checked, what, key));
    } else if (key == "numbering") {
        out.numbering = text_or_absent(checked);
    } else if (key == "ref") {
        out.ref = text_or_absent(checked);
    } else if (key == "language") {
        out.language = text_or_absent(checked);
    } else if (key == "target") {
        out.target = text_or_absent(checked);
    } else if (key == "source") {
        out.embedded.source = checked.get<std::string>();
    } else if (key == "tree_text") {
        out.embedded.tree_text = text_or_absent(checked);
    }
    // "inlines" or "blocks" that are not arrays never get here: the wire
    // check refuses them.
}

BlockPtr build(const BlockKindInfo& info, BlockValues v) {
    using K = BlockKind;
    switch (info.kind) {
        case K::heading:
            return std::make_shared<Heading>(std::move(v.base), v.level);
        case K::paragraph:
            return std::make_shared<Paragraph>(std::move(v.base));
        case K::list:
            return std::make_shared<List>(std::move(v.base), v.ordered, v.start,
                                          std::move(v.numbering));
        case K::list_item:
            return std::make_shared<ListItem>(std::move(v.base));
        case K::table:
            return std::make_shared<Table>(std::move(v.base));
        case K::table_row:
            return std::make_shared<TableRow>(std::move(v.base));
        case K::table_cell:
            return std::make_shared<TableCell>(std::move(v.base));
        case K::quote:
            return std::make_shared<Quote>(std::move(v.base));
        case K::footnote:
            return std::make_shared<Footnote>(std::move(v.base), std::move(v.ref));
        case K::code_block:
            return std::make_shared<CodeBlock>(std::move(v.base), std::move(v.language));
        case K::math_block:
            return std::make_shared<MathBlock>(std::move(v.base), std::move(v.embedded));
        case K::score:
            return std::make_shared<ScoreBlock>(std::move(v.base), std::move(v.embedded));
        case K::music_block:
            return std::make_shared<MusicBlock>(std::move(v.base), std::move(v.embedded));
        case K::image_alt:
            return std::make_shared<ImageAlt>(std::move(v.base), std::move(v.target));
        case K::graphic:
            return std::make_shared<GraphicBlock>(std::move(v.base), std::move(v.embedded));
        case K::block:
        case K::embedded:
            break;
    }
    throw core::AssertionFailure("block kind " + repr(info.type) + " has no constructor");
}

// block_from_dict without the depth probe: the caller probed the payload.
BlockPtr load_block(const Json& payload) {
    const BlockKindInfo& info = block_for(serde::require_payload_tag(payload, "block"));
    const std::string what = std::string(info.name) + " block";
    BlockValues values;
    serde::for_each_declared_field(payload, info.fields,
                                   [&](const std::string& key, const Json& value) {
                                       read_field(info, what, key, value, values);
                                   });
    return build(info, std::move(values));
}

}  // namespace

BlockPtr block_from_dict(const Json& payload) {
    // The depth probe comes before anything prints or copies a part of the
    // payload: the loaders and the messages walk it recursively.
    serde::require_payload_object(payload, "block");
    serde::require_payload_depth(payload, "block");
    return load_block(payload);
}

// ---------------------------------------------------------------------------
// Document

DocumentIR::DocumentIR(DocumentFields fields)
    : version(std::move(fields.version)),
      metadata(std::move(fields.metadata)),
      blocks(std::move(fields.blocks)),
      assets(std::move(fields.assets)) {
    detail::check_ir_version(Json(version), "writes and reads");
}

Json to_dict(const DocumentIR& document) {
    Json out = Json::object();
    out["version"] = document.version;
    out["type"] = "document";
    const Json& fields = document.metadata.get();
    if (!fields.is_object()) {
        // The loader refuses anything but an object here, so writing it would
        // produce a payload that does not load back.
        throw ValueError("document metadata must be an object, got " + kind_name(fields));
    }
    out["metadata"] = fields;
    Json written = Json::array();
    for (const BlockPtr& block : document.blocks) {
        if (!block) throw TypeError("DocumentIR.blocks expects Block entries; got NoneType");
        written.push_back(to_dict(*block));
    }
    out["blocks"] = std::move(written);
    serde::require_payload_depth(out, "document");
    return out;
}

DocumentIR document_from_dict(const Json& payload) {
    serde::require_payload_type(payload, "document", "document");
    const auto found = payload.find("version");
    const Json version = found == payload.end() ? Json(detail::default_ir_version) : *found;
    detail::check_ir_version(version, "loads");
    Json metadata = serde::payload_mapping(payload, "metadata", "document");
    std::vector<BlockPtr> blocks;
    const Json& entries = serde::payload_list(payload, "blocks", "document");
    blocks.reserve(entries.size());
    for (const Json& entry : entries) blocks.push_back(load_block(entry));
    return DocumentIR(DocumentFields{
        .version = version.get<std::string>(),
        .metadata = std::move(metadata),
        .blocks = std::move(blocks),
        .assets = {},
    });
}

namespace {

// Mapping equality as the metadata means it: the same keys with equal values,
// whatever order a reader kept them in. Walked with an explicit stack.
bool same_json(const Json& a, const Json& b) {
    std::vector<std::pair<const Json*, const Json*>> stack{{&a, &b}};
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (x->is_object() && y->is_object()) {
            if (x->size() != y->size()) return false;
            for (auto it = x->begin(); it != x->end(); ++it) {
                const auto found = y->find(it.key());
                if (found == y->end()) return false;
                stack.emplace_back(&it.value(), &*found);
            }
        } else if (x->is_array() && y->is_array()) {
            if (x->size() != y->size()) return false;
            for (std::size_t i = 0; i < x->size(); ++i) stack.emplace_back(&(*x)[i], &(*y)[i]);
        } else if (serde::wire_kind_of(*x) != serde::wire_kind_of(*y) || *x != *y) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool operator==(const DocumentIR& a, const DocumentIR& b) {
    if (a.version != b.version || !same_json(a.metadata.get(), b.metadata.get()) ||
        a.assets != b.assets || a.blocks.size() != b.blocks.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        if (a.blocks[i] == b.blocks[i]) continue;
        if (!a.blocks[i] || !b.blocks[i] || !(*a.blocks[i] == *b.blocks[i])) return false;
    }
    return true;
}

}  // namespace kelvara::ir
