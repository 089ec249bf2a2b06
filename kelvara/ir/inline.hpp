#pragma once
// The inline nodes of the document IR: the typed tokens that fill a leaf
// block's `inlines` once a frontend has run over its text. Every node keeps
// the exact source text it came from (`surface`) and where that text lies in
// its block's own `text` (`span`, leaf-local; row-local inside a table row).
//
// The kinds form one flat level under InlineNode; consumers dispatch on
// `kind()`. Nodes are built complete and then shared read-only
// (std::shared_ptr<const InlineNode>); a pass that changes one builds a
// replacement. Their JSON form is in inline_json.hpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/ir/field_types.hpp"
#include "kelvara/ir/reading.hpp"

namespace kelvara::ir {

using core::Span;

// The exact kind of a node. `view` is for kinds derived outside the engine
// (the studio's view-only rows), which are never registered nor read back.
enum class InlineKind : std::uint8_t {
    word,
    number,
    date,
    punct,
    latin_word,
    code_inline,
    phonetic_inline,
    math_inline,
    space,
    connector,
    unknown,
    view,
};

class InlineNode;
using InlinePtr = std::shared_ptr<const InlineNode>;

class KELVARA_API InlineNode {
  public:
    // The base's tag, which no reader accepts.
    static constexpr std::string_view type = "inline";

    virtual ~InlineNode() = default;

    // The token's text as it stands in the source.
    std::string surface;
    // Leaf-local offsets into the owning block's text.
    core::OptionalSpan span;

    // Held in the node and read without a call: the passes ask it of every
    // node, often several times, and a virtual call there was a jump the
    // processor mispredicted between words of different kinds.
    InlineKind kind() const noexcept { return kind_; }
    // The kind's JSON tag ("word", "math_inline", ...).
    virtual std::string_view tag() const noexcept = 0;
    // The kind's class name ("Word", "MathInline", ...), as messages name it.
    virtual std::string_view class_name() const noexcept = 0;

    // Same kind and equal fields; an XML tree compares as the same object.
    friend KELVARA_API bool operator==(const InlineNode& a, const InlineNode& b);

  protected:
    // Each kind names itself to the base.
    explicit InlineNode(InlineKind kind) noexcept : kind_(kind) {}
    InlineNode(InlineKind kind, std::string surface_, std::optional<Span> span_)
        : surface(std::move(surface_)), span(span_), kind_(kind) {}
    // The surface taken over with a single move: a by-value surface passed
    // down through a kind's constructor is moved once per level. (Not
    // noexcept: a span past what `span` holds is refused.)
    InlineNode(InlineKind kind, std::in_place_t, std::string&& surface_, const Span& span_)
        : surface(std::move(surface_)), span(span_), kind_(kind) {}
    InlineNode(const InlineNode&) = default;
    InlineNode& operator=(const InlineNode&) = default;

    // Compares the kind's own fields; `other` is of the same dynamic type.
    virtual bool own_fields_equal(const InlineNode& other) const;

  private:
    InlineKind kind_;
};

// A kind with no fields beyond `surface` and `span`.
template <InlineKind K>
class PlainInline final : public InlineNode {
  public:
    static constexpr InlineKind inline_kind = K;
    static constexpr std::string_view type = [] {
        switch (K) {
            case InlineKind::number:
                return std::string_view("number");
            case InlineKind::punct:
                return std::string_view("punct");
            case InlineKind::latin_word:
                return std::string_view("latin_word");
            case InlineKind::code_inline:
                return std::string_view("code_inline");
            case InlineKind::phonetic_inline:
                return std::string_view("phonetic_inline");
            case InlineKind::space:
                return std::string_view("space");
            case InlineKind::connector:
                return std::string_view("connector");
            default:
                return std::string_view("inline");
        }
    }();
    static constexpr std::string_view name = [] {
        switch (K) {
            case InlineKind::number:
                return std::string_view("Number");
            case InlineKind::punct:
                return std::string_view("Punct");
            case InlineKind::latin_word:
                return std::string_view("LatinWord");
            case InlineKind::code_inline:
                return std::string_view("CodeInline");
            case InlineKind::phonetic_inline:
                return std::string_view("PhoneticInline");
            case InlineKind::space:
                return std::string_view("Space");
            case InlineKind::connector:
                return std::string_view("Connector");
            default:
                return std::string_view("InlineNode");
        }
    }();

    explicit PlainInline(std::string surface_ = {}, std::optional<Span> span_ = std::nullopt)
        : InlineNode(K, std::move(surface_), span_) {}

    std::string_view tag() const noexcept override { return type; }
    std::string_view class_name() const noexcept override { return name; }
};

// A bare numeric literal.
using Number = PlainInline<InlineKind::number>;
// Punctuation; its surface may hold several characters (a doubled em dash).
using Punct = PlainInline<InlineKind::punct>;
// A run of Latin or Greek letters.
using LatinWord = PlainInline<InlineKind::latin_word>;
// Inline code; a code block's whole verbatim text when the pipeline fills one.
using CodeInline = PlainInline<InlineKind::code_inline>;
// An IPA transcription, without the delimiters it was written in.
using PhoneticInline = PlainInline<InlineKind::phonetic_inline>;
// A word boundary: one blank cell.
using Space = PlainInline<InlineKind::space>;
// The synthetic joiner between a Latin or Greek letter and adjacent hanzi
// inside one word (x轴); empty surface, zero-width span.
using Connector = PlainInline<InlineKind::connector>;

// A prose word of any length; `reading` is its frontend's phonetic
// annotation (pinyin for Chinese, kana for Japanese).
class KELVARA_API Word final : public InlineNode {
  public:
    static constexpr InlineKind inline_kind = InlineKind::word;
    static constexpr std::string_view type = "word";
    static constexpr std::string_view name = "Word";

    // Held shared with every other word of the same reading (see reading.hpp).
    Reading reading;

    explicit Word(std::string surface_ = {}, std::optional<Span> span_ = std::nullopt,
                  Reading reading_ = std::nullopt)
        : InlineNode(inline_kind, std::move(surface_), span_), reading(std::move(reading_)) {}
    // The same word, its surface and reading taken over with one move each:
    // a frontend makes one word per token of a long text.
    Word(std::in_place_t, std::string&& surface_, const Span& span_, Reading&& reading_)
        : InlineNode(inline_kind, std::in_place, std::move(surface_), span_),
          reading(std::move(reading_)) {}

    std::string_view tag() const noexcept override { return type; }
    std::string_view class_name() const noexcept override { return name; }

  protected:
    bool own_fields_equal(const InlineNode& other) const override;
};

// One digits-and-marker unit of a date (2026年, 5月). A value record, not an
// inline node: only a Date holds it.
// Each of its spans takes half a span's room and its reading a pointer's
// (shared with every reading of the same text): a long text holds many dates.
struct KELVARA_API DateComponent {
    std::string digits{};
    core::OptionalSpan digits_span{};
    // 年, 月 or 日 as the normalization pass writes it; absent for a trailing
    // bare number.
    std::optional<std::string> marker{};
    core::OptionalSpan marker_span{};
    // The marker's reading (the digits have none).
    Reading reading{};

    // Digits followed by the marker, if any.
    std::string surface() const;
    // The bounding span of the halves that have spans; absent when neither has.
    std::optional<Span> span() const;
    friend bool operator==(const DateComponent&, const DateComponent&) = default;
};

// A date expression held as its components.
class KELVARA_API Date final : public InlineNode {
  public:
    static constexpr InlineKind inline_kind = InlineKind::date;
    static constexpr std::string_view type = "date";
    static constexpr std::string_view name = "Date";

    std::vector<DateComponent> components;

    explicit Date(std::string surface_ = {}, std::optional<Span> span_ = std::nullopt,
                  std::vector<DateComponent> components_ = {})
        : InlineNode(inline_kind, std::move(surface_), span_), components(std::move(components_)) {}

    std::string_view tag() const noexcept override { return type; }
    std::string_view class_name() const noexcept override { return name; }

  protected:
    bool own_fields_equal(const InlineNode& other) const override;
};

// An inline formula: `surface` is the raw formula, `source` its notation (the
// math adapter's name), `tree` the normalised MathML once the math frontend ran.
class KELVARA_API MathInline final : public InlineNode {
  public:
    static constexpr InlineKind inline_kind = InlineKind::math_inline;
    static constexpr std::string_view type = "math_inline";
    static constexpr std::string_view name = "MathInline";
    static constexpr std::string_view default_source = "plain";

    std::string source{default_source};
    serde::XmlTree tree;

    explicit MathInline(std::string surface_ = {}, std::optional<Span> span_ = std::nullopt,
                        std::string source_ = std::string(default_source),
                        serde::XmlTree tree_ = nullptr)
        : InlineNode(inline_kind, std::move(surface_), span_),
          source(std::move(source_)),
          tree(std::move(tree_)) {}

    std::string_view tag() const noexcept override { return type; }
    std::string_view class_name() const noexcept override { return name; }

  protected:
    bool own_fields_equal(const InlineNode& other) const override;
};

// The last-resort node for input nothing else recognised.
class KELVARA_API Unknown final : public InlineNode {
  public:
    static constexpr InlineKind inline_kind = InlineKind::unknown;
    static constexpr std::string_view type = "unknown";
    static constexpr std::string_view name = "Unknown";

    std::optional<std::string> reason;

    explicit Unknown(std::string surface_ = {}, std::optional<Span> span_ = std::nullopt,
                     std::optional<std::string> reason_ = std::nullopt)
        : InlineNode(inline_kind, std::move(surface_), span_), reason(std::move(reason_)) {}

    std::string_view tag() const noexcept override { return type; }
    std::string_view class_name() const noexcept override { return name; }

  protected:
    bool own_fields_equal(const InlineNode& other) const override;
};

// A registered inline kind: what the registry lookup gives.
struct KELVARA_API InlineKindInfo {
    InlineKind kind;
    std::string_view type;
    std::string_view name;
    // The kind's field names in declaration order ("surface", "span", own fields).
    std::vector<std::string> fields;
    // Field name to accepted kinds, for the wire-type check.
    serde::WireTypes wire_types;
};

// The eleven registered kinds, in registry order (Word first, Unknown last).
KELVARA_API const std::vector<InlineKindInfo>& inline_kinds();

// The kind registered under a tag. ValueError "unknown inline node type:
// {tag}" (the failed lookup attached as its cause). The form for a tag read
// from JSON is in inline_json.hpp.
KELVARA_API const InlineKindInfo& inline_node_for(std::string_view tag);

// The wire-type table of DateComponent.
KELVARA_API const serde::WireTypes& date_component_wire_types();

}  // namespace kelvara::ir

template <>
struct KELVARA_API std::hash<kelvara::ir::DateComponent> {
    std::size_t operator()(const kelvara::ir::DateComponent& c) const noexcept;
};
