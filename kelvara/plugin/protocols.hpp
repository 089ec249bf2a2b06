#pragma once
// The eight interfaces the engine depends on. Six are the families chosen by
// name from a Registry (language frontend and backend, the math, music and
// graphic source adapters, the renderer); two are callables the pipeline
// hands in so that the stage calling them does not depend on the code behind
// them (the inline-text translator, the graphic asset resolver).
//
// Required members are pure virtual, so an implementation that lacks one does
// not compile; optional declarations have defaults that mean "not declared".
// Adapters are shared between compile threads, so every operation is const.
//
// They sit above the IR and the profiles (they take and return IR values), yet
// keep the kelvara::core names every adapter already uses. This header names
// the IR and profile types only by declaration (ir/fwd.hpp,
// core/config/fwd.hpp), so the plug-in surface does not pull in the profile
// and table loader. Callers include kelvara/ir/... and
// kelvara/core/config/profile.hpp themselves.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/core/config/fwd.hpp"
#include "kelvara/core/json_value.hpp"
#include "kelvara/core/segment.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/fwd.hpp"

namespace kelvara::core {

class FrontendContext;
class BackendContext;
class MathContext;
class MusicContext;
class GraphicsContext;

// Everything one language does to its own prose: which runs of a block's text
// are that language's prose (`segment`), and what each run becomes in the
// document IR (`process`). Registered per language subtag.
class KELVARA_API LanguageFrontend {
  public:
    static constexpr std::string_view protocol_name = "LanguageFrontend";
    using AdapterLister = std::function<std::vector<std::string>()>;

    virtual ~LanguageFrontend() = default;

    // The segment kinds this language's prose comes out as; exactly those
    // that `segment` produces for it.
    virtual std::vector<SegmentKind> prose_types() const = 0;
    // The language's lexical policy over one block; `ctx` may be null.
    virtual std::vector<Segment> segment(const ir::Block& block,
                                         const FrontendContext* ctx) const = 0;
    // The text of one prose segment as inline nodes; every span is lifted by
    // `base`, the segment's start in the block's text.
    virtual std::vector<std::shared_ptr<const ir::InlineNode>> process(
        std::string_view surface, std::int64_t base, const FrontendContext& ctx) const = 0;

    // Optional: family name ("analyzer", "resolver") to the names registered
    // in that family. Absent: the language offers nothing to pick.
    virtual std::optional<std::map<std::string, AdapterLister>> adapters() const {
        return std::nullopt;
    }
    // Optional: the English name of the language; absent: listings show the subtag.
    virtual std::optional<std::string> display_name() const { return std::nullopt; }
};

// Translates a language's prose nodes into cells. Registered per language.
class KELVARA_API LanguageBackend {
  public:
    static constexpr std::string_view protocol_name = "LanguageBackend";

    virtual ~LanguageBackend() = default;

    // One prose word of any length (a single character is a one-character word).
    virtual std::vector<ir::BrailleCell> translate_word(
        const ir::Word& node, const BackendContext& ctx,
        const config::BrailleProfile& profile) const = 0;
    // The same cells appended to `out`, which holds the cells before the
    // word: a backend that builds them there saves a list per word. The
    // default appends what translate_word returns.
    virtual void append_word(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                             const BackendContext& ctx,
                             const config::BrailleProfile& profile) const;
    // append_word, answering whether every cell it appended is known to
    // carry a source span (a word copied from the backend's own memo of
    // spanned cells): the dispatcher then skips its walk over them. False
    // says nothing; the default appends and says nothing.
    virtual bool append_word_spanned(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                                     const BackendContext& ctx,
                                     const config::BrailleProfile& profile) const;
    // The marker of one date component, with the joiner cell the language
    // wants when the component's own digits precede it.
    virtual std::vector<ir::BrailleCell> translate_date_marker(
        const ir::DateComponent& component, const BackendContext& ctx,
        const config::BrailleProfile& profile) const = 0;
};

// Why a source adapter made no tree: what its soft-failure tree echoes of
// the input, and the reason. The frontend builds that tree from it. An absent
// surface asks for the bare error tree (the graphics one has no echo).
struct SourceFailure {
    std::optional<std::string> surface;
    std::string reason;
};

// A source adapter's answer: the element tree, parsed once, or the failure.
using SourceTree = std::variant<ElementPtr, SourceFailure>;

// Converter text as a tree, or the failure that echoes that text.
inline SourceTree parse_source_text(const std::string& text) {
    try {
        return safe_fromstring(text);
    } catch (const XmlParseError& error) {
        return SourceFailure{text, "parse error: " + error.message()};
    }
}

// Converts a formula from one source format into MathML, never braille: the
// tree the math frontend normalizes, and its text for readers that keep a
// formula as text, the formula editor and plug-ins. A plug-in may give the
// text alone: the tree methods then parse it, once; text that does not parse
// is a failure whose surface is that text.
class KELVARA_API MathSourceAdapter {
  public:
    static constexpr std::string_view protocol_name = "MathSourceAdapter";

    virtual ~MathSourceAdapter() = default;

    // The source format read, the same name the adapter is registered under.
    virtual std::string source() const = 0;
    // `formula` as text (UTF-8); `ctx` may be null (and is, when left out).
    virtual std::string to_mathml(std::string_view formula,
                                  const MathContext* ctx = nullptr) const = 0;
    // `formula` as a byte string (undecoded); each adapter decodes it its own way.
    virtual std::string to_mathml_bytes(std::string_view bytes,
                                        const MathContext* ctx = nullptr) const = 0;
    // The same conversions as a tree. Its tags may be bare or carry the
    // MathML namespace, and empty text may be present or absent: the
    // normalizer makes both alike, as it does for parsed text.
    virtual SourceTree to_mathml_tree(std::string_view formula,
                                      const MathContext* ctx = nullptr) const {
        return parse_mathml_text(to_mathml(formula, ctx));
    }
    virtual SourceTree to_mathml_tree_bytes(std::string_view bytes,
                                            const MathContext* ctx = nullptr) const {
        return parse_mathml_text(to_mathml_bytes(bytes, ctx));
    }

    // MathML text as a tree, or the failure that echoes it.
    static SourceTree parse_mathml_text(const std::string& mathml) {
        return parse_source_text(mathml);
    }
};

// Converts score data from one source format into MusicXML: the tree the
// pipeline normalizes, and (for readers that keep a score as text, and for
// plug-ins) its text. A plug-in may give the text alone: the tree methods
// then parse it, once; text that does not parse is a failure whose surface
// is that text.
class KELVARA_API MusicSourceAdapter {
  public:
    static constexpr std::string_view protocol_name = "MusicSourceAdapter";

    virtual ~MusicSourceAdapter() = default;

    virtual std::string source() const = 0;
    // `src` is text or bytes; `ctx` may be null (and is, when left out).
    // A binary format (an archive, a MIDI file) reads `src` as bytes here.
    virtual std::string to_musicxml(std::string_view src,
                                    const MusicContext* ctx = nullptr) const = 0;
    // `src` known to be text (UTF-8), as a score block holds it. Formats that
    // read text and bytes alike need not override it; a binary format answers
    // text its own way (passed on as MusicXML, or refused).
    virtual std::string to_musicxml_text(std::string_view text,
                                         const MusicContext* ctx = nullptr) const {
        return to_musicxml(text, ctx);
    }
    // The same conversions as a tree (namespaces and white space as the
    // converter left them; the normalizer tidies them).
    virtual SourceTree to_musicxml_tree(std::string_view src,
                                        const MusicContext* ctx = nullptr) const {
        return parse_musicxml_text(to_musicxml(src, ctx));
    }
    virtual SourceTree to_musicxml_tree_text(std::string_view text,
                                             const MusicContext* ctx = nullptr) const {
        return parse_musicxml_text(to_musicxml_text(text, ctx));
    }

    // MusicXML text as a tree, or the failure that echoes it.
    static SourceTree parse_musicxml_text(const std::string& musicxml) {
        return parse_source_text(musicxml);
    }
};

// Converts a graphic from one source format into SVG, never a raster: the
// tree the pipeline normalizes, and its text for plug-ins and tests. A
// plug-in may give the text alone: the tree methods then parse it, once;
// text that does not parse is a failure with no surface.
class KELVARA_API GraphicSourceAdapter {
  public:
    static constexpr std::string_view protocol_name = "GraphicSourceAdapter";

    virtual ~GraphicSourceAdapter() = default;

    virtual std::string source() const = 0;
    // `src` as text (UTF-8); `ctx` may be null (and is, when left out).
    virtual std::string to_svg(std::string_view src,
                               const GraphicsContext* ctx = nullptr) const = 0;
    // `src` as a byte string (undecoded); each adapter decodes it its own
    // way. Optional: an adapter that does not tell bytes from text reads
    // them as text.
    virtual std::string to_svg_bytes(std::string_view bytes,
                                     const GraphicsContext* ctx = nullptr) const {
        return to_svg(bytes, ctx);
    }
    // The same conversions as a tree.
    virtual SourceTree to_svg_tree(std::string_view src,
                                   const GraphicsContext* ctx = nullptr) const {
        return parse_svg_text(to_svg(src, ctx));
    }
    virtual SourceTree to_svg_tree_bytes(std::string_view bytes,
                                         const GraphicsContext* ctx = nullptr) const {
        return parse_svg_text(to_svg_bytes(bytes, ctx));
    }

    // SVG text as a tree, or the failure of a bare error tree.
    static SourceTree parse_svg_text(std::string_view svg) {
        try {
            return safe_fromstring(svg);
        } catch (const XmlParseError& error) {
            return SourceFailure{std::nullopt, "parse error: " + error.message()};
        }
    }
};

// Renders a run of embedded prose (music words, reaction conditions, text in
// formulas) through the text path, so that a backend needs no frontend.
class KELVARA_API InlineTextTranslator {
  public:
    static constexpr std::string_view protocol_name = "InlineTextTranslator";

    virtual ~InlineTextTranslator() = default;

    virtual std::vector<ir::BrailleCell> operator()(std::string_view text) const = 0;

    // Optional: a copy whose nested-run warnings are attributed to the
    // embedding construct `domain` ("music_words", "math_text", ...) and
    // anchored to `span`. Null: this translator offers no such binding.
    virtual std::shared_ptr<const InlineTextTranslator> bind_domain(
        std::string_view domain, std::optional<Span> span) const {
        (void)domain;
        (void)span;
        return nullptr;
    }

    // A plain function from text to cells as a translator (without domain
    // attribution).
    template <class F>
    static std::shared_ptr<const InlineTextTranslator> from_function(F function) {
        struct Plain final : InlineTextTranslator {
            explicit Plain(F f) : f(std::move(f)) {}
            std::vector<ir::BrailleCell> operator()(std::string_view text) const override {
                return f(text);
            }
            F f;
        };
        return std::make_shared<const Plain>(std::move(function));
    }
};

// Resolves a graphic's document-relative asset name (media/image1.png) to its
// raw bytes; absent for a name it does not know (the image adapter then reads
// the name as a path).
class KELVARA_API GraphicAssetResolver {
  public:
    static constexpr std::string_view protocol_name = "GraphicAssetResolver";

    virtual ~GraphicAssetResolver() = default;

    virtual std::optional<std::string> operator()(std::string_view name) const = 0;

    // Optional: identity by content for compiled-output caches; equal values
    // share caches, and a resolver whose assets change must change it. Absent:
    // the resolver object is its own identity.
    virtual std::optional<std::string> cache_identity() const { return std::nullopt; }

    template <class F>
    static std::shared_ptr<const GraphicAssetResolver> from_function(F function) {
        struct Plain final : GraphicAssetResolver {
            explicit Plain(F f) : f(std::move(f)) {}
            std::optional<std::string> operator()(std::string_view name) const override {
                return f(name);
            }
            F f;
        };
        return std::make_shared<const Plain>(std::move(function));
    }
};

// What a renderer produces: text (Unicode braille, laid-out pages), the bytes
// of an encoded file (BRF, BMP, PNG, PDF), a flat list of cells, or a JSON
// value. Every alternative is a named wrapper: text and bytes are both
// std::string underneath and a caller must know whether it may treat the
// result as UTF-8, and a bare string would otherwise convert silently to the
// JSON alternative. The JSON value is held as a JsonValue (null for none),
// so this header names no JSON type.
struct KELVARA_API RenderedText {
    std::string text;
};
struct KELVARA_API RenderedBytes {
    std::string bytes;
};
struct KELVARA_API RenderedCells {
    std::vector<ir::BrailleCell> cells;
};
struct KELVARA_API RenderedJson {
    JsonValue value;
};
using RenderOutput = std::variant<RenderedText, RenderedBytes, RenderedCells, RenderedJson>;

// Encodes an IR into a concrete output; never interprets languages.
class KELVARA_API Renderer {
  public:
    static constexpr std::string_view protocol_name = "Renderer";
    // The IR handed in, read during the call only: a braille document or flat
    // sequence for the braille renderers, a tactile raster for the tactile ones.
    using Input = std::variant<const ir::BrailleDocument*, const ir::BrailleSequence*,
                               const ir::TactileRaster*>;

    virtual ~Renderer() = default;

    virtual std::string name() const = 0;
    // Each renderer returns the one alternative that is its format.
    virtual RenderOutput render(const Input& ir) const = 0;

    // Optional: the IR consumed, "braille" (the default) or "tactile_raster".
    virtual std::string consumes() const { return "braille"; }
};

}  // namespace kelvara::core
