#pragma once
// The resolver behind the name `pypinyin`: the shipped hanzi-to-pinyin
// dictionary (phrase table and per-character readings, no learned model).
// All tokens of a call are converted together, so a phrase may span words,
// and the per-character syllables are laid back onto the tokens.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"

namespace kelvara::frontend::zh {

class PinyinConverter;

inline constexpr std::string_view PYPINYIN_EXTRA = "pypinyin";
inline constexpr std::string_view PYPINYIN_SOURCE = "pinyin.pypinyin";

// The words of one call, whose concatenation is the sentence, to one
// numeric-tone syllable per code point of that sentence (an empty entry for a
// character without a reading). It receives the words rather than the bare
// sentence so that the dictionary can keep to the analyzer's word division.
using PypinyinConverter =
    std::function<std::vector<std::string>(std::span<const std::string> words)>;

class PypinyinResolver final : public PinyinResolver {
  public:
    // ValueError for an empty converter.
    explicit PypinyinResolver(PypinyinConverter converter, std::string name = "pypinyin");
    // Over the dictionary converter itself, whose syllables are read in place
    // rather than copied into strings. ValueError for a null converter. (The
    // name has no default so that a bare null converter stays unambiguous.)
    PypinyinResolver(std::shared_ptr<const PinyinConverter> converter, std::string name);
    const std::string& name() const noexcept { return name_; }

    // One converter call per non-empty call; tokens never get a confidence.
    std::vector<ChineseToken> resolve(std::span<const ChineseToken> tokens,
                                      const core::FrontendContext* ctx) const override;
    // In place over the dictionary converter; a converter function cannot.
    bool resolve_in_place(std::span<ChineseToken> tokens,
                          const core::FrontendContext* ctx) const override;
    // The same, reading the characters from `decoded` when the tokens' spans
    // lay them out one after another over exactly its code points (each
    // token's length its span's); else as resolve_in_place.
    bool resolve_decoded_in_place(std::span<ChineseToken> tokens, const DecodedRun& decoded,
                                  const core::FrontendContext* ctx) const override;

  private:
    std::string name_;
    PypinyinConverter converter_;
    std::shared_ptr<const PinyinConverter> dictionary_converter_;
};

// The loader: a resolver over the shipped dictionary. A missing dictionary
// file is ModuleNotFoundError naming "pypinyin" (the registry reports it as
// MissingExtraError); a damaged one fails as the dictionary reports it.
std::shared_ptr<PinyinResolver> load_pypinyin_resolver();

// True when the shipped dictionary file is there (nothing is read).
core::Probe pypinyin_probe();

}  // namespace kelvara::frontend::zh
