#include "kelvara_ide/domain/compile_planning.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "kelvara/core/digest.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara_ide/core/side_work.hpp"

namespace kelvara_ide::domain {

namespace ir = kelvara::ir;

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

std::vector<std::vector<Override>> overrides_by_block(const std::vector<Override>& overrides,
                                                      std::size_t block_count) {
    std::vector<std::vector<Override>> buckets(block_count);
    for (const auto& ov : overrides) {
        if (is_document_scoped(ov)) {
            Override rebased = ov;
            rebased.block_path.clear();
            rebased.block_path.push_back(0);
            for (std::size_t i = 1; i < ov.block_path.size(); ++i) {
                rebased.block_path.push_back(ov.block_path[i]);
            }
            for (auto& bucket : buckets) bucket.push_back(rebased);
            continue;
        }
        if (ov.block_path.empty()) continue;
        const auto first = ov.block_path.front();
        if (first < 0 || static_cast<std::uint64_t>(first) >= block_count) continue;
        Override rebased = ov;
        rebased.block_path.front() = 0;
        buckets[static_cast<std::size_t>(first)].push_back(std::move(rebased));
    }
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
    for (const auto step : ov.block_path) {
        digest.update(std::to_string(step)).update(",");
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
    for (const auto& ov : applicable) {
        key += '|';
        key += override_salt(ov);
    }
    return key;
}

namespace {

ir::InlinePtr copy_inline(const ir::InlineNode& node) {
    using ir::InlineKind;
    switch (node.kind()) {
        case InlineKind::word:
            return std::make_shared<ir::Word>(static_cast<const ir::Word&>(node));
        case InlineKind::date:
            return std::make_shared<ir::Date>(static_cast<const ir::Date&>(node));
        case InlineKind::math_inline:
            return std::make_shared<ir::MathInline>(static_cast<const ir::MathInline&>(node));
        case InlineKind::unknown:
            return std::make_shared<ir::Unknown>(static_cast<const ir::Unknown&>(node));
        case InlineKind::number:
            return std::make_shared<ir::Number>(static_cast<const ir::Number&>(node));
        case InlineKind::punct:
            return std::make_shared<ir::Punct>(static_cast<const ir::Punct&>(node));
        case InlineKind::latin_word:
            return std::make_shared<ir::LatinWord>(static_cast<const ir::LatinWord&>(node));
        case InlineKind::code_inline:
            return std::make_shared<ir::CodeInline>(static_cast<const ir::CodeInline&>(node));
        case InlineKind::phonetic_inline:
            return std::make_shared<ir::PhoneticInline>(
                static_cast<const ir::PhoneticInline&>(node));
        case InlineKind::space:
            return std::make_shared<ir::Space>(static_cast<const ir::Space&>(node));
        case InlineKind::connector:
            return std::make_shared<ir::Connector>(static_cast<const ir::Connector&>(node));
        case InlineKind::view:
            break;
    }
    // View rows of the studio are never part of a compiled block.
    return nullptr;
}

}  // namespace

ir::BlockPtr deep_copy_block(const ir::Block& block) {
    std::shared_ptr<ir::Block> root = kelvara::pipeline::clone_block(block);
    std::vector<ir::Block*> pending{root.get()};
    while (!pending.empty()) {
        ir::Block* current = pending.back();
        pending.pop_back();
        for (auto& node : current->inlines) {
            if (!node) continue;
            if (auto copied = copy_inline(*node)) node = std::move(copied);
        }
        for (auto& child : current->blocks) {
            if (!child) continue;
            std::shared_ptr<ir::Block> copied = kelvara::pipeline::clone_block(*child);
            pending.push_back(copied.get());
            child = std::move(copied);
        }
    }
    return root;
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

std::optional<IncrementalParse> reparse_markdown(std::string_view previous_text,
                                                 const std::vector<ir::BlockPtr>& previous,
                                                 std::string_view text) {
    return kelvara::input::reparse_markdown(previous_text, previous, text, {.share = share_out});
}

std::optional<IncrementalParse> reparse_plain(std::string_view previous_text,
                                              const std::vector<ir::BlockPtr>& previous,
                                              std::string_view text) {
    return kelvara::input::reparse_plain(previous_text, previous, text, {.share = share_out});
}

}  // namespace kelvara_ide::domain
