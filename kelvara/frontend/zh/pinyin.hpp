#pragma once
// The pinyin half of the Chinese frontend: the interface every reading engine
// implements, the annotation entry that runs the configured engine and checks
// what it returns, and the resolver listings for pickers. The pinyin half
// never reaches the analyzer half.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/zh/decoded_run.hpp"
#include "kelvara/frontend/zh/tokens.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend::zh {

// A reading engine: fills `pinyin` (numeric tones, neutral tone 5) and may
// set `confidence`; it never changes the number, order, surface, span or pos
// of the tokens. `ctx` may be null so that a delegating resolver can pass on
// whatever it was given.
class PinyinResolver {
  public:
    static constexpr std::string_view protocol_name = "PinyinResolver";
    virtual ~PinyinResolver() = default;
    virtual std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                              const core::FrontendContext* ctx) const = 0;
    // The readings resolve would give, written into the caller's tokens (each
    // token's pinyin and confidence replaced, nothing else of it touched)
    // instead of copies of them; false, with the tokens untouched, for an
    // engine that cannot, which annotation then asks through resolve. Only
    // the engines built in here write in place: theirs is the one path whose
    // output annotation does not compare with its input.
    virtual bool resolve_in_place(std::span<ChineseToken> tokens,
                                  const core::FrontendContext* ctx) const;
    // resolve_in_place over tokens whose surfaces, one after another, are
    // exactly the code points of `decoded` (the analyzer's cut decoded them):
    // an engine that reads the text as code points may take them from there
    // instead of decoding the surfaces again. The default ignores `decoded`.
    virtual bool resolve_decoded_in_place(std::span<ChineseToken> tokens, const DecodedRun& decoded,
                                          const core::FrontendContext* ctx) const;
};

// The resolver used when the `pinyin_resolver` option is absent.
inline constexpr std::string_view DEFAULT_PINYIN_RESOLVER = "auto";

// Fills each token's reading through the resolver named by the context's
// `pinyin_resolver` option ("auto" without one), checks that the resolver
// changed nothing but pinyin and confidence (FrontendContractError naming
// the configured name and the first faulty index otherwise), then applies the
// `user_pinyin_dict` option and retracts the low-confidence warnings about
// the words it pins. Registry and resolver failures reach the caller as they
// came. `ctx` may be null: resolver "auto", no dictionary.
std::vector<ChineseToken> annotate(std::span<const ChineseToken> tokens,
                                   const core::FrontendContext* ctx = nullptr);
// The same over tokens the caller gives up: a resolver that writes in place
// (see PinyinResolver::resolve_in_place) fills them without a copy.
std::vector<ChineseToken> annotate_owned(std::vector<ChineseToken>&& tokens,
                                         const core::FrontendContext* ctx = nullptr);
// The same over tokens that tokenize cut together with `decoded` (see
// PinyinResolver::resolve_decoded_in_place); a `decoded` that holds no run
// is the call above.
std::vector<ChineseToken> annotate_owned(std::vector<ChineseToken>&& tokens,
                                         const core::FrontendContext* ctx,
                                         const DecodedRun& decoded);

// Whether the run being read goes on with a clause that a word of another
// kind began before it (gThumb 为一款, 0 为无限制, 「摘要」為): its first
// character then opens no clause for the dictionary's `opening` rules, as
// after a Chinese word. Set around a run's reading, per thread, with the
// Chinese words of that clause before the run (as the tables read them,
// nearest first), which the `earlier` rules of the run's first words see
// past the term in quotes or the Latin word (重設「%s」為其預設值: 为 after
// 重设 is wéi).
// The words are worked out by `earlier` when a rule first asks for them, so
// a run that no such rule reads costs nothing; a caller gives `earlier` also
// for a run that opens no clause but goes on with one all the same, after
// the enumeration comma 、 (应收、应付: 应付 is yīngfù).
bool run_continues_clause() noexcept;
std::span<const std::u32string> clause_words_before_run();
class ContinuedClause {
  public:
    explicit ContinuedClause(bool continues,
                             std::function<std::vector<std::u32string>()> earlier = {}) noexcept;
    ~ContinuedClause();
    ContinuedClause(const ContinuedClause&) = delete;
    ContinuedClause& operator=(const ContinuedClause&) = delete;

  private:
    bool previous_;
    std::function<std::vector<std::u32string>()> previous_earlier_;
    std::vector<std::u32string> previous_words_;
    bool previous_made_;
};

// The readings a picker offers for `text`, one list per character, most
// likely first, in numeric tones (neutral tone 5, ü written v): when the
// whole text is a phrase of the shipped dictionary its reading leads each
// list, then every reading of the character. A character the dictionary
// gives no reading (not a hanzi) is its own one entry. Absent when the
// shipped dictionary cannot be loaded. Allocates; not for the hot path.
std::optional<std::vector<std::vector<std::string>>> character_readings(std::string_view text);

// Every registered resolver name, sorted; loads nothing.
std::vector<std::string> list_resolvers();
// The names whose engine is installed now, by the registry's probes.
std::vector<std::string> available_resolvers();

}  // namespace kelvara::frontend::zh
