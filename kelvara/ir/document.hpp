#pragma once
// The block level of the document IR, version "2.0" (its JSON form is
// written and read by serialize.hpp).
//
// Readers build the block tree (raw `text` and `span`), the pipeline fills
// each leaf's content (inline nodes, or the domain tree of an embedded block)
// and the backends read it. Blocks are built complete, then shared read-only
// as std::shared_ptr<const Block>; a pass that changes a block builds a new
// one. Consumers dispatch on `kind()`.
//
// Coordinates: a block's `span` is in document offsets; the spans inside it
// (inline nodes, braille cells) are leaf-local, offsets into the block's own
// `text`. A table row is the leaf of its cells: a cell's span and every span
// inside it are offsets into the row text (the cells' texts joined by two
// spaces).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/shared_string.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/ir/field_types.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/inline_list.hpp"

namespace kelvara::ir {

using core::Span;

// The exact kind of a block. `block` and `embedded` are the two abstract
// kinds (both tagged "block"), which no loader accepts.
enum class BlockKind : std::uint8_t {
    block,
    heading,
    paragraph,
    list,
    list_item,
    table,
    table_row,
    table_cell,
    quote,
    footnote,
    code_block,
    embedded,
    math_block,
    score,
    music_block,
    image_alt,
    graphic,
};

// The class-level constants of a block kind, readable without a block.
struct KELVARA_API BlockKindInfo {
    BlockKind kind;
    // The JSON tag, which is also the block type of the braille blocks made
    // from such a block.
    std::string_view type;
    // The class name, as messages name the kind.
    std::string_view name;
    // The kind its `blocks` hold; absent for every kind but List, ListItem,
    // Table and TableRow.
    std::optional<BlockKind> child_type;
    // The kind it derives from; absent for Block itself.
    std::optional<BlockKind> base;
    // Embedded kinds: "math", "music" or "graphic"; empty otherwise.
    std::string_view domain;
    // Embedded kinds: "MathML", "MusicXML" or "SVG"; empty otherwise.
    std::string_view tree_format;
    // Every field name in field order (stamps included).
    std::vector<std::string> fields;
    // Field name to accepted kinds, for the wire-type check.
    serde::WireTypes wire_types;
};

KELVARA_API const BlockKindInfo& block_kind_info(BlockKind kind);

// True when `kind` is `expected` or derives from it (every kind derives from
// `block`, the embedded kinds from `embedded`).
KELVARA_API bool is_block_kind_of(BlockKind kind, BlockKind expected) noexcept;

class Block;
using BlockPtr = std::shared_ptr<const Block>;

// The fields every block has, by name; each defaults to absent or empty.
struct KELVARA_API BlockFields {
    std::optional<std::string> id{};
    std::vector<InlinePtr> inlines{};
    std::vector<BlockPtr> blocks{};
    core::SharedString text{};
    std::optional<Span> span{};
    std::optional<std::string> align{};
    core::SharedString frontend_fingerprint{};
    core::SharedString populated_text{};
};

// The base record of every block kind. Construct blocks with
// std::make_shared<Kind>(...) (never as const objects): the destructor
// unlinks nested blocks one level at a time so that a deep tree cannot
// exhaust the call stack.
class KELVARA_API Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::block;
    static constexpr std::string_view type = "block";
    static constexpr std::optional<BlockKind> child_type = std::nullopt;

    explicit Block(BlockFields fields = {});
    virtual ~Block();

    // Identifier, carried over into the braille block made from this block.
    // Held by pointer like the text: most blocks have none, and every copy
    // of a block that has one shares it.
    core::SharedString id;
    // Populated prose content in reading order; empty until a frontend ran.
    // A block the studio keeps holds them in the list's compact form.
    InlineList inlines;
    // Nested blocks; only a kind with a child_type holds any.
    std::vector<BlockPtr> blocks;
    // Raw text as the reader took it; absent on hand-built IR. Shared by
    // every copy of the block and by the stamp below.
    core::SharedString text;
    // Where the block lies in its source (row-local for a table cell).
    core::OptionalSpan span;
    // Placement the source declared ("center", "right"); shared like `id`.
    core::SharedString align;
    // Stamp: fingerprint of the configuration that built the content.
    core::SharedString frontend_fingerprint;
    // Stamp: the text the current inlines were built from.
    core::SharedString populated_text;

    // How many code points `text` holds, where the block's maker counted
    // them as it checked the bytes (the plain reader does, for every line):
    // absent where nobody did, and once `text` is no longer the very text
    // counted. Spares a long text a second pass over every block.
    std::optional<std::size_t> counted_text_length() const noexcept {
        if (!counted_ || text.operator->() != &counted_->text) return std::nullopt;
        return counted_->length;
    }
    // Sets `text` to `checked`, well-formed UTF-8 of `length` code points.
    void set_counted_text(std::string_view checked, std::size_t length);

    virtual BlockKind kind() const noexcept { return block_kind; }
    const BlockKindInfo& info() const noexcept { return block_kind_info(kind()); }
    std::string_view tag() const noexcept { return info().type; }
    std::string_view class_name() const noexcept { return info().name; }

    // The structural identity beyond the text: the tag, then for "blocks",
    // "align" and the kind's own fields (the tree aside) "name#count" with
    // the nested keys spliced in, or "name=value" in printed form, joined
    // with "|".
    std::string structure_key() const;

    // Same kind and equal fields, the stamps aside; a tree compares as the
    // same object.
    friend KELVARA_API bool operator==(const Block& a, const Block& b);

    // One ordinary field of the kind (not in the payload-excluded set), as
    // the generic writer and the structure key walk them.
    // (Its name, value, declared default and tree; defined in document.cpp,
    // the one place that builds and reads them.)
    struct OrdinaryField;
    // "align" followed by the kind's own fields, in field order.
    std::vector<OrdinaryField> ordinary_fields() const;

  protected:
    Block(const Block&) = default;
    Block& operator=(const Block&) = default;

    // Appends the kind's own ordinary fields in field order.
    virtual void own_fields(std::vector<OrdinaryField>& out) const;

  private:
    // The text counted and its length, in the one allocation that `text`
    // points into when it is that text (held, so that no later text can take
    // its address); see counted_text_length. The length kept there rather
    // than here spares a block a field: every kept block of a long text is
    // a copy of one of these.
    struct CountedText {
        // Made in place: the text is copied once, into the allocation.
        CountedText(std::string_view text_, std::size_t length_) : text(text_), length(length_) {}
        std::string text;
        std::size_t length = 0;
    };
    std::shared_ptr<const CountedText> counted_;
};

class KELVARA_API Heading final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::heading;
    static constexpr std::string_view type = "heading";
    static constexpr std::int64_t default_level = 1;

    explicit Heading(BlockFields fields = {}, std::int64_t level_ = default_level)
        : Block(std::move(fields)), level(level_) {}

    // 1 is the topmost level.
    std::int64_t level = default_level;

    BlockKind kind() const noexcept override { return block_kind; }

  protected:
    void own_fields(std::vector<OrdinaryField>& out) const override;
};

class KELVARA_API Paragraph final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::paragraph;
    static constexpr std::string_view type = "paragraph";
    using Block::Block;
    BlockKind kind() const noexcept override { return block_kind; }
};

// An item's `blocks` hold what stands in the item below its text: the lists
// nested under it and its further paragraphs, code and other blocks, in
// order (written only when there are any, so a flat item keeps its JSON
// form).
class KELVARA_API ListItem final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::list_item;
    static constexpr std::string_view type = "list_item";
    static constexpr std::optional<BlockKind> child_type = BlockKind::block;
    using Block::Block;
    BlockKind kind() const noexcept override { return block_kind; }
};

class KELVARA_API List final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::list;
    static constexpr std::string_view type = "list";
    static constexpr std::optional<BlockKind> child_type = BlockKind::list_item;

    explicit List(BlockFields fields = {}, bool ordered_ = false,
                  std::optional<std::int64_t> start_ = std::nullopt,
                  std::optional<std::string> numbering_ = std::nullopt)
        : Block(std::move(fields)),
          ordered(ordered_),
          start(start_),
          numbering(std::move(numbering_)) {}

    // A numbered list rather than a bulleted one.
    bool ordered = false;
    // The number of the first item of an ordered list; absent numbers from 1.
    // Written only when present, and part of the structure key only then, so
    // a list without it keeps the JSON form and key it always had.
    std::optional<std::int64_t> start;
    // How an ordered list's items are numbered when not in digits:
    // "lower_letter" (a, b ... z, aa), "upper_letter", "lower_roman" (i, ii,
    // iv), "upper_roman"; absent (or any other value) numbers in digits.
    // Written and keyed only when present, like `start`.
    std::optional<std::string> numbering;

    BlockKind kind() const noexcept override { return block_kind; }

  protected:
    void own_fields(std::vector<OrdinaryField>& out) const override;
};

class KELVARA_API TableCell final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::table_cell;
    static constexpr std::string_view type = "table_cell";
    using Block::Block;
    BlockKind kind() const noexcept override { return block_kind; }
};

class KELVARA_API TableRow final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::table_row;
    static constexpr std::string_view type = "table_row";
    static constexpr std::optional<BlockKind> child_type = BlockKind::table_cell;
    using Block::Block;
    BlockKind kind() const noexcept override { return block_kind; }
};

class KELVARA_API Table final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::table;
    static constexpr std::string_view type = "table";
    static constexpr std::optional<BlockKind> child_type = BlockKind::table_row;
    using Block::Block;
    BlockKind kind() const noexcept override { return block_kind; }
};

// A quote's `blocks` hold the lists, code, headings, quotes and paragraphs
// it is made of, when it holds more than one paragraph of text (written only
// when there are any, so a quote of text keeps its JSON form).
class KELVARA_API Quote final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::quote;
    static constexpr std::string_view type = "quote";
    static constexpr std::optional<BlockKind> child_type = BlockKind::block;
    using Block::Block;
    BlockKind kind() const noexcept override { return block_kind; }
};

class KELVARA_API Footnote final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::footnote;
    static constexpr std::string_view type = "footnote";

    explicit Footnote(BlockFields fields = {}, std::optional<std::string> ref_ = std::nullopt)
        : Block(std::move(fields)), ref(std::move(ref_)) {}

    // The reference mark as printed ("1", "a", "*").
    std::optional<std::string> ref;

    BlockKind kind() const noexcept override { return block_kind; }

  protected:
    void own_fields(std::vector<OrdinaryField>& out) const override;
};

class KELVARA_API CodeBlock final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::code_block;
    static constexpr std::string_view type = "code_block";

    explicit CodeBlock(BlockFields fields = {}, std::optional<std::string> language_ = std::nullopt)
        : Block(std::move(fields)), language(std::move(language_)) {}

    // The language named on the code fence.
    std::optional<std::string> language;

    BlockKind kind() const noexcept override { return block_kind; }

  protected:
    void own_fields(std::vector<OrdinaryField>& out) const override;
};

class KELVARA_API ImageAlt final : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::image_alt;
    static constexpr std::string_view type = "image_alt";

    explicit ImageAlt(BlockFields fields = {}, std::optional<std::string> target_ = std::nullopt)
        : Block(std::move(fields)), target(std::move(target_)) {}

    // A document asset name ("media/image1.png") or a file path.
    std::optional<std::string> target;

    BlockKind kind() const noexcept override { return block_kind; }

  protected:
    void own_fields(std::vector<OrdinaryField>& out) const override;
};

// The fields of an embedded block beyond those of Block.
struct KELVARA_API EmbeddedFields {
    // The source format (an adapter name); absent takes the kind's default.
    std::optional<std::string> source{};
    // The normalised domain tree, once the vertical's frontend ran.
    serde::XmlTree tree{};
    // Stamp: the text the tree was parsed from.
    std::optional<std::string> tree_text{};
};

// The base of blocks whose content is a domain tree (MathML, MusicXML, SVG).
class KELVARA_API EmbeddedBlock : public Block {
  public:
    static constexpr BlockKind block_kind = BlockKind::embedded;
    static constexpr std::string_view default_source = "plain";

    explicit EmbeddedBlock(BlockFields fields = {}, EmbeddedFields embedded = {})
        : EmbeddedBlock(std::move(fields), std::move(embedded), default_source) {}

    std::string source;
    serde::XmlTree tree;
    std::optional<std::string> tree_text;

    BlockKind kind() const noexcept override { return block_kind; }

  protected:
    EmbeddedBlock(BlockFields fields, EmbeddedFields embedded, std::string_view kind_default)
        : Block(std::move(fields)),
          source(embedded.source ? std::move(*embedded.source) : std::string(kind_default)),
          tree(std::move(embedded.tree)),
          tree_text(std::move(embedded.tree_text)) {}

    void own_fields(std::vector<OrdinaryField>& out) const override;
    // The declared default of `source` for the kind.
    virtual std::string_view source_default() const noexcept { return default_source; }
};

class KELVARA_API MathBlock final : public EmbeddedBlock {
  public:
    static constexpr BlockKind block_kind = BlockKind::math_block;
    static constexpr std::string_view type = "math_block";
    static constexpr std::string_view domain = "math";
    static constexpr std::string_view tree_format = "MathML";
    using EmbeddedBlock::EmbeddedBlock;
    BlockKind kind() const noexcept override { return block_kind; }
};

class KELVARA_API ScoreBlock final : public EmbeddedBlock {
  public:
    static constexpr BlockKind block_kind = BlockKind::score;
    static constexpr std::string_view type = "score";
    static constexpr std::string_view domain = "music";
    static constexpr std::string_view tree_format = "MusicXML";
    using EmbeddedBlock::EmbeddedBlock;
    BlockKind kind() const noexcept override { return block_kind; }
};

class KELVARA_API MusicBlock final : public EmbeddedBlock {
  public:
    static constexpr BlockKind block_kind = BlockKind::music_block;
    static constexpr std::string_view type = "music_block";
    static constexpr std::string_view domain = "music";
    static constexpr std::string_view tree_format = "MusicXML";
    using EmbeddedBlock::EmbeddedBlock;
    BlockKind kind() const noexcept override { return block_kind; }
};

class KELVARA_API GraphicBlock final : public EmbeddedBlock {
  public:
    static constexpr BlockKind block_kind = BlockKind::graphic;
    static constexpr std::string_view type = "graphic";
    static constexpr std::string_view domain = "graphic";
    static constexpr std::string_view tree_format = "SVG";
    static constexpr std::string_view default_source = "svg";

    explicit GraphicBlock(BlockFields fields = {}, EmbeddedFields embedded = {})
        : EmbeddedBlock(std::move(fields), std::move(embedded), default_source) {}

    BlockKind kind() const noexcept override { return block_kind; }

  protected:
    std::string_view source_default() const noexcept override { return default_source; }
};

// The fields of a document, by name.
struct KELVARA_API DocumentFields {
    std::string version = "2.0";
    // "language" and "profile" as every reader sets them, plus free annotations.
    core::JsonValue metadata = core::JsonValue::object();
    std::vector<BlockPtr> blocks{};
    // Binary side payloads of the input container, by asset name. Never part
    // of the JSON form.
    std::map<std::string, std::string> assets{};
};

// The root of the document IR.
class KELVARA_API DocumentIR {
  public:
    // ValueError for a version this release does not write and read:
    //   "unsupported document IR version {version}; this release writes and reads ['2.0']"
    explicit DocumentIR(DocumentFields fields = {});

    std::string version;
    // Read and written through metadata.get() or *metadata.
    core::JsonValue metadata;
    std::vector<BlockPtr> blocks;
    std::map<std::string, std::string> assets;

    friend KELVARA_API bool operator==(const DocumentIR& a, const DocumentIR& b);
};

// Module tables, private to the IR layer (exposed for its tests).
namespace detail {
// The fields the generic pass of to_dict(const Block&) skips.
KELVARA_API const std::set<std::string, std::less<>>& payload_excluded();
// The fields the structure key leaves out.
KELVARA_API const std::set<std::string, std::less<>>& structure_key_excluded();
inline constexpr std::string_view default_ir_version = "2.0";
KELVARA_API const std::set<std::string, std::less<>>& supported_ir_versions();
// The fifteen registered kinds, in registry order.
KELVARA_API const std::vector<const BlockKindInfo*>& block_registry();
}  // namespace detail

}  // namespace kelvara::ir
