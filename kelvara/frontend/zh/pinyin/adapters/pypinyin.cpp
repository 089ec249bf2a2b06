#include "kelvara/frontend/zh/pinyin/adapters/pypinyin.hpp"

#include <filesystem>
#include <system_error>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/frontend/zh/pinyin/align.hpp"
#include "kelvara/frontend/zh/pinyin_converter.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"

namespace kelvara::frontend::zh {

PypinyinResolver::PypinyinResolver(PypinyinConverter converter, std::string name)
    : name_(std::move(name)), converter_(std::move(converter)) {
    if (!converter_) throw core::ValueError("PypinyinResolver needs a converter");
}

PypinyinResolver::PypinyinResolver(std::shared_ptr<const PinyinConverter> converter,
                                   std::string name)
    : name_(std::move(name)), dictionary_converter_(std::move(converter)) {
    if (!dictionary_converter_) throw core::ValueError("PypinyinResolver needs a converter");
}

namespace {

// The surfaces and syllables of one call, kept per thread and reused.
struct Scratch {
    std::vector<std::string_view> words;
    std::vector<std::string_view> syllables;
    std::vector<std::size_t> lengths;
};

[[gnu::noinline]] Scratch& scratch() {
    KELVARA_THREAD_CACHE Scratch held;
    return held;
}

}  // namespace

std::vector<ChineseToken> PypinyinResolver::resolve(std::span<const ChineseToken> tokens,
                                                    const core::FrontendContext* ctx) const {
    if (tokens.empty()) return {};
    if (dictionary_converter_) {
        Scratch& held = scratch();
        held.words.clear();
        for (const auto& token : tokens) held.words.emplace_back(token.surface);
        dictionary_converter_->convert_words_into(held.words, held.syllables);
        return resolve_by_char_alignment(tokens, std::span<const std::string_view>(held.syllables),
                                         ctx, {.source = PYPINYIN_SOURCE, .engine = "pypinyin"});
    }
    std::vector<std::string> words;
    words.reserve(tokens.size());
    for (const auto& token : tokens) words.push_back(token.surface);
    const std::vector<std::string> syllables = converter_(words);
    return resolve_by_char_alignment(tokens, syllables, ctx,
                                     {.source = PYPINYIN_SOURCE, .engine = "pypinyin"});
}

bool PypinyinResolver::resolve_in_place(std::span<ChineseToken> tokens,
                                        const core::FrontendContext* ctx) const {
    if (!dictionary_converter_) return false;
    if (tokens.empty()) return true;
    Scratch& held = scratch();
    held.words.clear();
    for (const auto& token : tokens) held.words.emplace_back(token.surface);
    // The conversion counts each surface's characters as it reads them, so
    // the alignment need not count them again.
    dictionary_converter_->convert_words_into(held.words, held.syllables, held.lengths);
    fill_by_char_alignment(tokens, held.syllables, ctx,
                           {.source = PYPINYIN_SOURCE,
                            .engine = "pypinyin",
                            .lengths = std::span<const std::size_t>(held.lengths)});
    return true;
}

namespace {

// Each token's length from its span into `lengths`, when the spans follow
// one another without a gap over `size` characters in all.
bool lengths_from_spans(std::span<const ChineseToken> tokens, std::size_t size,
                        std::vector<std::size_t>& lengths) {
    // Sized once and written in place: every run of hanzi comes here.
    lengths.resize(tokens.size());
    std::size_t* const into = lengths.data();
    std::size_t total = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const ChineseToken& token = tokens[k];
        if (!token.span || (k > 0 && token.span->start() != tokens[k - 1].span->end()))
            return false;
        const auto length = static_cast<std::size_t>(token.span->length());
        into[k] = length;
        total += length;
    }
    return total == size;
}

}  // namespace

bool PypinyinResolver::resolve_decoded_in_place(std::span<ChineseToken> tokens,
                                                const DecodedRun& decoded,
                                                const core::FrontendContext* ctx) const {
    if (!dictionary_converter_) return false;
    if (tokens.empty()) return true;
    Scratch& held = scratch();
    const std::u32string_view text = decoded.chars();
    if (!decoded.decoded() || !lengths_from_spans(tokens, text.size(), held.lengths))
        return resolve_in_place(tokens, ctx);
    dictionary_converter_->convert_decoded_into(text, held.lengths, held.syllables);
    fill_by_char_alignment(tokens, held.syllables, ctx,
                           {.source = PYPINYIN_SOURCE,
                            .engine = "pypinyin",
                            .lengths = std::span<const std::size_t>(held.lengths)});
    return true;
}

std::shared_ptr<PinyinResolver> load_pypinyin_resolver() {
    std::shared_ptr<const PinyinDictionary> dictionary;
    try {
        dictionary = PinyinDictionary::shipped();
    } catch (const core::FileNotFoundError&) {
        core::throw_with_cause(core::ModuleNotFoundError(
            "No module named 'pypinyin' (the pinyin dictionary " +
                PinyinDictionary::shipped_path().string() + " is missing)",
            std::string(PYPINYIN_EXTRA)));
    }
    return std::make_shared<PypinyinResolver>(
        std::make_shared<const PinyinConverter>(std::move(dictionary)), "pypinyin");
}

core::Probe pypinyin_probe() {
    return [] {
        std::error_code error;
        return std::filesystem::is_regular_file(PinyinDictionary::shipped_path(), error);
    };
}

}  // namespace kelvara::frontend::zh
