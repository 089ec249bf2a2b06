#include "kelvara_ide/domain/overrides.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/worker_pool.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara_ide/domain/ids.hpp"
#include "kelvara_ide/domain/override_edits.hpp"
#include "kelvara_ide/domain/record_json.hpp"

namespace kelvara_ide::domain {

namespace ir = kelvara::ir;
using kelvara::core::Json;
using namespace detail;

// ---------------------------------------------------------------------------
// Enumerations.

namespace {

constexpr record_json::NameTable<AnchorState, 3> ANCHOR_STATE_NAMES = {{
    {AnchorState::active, "active"},
    {AnchorState::stale, "stale"},
    {AnchorState::lost, "lost"},
}};

constexpr record_json::NameTable<OverrideStatus, 6> STATUS_NAMES = {{
    {OverrideStatus::active, "active"},
    {OverrideStatus::superseded, "superseded"},
    {OverrideStatus::revoked, "revoked"},
    {OverrideStatus::draft, "draft"},
    {OverrideStatus::submitted, "submitted"},
    {OverrideStatus::rejected, "rejected"},
}};

}  // namespace

std::string_view to_string(AnchorState state) noexcept {
    return record_json::name_in(ANCHOR_STATE_NAMES, state, "active");
}

std::string_view to_string(OverrideStatus status) noexcept {
    return record_json::name_in(STATUS_NAMES, status, "active");
}

std::optional<AnchorState> anchor_state_from_string(std::string_view text) noexcept {
    return record_json::value_named(ANCHOR_STATE_NAMES, text);
}

std::optional<OverrideStatus> override_status_from_string(std::string_view text) noexcept {
    return record_json::value_named(STATUS_NAMES, text);
}

// ---------------------------------------------------------------------------
// JSON helpers.

std::optional<std::int64_t> integer_from_json(const Json& value, bool accept_bool) {
    if (value.is_number_integer()) return kelvara::core::json_int64(value);
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // Refuses NaN and values beyond the 64-bit range.
        if (!(number >= -9.2e18 && number <= 9.2e18)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_boolean()) {
        if (!accept_bool) return std::nullopt;
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_string()) {
        std::string_view text = value.get_ref<const std::string&>();
        const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (!text.empty() && blank(text.front())) text.remove_prefix(1);
        while (!text.empty() && blank(text.back())) text.remove_suffix(1);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        if (text.empty() || text.front() == '+') return std::nullopt;
        std::int64_t out = 0;
        const auto* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, out);
        if (ec != std::errc() || ptr != end) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

namespace {

using record_json::date_time_from;
using record_json::optional_text;
using record_json::payload_from;
using record_json::required;
using record_json::text_of;

std::int64_t integer_or_throw(const Json& value, const char* what) {
    if (auto number = integer_from_json(value)) return *number;
    // A number beyond the 64-bit range, or one that is not finite.
    if (value.is_number()) {
        throw kelvara::core::ValueError(std::string(what) +
                                        " element out of range: " + kelvara::core::repr(value));
    }
    if (value.is_string()) {
        throw kelvara::core::ValueError(std::string("invalid integer in ") + what + ": " +
                                        kelvara::core::repr(value));
    }
    throw kelvara::core::TypeError(std::string(what) + " elements must be integers, not " +
                                   kelvara::core::kind_name(value));
}

std::optional<DateTime> optional_date_time(const Json& raw, const char* key) {
    const auto found = raw.find(key);
    if (found == raw.end()) return std::nullopt;
    return date_time_from(*found, key);
}

std::optional<Identity> optional_identity(const Json& raw, const char* key) {
    const auto found = raw.find(key);
    if (found == raw.end()) return std::nullopt;
    return Identity::from_dict(*found);
}

// The first place in a payload value that passes a bound, as the keys and
// indices leading to it and what is wrong there; absent within bounds. The
// walk stops at the depth bound, so its own recursion stays shallow, and the
// path is only spelled out on the way back from a breach.
struct Breach {
    std::string where;
    std::string what;
};

std::optional<Breach> payload_breach(const Json& value, std::size_t depth) {
    if (!value.is_structured()) return std::nullopt;
    if (depth > MAX_PAYLOAD_DEPTH) {
        return Breach{
            "", " nests deeper than the limit of " + std::to_string(MAX_PAYLOAD_DEPTH) + " levels"};
    }
    if (value.is_array()) {
        if (value.size() > MAX_PAYLOAD_ARRAY_LENGTH) {
            return Breach{"", " has " + std::to_string(value.size()) +
                                  " elements, over the limit of " +
                                  std::to_string(MAX_PAYLOAD_ARRAY_LENGTH)};
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto breach = payload_breach(value[i], depth + 1)) {
                breach->where = "[" + std::to_string(i) + "]" + breach->where;
                return breach;
            }
        }
        return std::nullopt;
    }
    for (const auto& [key, member] : value.items()) {
        if (auto breach = payload_breach(member, depth + 1)) {
            breach->where = "[" + kelvara::core::repr(key) + "]" + breach->where;
            return breach;
        }
    }
    return std::nullopt;
}

// The payload copied into a new object within its bounds.
Json bounded_payload(const Json& raw) {
    // The [key, value] pairs form is bounded like any payload list before
    // it is copied.
    if (raw.is_array() && raw.size() > MAX_PAYLOAD_ARRAY_LENGTH) {
        throw kelvara::core::ValueError("payload has " + std::to_string(raw.size()) +
                                        " entries, over the limit of " +
                                        std::to_string(MAX_PAYLOAD_ARRAY_LENGTH));
    }
    Json payload = payload_from(raw);
    if (const auto breach = payload_breach(payload, 1)) {
        throw kelvara::core::ValueError("payload" + breach->where + breach->what);
    }
    return payload;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record.

Json Override::to_dict() const {
    Json out = Json::object();
    out["override_id"] = override_id;
    out["kind"] = kind;
    out["payload"] = payload.is_object() ? payload : Json::object();
    out["block_path"] = block_path;
    out["surface"] = surface;
    out["anchor_state"] = std::string(to_string(anchor_state));
    out["status"] = std::string(to_string(status));
    if (source_span) out["source_span"] = Json::array({source_span->first, source_span->second});
    if (supersedes) out["supersedes"] = *supersedes;
    if (superseded_by) out["superseded_by"] = *superseded_by;
    if (author) out["author"] = author->to_dict();
    if (created_at) out["created_at"] = to_iso(*created_at);
    if (modified_at) out["modified_at"] = to_iso(*modified_at);
    if (reviewed_by) out["reviewed_by"] = reviewed_by->to_dict();
    if (reviewed_at) out["reviewed_at"] = to_iso(*reviewed_at);
    if (review_note) out["review_note"] = *review_note;
    if (!note.empty()) out["note"] = note;
    record_json::append_unknown_members(out, unknown_members);
    return out;
}

Override Override::from_dict(const Json& raw) {
    if (!raw.is_object()) {
        throw kelvara::core::TypeError("override must be an object, not " +
                                       kelvara::core::kind_name(raw));
    }
    // Evaluated in a fixed order so that the first failure reported is stable.
    const Json span_raw = raw.contains("source_span") ? raw.at("source_span") : Json();

    Override out;
    if (const auto found = raw.find("status"); found != raw.end() && found->is_string()) {
        out.status = override_status_from_string(found->get_ref<const std::string&>())
                         .value_or(OverrideStatus::active);
    }
    if (const auto found = raw.find("anchor_state"); found != raw.end() && found->is_string()) {
        out.anchor_state = anchor_state_from_string(found->get_ref<const std::string&>())
                               .value_or(AnchorState::active);
    }
    const Json& path_raw = required(raw, "block_path");
    if (!path_raw.is_array())
        throw kelvara::core::TypeError("block_path must be a list of indices");
    if (path_raw.size() > MAX_BLOCK_PATH_LENGTH) {
        throw kelvara::core::ValueError("block_path has " + std::to_string(path_raw.size()) +
                                        " indices, over the limit of " +
                                        std::to_string(MAX_BLOCK_PATH_LENGTH));
    }
    out.override_id = text_of(required(raw, "override_id"), "override_id");
    out.kind = text_of(required(raw, "kind"), "kind");
    if (const auto found = raw.find("payload"); found != raw.end()) {
        out.payload = bounded_payload(*found);
    }
    out.block_path.reserve(path_raw.size());
    for (const auto& index : path_raw)
        out.block_path.push_back(integer_or_throw(index, "block_path"));
    out.surface = text_of(required(raw, "surface"), "surface");
    if (span_raw.is_array() && span_raw.size() == 2) {
        out.source_span = SourceSpan{integer_or_throw(span_raw[0], "source_span"),
                                     integer_or_throw(span_raw[1], "source_span")};
    }
    out.supersedes = optional_text(raw, "supersedes");
    out.superseded_by = optional_text(raw, "superseded_by");
    out.author = optional_identity(raw, "author");
    out.created_at = optional_date_time(raw, "created_at");
    out.modified_at = optional_date_time(raw, "modified_at");
    out.reviewed_by = optional_identity(raw, "reviewed_by");
    out.reviewed_at = optional_date_time(raw, "reviewed_at");
    out.review_note = optional_text(raw, "review_note");
    out.note = optional_text(raw, "note").value_or(std::string());
    out.unknown_members = record_json::unknown_members(
        raw, {"override_id", "kind", "payload", "block_path", "surface", "anchor_state", "status",
              "source_span", "supersedes", "superseded_by", "author", "created_at", "modified_at",
              "reviewed_by", "reviewed_at", "review_note", "note"});
    return out;
}

Override new_override(NewOverrideArgs args) {
    const auto now = utc_now();
    Override out;
    out.override_id = new_id("ovr");
    out.kind = std::move(args.kind);
    out.payload = args.payload.is_object() ? std::move(args.payload) : Json::object();
    out.block_path = std::move(args.block_path);
    out.surface = std::move(args.surface);
    out.source_span = args.source_span;
    out.author = std::move(args.author);
    out.note = std::move(args.note);
    out.created_at = now;
    out.modified_at = now;
    return out;
}

bool is_document_scoped(const Override& ov) {
    if (!ov.payload.is_object()) return false;
    const auto found = ov.payload.find("scope");
    return found != ov.payload.end() && found->is_string() &&
           found->get_ref<const std::string&>() == "document";
}

std::string spoken_words(const Override& ov) {
    if (!ov.surface.empty() || !ov.payload.is_object()) return ov.surface;
    const auto side = [&](const char* key) {
        const auto found = ov.payload.find(key);
        return found != ov.payload.end() && found->is_string() ? found->get<std::string>()
                                                               : std::string();
    };
    const std::string left = side("left");
    const std::string right = side("right");
    if (left.empty() && right.empty()) return {};
    return left + " " + right;
}

Override with_anchor(const Override& ov, AnchorState state, std::vector<std::int64_t> block_path) {
    Override out = ov;
    out.anchor_state = state;
    out.block_path = std::move(block_path);
    return out;
}

// ---------------------------------------------------------------------------
// Surface lookup.

const ir::InlineList* children_of(const ir::Block& block) {
    if (ir::is_block_kind_of(block.kind(), ir::BlockKind::list) ||
        ir::is_block_kind_of(block.kind(), ir::BlockKind::table)) {
        return nullptr;
    }
    return &block.inlines;
}

ir::InlinePtr resolve_node(const ir::DocumentIR& document, const std::vector<std::int64_t>& path) {
    if (path.size() < 2) return nullptr;
    const auto b = path[0];
    if (b < 0 || static_cast<std::size_t>(b) >= document.blocks.size()) return nullptr;
    const auto& block = document.blocks[static_cast<std::size_t>(b)];
    if (!block) return nullptr;
    const auto* children = children_of(*block);
    if (children == nullptr) return nullptr;
    const auto c = path[1];
    if (c < 0 || static_cast<std::size_t>(c) >= children->size()) return nullptr;
    return (*children)[static_cast<std::size_t>(c)];
}

namespace {

// A long document's kept blocks may hold their nodes deferred (see
// ir/inline_list.hpp): a walk over every block has them made first, side by
// side on a few threads, rather than one block after another on the
// caller's (the GUI thread's, for a count of occurrences). A make that fails
// is left to the walk, which tries it again and reports it.
void make_deferred_nodes(const std::vector<ir::BlockPtr>& blocks) {
    std::vector<const ir::InlineList*> unmade;
    for (const auto& block : blocks) {
        if (block && !block->inlines.made_now()) unmade.push_back(&block->inlines);
    }
    if (unmade.empty()) return;
    const unsigned cores = kelvara::core::usable_cores();
    const std::size_t helpers = std::min(
        {unmade.size() / 64, static_cast<std::size_t>(cores > 1 ? cores - 1 : 0), std::size_t{8}});
    std::atomic<std::size_t> next{0};
    const auto make = [&unmade, &next] {
        for (std::size_t at = next.fetch_add(1); at < unmade.size(); at = next.fetch_add(1)) {
            try {
                (void)unmade[at]->raw(0);
            } catch (...) {
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back(make);
        } catch (const std::system_error&) {
            break;
        }
    }
    make();
    for (auto& thread : threads) thread.join();
}

}  // namespace

std::vector<NodePath> paths_by_surface(const ir::DocumentIR& document, std::string_view surface) {
    make_deferred_nodes(document.blocks);
    std::vector<NodePath> out;
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        const auto& block = document.blocks[b];
        const auto* children = block ? children_of(*block) : nullptr;
        if (children == nullptr) continue;
        for (std::size_t c = 0; c < children->size(); ++c) {
            const auto& child = (*children)[c];
            if (child && child->surface == surface) out.emplace_back(b, c);
        }
    }
    return out;
}

std::optional<NodePath> locate_object(const ir::DocumentIR& document, const ir::InlineNode* node) {
    if (node == nullptr) return std::nullopt;
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        const auto& block = document.blocks[b];
        const auto* children = block ? children_of(*block) : nullptr;
        if (children == nullptr) continue;
        for (std::size_t c = 0; c < children->size(); ++c) {
            if ((*children)[c].get() == node) return NodePath{b, c};
        }
    }
    return std::nullopt;
}

namespace {

// Nesting is bounded by the block kinds (a List holds items, a Table rows, a
// row cells), so plain recursion stays shallow.
void walk_surface(const std::vector<ir::BlockPtr>& blocks, std::string_view surface,
                  const std::function<void(const ir::InlinePtr&)>& visit) {
    for (const auto& block : blocks) {
        if (!block) continue;
        if (const auto* children = children_of(*block)) {
            for (const auto& child : *children) {
                if (child && child->surface == surface) visit(child);
            }
        }
        if (!block->blocks.empty()) walk_surface(block->blocks, surface, visit);
    }
}

}  // namespace

void for_each_surface_node(const ir::DocumentIR& document, std::string_view surface,
                           const std::function<void(const ir::InlinePtr&)>& visit) {
    make_deferred_nodes(document.blocks);
    walk_surface(document.blocks, surface, visit);
}

std::size_t count_surface_occurrences(const ir::DocumentIR& document, std::string_view surface) {
    if (surface.empty()) return 0;
    std::size_t count = 0;
    for_each_surface_node(document, surface, [&](const ir::InlinePtr&) { ++count; });
    return count;
}

// ---------------------------------------------------------------------------
// Re-anchoring strategies.

namespace {

std::vector<std::int64_t> as_path(const NodePath& path) {
    return {static_cast<std::int64_t>(path.first), static_cast<std::int64_t>(path.second)};
}

// The common verdict over the places a search found.
Override settle(const Override& ov, const std::vector<NodePath>& found) {
    if (found.empty()) return with_anchor(ov, AnchorState::lost, ov.block_path);
    if (found.size() == 1 || is_document_scoped(ov)) {
        return with_anchor(ov, AnchorState::stale, as_path(found.front()));
    }
    return with_anchor(ov, AnchorState::lost, ov.block_path);
}

}  // namespace

namespace detail {

// The inline children of top-level block `b`, or null when the index names
// none or the block is composite.
const ir::InlineList* top_children(const ir::DocumentIR& document, std::int64_t b) {
    if (b < 0 || static_cast<std::size_t>(b) >= document.blocks.size()) return nullptr;
    const auto& block = document.blocks[static_cast<std::size_t>(b)];
    return block ? children_of(*block) : nullptr;
}

bool window_joins_to(const ir::InlineList& children, std::size_t start, std::size_t count,
                     std::string_view expected) {
    std::size_t at = 0;
    for (std::size_t i = start; i < start + count; ++i) {
        const auto& child = children[i];
        if (!child || is_space(child)) continue;
        const std::string_view surface = child->surface;
        if (expected.substr(at, surface.size()) != surface) return false;
        at += surface.size();
    }
    return at == expected.size();
}

ChildTexts child_texts(const ir::InlineList& children) {
    ChildTexts out;
    for (const auto& child : children) {
        if (!child) continue;
        out.all += child->surface;
        if (!is_space(child)) out.words += child->surface;
    }
    return out;
}

namespace {
thread_local ChildTextSource* installed_texts = nullptr;
}  // namespace

ScopedChildTexts::ScopedChildTexts(ChildTextSource* source) : outer_(installed_texts) {
    installed_texts = source;
}

ScopedChildTexts::~ScopedChildTexts() { installed_texts = outer_; }

const ChildTexts* installed_child_texts(const ir::DocumentIR& document, std::size_t b) {
    return installed_texts != nullptr ? installed_texts->texts(document, b) : nullptr;
}

// Payload text, or absent when the key is missing (`fallback` then) or no text.
std::optional<std::string> payload_text(const Override& ov, const char* key,
                                        std::optional<std::string> fallback) {
    if (!ov.payload.is_object()) return fallback;
    const auto found = ov.payload.find(key);
    if (found == ov.payload.end()) return fallback;
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace detail

std::pair<std::string, std::string> neighbor_surfaces(const ir::InlineList& children,
                                                      std::size_t index) {
    std::string left;
    std::string right;
    if (index >= 1 && index - 1 < children.size() && children[index - 1]) {
        left = children[index - 1]->surface;
    }
    if (index + 1 < children.size() && children[index + 1]) right = children[index + 1]->surface;
    return {left, right};
}

namespace {

// Whether top-level block `b`, its nested blocks included, holds an inline
// node with this surface. Walked with a stack: lists nest without a bound.
bool block_holds_surface(const ir::DocumentIR& document, std::int64_t b, std::string_view surface) {
    if (surface.empty() || b < 0 || static_cast<std::size_t>(b) >= document.blocks.size()) {
        return false;
    }
    std::vector<const ir::Block*> stack;
    if (const auto& top = document.blocks[static_cast<std::size_t>(b)]) stack.push_back(top.get());
    while (!stack.empty()) {
        const ir::Block* block = stack.back();
        stack.pop_back();
        for (std::size_t i = 0; i < block->inlines.size(); ++i) {
            const ir::InlineNode* node = block->inlines.raw(i);
            if (node != nullptr && node->surface == surface) return true;
        }
        for (const auto& child : block->blocks) {
            if (child) stack.push_back(child.get());
        }
    }
    return false;
}

}  // namespace

namespace {

// paths_by_surface, skipping the blocks whose joined text (from the
// installed source, when one knows the document) cannot hold the surface: a
// long document is searched through its blocks' texts, not node by node.
std::vector<NodePath> surface_places(const ir::DocumentIR& document, std::string_view surface) {
    std::vector<NodePath> out;
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        const auto& block = document.blocks[b];
        const auto* children = block ? children_of(*block) : nullptr;
        if (children == nullptr) continue;
        if (const auto* texts = installed_child_texts(document, b);
            texts != nullptr && texts->all.find(surface) == std::string::npos) {
            continue;
        }
        for (std::size_t c = 0; c < children->size(); ++c) {
            const auto& child = (*children)[c];
            if (child && child->surface == surface) out.emplace_back(b, c);
        }
    }
    return out;
}

}  // namespace

Override reanchor_single_node(const ir::DocumentIR& document, const Override& ov) {
    if (const auto node = resolve_node(document, ov.block_path);
        node && node->surface == ov.surface) {
        return with_anchor(ov, AnchorState::active, ov.block_path);
    }
    // A one-index path is an anchor inside a list item or table cell; moving
    // it onto a same-surface word elsewhere would edit a token nobody chose.
    if (ov.block_path.size() == 1 && !is_document_scoped(ov)) {
        // An ignored warning edits no token: it holds while its block still
        // shows the warned text.
        if (ov.kind == "ignore_warning" &&
            block_holds_surface(document, ov.block_path[0], ov.surface)) {
            return with_anchor(ov, AnchorState::active, ov.block_path);
        }
        return with_anchor(ov, AnchorState::lost, ov.block_path);
    }
    return settle(ov, surface_places(document, ov.surface));
}

Override reanchor_merge(const ir::DocumentIR& document, const Override& ov) {
    const Json* count_raw = nullptr;
    if (ov.payload.is_object()) {
        if (const auto found = ov.payload.find("count"); found != ov.payload.end()) {
            count_raw = &*found;
        }
    }
    std::int64_t count = 2;
    if (count_raw != nullptr) {
        if (!count_raw->is_number_integer())
            return with_anchor(ov, AnchorState::lost, ov.block_path);
        count = integer_from_json(*count_raw).value_or(0);
    }
    if (count < 2) return with_anchor(ov, AnchorState::lost, ov.block_path);
    const auto expected = payload_text(ov, "merged_surface", std::nullopt);
    if (!expected || expected->empty()) return with_anchor(ov, AnchorState::lost, ov.block_path);
    const auto width = static_cast<std::size_t>(count);

    if (ov.block_path.size() >= 2) {
        const auto* children = top_children(document, ov.block_path[0]);
        const auto s = ov.block_path[1];
        if (children != nullptr && s >= 0 && static_cast<std::size_t>(s) <= children->size() &&
            width <= children->size() - static_cast<std::size_t>(s) &&
            window_joins_to(*children, static_cast<std::size_t>(s), width, *expected)) {
            return with_anchor(ov, AnchorState::active, ov.block_path);
        }
    }
    std::vector<NodePath> found;
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        const auto* children = top_children(document, static_cast<std::int64_t>(b));
        if (children == nullptr || children->size() < width) continue;
        if (const auto* texts = installed_child_texts(document, b);
            texts != nullptr && texts->words.find(*expected) == std::string::npos) {
            continue;
        }
        for (std::size_t s = 0; s + width <= children->size(); ++s) {
            if (window_joins_to(*children, s, width, *expected)) found.emplace_back(b, s);
        }
    }
    return settle(ov, found);
}

Override reanchor_delete_space(const ir::DocumentIR& document, const Override& ov) {
    const auto left = payload_text(ov, "left", std::string());
    const auto right = payload_text(ov, "right", std::string());
    // A neighbour recorded as something other than text matches no gap.
    if (!left || !right) return with_anchor(ov, AnchorState::lost, ov.block_path);
    const std::pair<std::string, std::string> wanted{*left, *right};

    if (ov.block_path.size() >= 2) {
        const auto* children = top_children(document, ov.block_path[0]);
        const auto c = ov.block_path[1];
        if (children != nullptr && c >= 0 && static_cast<std::size_t>(c) < children->size() &&
            is_space((*children)[static_cast<std::size_t>(c)]) &&
            neighbor_surfaces(*children, static_cast<std::size_t>(c)) == wanted) {
            return with_anchor(ov, AnchorState::active, ov.block_path);
        }
    }
    std::vector<NodePath> found;
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        const auto* children = top_children(document, static_cast<std::int64_t>(b));
        if (children == nullptr) continue;
        if (const auto* texts = installed_child_texts(document, b);
            texts != nullptr && (texts->all.find(wanted.first) == std::string::npos ||
                                 texts->all.find(wanted.second) == std::string::npos)) {
            continue;
        }
        for (std::size_t c = 0; c < children->size(); ++c) {
            if (is_space((*children)[c]) && neighbor_surfaces(*children, c) == wanted) {
                found.emplace_back(b, c);
            }
        }
    }
    return settle(ov, found);
}

// ---------------------------------------------------------------------------
// Built-in apply functions.

std::optional<std::vector<std::int64_t>> coerce_split_offsets(const Json& payload,
                                                              std::int64_t length) {
    if (!payload.is_object()) return std::nullopt;
    const auto found = payload.find("split_offsets");
    if (found == payload.end() || !found->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const auto& entry : *found) {
        // Only true integers count: booleans, fractions (1.0 too) and texts
        // are skipped.
        if (!entry.is_number_integer()) continue;
        const auto offset = integer_from_json(entry);
        if (offset && *offset >= 1 && *offset < length) out.push_back(*offset);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// Set by an apply function of the running pass that forces a reading onto
// every word of its surface, found or not: the pass then judges whether the
// reading stands anywhere. Null outside a pass.
thread_local bool* reading_sought = nullptr;

// A copy of `node` with its reading set; the node must be a Word.
ir::InlinePtr word_with_reading(const ir::InlineNode& node, const std::string& reading) {
    auto copy = std::make_shared<ir::Word>(static_cast<const ir::Word&>(node));
    copy->reading = reading;
    note_replaced_node(&node, copy);
    return copy;
}

// Sets the reading of every Word with `surface` under `block`, copying each
// block on the way down that changes; returns the block itself when nothing
// changed.
ir::BlockPtr with_readings(const ir::BlockPtr& block, const std::string& surface,
                           const std::string& reading) {
    if (!block) return block;
    std::shared_ptr<ir::Block> copy;
    const auto ensure_copy = [&]() -> ir::Block& {
        if (!copy) copy = kelvara::pipeline::clone_block(*block);
        return *copy;
    };
    if (children_of(*block) != nullptr) {
        for (std::size_t i = 0; i < block->inlines.size(); ++i) {
            const auto& child = block->inlines[i];
            if (child && child->kind() == ir::InlineKind::word && child->surface == surface) {
                ensure_copy().inlines.set(i, word_with_reading(*child, reading));
            }
        }
    }
    for (std::size_t i = 0; i < block->blocks.size(); ++i) {
        auto nested = with_readings(block->blocks[i], surface, reading);
        if (nested != block->blocks[i]) ensure_copy().blocks[i] = std::move(nested);
    }
    return copy ? ir::BlockPtr(std::move(copy)) : block;
}

void apply_pinyin(ir::DocumentIR& document, const Override& ov) {
    if (!ov.payload.is_object()) return;
    const auto found = ov.payload.find("pinyin");
    if (found == ov.payload.end() || found->is_null()) return;
    // A reading stored as something other than text cannot become a Word's
    // reading; it is refused like a missing one.
    if (!found->is_string()) return;
    const auto& reading = found->get_ref<const std::string&>();

    if (is_document_scoped(ov)) {
        if (reading_sought != nullptr) *reading_sought = true;
        for (auto& block : document.blocks) block = with_readings(block, ov.surface, reading);
        return;
    }
    const auto node = resolve_node(document, ov.block_path);
    if (!node || node->kind() != ir::InlineKind::word) return;
    auto& slot = document.blocks[static_cast<std::size_t>(ov.block_path[0])];
    auto copy = kelvara::pipeline::clone_block(*slot);
    copy->inlines.set(static_cast<std::size_t>(ov.block_path[1]),
                      word_with_reading(*node, reading));
    slot = std::move(copy);
}

// Its effect lies in the warnings pane; registered so that the apply table
// lists every kind that exists.
void apply_ignore_warning(ir::DocumentIR&, const Override&) {}

template <class Fn>
struct Table {
    std::vector<std::pair<std::string, Fn>> entries;

    void put(std::string kind, Fn fn) {
        for (auto& entry : entries) {
            if (entry.first == kind) {
                entry.second = std::move(fn);
                return;
            }
        }
        entries.emplace_back(std::move(kind), std::move(fn));
    }
    void remove(std::string_view kind) {
        std::erase_if(entries, [&](const auto& entry) { return entry.first == kind; });
    }
    Fn get(std::string_view kind) const {
        for (const auto& entry : entries) {
            if (entry.first == kind) return entry.second;
        }
        return Fn();
    }
};

// The tables start with the kinds this module defines, in their
// registration order; the music kinds come later through
// register_builtin_overrides.
Table<ApplyFn>& apply_table() {
    static Table<ApplyFn> table = [] {
        Table<ApplyFn> t;
        t.put("pinyin", apply_pinyin);
        t.put("ignore_warning", apply_ignore_warning);
        t.put("split", apply_split);
        t.put("merge", apply_merge);
        t.put("math_source", apply_math_source);
        t.put("insert_space", apply_insert_space);
        t.put("delete_space", apply_delete_space);
        return t;
    }();
    return table;
}

Table<ReanchorFn>& reanchor_table() {
    static Table<ReanchorFn> table = [] {
        Table<ReanchorFn> t;
        t.put("merge", reanchor_merge);
        t.put("delete_space", reanchor_delete_space);
        t.put("math_source", reanchor_math_source);
        return t;
    }();
    return table;
}

}  // namespace

void register_apply(std::string kind, ApplyFn fn) {
    apply_table().put(std::move(kind), std::move(fn));
}
void unregister_apply(std::string_view kind) { apply_table().remove(kind); }
ApplyFn find_apply(std::string_view kind) { return apply_table().get(kind); }

std::vector<std::string> registered_apply_kinds() {
    std::vector<std::string> out;
    for (const auto& entry : apply_table().entries) out.push_back(entry.first);
    return out;
}

void register_reanchor(std::string kind, ReanchorFn fn) {
    reanchor_table().put(std::move(kind), std::move(fn));
}
void unregister_reanchor(std::string_view kind) { reanchor_table().remove(kind); }
ReanchorFn find_reanchor(std::string_view kind) { return reanchor_table().get(kind); }

Override reanchor(const ir::DocumentIR& document, const Override& ov) {
    if (const auto strategy = find_reanchor(ov.kind)) return strategy(document, ov);
    return reanchor_single_node(document, ov);
}

// ---------------------------------------------------------------------------
// The pass.

namespace {

// The nodes that apply functions of the running pass on this thread replaced
// by edited copies; null outside a pass.
thread_local std::vector<std::pair<const ir::InlineNode*, ir::InlinePtr>>* replaced_nodes = nullptr;

// Installs a fresh log of replaced nodes for one pass and puts back the one
// before it (a pass run from inside an apply function has its own).
class ReplacementLog {
  public:
    ReplacementLog() : outer_(replaced_nodes) { replaced_nodes = &entries; }
    ~ReplacementLog() { replaced_nodes = outer_; }
    ReplacementLog(const ReplacementLog&) = delete;
    ReplacementLog& operator=(const ReplacementLog&) = delete;

    std::vector<std::pair<const ir::InlineNode*, ir::InlinePtr>> entries;

  private:
    std::vector<std::pair<const ir::InlineNode*, ir::InlinePtr>>* outer_;
};

// Points reading_sought at one apply function's flag while it runs, and
// back at the outer pass's (or none) after, an error included.
class SoughtFlag {
  public:
    explicit SoughtFlag(bool* flag) : outer_(reading_sought) { reading_sought = flag; }
    ~SoughtFlag() { reading_sought = outer_; }
    SoughtFlag(const SoughtFlag&) = delete;
    SoughtFlag& operator=(const SoughtFlag&) = delete;

  private:
    bool* outer_;
};

// The words a forced reading of the running pass put in place, each with the
// index of the override that forced it (held, so that no later node can take
// its address); null outside a pass.
struct GivenReadings {
    std::vector<std::pair<ir::InlinePtr, std::size_t>> words;
};
thread_local GivenReadings* given_readings = nullptr;

class GivenReadingsLog {
  public:
    GivenReadingsLog() : outer_(given_readings) { given_readings = &log; }
    ~GivenReadingsLog() { given_readings = outer_; }
    GivenReadingsLog(const GivenReadingsLog&) = delete;
    GivenReadingsLog& operator=(const GivenReadingsLog&) = delete;

    GivenReadings log;

  private:
    GivenReadings* outer_;
};

// The override of the running pass that last forced a reading onto `node`.
std::optional<std::size_t> reading_giver(const ir::InlineNode* node) {
    if (given_readings == nullptr || node == nullptr) return std::nullopt;
    const auto& words = given_readings->words;
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
        if (it->first.get() == node) return it->second;
    }
    return std::nullopt;
}

// Moves the captured anchors from `first` on to the copies that replaced
// them, following a copy of a copy in the order the copies were made. A copy
// with another surface is not followed: a rescued override always stands on
// its own text.
void follow_replacements(std::vector<ir::InlinePtr>& captured, std::size_t first,
                         const std::vector<std::pair<const ir::InlineNode*, ir::InlinePtr>>& log) {
    for (std::size_t j = first; j < captured.size(); ++j) {
        if (!captured[j]) continue;
        for (const auto& [original, copy] : log) {
            if (captured[j].get() != original) continue;
            captured[j] = copy->surface == original->surface ? copy : nullptr;
            if (!captured[j]) break;
        }
    }
}

// Only overrides re-anchored by the single-node rules, in node scope,
// follow their captured node object. The formula kind has a strategy of its
// own for display formulas only; an inline formula keeps the single-node
// rules and so the rescue (a display formula captures nothing: a block has
// no inline child at its path).
bool tracks_anchor_identity(const Override& ov) {
    return (!find_reanchor(ov.kind) || ov.kind == "math_source") && !is_document_scoped(ov);
}

ir::InlinePtr capture_true_anchor(const ir::DocumentIR& document, const Override& ov) {
    if (!tracks_anchor_identity(ov)) return nullptr;
    auto node = resolve_node(document, ov.block_path);
    if (!node || node->surface != ov.surface) return nullptr;
    return node;
}

// The reading without its white space: pinyin syllables and kana compare
// alike however the parts were joined.
std::string without_blanks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') out.push_back(c);
    }
    return out;
}

// Whether `blocks` (nested ones included) hold the node object itself.
bool holds_object(const std::vector<ir::BlockPtr>& blocks, const ir::InlineNode& node) {
    for (const auto& block : blocks) {
        if (!block) continue;
        if (const auto* children = children_of(*block)) {
            for (const auto& child : *children) {
                if (child.get() == &node) return true;
            }
        }
        if (holds_object(block->blocks, node)) return true;
    }
    return false;
}

// Whether the words that now fill exactly `given`'s span and text in a
// children list of `blocks` (the parts of a later split) read its reading
// when their readings are joined; absent when no list holds such parts. A
// span counts within its own block only, so the parts must also spell the
// word.
std::optional<bool> parts_read(const std::vector<ir::BlockPtr>& blocks, const ir::Word& given) {
    const auto start = given.span->start();
    const auto end = given.span->end();
    std::optional<bool> out;
    for (const auto& block : blocks) {
        if (!block) continue;
        if (const auto* children = children_of(*block)) {
            std::string joined;
            std::string spelled;
            auto reached = start;
            bool tiled = true;
            bool read = true;
            for (const auto& child : *children) {
                if (!child || !child->span || child->span->start() < start ||
                    child->span->end() > end) {
                    continue;
                }
                if (child->kind() == ir::InlineKind::space && child->surface.empty()) continue;
                if (child->kind() != ir::InlineKind::word || child->span->start() != reached) {
                    tiled = false;
                    break;
                }
                const auto& part = static_cast<const ir::Word&>(*child).reading;
                if (part) {
                    joined += *part;
                } else {
                    read = false;
                }
                spelled += child->surface;
                reached = child->span->end();
            }
            if (tiled && reached == end && spelled == given.surface) {
                if (read && without_blanks(joined) == without_blanks(*given.reading)) return true;
                out = false;
            }
        }
        if (const auto nested = parts_read(block->blocks, given)) {
            if (*nested) return true;
            out = false;
        }
    }
    return out;
}

// Whether the reading a pass forced onto `given` is still what the document
// reads there: the word stands, or its parts read it joined. Nested blocks
// count: a document-wide reading reaches list items and table cells. A word
// without a span is taken at its word (its parts cannot be told).
bool reading_stands(const ir::DocumentIR& document, const ir::InlineNode& given) {
    if (given.kind() != ir::InlineKind::word) return true;
    const auto& reading = static_cast<const ir::Word&>(given).reading;
    if (!reading) return true;
    if (holds_object(document.blocks, given)) return true;
    if (!given.span) return true;
    return parts_read(document.blocks, static_cast<const ir::Word&>(given)).value_or(false);
}

}  // namespace

AnchorLoss anchor_loss(const ir::DocumentIR& document, const Override& ov) {
    // A document-scoped override takes the first of several places: found
    // so, the anchor stands in more than one (or only where a node-scope
    // override never moves, which is as undecidable for the proofreader).
    if (ov.payload.is_object() && !is_document_scoped(ov)) {
        Override wide = ov;
        wide.payload["scope"] = "document";
        if (reanchor(document, wide).anchor_state != AnchorState::lost) {
            return AnchorLoss::ambiguous;
        }
    }
    if (!find_reanchor(ov.kind)) {
        // The word at the recorded place was edited when it keeps a
        // character of the old one; a word that merely slid into the place
        // of a deleted one has nothing to do with it.
        const auto node = resolve_node(document, ov.block_path);
        if (node && node->surface != ov.surface) {
            const std::u32string now =
                kelvara::core::to_u32(node->surface, kelvara::core::OnInvalidUtf8::replace);
            for (const char32_t c :
                 kelvara::core::to_u32(ov.surface, kelvara::core::OnInvalidUtf8::replace)) {
                if (now.find(c) != std::u32string::npos) return AnchorLoss::changed;
            }
        }
    }
    return AnchorLoss::gone;
}

ApplyResult apply_overrides(ir::DocumentIR& document, const std::vector<Override>& overrides,
                            ApplyOptions options) {
    // Capture every anchor before anything changes: an earlier structural
    // override can move a later one's node or put a same-surface twin beside
    // it, and the captured object tells them apart.
    std::vector<ir::InlinePtr> captured;
    captured.reserve(overrides.size());
    for (const auto& ov : overrides) captured.push_back(capture_true_anchor(document, ov));

    ReplacementLog replaced;
    GivenReadingsLog given;
    std::vector<std::size_t> sought_everywhere;
    ApplyResult result{&document, {}};
    result.overrides.reserve(overrides.size());
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        const bool judged =
            options.document_scope_judged_by_caller && is_document_scoped(overrides[i]);
        // Judged in place in the result (reserved above, so it stays put):
        // a document-wide list is not copied twice per block.
        result.overrides.push_back(judged ? overrides[i] : reanchor(document, overrides[i]));
        Override& current = result.overrides.back();
        current.applied = true;
        if (current.anchor_state == AnchorState::lost && captured[i]) {
            if (const auto where = locate_object(document, captured[i].get())) {
                current.anchor_state = AnchorState::stale;
                current.block_path = as_path(*where);
            }
        }
        if (current.status != OverrideStatus::active) continue;
        if (current.anchor_state == AnchorState::lost) continue;
        bool sought = false;
        if (const auto fn = find_apply(current.kind)) {
            const SoughtFlag flag(&sought);
            fn(document, current);
        }
        if (sought) sought_everywhere.push_back(i);
        // A reading forced onto a word puts a copy in its place; a later
        // override anchored at that word follows the copy.
        if (!replaced.entries.empty()) {
            follow_replacements(captured, i + 1, replaced.entries);
            for (const auto& entry : replaced.entries)
                given.log.words.emplace_back(entry.second, i);
            replaced.entries.clear();
        }
    }
    // A record that names one word holds while each word it gave a reading
    // keeps it; one that reads every word of its surface holds while any
    // does, and not when it found none (its words merged away, or another
    // block's).
    std::vector<bool> stood(result.overrides.size(), false);
    for (const auto& [word, giver] : given.log.words) {
        Override& record = result.overrides[giver];
        if (!record.applied) continue;
        if (!is_document_scoped(record)) {
            if (!reading_stands(document, *word)) record.applied = false;
        } else if (!stood[giver] && reading_stands(document, *word)) {
            stood[giver] = true;
        }
    }
    for (const auto at : sought_everywhere) {
        if (!stood[at]) result.overrides[at].applied = false;
    }
    return result;
}

namespace detail {

bool reading_given_in_pass(const ir::InlineNode* node) { return reading_giver(node).has_value(); }

}  // namespace detail

void note_replaced_node(const ir::InlineNode* original, ir::InlinePtr copy) {
    if (replaced_nodes == nullptr || original == nullptr || !copy) return;
    replaced_nodes->emplace_back(original, std::move(copy));
}

}  // namespace kelvara_ide::domain
