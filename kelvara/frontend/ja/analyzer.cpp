#include "kelvara/frontend/ja/analyzer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/attached_words.hpp"
#include "kelvara/frontend/ja/chars.hpp"
#include "kelvara/frontend/ja/counters.hpp"
#include "kelvara/frontend/ja/kanji_numerals.hpp"
#include "kelvara/frontend/ja/katakana_runs.hpp"
#include "kelvara/frontend/ja/loanwords.hpp"
#include "kelvara/frontend/ja/on_readings.hpp"
#include "kelvara/frontend/ja/readings.hpp"
#include "kelvara/frontend/ja/registry.hpp"
#include "kelvara/ir/inline_list.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::ja {

namespace {

std::uint64_t next_analyzer_instance() noexcept {
    static std::atomic<std::uint64_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

JapaneseAnalyzer::JapaneseAnalyzer() noexcept : instance_(next_analyzer_instance()) {}

JapaneseAnalyzer::JapaneseAnalyzer(const JapaneseAnalyzer&) noexcept
    : instance_(next_analyzer_instance()) {}

JapaneseAnalyzer& JapaneseAnalyzer::operator=(const JapaneseAnalyzer&) noexcept {
    instance_ = next_analyzer_instance();
    return *this;
}

namespace {

// Dependent words (付属語): particles and auxiliary verbs never start a bunsetsu.
constexpr std::array<std::string_view, 2> DEPENDENT_POS = {"助詞", "助動詞"};
// A suffix attaches to the word before it; a prefix binds the word after it.
constexpr std::string_view SUFFIX_MARK = "接尾";
// The part of speech of a personal name (a family or a given name).
constexpr std::string_view PERSONAL_NAME_POS = "固有名詞,人名";
constexpr std::string_view PREFIX_MARK = "接頭";
// Independent words that are whole by themselves (adnominals, adverbs,
// conjunctions, interjections): kana after one of them is a new word, not the
// rest of an over-segmented one (この|コーヒー, とても|おいしい).
constexpr std::array<std::string_view, 4> CLOSED_WORD_POS = {"連体詞", "副詞", "接続詞", "感動詞"};
constexpr std::string_view CONJUNCTION_POS = "接続詞";
constexpr std::string_view ADNOMINAL_POS = "連体詞";
// A noun that takes する as its verb (保存, 勉強): the IPA dictionary's
// サ変接続 and UniDic's サ変可能 both hold this mark.
constexpr std::string_view SURU_NOUN_MARK = "サ変";
constexpr std::string_view VERB_POS = "動詞";
// The forms of する; a verb token written so after a する-noun is its する.
constexpr std::array<std::string_view, 9> SURU_FORMS = {"し", "す",   "する", "すれ", "せ",
                                                        "さ", "しろ", "せよ", "しよ"};
// ござる is a polite auxiliary verb (補助動詞) that the IPA dictionary files
// as an auxiliary (助動詞); like other auxiliary verbs it opens a unit of
// its own (おはよう ございます).
constexpr std::string_view GOZARU_STEM = "ござ";
// The forms of ない. The IPA dictionary files every ない as an auxiliary;
// braille writes the auxiliary (食べない) with its verb but the auxiliary
// adjective (補助形容詞) as a unit of its own: after the く of an adjective or
// of an adjective-like auxiliary (高く ない, 食べたく ない), after a particle
// (内容では ない, 高くも ない) and after the で or じゃ of the copula
// (静かで ない, 本じゃ ない). It is as often written with its kanji (容易では
// 無く, 必要は無い), which the dictionary files as the auxiliary too where no
// mark follows.
constexpr std::array<std::string_view, 14> NAI_FORMS = {
    "ない", "なく", "なかっ", "なけれ", "なかろ", "なさ", "なき",
    "無い", "無く", "無かっ", "無けれ", "無かろ", "無さ", "無き"};
// The forms of ある. The IPA dictionary files the ある of である as an
// auxiliary; braille writes it as the auxiliary verb (補助用言) it is, a unit
// of its own after the で of the copula (無効で ある, 無効で あれば).
constexpr std::array<std::string_view, 5> ARU_FORMS = {"ある", "あり", "あれ", "あろ", "あっ"};
constexpr std::string_view ADJECTIVE_POS = "形容詞";
// A verb or adjective that cannot stand alone (IPA 非自立, UniDic 非自立可能)
// written straight after a verb's stem is part of it: a compound (読み始める,
// 食べやすい) or a contraction that holds the て (食べてる, 見とく); so is any
// verb after a verb in its 連用形 (並べ替える). After the particle て it opens
// a unit of its own (食べて いる).
constexpr std::string_view NON_INDEPENDENT_MARK = "非自立";
// The 連用形 (continuative form): the IPA dictionary's 連用形 and UniDic's
// 連用形-一般 and its kinds (the IPA dictionary's 連用タ接続 comes before た
// and て, never before a verb).
constexpr std::string_view CONTINUATIVE_FORM = "連用形";
// くださる after a verb's 連用形 (お読みください, お待ちくださる) is the
// supporting verb of a request, not the second part of a compound verb: a
// supporting verb (補助用言) is written apart from the verb before it, as
// after て (読んで ください) and after a noun (ご覧 ください) (点訳のてびき
// 第4版: 補助用言は区切って書く; オヨミ クダサイ).
constexpr std::array<std::string_view, 2> KUDASARU_STEMS = {"くださ", "下さ"};
constexpr std::string_view ADJECTIVE_ADVERBIAL_END = "く";
// すぎる after an adjective's stem makes one verb of them (少なすぎる, 多すぎる),
// as after a verb's stem; after the adverbial く a verb stays apart (高く なる).
constexpr std::array<std::string_view, 2> AFTER_ADJECTIVE_STEM = {"すぎ", "過ぎ"};
constexpr std::array<std::string_view, 2> COPULA_LINKS = {"で", "じゃ"};
// A compound of kanji nouns is divided only between parts of three morae or
// more; a part of one or two morae is written with its neighbour (行番号
// ギョーバンゴー, 行数 ギョースー; but 標準 出力). The part before a noun is
// all of the unit written so far (ファイル名 展開, 文字列 定数), not just the
// morpheme before it. Numerals, counters, pronouns and proper names are not
// parts of such a compound: after 3回 or 5個 a noun opens its own unit.
constexpr std::string_view NOUN_POS = "名詞";
// Matched field by field: UniDic's 助数詞可能 (行, 人: nouns that may also
// count) is a noun like any other.
constexpr std::array<std::string_view, 5> NOT_COMPOUND_PART = {"数", "数詞", "助数詞", "固有名詞",
                                                               "代名詞"};
constexpr std::size_t SHORT_PART_MORAE = 2;
// A noun that may stand as an adverb: the IPA dictionary's 副詞可能 and
// UniDic's 普通名詞,副詞可能 both hold this mark.
constexpr std::string_view ADVERBIAL_NOUN_MARK = "副詞可能";
// Loanwords in katakana divide like other compounds, between parts of three
// morae or more (パラメータ ファイル, データ ブロック, ハッシュ テーブル); a word
// that is one word in the language it comes from stays whole even where the
// analyzer cuts it (タイムアウト, スナップショット), and so does a word the
// analyzer cuts in a wrong place (ワークス|ペース). Those words and the
// prefixes that bind the part after them as 全 or 非 do (マルチバイト,
// スーパーユーザー) are rule data (LoanwordRules, loanwords.hpp).

std::u32string decode(std::string_view text) {
    return core::to_u32(text, core::OnInvalidUtf8::replace);
}

bool has_pos(const JapaneseToken& token) { return token.pos && !token.pos->empty(); }

// The major category: the part of speech up to its first comma.
// The category is a few bytes (名詞, 助動詞) and is asked several times of
// every word: a loop over them costs less than a call to search.
std::string_view major_pos(const std::string& pos) noexcept {
    const char* const bytes = pos.data();
    std::size_t end = 0;
    while (end < pos.size() && bytes[end] != ',') ++end;
    return std::string_view(bytes, end);
}

bool is_dependent(const std::string& pos) {
    const std::string_view major = major_pos(pos);
    for (const auto dependent : DEPENDENT_POS) {
        if (major == dependent) return true;
    }
    return false;
}

// The nominalizer の (and its spoken ん) turns the clause before it into a
// noun (見るのが, するんです); a particle in function, it is written on after
// the word before it. The IPA dictionary files it as a dependent noun
// (名詞,非自立); UniDic already files it as a particle.
constexpr std::array<std::string_view, 2> NOMINALIZERS = {"の", "ん"};
constexpr std::string_view DEPENDENT_NOUN_POS = "名詞,非自立";
// The particle の that binds a noun to the one after it.
constexpr std::string_view ADNOMINAL_NO = "の";

bool is_nominalizer(const JapaneseToken& token) {
    if (!token.pos || !token.pos->starts_with(DEPENDENT_NOUN_POS)) return false;
    return std::find(NOMINALIZERS.begin(), NOMINALIZERS.end(), token.surface) != NOMINALIZERS.end();
}

// A verb, adjective or auxiliary in the form that ends a clause or binds the
// noun after it (IPA 基本形, UniDic 終止形 and 連体形) ends its word: kana after
// it is the next word (対応する すべての, ある その), not the rest of it.
constexpr std::array<std::string_view, 3> WORD_FINAL_FORMS = {"基本形", "終止形", "連体形"};
constexpr std::array<std::string_view, 3> CONJUGATING_POS = {"動詞", "形容詞", "助動詞"};

bool ends_in_final_form(const JapaneseToken& token) {
    if (!token.pos || !token.conjugation) return false;
    const std::string_view major = major_pos(*token.pos);
    if (std::find(CONJUGATING_POS.begin(), CONJUGATING_POS.end(), major) == CONJUGATING_POS.end())
        return false;
    for (const auto form : WORD_FINAL_FORMS) {
        if (token.conjugation->starts_with(form)) return true;
    }
    return false;
}

bool contains(const std::optional<std::string>& pos, std::string_view mark) {
    return pos && pos->find(mark) != std::string::npos;
}

bool is_closed_word(const std::string& pos) {
    const std::string_view major = major_pos(pos);
    for (const auto closed : CLOSED_WORD_POS) {
        if (major == closed) return true;
    }
    return false;
}

// Which kana script a text is written in. The long mark ー belongs to both
// (すごーい, コーヒー), so a text of long marks alone has no script of its own.
enum class KanaScript { none, hiragana, katakana, mixed };

KanaScript kana_script(std::string_view text) {
    bool hira = false;
    bool kata = false;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (step.cp >= 0x3041 && step.cp <= 0x3096) hira = true;
        if (step.cp >= 0x30A1 && step.cp <= 0x30FA) kata = true;
        i += step.length;
    }
    if (hira && kata) return KanaScript::mixed;
    if (hira) return KanaScript::hiragana;
    return kata ? KanaScript::katakana : KanaScript::none;
}

bool same_script(std::string_view a, std::string_view b) {
    const KanaScript x = kana_script(a);
    const KanaScript y = kana_script(b);
    return x == KanaScript::none || y == KanaScript::none || x == y;
}

// Formal nouns (形式名詞) are words of their own however they are written
// (する こと, 表示する ため, なる ように): they never continue the kana word
// before them, as they already do not after a verb written with kanji.
constexpr std::array<std::string_view, 9> FORMAL_NOUNS = {"こと", "もの", "ところ", "とき", "ため",
                                                          "はず", "わけ", "うち",   "よう"};

bool is_formal_noun(const JapaneseToken& token) {
    if (!has_pos(token) || major_pos(*token.pos) != NOUN_POS) return false;
    for (const auto noun : FORMAL_NOUNS) {
        if (token.surface == noun) return true;
    }
    return false;
}

// Analyzers over-segment words written wholly in kana (ワタシ as ワタ + シ);
// contiguous all-kana tokens in one script that do not follow a dependent
// word or a word that is whole by itself stay one word.
bool is_intraword_kana_continuation(const JapaneseToken& token, const JapaneseToken* prev) {
    // Each test only rules the pair out: the cheap ones, which rule out
    // most pairs (a kanji on either side), are asked first.
    if (prev == nullptr || !prev->span || !token.span) return false;
    if (prev->span->end() != token.span->start()) return false;
    if (!is_all_kana(prev->surface) || !is_all_kana(token.surface)) return false;
    if (is_formal_noun(token)) return false;
    if (has_pos(*prev) && (is_dependent(*prev->pos) || is_closed_word(*prev->pos))) return false;
    // An adnominal (この, あの, どの) opens a word of its own after a kana
    // noun too (わに|あの 橋).
    if (has_pos(token) && major_pos(*token.pos) == ADNOMINAL_POS) return false;
    if (ends_in_final_form(*prev)) return false;
    // A verb in its te-form (the ついて of について) ends its unit: kana after
    // it is a word of its own (ついて この).
    if (has_pos(*prev) && major_pos(*prev->pos) == VERB_POS &&
        (prev->surface.ends_with("て") || prev->surface.ends_with("で")))
        return false;
    // So does the verb of a compound particle, which carries no form (the
    // より of により: ニ ヨリ イクツカノ).
    if (has_pos(*prev) && major_pos(*prev->pos) == VERB_POS &&
        (!prev->conjugation || prev->conjugation->empty()))
        return false;
    // So does an adjective in its adverbial form before a verb, written in
    // kana as after a kanji stem (しやすく する, よく なる, as 高く なる);
    // なくなる, to be lost, is one verb.
    if (has_pos(*prev) && has_pos(token) && major_pos(*prev->pos) == ADJECTIVE_POS &&
        major_pos(*token.pos) == VERB_POS && prev->surface.ends_with(ADJECTIVE_ADVERBIAL_END) &&
        prev->surface != "なく")
        return false;
    // The adjective ない after a noun in kana is a word of its own, as after
    // one in kanji (ひとつ ない, する こと なく, as 必要 ない).
    if (has_pos(*prev) && has_pos(token) && major_pos(*prev->pos) == NOUN_POS &&
        major_pos(*token.pos) == ADJECTIVE_POS &&
        std::find(NAI_FORMS.begin(), NAI_FORMS.end(), token.surface) != NAI_FORMS.end())
        return false;
    return same_script(prev->surface, token.surface);
}

// The IPA dictionary files many loanwords as proper nouns of no kind
// (固有名詞,一般: プロファイル, グラント); only names of people, places and
// organizations are names here, and not a loanword the rules know as the
// common noun it is in message texts (ミラー: mirror, not Miller).
bool is_name(const JapaneseToken& token) {
    return contains(token.pos, "固有名詞") && !contains(token.pos, "固有名詞,一般") &&
           !LoanwordRules::shipped().is_common_noun(token.surface);
}

// A loanword in katakana that takes する (インストールする, ログインして,
// パースする): the IPA dictionary files many of them as plain nouns.
bool is_katakana_noun(const JapaneseToken& token) {
    // The script first: most nouns are written in kanji, and the test of a
    // name searches the part of speech and the loanword rules.
    return has_pos(token) && major_pos(*token.pos) == NOUN_POS &&
           kana_script(token.surface) == KanaScript::katakana && is_all_kana(token.surface) &&
           !is_name(token);
}

// A noun written straight before する is the stem of a verb whatever the
// dictionary files it as (同期して, 終端する, 型付けされた): a common noun,
// one that may be an adverb or the stem of an adjectival noun (安定した, the
// verb 安定する), not a numeral, pronoun or name.
bool is_noun_before_suru(const JapaneseToken& token) {
    return has_pos(token) && major_pos(*token.pos) == NOUN_POS &&
           (contains(token.pos, "名詞,一般") || contains(token.pos, "名詞,副詞可能") ||
            contains(token.pos, "名詞,形容動詞語幹"));
}

// する written straight after its noun (保存して, 勉強する, インストールされる)
// belongs to it, as it does after a noun made of a verb's stem, which the IPA
// dictionary files as the verb (読み込みする, 書き込みして).
bool is_suru_of_noun(const JapaneseToken& token, const JapaneseToken* prev) {
    if (prev == nullptr || !prev->span || !token.span) return false;
    if (prev->span->end() != token.span->start()) return false;
    if (major_pos(*token.pos) != VERB_POS) return false;
    const bool suru =
        std::find(SURU_FORMS.begin(), SURU_FORMS.end(), token.surface) != SURU_FORMS.end();
    const bool after_verb_stem = has_pos(*prev) && major_pos(*prev->pos) == VERB_POS &&
                                 !contains(prev->pos, NON_INDEPENDENT_MARK) &&
                                 !contains(prev->pos, SUFFIX_MARK) &&
                                 !contains(token.pos, SUFFIX_MARK);
    return suru && (contains(prev->pos, SURU_NOUN_MARK) || is_katakana_noun(*prev) ||
                    is_noun_before_suru(*prev) || after_verb_stem);
}

bool is_auxiliary_verb_apart(const JapaneseToken& token) {
    return major_pos(*token.pos) == DEPENDENT_POS[1] && token.surface.starts_with(GOZARU_STEM);
}

bool is_one_of(std::string_view text, std::span<const std::string_view> set) {
    for (const auto item : set) {
        if (text == item) return true;
    }
    return false;
}

// ない after a word it does not conjugate with (NAI_FORMS).
bool is_auxiliary_adjective_nai(const JapaneseToken& token, const JapaneseToken* prev) {
    if (prev == nullptr || !has_pos(*prev) || major_pos(*token.pos) != DEPENDENT_POS[1])
        return false;
    if (!is_one_of(token.surface, NAI_FORMS)) return false;
    const std::string_view prev_major = major_pos(*prev->pos);
    if (prev_major == DEPENDENT_POS[0]) return true;
    const bool adjective_like = prev_major == ADJECTIVE_POS || prev_major == DEPENDENT_POS[1];
    if (adjective_like && prev->surface.ends_with(ADJECTIVE_ADVERBIAL_END)) return true;
    return prev_major == DEPENDENT_POS[1] && is_one_of(prev->surface, COPULA_LINKS);
}

// ある after the で of the copula (ARU_FORMS), or after a particle that
// follows that で (鍵では あろう, the dictionary's auxiliary あろ as after で).
bool is_auxiliary_verb_aru(const JapaneseToken& token, const JapaneseToken* prev) {
    if (prev == nullptr || !token.surface.starts_with("あ")) return false;
    if (!has_pos(*prev) || major_pos(*token.pos) != DEPENDENT_POS[1]) return false;
    if (!is_one_of(token.surface, ARU_FORMS)) return false;
    if (major_pos(*prev->pos) == DEPENDENT_POS[0]) return true;
    return major_pos(*prev->pos) == DEPENDENT_POS[1] && prev->surface == COPULA_LINKS[0];
}

// The forms of できる (出来る), by the stem they all open with.
constexpr std::array<std::string_view, 2> DEKIRU_STEMS = {"でき", "出来"};

bool is_dekiru(const JapaneseToken& token) {
    return std::any_of(DEKIRU_STEMS.begin(), DEKIRU_STEMS.end(),
                       [&](std::string_view stem) { return token.surface.starts_with(stem); });
}

bool is_bound_to_verb(const JapaneseToken& token, const JapaneseToken* prev) {
    if (prev == nullptr || !has_pos(*prev) || !prev->span || !token.span) return false;
    if (prev->span->end() != token.span->start()) return false;
    if (major_pos(*prev->pos) == ADJECTIVE_POS && major_pos(*token.pos) == VERB_POS &&
        contains(token.pos, NON_INDEPENDENT_MARK) &&
        !prev->surface.ends_with(ADJECTIVE_ADVERBIAL_END)) {
        for (const auto head : AFTER_ADJECTIVE_STEM) {
            if (token.surface.starts_with(head)) return true;
        }
    }
    if (major_pos(*prev->pos) != VERB_POS) return false;
    // できる after a verb's 連用形 is no second part of a compound: the 連用形
    // stands as a noun there and できる is the verb after it (読み込み
    // できる, 待ち受け できない, as 接続 できる), however the dictionary files it.
    if (is_dekiru(token)) return false;
    for (const auto stem : KUDASARU_STEMS) {
        if (token.surface.starts_with(stem)) return false;
    }
    const std::string_view major = major_pos(*token.pos);
    // A verb written straight after a verb in its 連用形 is a compound verb
    // (並べ替える, 巻き戻す), one word however the dictionary files its parts;
    // after another form it is a word of its own (に対する 誤った, により
    // 許された: the verb of a compound particle carries no form).
    if (major == VERB_POS && prev->conjugation && prev->conjugation->starts_with(CONTINUATIVE_FORM))
        return true;
    return (major == VERB_POS || major == ADJECTIVE_POS) &&
           contains(token.pos, NON_INDEPENDENT_MARK);
}

// Which script a part of a compound noun is written in.
enum class PartScript { none, kanji, katakana, mixed };

// A noun that may be a part of a compound (not a numeral, counter, pronoun
// or proper name), by the script it is written in: all kanji (番号), all
// katakana (システム), or kanji with kana after it (問い合わせ).
PartScript compound_part_script(const JapaneseToken& token) {
    if (!has_pos(token) || major_pos(*token.pos) != NOUN_POS) return PartScript::none;
    std::string_view rest = *token.pos;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (is_one_of(rest.substr(0, comma), NOT_COMPOUND_PART)) return PartScript::none;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Every noun of a run is asked: its characters are read on its UTF-8.
    const std::string_view text = token.surface;
    if (text.empty()) return PartScript::none;
    bool kanji = true;
    bool katakana = true;
    bool kanji_or_hiragana = true;
    bool any_katakana = false;
    for (std::size_t b = 0; b < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, b);
        b += step.length;
        const char32_t ch = step.cp;
        const bool is_k = is_kanji(ch);
        const bool is_kata = (ch >= 0x30A1 && ch <= 0x30FA) || ch == 0x30FC;
        const bool is_hira = ch >= 0x3041 && ch <= 0x3096;
        kanji = kanji && is_k;
        katakana = katakana && is_kata;
        any_katakana = any_katakana || (is_kata && ch != 0x30FC);
        kanji_or_hiragana = kanji_or_hiragana && (is_k || is_hira);
    }
    // A katakana word reads as written where the dictionary gives no reading.
    if (katakana && any_katakana) return PartScript::katakana;
    if (!token.reading) return PartScript::none;
    if (kanji) return PartScript::kanji;
    return kanji_or_hiragana && is_kanji(core::decode_utf8_at(text, 0).cp) ? PartScript::mixed
                                                                           : PartScript::none;
}

// A compound whose parts are written in different scripts, one of them
// kanji (ログ出力, システム列, 行セキュリティ, 問い合わせ文): the same rule of
// parts of three morae holds for it. Two katakana parts follow the loanword
// rule instead.
bool is_mixed_compound(PartScript a, PartScript b) {
    if (a == PartScript::none || b == PartScript::none || a == b) return false;
    return a == PartScript::kanji || b == PartScript::kanji;
}

// A word written in katakana letters (ウィンドウ, ボウリング) is written in
// braille as it is spelled, not as the dictionary says it is pronounced
// (ウィンドー): braille kana follow 外来語の表記 (内閣告示 1991) for loanwords,
// which keeps a long sound spelled エイ or オウ where that is the usage
// (ボウリング for the game, ボーリング for drilling), so the spelling tells two
// words apart that the pronunciation does not. ヵ and ヶ are read, not spelled
// (三ヶ月), and a run of long marks alone is no word.
bool is_katakana_spelling(std::string_view surface) {
    bool letter = false;
    for (std::size_t at = 0; at < surface.size();) {
        const core::Utf8Step step = core::decode_utf8_at(surface, at);
        at += step.length;
        if (step.cp != 0x30FC && (step.cp < 0x30A1 || step.cp > 0x30F4)) return false;
        letter = letter || step.cp != 0x30FC;
    }
    return letter;
}

// The token's reading; a word of kana without one reads as it is written,
// and anything else without one has no morae to count.
std::string_view reading_or_kana(const JapaneseToken& token) {
    if (token.reading && !token.reading->empty()) return *token.reading;
    return is_all_kana(token.surface) ? std::string_view(token.surface) : std::string_view();
}

// UniDic's 語種 of a native word (和語).
constexpr std::string_view NATIVE_ORIGIN = "和";

// A Sino-Japanese word of two kanji (2字漢語). A native word of two kanji
// (部屋 ヘヤ) is not one: in two morae it is written with its neighbour
// (部屋番号 ヘヤバンゴー: 2字2拍の和語は続ける). A dictionary that records the
// word's origin tells the two apart; without one, a word whose reading is
// not the on readings of its kanji (OnReadings) is taken for a native one,
// and a word of kanji the table does not know counts as Sino-Japanese, as
// most words of two kanji are.
bool is_two_kanji(const JapaneseToken& token) {
    const std::u32string text = decode(token.surface);
    if (text.size() != 2 || !is_kanji(text[0]) || !is_kanji(text[1])) return false;
    if (token.origin) return token.origin != NATIVE_ORIGIN;
    const OnReadings& on = OnReadings::shipped();
    if (!token.reading || !on.knows(text[0]) || !on.knows(text[1])) return true;
    return on.reads_as_on(text[0], text[1], decode(*token.reading));
}

// `unit_morae`: the morae of the unit that `prev` ends.
// `part_morae`: the morae of the part `token` opens, the suffixes written on
// a katakana word included (メモ量 メモリョー is a part of four morae, not メモ
// of two).
// `scripts`: compound_part_script of prev and of token.
// `adverbial_unit`: the unit `prev` ends is one adverbial noun after a
// predicate (is_adverbial_after_predicate), which is no part of a compound.
bool is_short_compound_part(const JapaneseToken& token, const JapaneseToken* prev,
                            std::size_t unit_morae, std::size_t part_morae,
                            std::pair<PartScript, PartScript> scripts, bool adverbial_unit) {
    if (prev == nullptr || !prev->span || !token.span || adverbial_unit) return false;
    if (prev->span->end() != token.span->start()) return false;
    const auto [prev_script, token_script] = scripts;
    const bool kanji_pair = prev_script == PartScript::kanji && token_script == PartScript::kanji;
    if (!kanji_pair && !is_mixed_compound(prev_script, token_script)) return false;
    // A word of two kanji is a part of its own however short its reading
    // (入力 文字列, 全角 文字: 2字漢語は2拍でも区切る).
    // The word-of-two-kanji tests only where the morae are few: they may
    // read the table of on readings.
    const bool unit_short =
        unit_morae <= SHORT_PART_MORAE &&
        !(count_morae(reading_or_kana(*prev)) == unit_morae && is_two_kanji(*prev));
    const bool token_short = part_morae <= SHORT_PART_MORAE && !is_two_kanji(token);
    return unit_short || token_short;
}

// `unit_morae`: the morae of the unit that `prev` ends (a prefix included:
// 全ページ イメージ).
bool opens_loanword_part(const JapaneseToken& token, const JapaneseToken* prev,
                         std::size_t unit_morae) {
    if (prev == nullptr || !prev->span || !token.span || !prev->reading || !token.reading)
        return false;
    if (prev->span->end() != token.span->start()) return false;
    if (!is_katakana_noun(*prev) || !is_katakana_noun(token)) return false;
    if (unit_morae <= SHORT_PART_MORAE || count_morae(*token.reading) <= SHORT_PART_MORAE)
        return false;
    const LoanwordRules& rules = LoanwordRules::shipped();
    if (rules.is_prefix(prev->surface)) return false;
    return !rules.is_whole(prev->surface + token.surface);
}

// Where a run opens with a counter after a number, the IPA dictionary, which
// does not see the number, may file the counter as a prefix (30分かかります,
// 2枚あります: 分 and 枚 as 接頭詞). A counter binds no verb or adjective:
// one after it opens a unit of its own (30プン カカリマス, 2マイ アリマス).
// A true prefix before a verb's stem (お読みください) stays bound to it.
bool is_counter_taken_for_prefix(const JapaneseToken& prev, const JapaneseToken& token) {
    const std::string_view major = major_pos(*token.pos);
    return (major == VERB_POS || major == ADJECTIVE_POS) && counter_reading(prev.surface, "");
}

// Conjunctions of listing that the IPA dictionary, after a suffix (パケット数
// および), files as a conjunctive particle (助詞,接続助詞): braille writes a
// conjunction as a word of its own (パケットスー オヨビ バイトスー), as the
// dictionary's own 接続詞 entry for them is written after any other noun.
constexpr std::array<std::string_view, 4> CONJUNCTIONS_TAKEN_FOR_PARTICLES = {"および", "及び",
                                                                              "ならびに", "並びに"};

bool is_conjunction_taken_for_particle(const JapaneseToken& token) {
    return major_pos(*token.pos) == DEPENDENT_POS[0] &&
           is_one_of(token.surface, CONJUNCTIONS_TAKEN_FOR_PARTICLES);
}

// 等 read トー after a noun is an element of word formation, written apart
// from that noun so that it does not read as part of it (点訳のてびき 第4版:
// 「等」をトーと読む場合は前を区切って書く; バグ トーガ); read ナド it is the
// particle, written on, and as a prefix (等倍) it binds the word after it.
bool is_to_of_listing(const JapaneseToken& token) {
    return token.surface == "等" && contains(token.pos, SUFFIX_MARK) && token.reading &&
           (*token.reading == "トー" || *token.reading == "トウ");
}

// A suffix binds the word it is written on, and a particle has closed that
// word's bunsetsu: what the dictionary files as a suffix straight after a
// particle (モードは|進数, read as the suffix of 2進数) opens a word of its own.
bool follows_particle(const JapaneseToken& token, const JapaneseToken* prev) {
    return prev != nullptr && has_pos(*prev) && major_pos(*prev->pos) == DEPENDENT_POS[0] &&
           prev->span && token.span && prev->span->end() == token.span->start();
}

// A noun that may stand as an adverb (後, 時, 前: 副詞可能), written straight
// after a verb, an adjective or an auxiliary, is the head that the predicate
// before it qualifies (確認した後, 保存する時): the phrase ends with it, and a
// noun after it opens a unit of its own (カクニンシタ アト アーカイブヲ)
// however short the noun is, not the second part of a compound with it.
// So is one the dictionary files as a dependent noun after the particle の
// (チェックポイントの後 最初に, 終了の後 自動で): the phrase の binds ends with
// it, as it does after a predicate, and one after an adnominal word (その時
// ログインして, あの時 ファイルを, その昔 天から): その binds only the noun it
// qualifies.
bool is_adverbial_after_predicate(const JapaneseToken& noun, const JapaneseToken& before) {
    if (!has_pos(noun) || !has_pos(before) || major_pos(*noun.pos) != NOUN_POS ||
        !contains(noun.pos, ADVERBIAL_NOUN_MARK))
        return false;
    if (!before.span || !noun.span || before.span->end() != noun.span->start()) return false;
    const std::string_view major = major_pos(*before.pos);
    if (major == DEPENDENT_POS[0] && before.surface == ADNOMINAL_NO)
        return noun.pos->starts_with(DEPENDENT_NOUN_POS);
    if (major == ADNOMINAL_POS) return true;
    return major == VERB_POS || major == ADJECTIVE_POS || major == DEPENDENT_POS[1];
}

// A title straight after a personal name (田中さん, 鈴木君, 佐藤氏) opens a
// unit of its own, though the IPA dictionary files it as a suffix of names
// (接尾,人名): the rules write the name and its title apart (タナカ サン),
// however short either is. After a common noun (お客さん) it stays on.
bool is_title_after_name(const JapaneseToken& token, const JapaneseToken* prev) {
    return prev != nullptr && contains(prev->pos, PERSONAL_NAME_POS) && prev->span && token.span &&
           prev->span->end() == token.span->start() &&
           shipped_titles_after_name().contains(token.surface);
}

// A listed noun straight after a noun (者全て, ものすべて) is a word of its
// own: all of what the noun names, never a part of a compound with it.
bool is_noun_apart_after_noun(const JapaneseToken& token, const JapaneseToken* prev) {
    return prev != nullptr && has_pos(*prev) && major_pos(*prev->pos) == NOUN_POS && prev->span &&
           token.span && prev->span->end() == token.span->start() &&
           shipped_words_apart_after_noun().contains(token.surface);
}

bool is_bunsetsu_head(const JapaneseToken& token, const JapaneseToken* prev, std::size_t unit_morae,
                      std::size_t part_morae, std::pair<PartScript, PartScript> scripts,
                      bool adverbial_unit) {
    if (!has_pos(token)) return false;
    if (prev != nullptr && is_to_of_listing(token)) return true;
    if (is_title_after_name(token, prev)) return true;
    if (is_noun_apart_after_noun(token, prev)) return true;
    // A noun written straight after a number in kanji belongs to it, as
    // after digits: the place 万 (3マン) and a word it counts (2ジゲン).
    if (prev != nullptr && prev->digits && prev->span && token.span &&
        prev->span->end() == token.span->start() && major_pos(*token.pos) == NOUN_POS)
        return false;
    if (is_short_compound_part(token, prev, unit_morae, part_morae, scripts, adverbial_unit))
        return false;
    if (opens_loanword_part(token, prev, unit_morae)) return true;
    if (is_auxiliary_adjective_nai(token, prev)) return true;
    if (is_auxiliary_verb_aru(token, prev)) return true;
    if (is_bound_to_verb(token, prev)) return false;
    if (is_intraword_kana_continuation(token, prev)) return false;
    if (is_conjunction_taken_for_particle(token)) return true;
    if (is_dependent(*token.pos) && !is_auxiliary_verb_apart(token)) return false;
    if (is_nominalizer(token)) return false;
    if (is_suru_of_noun(token, prev)) return false;
    if (contains(token.pos, SUFFIX_MARK) && !follows_particle(token, prev)) return false;
    if (prev != nullptr && has_pos(*prev) && contains(prev->pos, PREFIX_MARK))
        return is_counter_taken_for_prefix(*prev, token);
    return true;
}

}  // namespace

namespace {

// A kanji repeat that the analyzer leaves as a token of its own, without a
// kana reading (各 々 where nothing follows), goes with the word before it,
// read twice, as a reader says it.
std::vector<JapaneseToken> join_kanji_repeats(std::vector<JapaneseToken> tokens) {
    std::vector<JapaneseToken> out;
    out.reserve(tokens.size());
    for (JapaneseToken& token : tokens) {
        const bool lone_repeat = token.surface == "々" &&
                                 (!token.reading || !is_all_kana(*token.reading)) && !out.empty();
        JapaneseToken* prev = lone_repeat ? &out.back() : nullptr;
        if (prev != nullptr && prev->reading && is_all_kana(*prev->reading) && prev->span &&
            token.span && prev->span->end() == token.span->start()) {
            prev->surface += token.surface;
            prev->reading = *prev->reading + *prev->reading;
            prev->span = core::Span(prev->span->start(), token.span->end());
            continue;
        }
        out.push_back(std::move(token));
    }
    return out;
}

// A small kana fuses with the kana before it into one mora and never opens
// a word; where the analyzer, meeting a word it does not know, starts a token
// with one (しなき|ゃならない, えぇ|ぇと), it goes back onto the token before
// it, whose last kana it belongs to (シナキャ ナラナイ).
std::vector<JapaneseToken> join_leading_small_kana(std::vector<JapaneseToken> tokens) {
    static constexpr std::u32string_view SMALL = U"ぁぃぅぇぉゃゅょゎァィゥェォャュョヮ";
    const auto opens_small = [](std::string_view text) {
        return !text.empty() &&
               SMALL.find(core::decode_utf8_at(text, 0).cp) != std::u32string_view::npos;
    };
    const auto ends_in_kana = [](std::string_view text) {
        std::u32string chars = core::to_u32(text, core::OnInvalidUtf8::replace);
        return !chars.empty() && is_kana(chars.back());
    };
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        JapaneseToken& prev = tokens[i - 1];
        JapaneseToken& token = tokens[i];
        if (!opens_small(token.surface) || !prev.span || !token.span ||
            prev.span->end() != token.span->start() || !ends_in_kana(prev.surface) ||
            !prev.reading || !ends_in_kana(*prev.reading))
            continue;
        const std::size_t width = core::decode_utf8_at(token.surface, 0).length;
        const std::string small = token.surface.substr(0, width);
        const std::string small_kana = core::to_utf8(to_katakana_text(core::to_u32(small)));
        if (token.reading) {
            if (!token.reading->starts_with(small_kana)) continue;
            token.reading = token.reading->substr(small_kana.size());
        }
        prev.surface += small;
        *prev.reading += small_kana;
        prev.span = core::Span(prev.span->start(), prev.span->end() + 1);
        token.surface.erase(0, width);
        token.span = core::Span(token.span->start() + 1, token.span->end());
    }
    std::erase_if(tokens, [](const JapaneseToken& token) { return token.surface.empty(); });
    return tokens;
}

}  // namespace

std::vector<JapaneseToken> analyze(std::string_view text, const core::FrontendContext* ctx) {
    std::string name(DEFAULT_ANALYZER);
    if (ctx != nullptr && ctx->options.ja_analyzer) name = *ctx->options.ja_analyzer;
    const std::shared_ptr<JapaneseAnalyzer> analyzer = analyzer_registry().get(name);
    std::vector<JapaneseToken> tokens = analyzer->analyze(text, ctx);
    check_analyzer_output(tokens, text, name, ctx);
    tokens = join_kanji_repeats(std::move(tokens));
    tokens = join_leading_small_kana(std::move(tokens));
    tokens = divide_katakana_runs(std::move(tokens), *analyzer, LoanwordRules::shipped());
    ReadingOverrides::shipped()->apply(tokens);
    return read_kanji_numerals(std::move(tokens));
}

std::vector<std::string> list_analyzers() { return analyzer_registry().names(); }

void check_analyzer_output(const std::vector<JapaneseToken>& tokens, std::string_view text,
                           const std::string& adapter, const core::FrontendContext* ctx) {
    if (tokens.empty()) return;
    const std::u32string chars = decode(text);
    const auto length = static_cast<std::int64_t>(chars.size());
    // Quoted only for a message: nearly every run has none.
    const auto quoted_adapter = [&adapter] { return core::repr(adapter); };
    std::optional<std::int64_t> previous_end;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const JapaneseToken& token = tokens[i];
        if (!token.span) continue;
        const core::Span span = *token.span;
        if (span.end() > length) {
            throw core::FrontendContractError(
                "ja analyzer " + quoted_adapter() + " token " + std::to_string(i) + " (" +
                core::repr(token.surface) + ") has span " + span.to_string() +
                " reaching past the end of the " + std::to_string(length) +
                "-character text it analyzed");
        }
        if (previous_end && span.start() < *previous_end) {
            throw core::FrontendContractError(
                "ja analyzer " + quoted_adapter() + " token " + std::to_string(i) + " (" +
                core::repr(token.surface) + ") starts at " + std::to_string(span.start()) +
                ", before the previous token ended at " + std::to_string(*previous_end) +
                "; tokens must be ordered and non-overlapping");
        }
        previous_end = span.end();
        if (ctx == nullptr || !ctx->warnings) continue;
        // The surface is compared with the text where the span puts it, code
        // point by code point on its UTF-8.
        const auto start = static_cast<std::size_t>(span.start());
        std::size_t count = 0;
        bool reads_surface = true;
        for (std::size_t b = 0; b < token.surface.size(); ++count) {
            const core::Utf8Step step = core::decode_utf8_at(token.surface, b);
            if (start + count >= chars.size() || chars[start + count] != step.cp)
                reads_surface = false;
            b += step.length;
        }
        if (span.length() == static_cast<std::int64_t>(count) && reads_surface) continue;
        const std::u32string_view at_span =
            std::u32string_view(chars).substr(start, static_cast<std::size_t>(span.length()));
        ctx->warnings->warn(
            "TOKEN_SPAN_MISMATCH",
            "ja analyzer " + quoted_adapter() + " token " + std::to_string(i) + " claims surface " +
                core::repr(token.surface) + " at " + span.to_string() +
                ", where the source reads " + core::repr(core::to_utf8(at_span)),
            {.surface = token.surface, .span = span, .source = "frontend.ja.analyzer"});
    }
}

namespace {

// The blank between two units at a leaf-local offset: the process-wide
// space of the offset where there is one (as between the words of
// Chinese), which costs no node a blank.
ir::InlinePtr unit_blank(std::int64_t at) {
    if (ir::InlinePtr shared = ir::shared_space(at)) return shared;
    return std::make_shared<const ir::Space>("", core::Span(at, at));
}

}  // namespace

std::vector<ir::InlinePtr> tokens_to_inline(std::span<const JapaneseToken> tokens,
                                            std::int64_t base) {
    std::vector<ir::InlinePtr> out;
    out.reserve(tokens.size() * 2);
    // part_morae[i]: the morae of token i and, for a katakana word, of the
    // suffixes and katakana words written straight on it (メモ量 is a part
    // of four morae, and so is ミリコード after 保存: ホゾン ミリコード). A
    // kanji takes none: a single kanji often ends the part before it rather
    // than opening one (文字列中 モジレツチュー).
    std::vector<PartScript> scripts(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) scripts[i] = compound_part_script(tokens[i]);
    std::vector<std::size_t> part_morae(tokens.size(), 0);
    for (std::size_t i = tokens.size(); i-- > 0;) {
        part_morae[i] = count_morae(reading_or_kana(tokens[i]));
        const bool touching = i + 1 < tokens.size() && tokens[i].span && tokens[i + 1].span &&
                              tokens[i].span->end() == tokens[i + 1].span->start();
        const bool suffix_next =
            touching && scripts[i] == PartScript::katakana &&
            (contains(tokens[i + 1].pos, SUFFIX_MARK) || scripts[i + 1] == PartScript::katakana);
        if (suffix_next) part_morae[i] += part_morae[i + 1];
    }
    const JapaneseToken* prev = nullptr;
    std::size_t unit_morae = 0;
    // Where the unit in progress opened: an adverbial noun is asked of the
    // unit that is that noun alone.
    std::size_t unit_start = 0;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const JapaneseToken& token = tokens[index];
        std::optional<std::int64_t> start;
        if (token.span) start = base + token.span->start();
        const std::size_t token_morae = count_morae(reading_or_kana(token));
        const bool adverbial_unit =
            index >= 2 && unit_start == index - 1 &&
            is_adverbial_after_predicate(tokens[index - 1], tokens[index - 2]);
        if (prev != nullptr && start &&
            is_bunsetsu_head(token, prev, unit_morae, part_morae[index],
                             {scripts[index - 1], scripts[index]}, adverbial_unit)) {
            out.push_back(unit_blank(*start));
            unit_morae = 0;
            unit_start = index;
        }
        unit_morae += token_morae;
        // A suffix that opens the run is written on after the Latin word or
        // number before it (Linux 版, DLL 名, shadow 化): with that word it is
        // a part of a compound however short the suffix, never a short part,
        // so a noun after it opens the next part (⠰⠠linux⠤バン ソフト).
        if (index == 0 && contains(token.pos, SUFFIX_MARK)) unit_morae += SHORT_PART_MORAE + 1;
        if (token.digits) {
            std::optional<core::Span> span;
            if (start)
                span =
                    core::Span(*start, *start + static_cast<std::int64_t>(core::cp_length(
                                                    token.surface, core::OnInvalidUtf8::replace)));
            out.push_back(std::make_shared<const ir::Number>(*token.digits, span));
            prev = &token;
            continue;
        }
        std::optional<std::string> reading = token.reading;
        if (((!reading || reading->empty()) && is_all_kana(token.surface)) ||
            is_katakana_spelling(token.surface))
            reading = token.surface;
        if (reading && !reading->empty()) {
            // The end comes from the surface, so a wrong end from an analyzer
            // never reaches the IR.
            std::optional<core::Span> span;
            if (start)
                span =
                    core::Span(*start, *start + static_cast<std::int64_t>(core::cp_length(
                                                    token.surface, core::OnInvalidUtf8::replace)));
            out.push_back(
                std::make_shared<const ir::Word>(token.surface, span, std::move(reading)));
        } else {
            const std::u32string surface = decode(token.surface);
            for (std::size_t k = 0; k < surface.size(); ++k) {
                std::optional<core::Span> span;
                if (start) {
                    const std::int64_t at = *start + static_cast<std::int64_t>(k);
                    span = core::Span(at, at + 1);
                }
                out.push_back(std::make_shared<const ir::Word>(core::to_utf8(surface[k]), span));
            }
        }
        prev = &token;
    }
    return out;
}

std::vector<ir::InlinePtr> run_to_inline(std::span<const JapaneseToken> tokens, std::int64_t base) {
    std::vector<ir::InlinePtr> out = tokens_to_inline(tokens, base);
    if (tokens.empty()) return out;
    // A conjunction is a unit of its own wherever its run starts: after a
    // closing bracket, a number or a Latin word it is set off
    // (「ハイ」 マタワ), where a particle there would be written on. At the
    // start of the text there is nothing to set it off from. A conjunction
    // that is also a particle (で, では, でも, なら: the analyzer, seeing
    // nothing before it, takes it for one) is that particle, written on
    // after the bracket, number or Latin word ((GNU)デ, 「Linux」デワ).
    const JapaneseToken& first = tokens.front();
    // The major category must be the conjunction: the IPA dictionary's noun
    // 対 (名詞,接続詞的) joins a number to what it pairs it with (1対1, 3対2)
    // and is written on after the number.
    if (first.span && has_pos(first) && major_pos(*first.pos) == CONJUNCTION_POS &&
        !shipped_particles().contains(first.surface)) {
        const std::int64_t at = base + first.span->start();
        if (at > 0) out.insert(out.begin(), unit_blank(at));
    }
    const JapaneseToken& last = tokens.back();
    if (!has_pos(last) || contains(last.pos, PREFIX_MARK) || !last.span) return out;
    const std::int64_t end =
        base + last.span->start() +
        static_cast<std::int64_t>(core::cp_length(last.surface, core::OnInvalidUtf8::replace));
    out.push_back(unit_blank(end));
    return out;
}

}  // namespace kelvara::frontend::ja
