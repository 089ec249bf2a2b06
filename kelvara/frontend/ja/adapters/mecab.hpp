#pragma once
// The Japanese analyzers over a morphological engine:
//  - "janome": MeCab with the IPA dictionary (mecab-ipadic-utf8); a token's
//    reading combines its reading and pronunciation fields (braille_reading),
//    its part of speech is the dictionary's four category fields;
//  - "fugashi": MeCab with UniDic (unidic-mecab); a word's reading combines
//    its kana and pron fields (braille_reading), else the first of kana,
//    reading that is filled; its part of speech is pos1 to pos4, up to the
//    first field left empty;
//  - "sudachi": SudachiPy has no engine on this platform; its loader reports
//    the missing component "sudachipy", which the registry turns into
//    MissingExtraError so that `auto` moves on.
// Each adapter runs over an injected engine function, so its behaviour can be
// tested with fakes; the default engines bind MeCab. The engine gives no
// offsets for janome and fugashi: recover_span places each surface.
//
// Threads: the dictionary model is loaded once per engine and shared by
// every caller in the process; each thread parsing at the same time uses a
// MeCab tagger and lattice of its own (they keep per-parse state), taken
// from the engine's pool, so parses on different threads run side by side.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/registry.hpp"
#include "kelvara/core/span.hpp"
#include "kelvara/frontend/ja/tokens.hpp"

namespace kelvara::frontend::ja {

// ---- span recovery --------------------------------------------------------------

// The span of `surface` at its first occurrence in `text` at or after
// `cursor` (at the cursor itself when there is none), clamped to the text's
// end, and the next cursor (the span's end). Offsets count code points.
std::pair<core::Span, std::size_t> recover_span(std::u32string_view text,
                                                std::u32string_view surface, std::size_t cursor);

// ---- braille readings -----------------------------------------------------------

// A token's reading as Japanese braille writes it, from the dictionary's kana
// spelling (`kana`, katakana) and its pronunciation. Braille writes a word as
// spelled except for two sounds, so when both fields are filled (not empty,
// not "*") and have as many kana letters, the result is the kana spelling,
// letter by letter, with these taken from the pronunciation:
//  - ー where the spelling has ウ after an o-row or u-row kana (トウキョウ,
//    トーキョー gives トーキョー; ガクセイ, ガクセー and オオキイ, オーキー stay
//    as spelled);
//  - in a particle (`pos`'s major category 助詞), ワ and エ where the spelling
//    has ハ and ヘ; を stays ヲ;
//  - every ー when `surface` is written in katakana (a loanword keeps its
//    long marks).
// Otherwise (lengths differ, or the kana field is missing) the pronunciation;
// absent when the pronunciation is missing.
std::optional<std::string> braille_reading(std::string_view kana, std::string_view pronunciation,
                                           std::string_view pos, std::string_view surface = {});

// ---- janome (MeCab with the IPA dictionary) -------------------------------------

// One token as the janome engine gives it.
struct JanomeToken {
    std::string surface;
    // The pronunciation form; "*" or empty when the dictionary has none.
    std::string phonetic;
    // The comma-separated category fields, major category first.
    std::string part_of_speech;
    // The kana spelling (the reading field); "*" or empty when absent.
    std::string reading = "*";
    // The conjugated form (連用形, 基本形, ...); "*" or empty when absent.
    std::string infl_form = "*";
};
// The engine's tokenize: every token of one text, in order.
using JanomeTokenizeFn = std::function<std::vector<JanomeToken>(std::string_view text)>;

class JanomeJapaneseAnalyzer final : public JapaneseAnalyzer {
  public:
    explicit JanomeJapaneseAnalyzer(JanomeTokenizeFn tokenizer, std::string name = "janome");
    std::string name() const override { return name_; }
    // One token per engine token: reading braille_reading of the token's
    // reading and phonetic (absent when the phonetic is "*" or empty), the
    // part of speech as given, the span from recover_span. `ctx` is not
    // read; engine failures pass through.
    std::vector<JapaneseToken> analyze(std::string_view text,
                                       const core::FrontendContext* ctx = nullptr) const override;

  private:
    JanomeTokenizeFn tokenizer_;
    std::string name_;
};

// ---- fugashi (MeCab with UniDic) ------------------------------------------------

// A word's feature record: field name to value, as the dictionary fills it.
// A field the record lacks is absent.
using FeatureRecord = std::vector<std::pair<std::string, std::string>>;

struct FugashiWord {
    std::string surface;
    FeatureRecord feature;
};
// The engine's tagger call: every word of one text, in order.
using FugashiTagFn = std::function<std::vector<FugashiWord>(std::string_view text)>;

// The first of `names` that the word's record holds with a value that is not
// empty and not "*"; absent when none does.
std::optional<std::string> feature(const FugashiWord& word,
                                   std::initializer_list<std::string_view> names);

class FugashiJapaneseAnalyzer final : public JapaneseAnalyzer {
  public:
    explicit FugashiJapaneseAnalyzer(FugashiTagFn tagger, std::string name = "fugashi");
    std::string name() const override { return name_; }
    // One token per word: reading braille_reading of kana and pron, else
    // kana, else reading (first filled); part of speech pos1, then pos2,
    // pos3 and pos4 while they are filled, joined by commas (absent without
    // pos1); span from recover_span.
    std::vector<JapaneseToken> analyze(std::string_view text,
                                       const core::FrontendContext* ctx = nullptr) const override;

  private:
    FugashiTagFn tagger_;
    std::string name_;
};

// ---- sudachi --------------------------------------------------------------------

// One morpheme as SudachiPy gives it, offsets included.
struct SudachiMorpheme {
    std::string surface;
    std::string reading_form;
    std::vector<std::string> part_of_speech;
    std::int64_t begin = 0;
    std::int64_t end = 0;
};
// The tokenizer in split mode C: every morpheme of one text, in order.
using SudachiTokenizeFn = std::function<std::vector<SudachiMorpheme>(std::string_view text)>;

class SudachiJapaneseAnalyzer final : public JapaneseAnalyzer {
  public:
    explicit SudachiJapaneseAnalyzer(SudachiTokenizeFn tokenizer, std::string mode = "C",
                                     std::string name = "sudachi");
    std::string name() const override { return name_; }
    const std::string& mode() const noexcept { return mode_; }
    // One token per morpheme: reading the reading form unless empty ("*"
    // stays), part of speech the fields joined by ",", span the engine's
    // offsets (ValueError when they form no span).
    std::vector<JapaneseToken> analyze(std::string_view text,
                                       const core::FrontendContext* ctx = nullptr) const override;

  private:
    SudachiTokenizeFn tokenizer_;
    std::string mode_;
    std::string name_;
};

// ---- engines and loaders --------------------------------------------------------

// Where the MeCab dictionaries are installed by Debian's packages.
inline const std::filesystem::path IPADIC_UTF8_DIR = "/var/lib/mecab/dic/ipadic-utf8";
inline const std::filesystem::path UNIDIC_DIR = "/var/lib/mecab/dic/unidic";

// What an adapter's loader consults: whether the engine is installed (asked
// without loading it), and how to build the engine's function. build throws
// ModuleNotFoundError naming the component when the engine is absent; any
// other failure (a broken dictionary) is the engine's own.
template <class Fn>
struct EngineBinding {
    std::function<bool()> is_installed;
    std::function<Fn()> build;
};
using JanomeEngine = EngineBinding<JanomeTokenizeFn>;
using FugashiEngine = EngineBinding<FugashiTagFn>;
using SudachiEngine = EngineBinding<SudachiTokenizeFn>;

// Whether `dicdir` holds a compiled MeCab dictionary (its sys.dic).
bool mecab_dictionary_present(const std::filesystem::path& dicdir);

// MeCab over the dictionary in `dicdir`. A missing dictionary throws
// ModuleNotFoundError naming `component`; a dictionary that MeCab cannot load,
// or one not in UTF-8, throws RuntimeError.
JanomeTokenizeFn mecab_ipadic_tokenizer(const std::filesystem::path& dicdir,
                                        std::string component = "janome");
FugashiTagFn mecab_unidic_tagger(const std::filesystem::path& dicdir,
                                 std::string component = "fugashi");

// This machine's engines: MeCab with the Debian dictionaries; SudachiPy is
// never installed.
JanomeEngine default_janome_engine(std::filesystem::path dicdir = IPADIC_UTF8_DIR);
FugashiEngine default_fugashi_engine(std::filesystem::path dicdir = UNIDIC_DIR);
SudachiEngine default_sudachi_engine();

// The registry's loaders: each builds its engine once and returns a new
// adapter over it. An absent engine throws ModuleNotFoundError for the
// component "janome", "fugashi" or "sudachipy".
std::shared_ptr<JapaneseAnalyzer> load_janome_analyzer(const JanomeEngine& engine);
std::shared_ptr<JapaneseAnalyzer> load_janome_analyzer();
std::shared_ptr<JapaneseAnalyzer> load_fugashi_analyzer(const FugashiEngine& engine);
std::shared_ptr<JapaneseAnalyzer> load_fugashi_analyzer();
std::shared_ptr<JapaneseAnalyzer> load_sudachi_analyzer(const SudachiEngine& engine);
std::shared_ptr<JapaneseAnalyzer> load_sudachi_analyzer();

// The registry's probes: whether the engine is installed, without loading it.
core::Probe janome_probe(JanomeEngine engine);
core::Probe janome_probe();
core::Probe fugashi_probe(FugashiEngine engine);
core::Probe fugashi_probe();
core::Probe sudachi_probe(SudachiEngine engine);
core::Probe sudachi_probe();

}  // namespace kelvara::frontend::ja
