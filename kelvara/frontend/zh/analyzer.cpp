#include "kelvara/frontend/zh/analyzer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/insert_only_table.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/core/thread_memo.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/zh/analyzer/registry.hpp"
#include "kelvara/frontend/zh/analyzer/user_dict.hpp"
#include "kelvara/ir/inline_list.hpp"
#include "kelvara/ir/reading_sharing.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {

namespace {

constexpr std::string_view AUTO = "auto";

std::int64_t cp_count(std::string_view text) {
    return static_cast<std::int64_t>(core::cp_length(text));
}

// Byte offsets of code points of a well-formed text, asked in rising order
// (the tokens' spans are checked to rise before they are compared), so that
// the surface comparison reads the text in place without a table per run.
class ForwardOffsets {
  public:
    explicit ForwardOffsets(std::string_view text) : text_(text) {}
    // Starts the walk at a character already located.
    void resume_at(std::size_t byte, std::int64_t index) {
        byte_ = byte;
        char_ = index;
    }
    std::size_t at(std::int64_t index) {
        // The text was checked whole, so a character's lead byte gives its length.
        while (char_ < index && byte_ < text_.size()) {
            const auto lead = static_cast<unsigned char>(text_[byte_]);
            byte_ += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            ++char_;
        }
        return byte_;
    }

  private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::int64_t char_ = 0;
};

// Where an adapter's output stops being trusted. Order and range are judged
// on the local coordinates the IR will carry: a token's own span, or for one
// without, its surface's length laid out from the end of the one before.
void check_analyzer_output(const std::vector<ChineseToken>& tokens, std::string_view text,
                           std::string_view adapter, const core::FrontendContext* ctx) {
    if (tokens.empty()) return;
    const bool compares = ctx != nullptr && ctx->warnings;
    // Ill-formed bytes are refused here, at the first of them, by the strict
    // count; a text of three-byte forms only (nearly every run) has none.
    const bool three_byte = core::is_three_byte_utf8(text);
    const auto text_length =
        static_cast<std::int64_t>(three_byte ? text.size() / 3 : core::cp_length(text));
    ForwardOffsets offsets(text);
    // Like the index, the adapter's quoted name is made only for a message.
    const auto n = [&adapter] { return core::repr(adapter); };
    std::optional<std::int64_t> previous_end;
    std::size_t i = 0;
    // In a text of three-byte forms a character's bytes are found by
    // multiplying, so the words that are the text under their spans (nearly
    // all) pass with one comparison each; the first other word goes on to
    // the checks below, where it stands.
    if (three_byte && compares) {
        for (; i < tokens.size(); ++i) {
            const ChineseToken& token = tokens[i];
            if (!token.span) break;
            const std::int64_t start = token.span->start();
            const std::int64_t end = token.span->end();
            if (end > text_length || (previous_end && start < *previous_end)) break;
            const auto from = 3 * static_cast<std::size_t>(start);
            const auto size = 3 * static_cast<std::size_t>(end - start);
            if (token.surface.size() != size ||
                (size != 0 && std::memcmp(text.data() + from, token.surface.data(), size) != 0)) {
                break;
            }
            previous_end = end;
        }
        if (i == tokens.size()) return;
        if (previous_end)
            offsets.resume_at(3 * static_cast<std::size_t>(*previous_end), *previous_end);
    }
    for (; i < tokens.size(); ++i) {
        const ChineseToken& token = tokens[i];
        // Nearly every token is the very text under its span, which passes
        // every check below: that is settled by one comparison of bytes. Any
        // other token takes the checks one by one, with its offsets kept.
        std::optional<std::pair<std::size_t, std::size_t>> located;
        if (token.span && compares && token.span->end() <= text_length &&
            (!previous_end || token.span->start() >= *previous_end)) {
            const std::size_t from = offsets.at(token.span->start());
            const std::size_t to = offsets.at(token.span->end());
            if (text.substr(from, to - from) == token.surface) {
                previous_end = token.span->end();
                continue;
            }
            located.emplace(from, to);
        }
        const std::int64_t surface_length = cp_count(token.surface);
        const std::int64_t cursor = previous_end.value_or(0);
        const core::Span span =
            token.span ? *token.span : core::Span(cursor, cursor + surface_length);
        // Printed only in a message: the clean path allocates nothing per token.
        const auto index = [i] { return std::to_string(i); };
        if (span.end() > text_length) {
            throw core::FrontendContractError(
                "zh analyzer " + n() + " token " + index() + " (" + core::repr(token.surface) +
                ") " + (token.span ? "has span" : "is laid out at") + " " + span.to_string() +
                ", reaching past the end of the " + std::to_string(text_length) +
                "-character text it analyzed");
        }
        if (previous_end && span.start() < *previous_end) {
            throw core::FrontendContractError(
                "zh analyzer " + n() + " token " + index() + " (" + core::repr(token.surface) +
                ") starts at " + std::to_string(span.start()) +
                ", before the previous token ended at " + std::to_string(*previous_end) +
                "; tokens must be ordered and non-overlapping");
        }
        previous_end = span.end();
        if (!token.span || !compares) continue;
        const std::size_t from = located ? located->first : offsets.at(span.start());
        const std::size_t to = located ? located->second : offsets.at(span.end());
        if (span.length() == surface_length && text.substr(from).starts_with(token.surface)) {
            continue;
        }
        ctx->warnings->warn(
            "TOKEN_SPAN_MISMATCH",
            "zh analyzer " + n() + " token " + index() + " claims surface " +
                core::repr(token.surface) + " at " + span.to_string() +
                ", where the source reads " + core::repr(text.substr(from, to - from)),
            {.surface = token.surface, .span = *token.span, .source = "frontend.zh.analyzer"});
    }
}

// The analyzer this thread was last given, looked up once per name and
// registry generation instead of once per run of hanzi.
using AnalyzerMemo = core::ThreadMemo<ChineseAnalyzer>;

AnalyzerMemo::Use analyzer_named(std::string_view name) {
    KELVARA_THREAD_CACHE AnalyzerMemo memo;
    auto& registry = analyzer_registry();
    return AnalyzerMemo::Use(memo, registry.generation(), name,
                             [&] { return registry.get(std::string(name)); });
}

}  // namespace

std::vector<ChineseToken> ChineseAnalyzer::analyze_decoding(std::string_view text,
                                                            const core::FrontendContext* ctx,
                                                            DecodedRun& decoded) const {
    decoded.clear();
    return analyze(text, ctx);
}

namespace {

std::vector<ChineseToken> tokenize_with(std::string_view text, const core::FrontendContext* ctx,
                                        DecodedRun* decoded) {
    // A view of the context's option (or of the default), which outlives the
    // call: no copy of the name is made per run of hanzi.
    std::string_view name = AUTO;
    SegDict seg_dict;
    if (ctx != nullptr) {
        if (ctx->options.zh_analyzer) name = *ctx->options.zh_analyzer;
        if (ctx->options.user_seg_dict && !ctx->options.user_seg_dict->empty()) {
            seg_dict = normalize_seg_dict(*ctx->options.user_seg_dict);
        }
    }
    const auto analyzer = analyzer_named(name);
    std::vector<ChineseToken> tokens = decoded != nullptr
                                           ? analyzer->analyze_decoding(text, ctx, *decoded)
                                           : analyzer->analyze(text, ctx);
    // Tokens cut from the text itself pass every check by construction.
    if (!analyzer->tokens_are_text()) {
        // Another adapter's code points would need the checks' trust too.
        if (decoded != nullptr) decoded->clear();
        check_analyzer_output(tokens, text, name, ctx);
    }
    if (!seg_dict.empty()) {
        if (decoded != nullptr) decoded->clear();
        return apply_user_seg_dict(std::move(tokens), seg_dict);
    }
    return tokens;
}

}  // namespace

std::vector<ChineseToken> tokenize(std::string_view text, const core::FrontendContext* ctx) {
    return tokenize_with(text, ctx, nullptr);
}

std::vector<ChineseToken> tokenize(std::string_view text, const core::FrontendContext* ctx,
                                   DecodedRun& decoded) {
    return tokenize_with(text, ctx, &decoded);
}

std::vector<std::string> list_analyzers() { return analyzer_registry().names(); }

std::vector<std::string> available_analyzers() { return analyzer_registry().available_names(); }

std::vector<ChineseToken> shift_token_spans(std::vector<ChineseToken> tokens, std::int64_t base) {
    // The caller's tokens are its own (taken by value), so lifting in place
    // leaves them as they were. Each token's local span (its own, or its
    // surface's length from the end of the one before) is read before it is
    // replaced; at base 0 a token's own span stays as it is.
    std::int64_t cursor = 0;
    for (ChineseToken& token : tokens) {
        if (token.span) {
            const core::Span local = *token.span;
            cursor = local.end();
            if (base != 0) token.span = core::Span(base + local.start(), base + local.end());
            continue;
        }
        const core::Span local(cursor, cursor + cp_count(token.surface));
        cursor = local.end();
        token.span = core::Span(base + local.start(), base + local.end());
    }
    return tokens;
}

namespace {

// The spaces between words are all alike but for their zero-width span, and
// a leaf-local offset recurs in every paragraph: the process-wide node of
// the offset (ir::shared_space) serves every run of every block (they held a
// third of a long text's inline memory), and a kept block's list does not
// even store it. Spaces further into a leaf are made per run.
using ir::shared_space;

// Words recur: a long text repeats its common words at the same leaf-local
// offsets paragraph after paragraph (the word that opens a paragraph, the one
// after it ...), and every occurrence was a node of its own. Short words at
// offsets below WORD_POOL_OFFSETS are interned in a process-wide pool of
// bounded size: one immutable node per (surface, reading, span), handed out
// without an owner like the shared spaces, so copying one touches no counter.
// A word too long for the pool (its texts would need memory of their own),
// further into its leaf, or arriving once the pool is full, is made for its
// run as before.
//
// The pool is insert-only (core/insert_only_table.hpp): readers probe it
// without a lock, and compile threads adding words at once never wait for
// one another (a long document's words are mostly new ones). Never
// destroyed: nodes handed out may outlive every static object.
// The node alone, 64 bytes (one cache line) and a size class of its own: a
// hash kept beside it would take each entry to the next (80), and a full pool
// holds a quarter of a million. A probe tells entries apart by their span
// first.
struct PooledWord {
    ir::Word word;
};
static_assert(sizeof(PooledWord) == sizeof(ir::Word));

class WordPool {
  public:
    // The pooled node for the word, or null when the pool does not take it.
    const ir::Word* intern(std::string_view surface, const std::optional<std::string>& reading,
                           const core::Span& span) {
        if (!poolable(surface, reading, span)) return nullptr;
        const std::size_t hash = key_hash(surface, reading, span);
        const auto same = [&](const PooledWord& entry) {
            const ir::Word& word = entry.word;
            return word.span == span && word.surface == surface && word.reading == reading;
        };
        if (const PooledWord* found = table_.find(hash, same)) return &found->word;
        // A full pool takes nothing more.
        if (!table_.reserve()) return nullptr;
        auto entry = std::make_unique<const PooledWord>(
            PooledWord{.word = ir::Word(std::string(surface), span, reading)});
        const PooledWord* placed = table_.publish(hash, entry.get(), same);
        // Unless another thread published this word first, the pool keeps it.
        if (placed == entry.get()) entry.release();
        return &placed->word;
    }

    std::size_t size() const noexcept { return table_.size(); }
    bool ready() const noexcept { return table_.ready(); }

  private:
    // Texts that fit a string's own storage, so that an entry costs its node
    // and nothing more.
    static constexpr std::size_t text_max = 15;

    static bool poolable(std::string_view surface, const std::optional<std::string>& reading,
                         const core::Span& span) noexcept {
        return surface.size() <= text_max && (!reading || reading->size() <= text_max) &&
               span.start() >= 0 && span.start() < WORD_POOL_OFFSETS &&
               span.end() - span.start() <= WORD_POOL_OFFSETS;
    }

    static std::size_t key_hash(std::string_view surface, const std::optional<std::string>& reading,
                                const core::Span& span) noexcept {
        std::uint64_t h = std::hash<std::string_view>{}(surface);
        h ^= (reading ? std::hash<std::string_view>{}(*reading) + 1 : 0) * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<std::uint64_t>(span.start()) * 0xC2B2AE3D27D4EB4FULL;
        h ^= static_cast<std::uint64_t>(span.end()) * 0x165667B19E3779F9ULL;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }

    core::InsertOnlyTable<PooledWord, WORD_POOL_CAPACITY> table_;
};

WordPool& word_pool() {
    static WordPool* const pool = [] {
        auto* made = new WordPool;
        if (!made->ready()) throw std::bad_alloc();
        return made;
    }();
    return *pool;
}

// The pooled node for a word as an owner-less pointer, or null.
ir::InlinePtr pooled_word(std::string_view surface, const std::optional<std::string>& reading,
                          const core::Span& span) {
    const ir::Word* word = word_pool().intern(surface, reading, span);
    if (word == nullptr) return nullptr;
    return ir::InlinePtr(ir::InlinePtr(), word);
}

}  // namespace

std::size_t word_pool_size() { return word_pool().size(); }

namespace {
std::atomic<bool> word_pool_on{false};
}  // namespace

void set_word_pool_enabled(bool enabled) noexcept {
    word_pool_on.store(enabled, std::memory_order_relaxed);
}
bool word_pool_enabled() noexcept { return word_pool_on.load(std::memory_order_relaxed); }

namespace {

// A word of a run and the text its reading borrows: where readings are not
// shared, a word keeps its reading's text here rather than in an allocation
// of its own. Where they are, the run holds bare words, which keeps a kept
// block's words at their own size. Each is made whole in its place in the
// run, never moved after: the borrowed reading points into it.
struct RunWord {
    // Declared first, so that it stands before the word borrows it.
    std::string reading_text;
    ir::Word word;

    // Surface and reading are each moved once, straight into their places.
    RunWord(std::string&& surface, const core::Span& span, std::optional<std::string>&& reading)
        : reading_text(reading ? std::move(*reading) : std::string()),
          word(std::in_place, std::move(surface), span,
               reading ? ir::Reading::borrowing(reading_text) : ir::Reading()) {}
    RunWord(const RunWord&) = delete;
    RunWord& operator=(const RunWord&) = delete;
};

// The words of one run, made in place one after another in storage of the
// run's exact count, so that none ever moves.
template <class Held>
class RunWords {
  public:
    explicit RunWords(std::size_t capacity)
        : words_(std::allocator<Held>().allocate(capacity)), capacity_(capacity) {}
    ~RunWords() {
        std::destroy_n(words_, size_);
        std::allocator<Held>().deallocate(words_, capacity_);
    }
    RunWords(const RunWords&) = delete;
    RunWords& operator=(const RunWords&) = delete;

    // The next word, made from `args`; at most `capacity` in all.
    template <class... Args>
    Held& add(Args&&... args) {
        Held* made = std::construct_at(words_ + size_, std::forward<Args>(args)...);
        ++size_;
        return *made;
    }

  private:
    Held* words_;
    std::size_t size_ = 0;
    std::size_t capacity_;
};

// The word of `token` at `span` made at the end of `run`, its surface and
// reading taken from `mine` when the caller gives it up. Always inlined into
// the loops that make a run: called on its own, the call cost as much as the
// moves.
[[gnu::always_inline]] inline ir::Word& add_word(RunWords<ir::Word>& run, const ChineseToken& token,
                                                 ChineseToken* mine, const core::Span& span) {
    if (mine != nullptr) {
        return run.add(std::in_place, std::move(mine->surface), span,
                       ir::Reading(std::move(mine->pinyin)));
    }
    return run.add(std::in_place, std::string(token.surface), span, ir::Reading(token.pinyin));
}
[[gnu::always_inline]] inline ir::Word& add_word(RunWords<RunWord>& run, const ChineseToken& token,
                                                 ChineseToken* mine, const core::Span& span) {
    if (mine != nullptr) {
        return run.add(std::move(mine->surface), span, std::move(mine->pinyin)).word;
    }
    return run.add(std::string(token.surface), span, std::optional<std::string>(token.pinyin)).word;
}

// The `own` words of the run not taken from the pool, placed into their
// empty slots of `nodes`.
template <class Held>
void place_run_words(std::span<const ChineseToken> tokens, ChineseToken* owned, std::size_t own,
                     std::vector<ir::InlinePtr>& nodes) {
    // The run's own words are held together in one array of their exact
    // count: a long text has millions of them, and one allocation and one
    // count per node would cost more than the nodes themselves. Every word
    // handed out shares the run's ownership, so the run lives as long as any
    // of its words does.
    const auto run = std::make_shared<RunWords<Held>>(own);
    std::int64_t cursor = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const ChineseToken& token = tokens[i];
        const core::Span span =
            token.span ? *token.span : core::Span(cursor, cursor + cp_count(token.surface));
        cursor = span.end();
        ir::InlinePtr& slot = nodes[2 * i];
        if (slot) continue;
        // Read for the last time here: the first pass is done with it.
        slot = ir::InlinePtr(run,
                             &add_word(*run, token, owned != nullptr ? &owned[i] : nullptr, span));
    }
}

// `owned`: the tokens are the caller's to give up, and each word takes its
// surface and reading from its token once the pooled words are placed.
// The space node at the end of the word before, at `cursor`; inlined into
// the loops for the same reason as add_word.
[[gnu::always_inline]] inline ir::InlinePtr space_at(std::int64_t cursor) {
    ir::InlinePtr space = shared_space(cursor);
    if (!space)
        space = std::make_shared<const ir::Space>(std::string(), core::Span(cursor, cursor));
    return space;
}

// Every word the run's own, every token spanned (as the pipeline gives
// them): the nodes in one pass, each word made in place as it comes.
template <class Held>
std::vector<ir::InlinePtr> own_nodes(std::span<const ChineseToken> tokens, ChineseToken* owned) {
    std::vector<ir::InlinePtr> nodes;
    nodes.reserve(2 * tokens.size() - 1);
    const auto run = std::make_shared<RunWords<Held>>(tokens.size());
    // The process-wide spaces, looked up once for the run rather than once
    // between every two words.
    const std::span<const ir::InlinePtr> spaces = ir::shared_spaces();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const ChineseToken& token = tokens[i];
        if (i > 0) {
            const std::int64_t cursor = tokens[i - 1].span->end();
            if (cursor >= 0 && static_cast<std::uint64_t>(cursor) < spaces.size()) {
                nodes.push_back(spaces[static_cast<std::size_t>(cursor)]);
            } else {
                nodes.push_back(space_at(cursor));
            }
        }
        nodes.emplace_back(
            run, &add_word(*run, token, owned != nullptr ? &owned[i] : nullptr, *token.span));
    }
    return nodes;
}

std::vector<ir::InlinePtr> nodes_of(std::span<const ChineseToken> tokens, ChineseToken* owned) {
    std::vector<ir::InlinePtr> nodes;
    if (tokens.empty()) return nodes;
    if (!word_pool_enabled() &&
        std::all_of(tokens.begin(), tokens.end(), [](const ChineseToken& t) { return t.span; })) {
        return ir::reading_sharing() ? own_nodes<ir::Word>(tokens, owned)
                                     : own_nodes<RunWord>(tokens, owned);
    }
    nodes.reserve(2 * tokens.size() - 1);
    // Pooled words go in at once; the others are counted, so that their run
    // is reserved to the exact count and the words never move once placed.
    std::size_t own = 0;
    std::int64_t cursor = 0;
    const bool pooling = word_pool_enabled();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const ChineseToken& token = tokens[i];
        if (i > 0) nodes.push_back(space_at(cursor));
        const core::Span span =
            token.span ? *token.span : core::Span(cursor, cursor + cp_count(token.surface));
        ir::InlinePtr word = pooling ? pooled_word(token.surface, token.pinyin, span) : nullptr;
        if (!word) ++own;
        nodes.push_back(std::move(word));
        cursor = span.end();
    }
    if (own == 0) return nodes;
    if (ir::reading_sharing()) {
        place_run_words<ir::Word>(tokens, owned, own, nodes);
    } else {
        place_run_words<RunWord>(tokens, owned, own, nodes);
    }
    return nodes;
}

}  // namespace

std::vector<ir::InlinePtr> tokens_to_inline(std::span<const ChineseToken> tokens) {
    return nodes_of(tokens, nullptr);
}

std::vector<ir::InlinePtr> tokens_to_inline(std::vector<ChineseToken>&& tokens) {
    return nodes_of(tokens, tokens.data());
}

}  // namespace kelvara::frontend::zh
