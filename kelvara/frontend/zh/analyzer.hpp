#pragma once
// The analyzer half of the Chinese frontend: the interface every word-division
// engine implements, and the entry that divides one run of Chinese text into
// checked tokens. The analyzer half never reaches the pinyin half.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/zh/boundary.hpp"
#include "kelvara/frontend/zh/decoded_run.hpp"
#include "kelvara/frontend/zh/tokens.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend::zh {

// A word-division engine. `ctx` may be null so that a delegating adapter can
// pass on whatever it was given. The result is checked where it enters the
// engine (tokenize), for built-in and outside adapters alike, unless the
// adapter makes its tokens from the text itself (tokens_are_text).
class ChineseAnalyzer {
  public:
    static constexpr std::string_view protocol_name = "ChineseAnalyzer";
    virtual ~ChineseAnalyzer() = default;
    virtual std::vector<ChineseToken> analyze(std::string_view text,
                                              const core::FrontendContext* ctx) const = 0;
    // True when every token analyze() returns is, by construction, the
    // text's bytes under its span, the spans in order and within the text:
    // the entry's check would find nothing, and is skipped. Only an adapter
    // that makes its tokens from the text itself says so; the default is
    // false, and an adapter asked before it has analyzed anything may say no.
    virtual bool tokens_are_text() const noexcept { return false; }
    // analyze(text, ctx), leaving in `decoded` the text's code points when
    // the adapter decoded them to cut the text and its tokens are the text
    // (tokens_are_text); `decoded` is cleared otherwise. The default
    // analyzes and clears.
    virtual std::vector<ChineseToken> analyze_decoding(std::string_view text,
                                                       const core::FrontendContext* ctx,
                                                       DecodedRun& decoded) const;
};

// Divides one run of Chinese text into tokens whose spans count code points
// from the start of `text`. The analyzer is the one named by the option
// zh_analyzer ("auto" without a context or without the option), fetched from
// the analyzer registry; an unknown name fails there with
// UnknownAdapterError, a missing engine with MissingExtraError. Its output is
// checked before anything else reads it: a token whose span (its own, or the
// one laid out for a spanless token from the end of the previous one) reaches
// past the end of `text`, or starts before the previous one ended, fails with
// FrontendContractError, which no run mode softens. A span whose text differs
// from the token's surface is only reported, as TOKEN_SPAN_MISMATCH through
// the context's collector (nothing is compared without a context). Then the
// option user_seg_dict, normalized before the analyzer is fetched, re-divides
// the tokens when it keeps any entry.
std::vector<ChineseToken> tokenize(std::string_view text,
                                   const core::FrontendContext* ctx = nullptr);
// The same, leaving in `decoded` the run's code points when the analyzer
// decoded them and the tokens returned are, one after another, exactly the
// text (no user division regrouped them); cleared otherwise.
std::vector<ChineseToken> tokenize(std::string_view text, const core::FrontendContext* ctx,
                                   DecodedRun& decoded);

// Every registered analyzer name, sorted, whether or not its engine is
// installed here; loads nothing.
std::vector<std::string> list_analyzers();
// The names whose engine is present now (each registration's probe; no
// loader runs), sorted.
std::vector<std::string> available_analyzers();

// Lifts segment-local spans into the coordinates of the text the segment was
// cut from: each token's span (laid out from a running cursor where a token
// has none) moved by `base`. With `base` 0 and every span present the vector
// comes back as it went in, without a copy. A negative result offset is
// refused by Span (ValueError).
std::vector<ChineseToken> shift_token_spans(std::vector<ChineseToken> tokens, std::int64_t base);

// One Word per token (surface, span, the pinyin as reading; a spanless token
// gets the span laid out from a running cursor), with a synthesized Space
// (empty surface, zero-width at the end of the earlier word) between each two
// words: 2n - 1 nodes for n tokens. With the pool on (see below), a short
// word (surface and reading of at most 15 bytes each) starting below leaf-local offset
// WORD_POOL_OFFSETS is the one immutable node of a process-wide pool for its surface, reading and
// span while the pool has room (WORD_POOL_CAPACITY words): a long text
// repeats its common words at the same offsets in paragraph after
// paragraph. The other words of one call are held in one shared store (each
// pointer owns the whole run), so a long text costs no allocation per node;
// a word kept alone keeps its run alive. A space at a leaf-local offset below
// 4096 is one immutable node shared by every run; pooled words and shared
// spaces have no owner to count: they live for the whole program. A space
// further in is made for its run.
std::vector<ir::InlinePtr> tokens_to_inline(std::span<const ChineseToken> tokens);
// The same nodes, the words' surfaces and readings taken over from the
// tokens rather than copied (the tokens are left with them moved out).
std::vector<ir::InlinePtr> tokens_to_inline(std::vector<ChineseToken>&& tokens);

// The bounds of the pool of words above.
inline constexpr std::int64_t WORD_POOL_OFFSETS = 1024;
inline constexpr std::size_t WORD_POOL_CAPACITY = std::size_t{1} << 18;
// How many words the pool holds now (for tests and diagnostics).
std::size_t word_pool_size();
// Whether tokens_to_inline takes words from the pool: off until a caller that
// keeps the nodes of many blocks alive at once (the studio) turns it on; a
// run that drops each block's nodes once written would only pay for it.
void set_word_pool_enabled(bool enabled) noexcept;
bool word_pool_enabled() noexcept;

}  // namespace kelvara::frontend::zh
