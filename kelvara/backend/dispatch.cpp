#include "kelvara/backend/dispatch.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "kelvara/backend/language.hpp"
#include "kelvara/backend/latin.hpp"
#include "kelvara/backend/math/entry.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/backend/number.hpp"
#include "kelvara/backend/phonetic.hpp"
#include "kelvara/backend/punct.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/core/thread_memo.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend {

namespace {

using Cells = std::vector<ir::BrailleCell>;
using core::BackendContext;
using core::config::BrailleProfile;
using ir::InlineKind;
using ir::InlineNode;

constexpr std::string_view SOURCE = "backend.dispatch";

// The blocks whose text holds a line feed only where its source broke the
// line (a Word line break, a Markdown hard break): a paragraph and a list's
// item (its text is brailled under its list's type). A quote's text keeps
// every line of its source, wrapped or broken, and a note's the seams of its
// paragraphs: there the line feed stays a blank.
bool breaks_lines(std::string_view block_type) {
    return block_type == ir::Paragraph::type || block_type == ir::List::type ||
           block_type == ir::ListItem::type;
}

// ---- the math and music backends -----------------------------------------
//
// Both translate a parsed tree: a formula goes to the math backend's entry
// points, a score to the music backend.

struct TreeArgs {
    std::string_view surface;
    std::optional<core::Span> span;
};

// Whether `cell` is the one dotless cell that the math tables leave for a
// sign they cannot write. The sign is the one the cell stands for, however
// the formula spelled it (a TeX command, MathML); a placeholder for more
// than one character (an element, a formula too deep to read, "?" where no
// surface was known) names no sign.
bool is_unwritten_sign(const ir::BrailleCell& cell) {
    const std::optional<std::string>& role = cell.role();
    const std::optional<std::string>& text = cell.source_text();
    return cell.is_blank() && role && *role == "unknown" && text && *text != "?" &&
           core::to_u32(*text, core::OnInvalidUtf8::replace).size() == 1;
}

// The sign of a formula whose cells are such a cell (and blanks): a formula
// that is that sign alone (⇒ between two words, $\circ$ or \ominus named in
// the text), which would print as a gap; null otherwise.
const std::string* only_unwritten_sign(const Cells& cells) {
    const std::string* sign = nullptr;
    for (const ir::BrailleCell& cell : cells) {
        if (cell.role_class() == ir::RoleClass::space) continue;
        if (sign != nullptr || !is_unwritten_sign(cell)) return nullptr;
        sign = &*cell.source_text();
    }
    return sign;
}

// Inside a longer formula the dotless cell of such a sign reads as the
// blank that parts two terms (L∘L as L\quad L, max\_level as max level):
// each becomes the note naming the sign, as in prose, set off by a blank
// from a neighbour that is no blank; at the formula's edges the text
// around sets it off. Where no note can be written the cell stays.
Cells with_unwritten_signs_noted(Cells cells, BackendContext& ctx, const BrailleProfile& profile) {
    if (std::none_of(cells.begin(), cells.end(), is_unwritten_sign)) return cells;
    Cells out;
    out.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!is_unwritten_sign(cells[i])) {
            out.push_back(std::move(cells[i]));
            continue;
        }
        const std::string text = *cells[i].source_text();
        Cells note = untranscribable_cells(text, cells[i].source_span(), ctx, profile);
        auto first = note.begin();
        auto last = note.end();
        if (note.size() > 1) {
            const auto blank = [](const ir::BrailleCell& cell) {
                return cell.role_class() == ir::RoleClass::space;
            };
            if (blank(*first) && (out.empty() || blank(out.back()))) ++first;
            if (first != last && blank(*(last - 1)) &&
                (i + 1 == cells.size() || blank(cells[i + 1])))
                --last;
        }
        out.insert(out.end(), std::make_move_iterator(first), std::make_move_iterator(last));
    }
    return out;
}

Cells math_translate_tree(const ir::serde::XmlTree& tree, BackendContext& ctx,
                          const BrailleProfile& profile, const TreeArgs& args) {
    Cells cells =
        math::translate_tree(tree, ctx, profile, {.surface = args.surface, .span = args.span});
    // A displayed formula of one sign no table writes: the note of running
    // text, alone on its lines, so without the blanks that set it off there.
    if (const std::string* sign = only_unwritten_sign(cells)) {
        const std::string text = *sign;
        Cells note;
        append_untranscribable(note, text, args.span, ctx, profile);
        while (!note.empty() && note.back().role_class() == ir::RoleClass::space) note.pop_back();
        return note;
    }
    if (!tree) return cells;
    return with_unwritten_signs_noted(std::move(cells), ctx, profile);
}

Cells music_translate_tree(const ir::serde::XmlTree& tree, BackendContext& ctx,
                           const BrailleProfile& profile, const TreeArgs& args) {
    return music::translate_tree(tree, ctx, profile, {.surface = args.surface, .span = args.span});
}

// A figure compiles to a tactile raster elsewhere; its block keeps its place
// as an empty braille block.
Cells no_cells(const ir::serde::XmlTree&, BackendContext&, const BrailleProfile&, const TreeArgs&) {
    return {};
}

// Inside a formula a spacing blank carries the formula's span; one at the
// formula's edge separates it from the prose around it, so it takes the
// prose's mark of a rule's blank (no text, zero-width at that edge) and
// merges with a blank the author typed there ("a = b" keeps one blank after
// the sign, not two).
void mark_edge_blank(ir::BrailleCell& cell, const std::optional<core::Span>& span, bool at_end) {
    const std::optional<std::string>& role = cell.role();
    if (!span || !role || *role != "space") return;
    if (cell.source_text() && !cell.source_text()->empty()) return;
    const std::int64_t edge = at_end ? span->end() : span->start();
    cell = ir::blank_cell(core::Span(edge, edge));
}

Cells math_translate(const InlineNode& node, BackendContext& ctx, const BrailleProfile& profile) {
    Cells cells = math::translate(static_cast<const ir::MathInline&>(node), ctx, profile);
    // A sign must never vanish: where no table writes it, it is the
    // transcriber's note that prose writes for a mark it cannot write, which
    // names the sign, so two such formulas never read alike. The math
    // backend has warned already.
    if (const std::string* sign = only_unwritten_sign(cells)) {
        const std::string text = *sign;
        return untranscribable_cells(text, node.span, ctx, profile);
    }
    // A formula without a tree is its surface as placeholders, sign or not.
    if (static_cast<const ir::MathInline&>(node).tree)
        cells = with_unwritten_signs_noted(std::move(cells), ctx, profile);
    if (!cells.empty()) {
        mark_edge_blank(cells.front(), node.span, false);
        mark_edge_blank(cells.back(), node.span, true);
    }
    return cells;
}

// ---- the tables -------------------------------------------------------------

using Translator = Cells (*)(const InlineNode&, BackendContext&, const BrailleProfile&);

struct Route {
    std::string_view name;
    Translator translate = nullptr;
};

template <class Node, Cells (*F)(const Node&, BackendContext&, const BrailleProfile&)>
Cells typed(const InlineNode& node, BackendContext& ctx, const BrailleProfile& profile) {
    return F(static_cast<const Node&>(node), ctx, profile);
}

// Inline kind to translator; Word takes the language route and the studio's
// view-only kind has no entry.
constexpr std::size_t KIND_COUNT = static_cast<std::size_t>(InlineKind::view) + 1;
const std::array<Route, KIND_COUNT>& dispatch_table() {
    static const std::array<Route, KIND_COUNT> table = [] {
        std::array<Route, KIND_COUNT> t{};
        auto set = [&t](InlineKind kind, Route route) {
            t[static_cast<std::size_t>(kind)] = route;
        };
        set(InlineKind::number, {"translate_number", typed<ir::Number, translate_number>});
        set(InlineKind::date, {"translate_date", typed<ir::Date, translate_date>});
        set(InlineKind::punct, {"translate_punct", typed<ir::Punct, translate_punct>});
        set(InlineKind::space, {"translate_space", typed<ir::Space, translate_space>});
        set(InlineKind::connector,
            {"translate_connector", typed<ir::Connector, translate_connector>});
        set(InlineKind::latin_word, {"translate_latin", typed<ir::LatinWord, translate_latin>});
        set(InlineKind::code_inline,
            {"translate_code_inline", typed<ir::CodeInline, translate_code_inline>});
        set(InlineKind::phonetic_inline,
            {"translate_phonetic", typed<ir::PhoneticInline, translate_phonetic>});
        set(InlineKind::math_inline, {"translate", math_translate});
        set(InlineKind::unknown, {"translate_unknown", typed<ir::Unknown, translate_unknown>});
        return t;
    }();
    return table;
}

using TreeTranslator = Cells (*)(const ir::serde::XmlTree&, BackendContext&, const BrailleProfile&,
                                 const TreeArgs&);

TreeTranslator embedded_translator(std::string_view domain) {
    if (domain == "math") return math_translate_tree;
    if (domain == "music") return music_translate_tree;
    if (domain == "graphic") return no_cells;
    return nullptr;
}

// Whether enforce_source_spans would refuse the cells: the name of the
// translator for its message is spelled out only then, not for every word.
bool untraceable(const Cells& cells, const ir::InlineNode& node, std::size_t from = 0) {
    if (!node.span) return false;
    // A plain walk: every word's cells pass here.
    const ir::BrailleCell* const end = cells.data() + cells.size();
    for (const ir::BrailleCell* cell = cells.data() + from; cell != end; ++cell) {
        if (!cell->has_source_span()) return true;
    }
    return false;
}

// enforce_source_spans on the cells a mark or a word wrote from `from` on,
// once they were found untraceable: kept out of the path every node takes.
[[gnu::cold, gnu::noinline]] void refuse_untraced_mark(const Cells& out, std::size_t from,
                                                       const ir::InlineNode& node) {
    const Cells cells(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    const Route& route = dispatch_table()[static_cast<std::size_t>(InlineKind::punct)];
    enforce_source_spans(cells, node, "translator " + core::repr(route.name));
}

[[gnu::cold, gnu::noinline]] void refuse_untraced_word(const Cells& out, std::size_t from,
                                                       const ir::InlineNode& node,
                                                       const BrailleProfile& profile) {
    const Cells cells(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    enforce_source_spans(cells, node, "language backend " + core::repr(language_name(profile)));
}

void warn_no_backend(const ir::InlineNode& node, BackendContext& ctx,
                     const BrailleProfile& profile) {
    const std::string language = language_name(profile);
    ctx.warnings->warn("NO_LANGUAGE_BACKEND",
                       "no backend registered for language " + core::repr(language),
                       {.surface = node.surface, .span = node.span, .source = std::string(SOURCE)});
}

// The backend for the profile's language, looked up once per thread and
// language until the registry changes, so that a word takes no lock; null
// when no backend is registered for it.
using BackendMemo = core::ThreadMemo<core::LanguageBackend>;

BackendMemo& backend_memo() {
    KELVARA_THREAD_CACHE BackendMemo memo;
    return memo;
}

// Looks the backend up for `use`, constructed in place (a Use never moves).
void use_backend(std::optional<BackendMemo::Use>& use, const BrailleProfile& profile) {
    auto& registry = language_backend_registry();
    use.emplace(backend_memo(), registry.generation(), profile.language,
                [&]() -> std::shared_ptr<core::LanguageBackend> {
                    const std::string language = language_name(profile);
                    if (!registry.has(language)) return nullptr;
                    return registry.get(language);
                });
}

}  // namespace

std::vector<ir::BrailleCell> translate_node(const ir::InlineNode& node, core::BackendContext& ctx,
                                            const core::config::BrailleProfile& profile) {
    if (node.kind() == InlineKind::word) {
        std::optional<BackendMemo::Use> backend;
        use_backend(backend, profile);
        if (!*backend) {
            warn_no_backend(node, ctx, profile);
            return {};
        }
        Cells cells = (*backend)->translate_word(static_cast<const ir::Word&>(node), ctx, profile);
        if (untraceable(cells, node))
            enforce_source_spans(cells, node,
                                 "language backend " + core::repr(language_name(profile)));
        return cells;
    }
    const Route& route = dispatch_table()[static_cast<std::size_t>(node.kind())];
    if (route.translate == nullptr) {
        ctx.warnings->warn(
            "UNHANDLED_NODE_TYPE", "no translator for " + std::string(node.class_name()),
            {.surface = node.surface, .span = node.span, .source = std::string(SOURCE)});
        return {};
    }
    Cells cells = route.translate(node, ctx, profile);
    if (untraceable(cells, node))
        enforce_source_spans(cells, node, "translator " + core::repr(route.name));
    return cells;
}

void append_node(std::vector<ir::BrailleCell>& out, const ir::InlineNode& node,
                 core::BackendContext& ctx, const core::config::BrailleProfile& profile) {
    NodeAppender(profile).append(out, node, ctx);
}

core::LanguageBackend* NodeAppender::word_backend() {
    if (!backend_) use_backend(backend_, profile_);
    return backend_->get();
}

void NodeAppender::append(std::vector<ir::BrailleCell>& out, const ir::InlineNode& node,
                          core::BackendContext& ctx) {
    append(out, node, node.kind(), ctx);
}

void NodeAppender::append(std::vector<ir::BrailleCell>& out, const ir::InlineNode& node,
                          InlineKind kind, core::BackendContext& ctx) {
    // Prose is words and the blanks between them: each of the three paths
    // is a call of its own, so that none pays for what the others keep.
    if (kind == InlineKind::word) [[likely]] {
        append_word(out, static_cast<const ir::Word&>(node), ctx);
    } else if (kind == InlineKind::space) {
        append_blank(out, static_cast<const ir::Space&>(node), ctx);
    } else {
        append_other(out, node, kind, ctx);
    }
}

[[gnu::noinline]] void NodeAppender::append_word(std::vector<ir::BrailleCell>& out,
                                                 const ir::Word& node, core::BackendContext& ctx) {
    core::LanguageBackend* const backend = word_backend();
    if (backend == nullptr) [[unlikely]] {
        warn_no_backend(node, ctx, profile_);
        return;
    }
    const std::size_t from = out.size();
    // A word whose cells the backend vouches for is not walked again.
    if (backend->append_word_spanned(out, node, ctx, profile_)) return;
    if (untraceable(out, node, from)) refuse_untraced_word(out, from, node, profile_);
}

[[gnu::noinline]] void NodeAppender::append_blank(std::vector<ir::BrailleCell>& out,
                                                  const ir::Space& node,
                                                  const core::BackendContext& ctx) {
    if (!node.surface.empty()) [[unlikely]] {
        // A line broken in the source's prose goes on on a new braille line;
        // a table's cell and a heading keep one line, the break a blank.
        if (node.surface.find('\n') != std::string::npos && breaks_lines(ctx.block_type)) {
            out.push_back(ir::line_break_cell(node.span));
            return;
        }
        append_typed_blanks(out, node);
        return;
    }
    // The one blank, looked up once for the run.
    if (blank_ == nullptr) blank_ = &unplaced_blank();
    ir::BrailleCell::append_with_span(out, *blank_, node.span);
}

[[gnu::noinline]] void NodeAppender::append_other(std::vector<ir::BrailleCell>& out,
                                                  const ir::InlineNode& node, InlineKind kind,
                                                  core::BackendContext& ctx) {
    const core::config::BrailleProfile& profile = profile_;
    if (kind == InlineKind::punct) {
        const std::size_t from = out.size();
        append_punct(out, static_cast<const ir::Punct&>(node), ctx, profile);
        if (untraceable(out, node, from)) refuse_untraced_mark(out, from, node);
        return;
    }
    // A Latin word met before is copied into place, with no list of its own.
    if (kind == InlineKind::latin_word &&
        append_kept_latin(out, static_cast<const ir::LatinWord&>(node), ctx, profile))
        return;
    Cells cells = translate_node(node, ctx, profile);
    if (out.empty()) {
        out = std::move(cells);
    } else {
        out.insert(out.end(), std::make_move_iterator(cells.begin()),
                   std::make_move_iterator(cells.end()));
    }
}

std::vector<ir::BrailleCell> translate_embedded(const ir::EmbeddedBlock& block,
                                                core::BackendContext& ctx,
                                                const core::config::BrailleProfile& profile) {
    const std::string_view domain = block.info().domain;
    const TreeTranslator translate = embedded_translator(domain);
    const std::string text = block.text.value_or(std::string());
    if (translate == nullptr) {
        ctx.warnings->warn("UNHANDLED_NODE_TYPE",
                           "no translator for embedded domain " + core::repr(domain) + " (" +
                               std::string(block.class_name()) + ")",
                           {.surface = text, .span = block.span, .source = std::string(SOURCE)});
        return {};
    }
    std::optional<core::Span> span;
    if (!text.empty()) {
        span = core::Span(
            0, static_cast<std::int64_t>(core::cp_length(text, core::OnInvalidUtf8::replace)));
    }
    return translate(block.tree, ctx, profile, {.surface = text, .span = span});
}

}  // namespace kelvara::backend
