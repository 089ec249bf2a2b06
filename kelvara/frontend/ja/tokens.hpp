#pragma once
// The two types every Japanese analyzer shares: one morpheme with its reading
// and part of speech, and the interface an analyzer implements. The registry
// builds analyzers of this interface; analyze() in analyzer.hpp checks every
// result before anything reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/span.hpp"

namespace kelvara::core {
class FrontendContext;
}

namespace kelvara::frontend::ja {

struct JapaneseToken {
    // The morpheme as written in the analyzed run.
    std::string surface;
    // Katakana pronunciation form (long vowels as ー, particle は read ワ,
    // particle へ read エ); absent when the analyzer cannot read the morpheme.
    std::optional<std::string> reading = std::nullopt;
    // Comma-separated part-of-speech fields, major category first
    // (名詞, 動詞, 助詞, ...); absent when the analyzer gives none.
    std::optional<std::string> pos = std::nullopt;
    // Code-point offsets into the analyzed run (not the leaf).
    std::optional<core::Span> span = std::nullopt;
    // Where the word comes from, as the dictionary records it (UniDic's 語種:
    // 和 native, 漢 Sino-Japanese, 外 foreign, 混 mixed, 固 proper names);
    // absent when the analyzer's dictionary records none (the IPA dictionary).
    std::optional<std::string> origin = std::nullopt;
    // The conjugated form of a verb or adjective as the dictionary names it
    // (the IPA dictionary's 連用形, UniDic's 連用形-一般); absent for a word
    // that does not conjugate or a dictionary that gives none.
    std::optional<std::string> conjugation = std::nullopt;
    // A number written in kanji, in ASCII digits (三十 → "30"): the token is
    // written as that number, not as its reading (read_kanji_numerals).
    std::optional<std::string> digits = std::nullopt;

    friend bool operator==(const JapaneseToken&, const JapaneseToken&) = default;
};

// A Japanese morphological analyzer. `ctx` may be null. The tokens must come
// in text order without overlapping spans inside `text`; a token may omit its
// span, and gaps between spans are allowed.
class JapaneseAnalyzer {
  public:
    static constexpr std::string_view protocol_name = "JapaneseAnalyzer";
    virtual ~JapaneseAnalyzer() = default;
    // The analyzer's registry name ("kana", "janome", ...).
    virtual std::string name() const = 0;
    virtual std::vector<JapaneseToken> analyze(
        std::string_view text, const core::FrontendContext* ctx = nullptr) const = 0;
    // Tells this analyzer from every other one made in the process, one of
    // the same name with another dictionary included, so that what one has
    // answered is never remembered as another's. A copy counts as another.
    std::uint64_t instance() const noexcept { return instance_; }

  protected:
    JapaneseAnalyzer() noexcept;
    JapaneseAnalyzer(const JapaneseAnalyzer&) noexcept;
    JapaneseAnalyzer& operator=(const JapaneseAnalyzer&) noexcept;

  private:
    std::uint64_t instance_;
};

}  // namespace kelvara::frontend::ja
