#include "kelvara_ide/ui/compile/internal/plan_stage.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "kelvara/core/digest.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/side_work.hpp"
#include "kelvara_ide/domain/override_edits.hpp"

namespace kelvara_ide::ui::compile {

namespace ir = kelvara::ir;
// The records planned here are the domain's.
using namespace kelvara_ide::domain;

std::optional<std::size_t> block_at_cursor(const ir::DocumentIR& doc, std::int64_t cursor) {
    std::optional<std::size_t> before;
    std::optional<std::size_t> first_with_span;
    for (std::size_t idx = 0; idx < doc.blocks.size(); ++idx) {
        const auto& block = doc.blocks[idx];
        if (!block || !block->span) continue;
        const auto start = block->span->start();
        const auto end = block->span->end();
        if (!first_with_span) first_with_span = idx;
        // Where spans overlap, the first block that holds the cursor wins.
        if (start <= cursor && cursor < end) return idx;
        // In a gap the cursor belongs to the block it has just left: the
        // last one in list order that starts at or before it.
        if (start <= cursor) before = idx;
    }
    if (before) return before;
    return first_with_span;
}

namespace {

// The copy of `ov` with the first index of its path replaced by 0 (an empty
// path becomes (0)).
Override rebased_copy(const Override& ov) {
    Override rebased = ov;
    if (rebased.block_path.empty()) {
        rebased.block_path.push_back(0);
    } else {
        rebased.block_path.front() = 0;
    }
    return rebased;
}

// The digest that stands for the applicable document-wide overrides of a key.
std::string document_token(const std::vector<const std::string*>& salts) {
    if (salts.empty()) return {};
    kelvara::core::Sha256 digest;
    for (const auto* salt : salts) digest.update(*salt).update("|");
    return "|document:" + digest.hex();
}

void append_own_salt(std::string& key, bool with_document, std::size_t preceding,
                     std::string_view salt) {
    key += '|';
    if (with_document) {
        key += std::to_string(preceding);
        key += '/';
    }
    key += salt;
}

}  // namespace

const std::string& SaltMemo::rebased_salt(const Override& ov) {
    auto [found, fresh] = entries_.try_emplace(ov.override_id);
    Entry& entry = found->second;
    if (fresh || entry.kind != ov.kind || entry.block_path != ov.block_path ||
        entry.surface != ov.surface || entry.payload != ov.payload) {
        entry = Entry{.kind = ov.kind,
                      .payload = ov.payload,
                      .block_path = ov.block_path,
                      .surface = ov.surface,
                      .salt = override_salt(rebased_copy(ov))};
    }
    entry.round = round_;
    return entry.salt;
}

const std::string& SaltMemo::document_token(const std::vector<const std::string*>& salts) {
    const bool same =
        has_token_ && salts.size() == token_salts_.size() &&
        std::equal(salts.begin(), salts.end(), token_salts_.begin(),
                   [](const std::string* a, const std::string& b) { return *a == b; });
    if (!same) {
        token_salts_.clear();
        token_salts_.reserve(salts.size());
        for (const auto* salt : salts) token_salts_.push_back(*salt);
        token_ = compile::document_token(salts);
        has_token_ = true;
    }
    return token_;
}

void SaltMemo::next_round() {
    std::erase_if(entries_, [this](const auto& item) { return item.second.round != round_; });
    ++round_;
}

OverridePlan::OverridePlan(const std::vector<Override>& overrides, std::size_t block_count,
                           SaltMemo* salts)
    : own_(block_count) {
    std::vector<const std::string*> document_salts;
    for (const auto& ov : overrides) {
        const bool document = is_document_scoped(ov);
        std::size_t block = 0;
        if (!document) {
            // No path, or one naming no block: in no bucket.
            if (ov.block_path.empty()) continue;
            const auto first = ov.block_path.front();
            if (first < 0 || static_cast<std::uint64_t>(first) >= block_count) continue;
            block = static_cast<std::size_t>(first);
        } else if (block_count == 0) {
            continue;
        }
        const std::size_t at = records_.size();
        records_.push_back(&ov);
        const bool applies = is_applicable(ov);
        applies_.push_back(applies);
        if (!applies) {
            salts_.emplace_back();
        } else if (salts != nullptr) {
            salts_.push_back(salts->rebased_salt(ov));
        } else {
            salts_.push_back(override_salt(rebased_copy(ov)));
        }
        if (document) {
            document_wide_.push_back(at);
        } else {
            own_[block].push_back(at);
        }
    }
    if (salts != nullptr) salts->next_round();
    for (const auto at : document_wide_) {
        if (applies_[at]) document_salts.push_back(&salts_[at]);
    }
    document_token_ =
        salts != nullptr ? salts->document_token(document_salts) : document_token(document_salts);
    // Each applicable block override's part of its block's key, made once:
    // every pass asks each block's key again.
    own_parts_.resize(records_.size());
    const bool with_document = !document_token_.empty();
    std::size_t preceding = 0;
    std::size_t d = 0;
    for (std::size_t at = 0; at < records_.size(); ++at) {
        // How many applicable document-wide overrides stand before it.
        while (d < document_wide_.size() && document_wide_[d] < at) {
            if (applies_[document_wide_[d]]) ++preceding;
            ++d;
        }
        if (!applies_[at] || (d < document_wide_.size() && document_wide_[d] == at)) continue;
        append_own_salt(own_parts_[at], with_document, preceding, salts_[at]);
    }
}

template <class Visit>
void OverridePlan::for_each_in_bucket(std::size_t block, bool applicable_only,
                                      Visit&& visit) const {
    if (block >= own_.size()) return;
    // The two index lists are each in list order: merged, they are the
    // bucket's order.
    const auto& own = own_[block];
    std::size_t d = 0;
    std::size_t o = 0;
    while (d < document_wide_.size() || o < own.size()) {
        const bool take_own =
            d == document_wide_.size() || (o < own.size() && own[o] < document_wide_[d]);
        const std::size_t at = take_own ? own[o++] : document_wide_[d++];
        if (applicable_only && !applies_[at]) continue;
        visit(*records_[at]);
    }
}

std::vector<Override> OverridePlan::bucket(std::size_t block) const {
    std::vector<Override> out;
    for_each_in_bucket(block, false, [&](const Override& ov) { out.push_back(rebased_copy(ov)); });
    return out;
}

std::vector<Override> OverridePlan::applicable(std::size_t block) const {
    std::vector<Override> out;
    for_each_in_bucket(block, true, [&](const Override& ov) { out.push_back(rebased_copy(ov)); });
    return out;
}

bool OverridePlan::has_own_applicable(std::size_t block) const {
    if (block >= own_.size()) return false;
    return std::any_of(own_[block].begin(), own_[block].end(),
                       [&](std::size_t at) { return applies_[at]; });
}

bool OverridePlan::has_applicable(std::size_t block) const {
    if (block >= own_.size()) return false;
    return !document_token_.empty() || has_own_applicable(block);
}

std::string OverridePlan::cache_key(std::string_view block_hash, std::size_t block) const {
    std::string key(block_hash);
    if (!has_applicable(block)) return key;
    key += document_token_;
    for (const auto at : own_[block]) key += own_parts_[at];
    return key;
}

bool OverridePlan::key_matches(std::string_view key, std::string_view block_hash,
                               std::size_t block) const {
    const auto take = [&key](std::string_view part) {
        if (!key.starts_with(part)) return false;
        key.remove_prefix(part.size());
        return true;
    };
    if (!take(block_hash)) return false;
    if (!has_applicable(block)) return key.empty();
    if (!take(document_token_)) return false;
    for (const auto at : own_[block]) {
        if (!take(own_parts_[at])) return false;
    }
    return key.empty();
}

bool OverridePlan::same_own_parts(std::size_t block, const OverridePlan& other,
                                  std::size_t other_block) const {
    if (block >= own_.size() || other_block >= other.own_.size()) return false;
    // The key's part after the document-wide digest: the parts of the
    // block's applicable own overrides in order (the others have none).
    const auto& mine = own_[block];
    const auto& theirs = other.own_[other_block];
    std::size_t i = 0;
    std::size_t j = 0;
    while (true) {
        while (i < mine.size() && own_parts_[mine[i]].empty()) ++i;
        while (j < theirs.size() && other.own_parts_[theirs[j]].empty()) ++j;
        if (i == mine.size() || j == theirs.size()) return i == mine.size() && j == theirs.size();
        if (own_parts_[mine[i]] != other.own_parts_[theirs[j]]) return false;
        ++i;
        ++j;
    }
}

std::vector<std::vector<Override>> overrides_by_block(const std::vector<Override>& overrides,
                                                      std::size_t block_count) {
    const OverridePlan plan(overrides, block_count);
    std::vector<std::vector<Override>> buckets;
    buckets.reserve(block_count);
    for (std::size_t block = 0; block < block_count; ++block) buckets.push_back(plan.bucket(block));
    return buckets;
}

bool is_applicable(const Override& ov) noexcept {
    return ov.status == OverrideStatus::active && ov.anchor_state != AnchorState::lost;
}

std::vector<Override> applicable_overrides(const std::vector<Override>& bucket) {
    std::vector<Override> out;
    for (const auto& ov : bucket) {
        if (is_applicable(ov)) out.push_back(ov);
    }
    return out;
}

std::string override_salt(const Override& ov) {
    // Fields are separated by a unit separator, which none of them can hold
    // unescaped (the payload is JSON text), so no two records digest alike.
    constexpr std::string_view sep = "\x1f";
    kelvara::core::Sha256 digest;
    digest.update(ov.kind).update(sep);
    digest.update(ov.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .update(sep);
    // A document-scoped override acts on every node of its surface, wherever
    // its anchor stands.
    if (!is_document_scoped(ov)) {
        for (const auto step : ov.block_path) {
            digest.update(std::to_string(step)).update(",");
        }
    }
    digest.update(sep).update(ov.surface);
    std::string out = ov.override_id;
    out += ':';
    out += digest.hex();
    return out;
}

std::string planned_cache_key(std::string_view block_hash,
                              const std::vector<Override>& applicable) {
    std::string key(block_hash);
    if (applicable.empty()) return key;
    std::vector<std::string> salts;
    salts.reserve(applicable.size());
    std::vector<const std::string*> document_salts;
    for (const auto& ov : applicable) {
        salts.push_back(override_salt(ov));
        if (is_document_scoped(ov)) document_salts.push_back(&salts.back());
    }
    const std::string token = document_token(document_salts);
    key += token;
    std::size_t preceding = 0;
    for (std::size_t i = 0; i < applicable.size(); ++i) {
        if (is_document_scoped(applicable[i])) {
            ++preceding;
            continue;
        }
        append_own_salt(key, !token.empty(), preceding, salts[i]);
    }
    return key;
}

class LostAnchorMemo::BlockTexts final : public detail::ChildTextSource {
  public:
    // A new round on `doc`: the texts of its blocks that the last round had
    // are moved over when first asked for.
    void start(std::shared_ptr<const ir::DocumentIR> doc) {
        doc_ = std::move(doc);
        fresh_ = false;
    }

    const detail::ChildTexts* texts(const ir::DocumentIR& document, std::size_t b) override {
        if (!doc_ || &document != doc_.get() || b >= document.blocks.size()) return nullptr;
        const ir::BlockPtr& block = document.blocks[b];
        if (!block) return nullptr;
        if (!fresh_) carry_over();
        auto& entry = by_block_[block.get()];
        if (!entry.block) {
            entry.block = block;
            const auto* children = detail::top_children(document, static_cast<std::int64_t>(b));
            entry.texts =
                children != nullptr ? detail::child_texts(*children) : detail::ChildTexts{};
        }
        return &entry.texts;
    }

  private:
    struct Entry {
        // Held, so that no other block can come to stand at its address.
        ir::BlockPtr block;
        detail::ChildTexts texts;
    };

    void carry_over() {
        std::unordered_map<const ir::Block*, Entry> next;
        next.reserve(doc_->blocks.size());
        for (const auto& block : doc_->blocks) {
            if (!block) continue;
            if (auto found = by_block_.find(block.get()); found != by_block_.end()) {
                next.emplace(block.get(), std::move(found->second));
            }
        }
        by_block_ = std::move(next);
        fresh_ = true;
    }

    std::shared_ptr<const ir::DocumentIR> doc_;
    std::unordered_map<const ir::Block*, Entry> by_block_;
    bool fresh_ = false;
};

void LostAnchorMemo::start(std::shared_ptr<const ir::DocumentIR> doc) {
    if (!texts_) texts_ = std::make_shared<BlockTexts>();
    texts_->start(doc);
    remembered_ = 0;
    lost_.clear();
    places_.clear();
    previous_doc_ = std::move(doc_);
    doc_ = std::move(doc);
    changes_.reset();
    if (!previous_doc_ || !doc_) return;
    const auto& before = previous_doc_->blocks;
    const auto& now = doc_->blocks;
    const std::size_t limit = std::max(MIN_CHANGED_BLOCKS, now.size() / 8);
    Changes changes;
    if (before.size() == now.size()) {
        // Blocks in their places: the changed ones, wherever they are.
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i] == before[i]) continue;
            if (changes.now.size() == limit) return;
            changes.before.push_back(i);
            changes.now.push_back(i);
        }
    } else {
        // Blocks added or taken out: the stretch between the blocks kept at
        // the start and those kept at the end, which stand elsewhere now.
        std::size_t head = 0;
        while (head < before.size() && head < now.size() && before[head] == now[head]) ++head;
        std::size_t tail = 0;
        while (tail < before.size() - head && tail < now.size() - head &&
               before[before.size() - 1 - tail] == now[now.size() - 1 - tail]) {
            ++tail;
        }
        if (before.size() - head - tail + now.size() - head - tail > 2 * limit) return;
        for (std::size_t i = head; i + tail < before.size(); ++i) changes.before.push_back(i);
        for (std::size_t i = head; i + tail < now.size(); ++i) changes.now.push_back(i);
        changes.moved_from = head;
    }
    changes_ = std::move(changes);
}

bool LostAnchorMemo::no_place_in_changed(const Override& ov) const {
    Override probe = ov;
    probe.block_path.clear();
    probe.payload["scope"] = "document";
    const auto none_in = [&](const ir::DocumentIR& doc, const std::vector<std::size_t>& blocks) {
        for (const auto idx : blocks) {
            if (!doc.blocks[idx]) continue;
            const ir::DocumentIR alone(ir::DocumentFields{.blocks = {doc.blocks[idx]}});
            if (domain::reanchor(alone, probe).anchor_state != AnchorState::lost) return false;
        }
        return true;
    };
    return none_in(*previous_doc_, changes_->before) && none_in(*doc_, changes_->now);
}

std::optional<std::size_t> LostAnchorMemo::unchanged_index(std::size_t b) const {
    if (!changes_ || !previous_doc_ || b >= previous_doc_->blocks.size()) return std::nullopt;
    if (std::binary_search(changes_->before.begin(), changes_->before.end(), b)) {
        return std::nullopt;
    }
    // Past the changed stretch, the blocks kept at the end moved by the
    // change in count.
    if (b < changes_->moved_from) return b;
    return b + doc_->blocks.size() - previous_doc_->blocks.size();
}

bool LostAnchorMemo::judged_by_places(const Override& ov) {
    // The single-node rules: a node-scoped override whose recorded place
    // does not hold stands wherever its surface stands once, and is lost
    // where it stands more often. A one-index path is judged in its block
    // alone.
    return !find_reanchor(ov.kind) && !is_document_scoped(ov) && ov.block_path.size() != 1;
}

std::optional<LostAnchorMemo::TwoPlaces> LostAnchorMemo::two_places(const ir::DocumentIR& doc,
                                                                    std::string_view surface) {
    std::optional<std::size_t> first;
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
        const auto* children = detail::top_children(doc, static_cast<std::int64_t>(b));
        if (children == nullptr) continue;
        if (const auto* texts = detail::installed_child_texts(doc, b);
            texts != nullptr && texts->all.find(surface) == std::string::npos) {
            continue;
        }
        for (const auto& child : *children) {
            if (!child || child->surface != surface) continue;
            if (first) return TwoPlaces{.first = *first, .second = b};
            first = b;
        }
    }
    return std::nullopt;
}

std::optional<Override> LostAnchorMemo::from_memory(const Override& ov) {
    const auto found = previous_lost_.find(ov.override_id);
    if (found == previous_lost_.end()) return std::nullopt;
    const Override& judged = found->second;
    if (judged.kind != ov.kind || judged.block_path != ov.block_path ||
        judged.surface != ov.surface || judged.payload != ov.payload) {
        return std::nullopt;
    }
    // Where the recorded block may be another or changed, its place is
    // looked at on that block alone: every strategy judges the recorded
    // place within its block, and a place that holds wins.
    const auto& path = ov.block_path;
    if (!path.empty() && path.front() >= 0 &&
        static_cast<std::size_t>(path.front()) < doc_->blocks.size()) {
        const auto b = static_cast<std::size_t>(path.front());
        const bool moved = b >= changes_->moved_from ||
                           std::binary_search(changes_->now.begin(), changes_->now.end(), b);
        if (moved && doc_->blocks[b]) {
            Override probe = ov;
            probe.block_path.front() = 0;
            const ir::DocumentIR alone(ir::DocumentFields{.blocks = {doc_->blocks[b]}});
            if (domain::reanchor(alone, probe).anchor_state == AnchorState::active) {
                return with_anchor(ov, AnchorState::active, ov.block_path);
            }
        }
    }
    // Two places of its surface in blocks that stayed: lost still, whatever
    // the changed blocks hold.
    if (const auto known = previous_places_.find(ov.override_id);
        known != previous_places_.end() && judged_by_places(ov)) {
        const auto first = unchanged_index(known->second.first);
        const auto second = unchanged_index(known->second.second);
        if (first && second) {
            places_.insert_or_assign(ov.override_id, TwoPlaces{.first = *first, .second = *second});
            return with_anchor(ov, AnchorState::lost, ov.block_path);
        }
    }
    if (!no_place_in_changed(ov)) return std::nullopt;
    // A lost result keeps the recorded path.
    return with_anchor(ov, AnchorState::lost, ov.block_path);
}

Override LostAnchorMemo::reanchor(const ir::DocumentIR& doc, const Override& ov) {
    if (changes_ && ov.payload.is_object()) {
        if (auto known = from_memory(ov)) {
            ++remembered_;
            if (known->anchor_state == AnchorState::lost) {
                // The record remembered last round reads as this one does
                // (from_memory compared them): it is carried, not copied.
                if (auto carried = previous_lost_.extract(ov.override_id)) {
                    lost_.insert_or_assign(ov.override_id, std::move(carried.mapped()));
                } else {
                    lost_.insert_or_assign(ov.override_id, ov);
                }
            }
            return std::move(*known);
        }
    }
    const detail::ScopedChildTexts texts(texts_ ? texts_.get() : nullptr);
    Override out = domain::reanchor(doc, ov);
    if (out.anchor_state == AnchorState::lost) {
        lost_.insert_or_assign(ov.override_id, ov);
        if (ov.payload.is_object() && judged_by_places(ov)) {
            if (const auto places = two_places(doc, ov.surface)) {
                places_.insert_or_assign(ov.override_id, *places);
            }
        }
    }
    return out;
}

void LostAnchorMemo::forget() noexcept {
    previous_doc_.reset();
    doc_.reset();
    changes_.reset();
    previous_lost_.clear();
    lost_.clear();
    previous_places_.clear();
    places_.clear();
    texts_.reset();
    remembered_ = 0;
}

void LostAnchorMemo::finish() {
    previous_lost_ = std::move(lost_);
    lost_.clear();
    previous_places_ = std::move(places_);
    places_.clear();
    // Only this round's document is compared with next time; the one before
    // may go (its containers are reused for the next snapshot).
    previous_doc_.reset();
}

namespace {

// Runs `work` here and on `helpers` side threads, and waits for them all.
void share_out(const std::function<void()>& work, std::size_t helpers) {
    std::vector<std::unique_ptr<kelvara_ide::core::SideWork>> running;
    running.reserve(helpers);
    for (std::size_t h = 0; h < helpers; ++h) {
        running.push_back(std::make_unique<kelvara_ide::core::SideWork>(work));
    }
    // Waited for even when this thread's share fails; the first failure
    // is passed on.
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& helper : running) {
        try {
            helper->join();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

namespace {

kelvara::input::MarkdownReparseOptions reparse_options(std::string_view text, bool previous_owned,
                                                       bool defer_moves, bool previous_spanned,
                                                       std::vector<ir::BlockPtr>* previous_list,
                                                       const std::optional<KnownEdit>& known_edit,
                                                       bool leave_list,
                                                       const CodePointMarks* marks) {
    kelvara::input::MarkdownReparseOptions options{.share = share_out,
                                                   .previous_owned = previous_owned,
                                                   .previous_list = previous_list,
                                                   .defer_moves = defer_moves,
                                                   .previous_spanned = previous_spanned,
                                                   .known_edit = known_edit,
                                                   .leave_list = leave_list};
    if (marks != nullptr && !marks->empty()) {
        options.count_before = [marks, text](std::size_t at) {
            return marks->count_before(text, at);
        };
    }
    return options;
}

}  // namespace

std::optional<IncrementalParse> reparse_markdown(
    std::string_view previous_text, const std::vector<ir::BlockPtr>& previous,
    std::string_view text, bool previous_owned, bool defer_moves, bool previous_spanned,
    std::vector<ir::BlockPtr>* previous_list, const std::optional<KnownEdit>& known_edit,
    bool leave_list, const CodePointMarks* marks,
    std::shared_ptr<const kelvara::input::MarkdownLabelSet> previous_labels) {
    auto options = reparse_options(text, previous_owned, defer_moves, previous_spanned,
                                   previous_list, known_edit, leave_list, marks);
    options.previous_labels = std::move(previous_labels);
    return kelvara::input::reparse_markdown(previous_text, previous, text, options);
}

std::optional<IncrementalParse> reparse_plain(std::string_view previous_text,
                                              const std::vector<ir::BlockPtr>& previous,
                                              std::string_view text, bool previous_owned,
                                              bool defer_moves, bool previous_spanned,
                                              std::vector<ir::BlockPtr>* previous_list,
                                              const std::optional<KnownEdit>& known_edit,
                                              bool leave_list, const CodePointMarks* marks) {
    return kelvara::input::reparse_plain(
        previous_text, previous, text,
        reparse_options(text, previous_owned, defer_moves, previous_spanned, previous_list,
                        known_edit, leave_list, marks));
}

void complete_reparse(IncrementalParse& answer, std::vector<ir::BlockPtr>& previous,
                      bool take_over) {
    kelvara::input::complete_reparse(answer, previous, take_over, {.share = share_out});
}

namespace {

bool is_continuation(char byte) noexcept {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

void CodePointMarks::fill(std::string_view text, Mark from, std::size_t to,
                          std::vector<Mark>& out) {
    to = std::min(to, text.size());
    Mark at = from;
    while (at.byte < to && to - at.byte > STRIDE) {
        std::size_t next = at.byte + STRIDE;
        while (next < to && is_continuation(text[next])) ++next;
        if (next >= to) break;
        at.cp += kelvara::core::valid_cp_length(text.substr(at.byte, next - at.byte));
        at.byte = next;
        out.push_back(at);
    }
}

void CodePointMarks::build(std::string_view text) {
    marks_.clear();
    marks_.reserve(text.size() / STRIDE + 1);
    marks_.push_back(Mark{});
    fill(text, Mark{}, text.size(), marks_);
}

void CodePointMarks::carry(const KnownEdit& edit, std::int64_t cp_delta, std::string_view text) {
    if (marks_.empty()) return;
    std::vector<Mark> next;
    next.reserve(marks_.size() + 2);
    std::size_t i = 0;
    // Before the edit the texts are alike: those marks stand.
    for (; i < marks_.size() && marks_[i].byte <= edit.prefix; ++i) next.push_back(marks_[i]);
    std::size_t j = i;
    while (j < marks_.size() && marks_[j].byte < edit.old_end) ++j;
    // The bytes from the end of the replaced ones on are alike too, moved.
    const auto moved = [&](const Mark& mark) {
        return Mark{.byte = mark.byte - edit.old_end + edit.new_end,
                    .cp = static_cast<std::size_t>(static_cast<std::int64_t>(mark.cp) + cp_delta)};
    };
    const std::size_t gap_end = j < marks_.size() ? moved(marks_[j]).byte : text.size();
    fill(text, next.back(), gap_end, next);
    for (; j < marks_.size(); ++j) next.push_back(moved(marks_[j]));
    marks_ = std::move(next);
    // No gap is longer than a stride, but edits may leave short ones behind:
    // once they have doubled the marks, they are counted afresh.
    if (marks_.size() > 2 * (text.size() / STRIDE) + 4) build(text);
}

std::size_t CodePointMarks::count_before(std::string_view text, std::size_t at) const noexcept {
    at = std::min(at, text.size());
    const auto after =
        std::upper_bound(marks_.begin(), marks_.end(), at,
                         [](std::size_t byte, const Mark& m) { return byte < m.byte; });
    if (after == marks_.begin()) return kelvara::core::valid_cp_length(text.substr(0, at));
    const Mark& mark = *std::prev(after);
    return mark.cp + kelvara::core::valid_cp_length(text.substr(mark.byte, at - mark.byte));
}

void move_deferred_blocks(std::vector<ir::BlockPtr>& blocks, std::size_t from, std::int64_t delta,
                          long holders) {
    kelvara::input::move_deferred_blocks(blocks, from, delta, holders, {.share = share_out});
}

void EditTrail::record(const domain::SourceChange& change) {
    // Stream 0 offers no splices; a change that does not start where the
    // last one left cannot be placed on the text the last pass took.
    if (!chained_ || change.stream == 0 || change.stream != stream_ || change.from != to_) {
        known_ = false;
    }
    if (known_) {
        for (const auto& splice : change.splices) fold(splice);
    }
    chained_ = change.stream != 0;
    stream_ = change.stream;
    to_ = change.to;
}

void EditTrail::fold(const domain::SourceSplice& splice) noexcept {
    const std::size_t end = splice.at + splice.removed;
    const std::size_t inserted = splice.inserted.size();
    if (!stretch_) {
        stretch_ = KnownEdit{.prefix = splice.at, .old_end = end, .new_end = splice.at + inserted};
        return;
    }
    // The stretches joined, in the text before the splice: [lo, hi) holds
    // both; the bytes after `hi` stood `new_end - old_end` further on in the
    // text the trail started from.
    KnownEdit& known = *stretch_;
    const std::size_t lo = std::min(known.prefix, splice.at);
    const std::size_t hi = std::max(known.new_end, end);
    known.old_end = hi - known.new_end + known.old_end;
    known.prefix = lo;
    known.new_end = hi - splice.removed + inserted;
}

void EditTrail::lose() noexcept {
    known_ = false;
    chained_ = false;
}

std::optional<KnownEdit> EditTrail::take() noexcept {
    auto out = known_ ? std::exchange(stretch_, std::nullopt) : std::nullopt;
    stretch_.reset();
    known_ = chained_;
    return out;
}

}  // namespace kelvara_ide::ui::compile
