#pragma once
// jieba word segmentation: the default cut with hidden-Markov-model
// recognition of unknown words, over the binary resource jieba.dict.bin that
// scripts/make_jieba_data.py builds from Debian's python3-jieba data.
//
// What tokenize() does, step by step:
//  1. The text is split into blocks of [U+4E00-U+9FD5 a-z A-Z 0-9 + # & . _ % -]
//     and the pieces between them. A piece between blocks comes out one code
//     point per token, except that CR LF stays one token.
//  2. In a block, every position has the dictionary words that start there
//     (a trie walk); the route with the largest sum of log(freq) - log(total)
//     is chosen from right to left (equal scores: the longer word wins).
//  3. Consecutive one-character words on the route are collected. A run of
//     two or more that is not itself a dictionary word goes through the
//     Viterbi tagger (states B M E S) for its Chinese characters, and through
//     a scanner of Latin/number runs ([A-Za-z0-9]+, then optionally "." and
//     digits, then optionally "%") for the rest.
//
// An engine is immutable after load() and safe for concurrent use.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/frontend/zh/decoded_run.hpp"
#include "kelvara/frontend/zh/resource_check.hpp"

namespace kelvara::frontend::zh {

// One word; start and end count code points from the start of the text.
struct JiebaToken {
    std::string word;
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const JiebaToken&, const JiebaToken&) = default;
};

// One word as where it lies: start and end in code points, as a JiebaToken
// has them, and the same bounds in bytes of the UTF-8 text. A caller that
// makes words of its own kind takes their text from the input at these bytes.
struct JiebaCut {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t byte_start = 0;
    std::size_t byte_end = 0;

    friend bool operator==(const JiebaCut&, const JiebaCut&) = default;
};

class JiebaEngine {
  public:
    // The file name under resources/zh/jieba/ of the data folder.
    static constexpr std::string_view RESOURCE_FILE_NAME = "jieba.dict.bin";

    // Maps the resource into memory and checks it (the whole of it by
    // default). A missing file throws core::FileNotFoundError; a file that is
    // not a valid resource of this format (wrong magic or version, truncated,
    // checksum mismatch, an offset out of range) throws
    // core::ConfigurationError. Both name the path. With
    // ResourceCheck::layout only the header and the section layout are
    // checked; the lookups stay inside the file whatever the rest holds.
    static std::shared_ptr<const JiebaEngine> load(const std::filesystem::path& path,
                                                   ResourceCheck check = ResourceCheck::full);

    // The engine over the shipped resource (default_resource_path, layout
    // check), loaded on first use and then shared by every user in the
    // process: the segmenter and the word list read one mapping of the
    // file, not one each. Throws as load() does, and tries again next time.
    // A reference, so that asking for it writes no count shared by all cores.
    static const std::shared_ptr<const JiebaEngine>& shipped();

    // Where the build and the installer put the resource:
    // <data root>/resources/zh/jieba/jieba.dict.bin (see core::data_root()).
    static std::filesystem::path default_resource_path();

    // Words of `utf8_text` in order; they cover the text without gaps.
    // Text that is not well-formed UTF-8 throws core::Utf8DecodeError (the
    // engine's strict decoder); no token is produced for it.
    std::vector<JiebaToken> tokenize(std::string_view utf8_text) const;
    // The same words in `out`, which is emptied first: a caller that cuts
    // run after run keeps one vector's room for all of them.
    void tokenize_into(std::string_view utf8_text, std::vector<JiebaToken>& out) const;
    // The same words as bounds only, in `out` (emptied first): no text is
    // copied. Each word is utf8_text's bytes [byte_start, byte_end), so the
    // cuts cover the text in order without gaps; ill-formed bytes throw as
    // tokenize does.
    void cut_into(std::string_view utf8_text, std::vector<JiebaCut>& out) const;
    // The same, with the text's code points left in `decoded` for the step
    // after the cut, which then need not decode the words again.
    void cut_into(std::string_view utf8_text, std::vector<JiebaCut>& out,
                  DecodedRun& decoded) const;

    // True when `word` is a dictionary word (a frequency above zero).
    bool contains(std::string_view word) const;

    // The dictionary frequency of `word`; 0 for a word that is not listed.
    std::uint32_t frequency(std::string_view word) const;

    // The frequencies of the words that open `text`, in one walk down the
    // trie: out[k] for its first k + 1 characters (0 for one that is no
    // word, and for fewer than `min_length`). Returns how far the walk went,
    // at most min(text.size(), out.size()); no word opens with more of it.
    std::size_t prefix_frequencies(std::u32string_view text, std::size_t min_length,
                                   std::span<std::uint32_t> out) const;

    std::size_t word_count() const noexcept;
    std::uint64_t total_frequency() const noexcept;

    ~JiebaEngine();
    JiebaEngine(const JiebaEngine&) = delete;
    JiebaEngine& operator=(const JiebaEngine&) = delete;

    struct Data;  // the checked resource; defined in the .cpp

  private:
    explicit JiebaEngine(std::unique_ptr<const Data> data);
    std::unique_ptr<const Data> data_;
};

}  // namespace kelvara::frontend::zh
