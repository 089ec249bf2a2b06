#include "kelvara/frontend/ja/boundary.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/frontend/ja/attached_words.hpp"
#include "kelvara/frontend/ja/chars.hpp"
#include "kelvara/frontend/ja/counters.hpp"
#include "kelvara/frontend/ja/kanji_numerals.hpp"
#include "kelvara/frontend/ja/readings.hpp"

namespace kelvara::frontend::ja {

namespace {

// The first characters of a reading that call for the connector.
constexpr std::array<char32_t, 20> TSUNAGI_HEAD = {U'あ', U'い', U'う', U'え', U'お', U'ら', U'り',
                                                   U'る', U'れ', U'ろ', U'ア', U'イ', U'ウ', U'エ',
                                                   U'オ', U'ラ', U'リ', U'ル', U'レ', U'ロ'};

bool is_word(const ir::InlinePtr& node) { return node && node->kind() == ir::InlineKind::word; }
bool is_number(const ir::InlinePtr& node) { return node && node->kind() == ir::InlineKind::number; }
const ir::Word& as_word(const ir::InlinePtr& node) { return static_cast<const ir::Word&>(*node); }

// The first character of `text` and the rest, in UTF-8.
std::pair<std::string, std::string> first_and_rest(std::string_view text) {
    const std::u32string chars = core::to_u32(text, core::OnInvalidUtf8::replace);
    if (chars.empty()) return {};
    return {core::to_utf8(chars.front()), core::to_utf8(std::u32string_view(chars).substr(1))};
}

std::optional<core::Span> sub_span(const std::optional<core::Span>& span, std::int64_t from,
                                   std::int64_t to) {
    if (!span) return std::nullopt;
    return core::Span(span->start() + from, span->start() + to);
}

// An analyzer reading a counter on its own may join it to the kana after it
// (時に read トキニ as one adverb). After a number such a word is the counter
// and the kana: it is cut in two when its reading ends in the kana's reading,
// which the second word keeps.
//
// One that is a counter and a listed noun or suffix (階上 カイジョー, 年上
// トシウエ, 月末 ゲツマツ) is, after a number, the counter and that word (3階上
// 3カイ ウエ, 3月末 3ガツマツ), each with its reading there; a listed word of its own that
// opens so (名前) stays whole.
void push_counter_split(std::vector<ir::InlinePtr>& out, const ir::InlinePtr& node) {
    const ir::Word& word = as_word(node);
    const auto [head, rest] = first_and_rest(word.surface);
    if (!rest.empty() && !counter_reading(word.surface, "") &&
        !shipped_words_whole_after_counter().contains(word.surface)) {
        const std::optional<CounterReading> counter = counter_reading(head, "");
        const auto& apart = shipped_words_apart_after_counter();
        const auto& on = shipped_words_on_after_counter();
        const std::string* reading = nullptr;
        if (const auto hit = apart.find(rest); hit != apart.end()) reading = &hit->second;
        if (const auto hit = on.find(rest); hit != on.end()) reading = &hit->second;
        if (counter && reading != nullptr) {
            const auto rest_length =
                static_cast<std::int64_t>(core::to_u32(rest, core::OnInvalidUtf8::replace).size());
            out.push_back(std::make_shared<const ir::Word>(head, sub_span(word.span, 0, 1),
                                                           counter->reading));
            out.push_back(std::make_shared<const ir::Word>(
                rest, sub_span(word.span, 1, 1 + rest_length), *reading));
            return;
        }
    }
    if (rest.empty() || !counter_reading(head, "") || !is_all_kana(rest) || !word.reading) {
        out.push_back(node);
        return;
    }
    const std::u32string reading = core::to_u32(*word.reading, core::OnInvalidUtf8::replace);
    const std::u32string tail = to_katakana_text(core::to_u32(rest, core::OnInvalidUtf8::replace));
    if (reading.size() <= tail.size() || !reading.ends_with(tail)) {
        out.push_back(node);
        return;
    }
    const auto rest_length = static_cast<std::int64_t>(tail.size());
    out.push_back(std::make_shared<const ir::Word>(
        head, sub_span(word.span, 0, 1),
        core::to_utf8(reading.substr(0, reading.size() - tail.size()))));
    out.push_back(std::make_shared<const ir::Word>(rest, sub_span(word.span, 1, 1 + rest_length),
                                                   core::to_utf8(tail)));
}

// The analyzer, which does not see the number, may take a counter for the
// first part of a kanji compound (2 回指定, read as 回指定). A kanji word of
// two characters or more written straight after the counter is a unit of its
// own (2カイ シテイ, 3ニン イジョー), and so is a katakana word (4バイ ワード)
// and a noun of two kanji or more with its kana inside (1コ ヒキスー for 1 個引き数);
// a single kanji (5分間, 3回目, 1日置き) stays with it.
bool opens_after_counter(const ir::InlineNode& counter, const ir::InlinePtr& next) {
    if (!is_word(next) || !counter.span || !next->span ||
        counter.span->end() != next->span->start())
        return false;
    const std::u32string text = core::to_u32(next->surface, core::OnInvalidUtf8::replace);
    const bool katakana = std::all_of(text.begin(), text.end(), [](char32_t ch) {
        return (ch >= 0x30A1 && ch <= 0x30FA) || ch == 0x30FC;
    });
    const auto kanji = std::count_if(text.begin(), text.end(), is_kanji);
    const bool with_kana_inside =
        kanji >= 2 && !text.empty() && is_kanji(text.front()) && is_kanji(text.back()) &&
        std::all_of(text.begin(), text.end(),
                    [](char32_t ch) { return is_kanji(ch) || (ch >= 0x3041 && ch <= 0x3096); });
    return text.size() >= 2 &&
           (katakana || with_kana_inside || std::all_of(text.begin(), text.end(), is_kanji));
}

// A noun of comparison written straight after a number (1以上, 10以下の):
// the number does not count it, so it is a word of its own (1 イジョー), as
// after a counter (3ニン イジョー). Only the listed noun with nothing after it
// but the kana of its particles.
bool opens_after_number(const ir::InlinePtr& number, const ir::InlinePtr& next) {
    if (!is_number(number) || !is_word(next) || !number->span || !next->span ||
        number->span->end() != next->span->start())
        return false;
    const std::string& surface = next->surface;
    for (const std::string& noun : shipped_words_apart_after_number()) {
        if (!surface.starts_with(noun)) continue;
        const std::string_view rest = std::string_view(surface).substr(noun.size());
        if (rest.empty() || is_all_kana(rest)) return true;
    }
    return false;
}

std::optional<core::Span> point_at(const std::optional<core::Span>& span) {
    if (!span) return std::nullopt;
    return core::Span(span->start(), span->start());
}

// The signs that join the parts of a name (ISO-8859-1, utf_8, POSIX.1), in
// the full-width forms the hyphen between two numbers comes here in too.
constexpr std::array<std::string_view, 6> NAME_JOINERS = {"-", "_", ".", "－", "＿", "．"};

// Whether the number that ends `nodes` is written on to a Latin word, itself
// or through the signs that join a name (ISO-8859-1, v1): a part of that
// name, which counts nothing. An operator (duration*0.25) joins no name.
bool ends_latin_name(const std::vector<ir::InlinePtr>& nodes) {
    for (std::size_t at = nodes.size() - 1; at > 0; --at) {
        const ir::InlinePtr& before = nodes[at - 1];
        if (!before || !before->span || !nodes[at]->span ||
            before->span->end() != nodes[at]->span->start())
            return false;
        if (before->kind() == ir::InlineKind::latin_word) return true;
        const bool joiner = before->kind() != ir::InlineKind::word &&
                            std::find(NAME_JOINERS.begin(), NAME_JOINERS.end(), before->surface) !=
                                NAME_JOINERS.end();
        if (!joiner && !is_number(before)) return false;
    }
    return false;
}

// A print blank between a number and its counter (1 つ, 2 回, as message
// texts space them) is no braille blank: numeral and counter are one unit.
// A number that ends a Latin name (ISO-8859-1 文字セット) is no count.
std::vector<ir::InlinePtr> join_spaced_counters(std::vector<ir::InlinePtr> nodes) {
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const ir::InlinePtr& node = nodes[i];
        const bool blank = node && node->kind() == ir::InlineKind::space && !node->surface.empty();
        if (blank && !out.empty() && is_number(out.back()) && i + 1 < nodes.size() &&
            is_word(nodes[i + 1]) && !ends_latin_name(out)) {
            const auto [head, rest] = first_and_rest(as_word(nodes[i + 1]).surface);
            if (counter_reading(as_word(nodes[i + 1]).surface, out.back()->surface) ||
                (!head.empty() && counter_reading(head, out.back()->surface) && is_all_kana(rest)))
                continue;
        }
        out.push_back(std::move(nodes[i]));
    }
    return out;
}

// The value of a numeral of plain digits (ASCII or full-width), at most
// `most` of them; absent for any other text.
std::optional<int> small_numeral(std::string_view text, std::size_t most) {
    const std::u32string digits = core::to_u32(text, core::OnInvalidUtf8::replace);
    if (digits.empty() || digits.size() > most) return std::nullopt;
    int value = 0;
    for (const char32_t c : digits) {
        if (c >= U'0' && c <= U'9') {
            value = value * 10 + static_cast<int>(c - U'0');
        } else if (c >= U'０' && c <= U'９') {
            value = value * 10 + static_cast<int>(c - U'０');
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// Two numerals joined by 、 before a counter give a rough count (２、３日
// ニサンニチ, 5、6人, 25、6歳): braille writes each after its number sign,
// straight on to each other and to the counter, without the comma (概数は
// 数符を前置した数字を続けて書く). Only where the second numeral is one digit,
// one more than the first's last, and the pair stands in no list of numbers
// (1、2、3番目).
std::vector<ir::InlinePtr> join_rough_counts(std::vector<ir::InlinePtr> nodes) {
    const auto comma = [&](std::size_t i) {
        return i < nodes.size() && nodes[i] && nodes[i]->kind() == ir::InlineKind::punct &&
               nodes[i]->surface == "、";
    };
    const auto counts = [&](std::size_t i) {
        if (i + 3 >= nodes.size() || !is_number(nodes[i]) || !comma(i + 1) ||
            !is_number(nodes[i + 2]) || !is_word(nodes[i + 3]))
            return false;
        if (i >= 2 && comma(i - 1) && is_number(nodes[i - 2])) return false;
        const std::optional<int> first = small_numeral(nodes[i]->surface, 2);
        const std::optional<int> second = small_numeral(nodes[i + 2]->surface, 1);
        if (!first || !second || *second != *first % 10 + 1) return false;
        for (std::size_t k = i; k < i + 3; ++k) {
            if (!nodes[k]->span || !nodes[k + 1]->span ||
                nodes[k]->span->end() != nodes[k + 1]->span->start())
                return false;
        }
        const std::string& counter = as_word(nodes[i + 3]).surface;
        const auto [head, rest] = first_and_rest(counter);
        return counter_reading(counter, nodes[i + 2]->surface).has_value() ||
               (!head.empty() && counter_reading(head, nodes[i + 2]->surface).has_value());
    };
    std::size_t first = 0;
    while (first < nodes.size() && !counts(first)) ++first;
    if (first == nodes.size()) return nodes;
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out.push_back(nodes[i]);
        if (i >= first && counts(i)) ++i;
    }
    return out;
}

// The zero-width Space an analyzed run leaves at its end (run_to_inline).
bool is_run_end_space(const ir::InlinePtr& node) {
    return node && node->kind() == ir::InlineKind::space && node->surface.empty();
}

constexpr std::u32string_view KANJI_NUMERALS = U"一二三四五六七八九十百千";

// Whether the counter at `at` is the denominator of a fraction: the word の
// right after it and a numeral after that (5分の1, 3分の一) or a variable,
// one Latin letter (10 分の N 秒). Before any other の it counts (10分の休憩,
// 5分のみ).
bool is_denominator(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    if (at + 2 >= nodes.size() || !is_word(nodes[at + 1]) || as_word(nodes[at + 1]).surface != "の")
        return false;
    // The Space the run ends with and a print blank may stand between.
    std::size_t next = at + 2;
    while (next + 1 < nodes.size() && nodes[next] && nodes[next]->kind() == ir::InlineKind::space &&
           next < at + 4)
        ++next;
    const ir::InlinePtr& numerator = nodes[next];
    if (is_number(numerator)) return true;
    if (numerator && numerator->kind() == ir::InlineKind::latin_word)
        return core::to_u32(numerator->surface, core::OnInvalidUtf8::replace).size() == 1;
    if (!is_word(numerator)) return false;
    const std::u32string text = core::to_u32(numerator->surface, core::OnInvalidUtf8::replace);
    return !text.empty() && KANJI_NUMERALS.find(text.front()) != std::u32string_view::npos;
}

// Whether the number's text is digits only (no separator): only such a
// numeral opens a date component.
bool plain_digits(std::string_view digits) {
    for (const char32_t c : core::to_u32(digits, core::OnInvalidUtf8::replace)) {
        if (!((c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'))) return false;
    }
    return !digits.empty();
}

// The counter reading of the word at `at` after the number at `at - 1`.
std::optional<CounterReading> reading_after_number(const std::vector<ir::InlinePtr>& nodes,
                                                   std::size_t at) {
    if (at == 0 || at >= nodes.size() || !is_number(nodes[at - 1]) || !is_word(nodes[at]))
        return std::nullopt;
    // Two numbers back to back are a rough count (join_rough_counts).
    const bool pair = at >= 2 && is_number(nodes[at - 2]);
    return counter_reading(as_word(nodes[at]).surface, nodes[at - 1]->surface,
                           is_denominator(nodes, at), pair);
}

// The rank date_rank gives 月.
constexpr int MONTH_RANK = 1;

// Date components (number and 年, 月 or 日, in that order, each unit at most
// once) from `at` on, as many as follow each other directly (the Space a run
// leaves at its end does not part them); `taken` is how many nodes they span.
std::vector<ir::DateComponent> date_components(const std::vector<ir::InlinePtr>& nodes,
                                               std::size_t at, std::size_t& taken) {
    std::vector<ir::DateComponent> components;
    int last_rank = -1;
    taken = 0;
    for (std::size_t i = at; i + 1 < nodes.size(); i += 2) {
        if (!components.empty() && is_run_end_space(nodes[i]) && i + 2 < nodes.size()) ++i;
        if (!is_number(nodes[i]) || !plain_digits(nodes[i]->surface)) break;
        const std::optional<CounterReading> counter = reading_after_number(nodes, i + 1);
        if (!counter || counter->kind != CounterKind::date) break;
        const ir::Word& marker = as_word(nodes[i + 1]);
        const std::optional<int> rank = date_rank(marker.surface);
        if (!rank || *rank <= last_rank) break;
        // A day that is a native word after its month (1月1日 ツイタチ) is
        // written as that word, not as digits: the date ends before it.
        if (last_rank == MONTH_RANK && native_after_month(marker.surface, nodes[i]->surface)) break;
        last_rank = *rank;
        components.push_back(ir::DateComponent{.digits = nodes[i]->surface,
                                               .digits_span = nodes[i]->span,
                                               .marker = marker.surface,
                                               .marker_span = marker.span,
                                               .reading = counter->reading});
        taken = i + 2 - at;
    }
    return components;
}

ir::InlinePtr make_date(std::vector<ir::DateComponent> components) {
    std::string surface;
    for (const auto& c : components) surface += c.surface();
    std::optional<core::Span> span;
    const auto first = components.front().span();
    const auto last = components.back().span();
    if (first && last) span = core::Span(first->start(), last->end());
    return std::make_shared<const ir::Date>(std::move(surface), span, std::move(components));
}

// ---- iteration marks and the hyphen between digit groups ------------------------

constexpr std::string_view KANJI_REPEAT = "々";
// Kana iteration marks: the plain ones repeat the last mora, the voiced ones
// repeat it voiced.
constexpr std::array<std::string_view, 2> KANA_REPEAT = {"ゝ", "ヽ"};
constexpr std::array<std::string_view, 2> KANA_REPEAT_VOICED = {"ゞ", "ヾ"};
// Hyphens a digit group may be joined by (03-1234-5678); the punctuation
// table writes them as its full-width form.
constexpr std::array<std::string_view, 4> HYPHENS = {"-", "－", "‐", "−"};
constexpr std::string_view TABLE_HYPHEN = "－";
// The wave dashes print sets between the two ends of a range (1～10, 10 分～1
// 時間, 東京～大阪): the wave line (波線) of the punctuation table, which takes
// no blank on either side (点訳のてびき 第4版, 線類: 波線は範囲を表し、前後を
// 続けて書く).
constexpr std::array<std::string_view, 2> WAVES = {"～", "〜"};

bool is_one_of(std::string_view text, std::span<const std::string_view> set) {
    for (const auto item : set) {
        if (text == item) return true;
    }
    return false;
}

bool is_punct(const ir::InlinePtr& node) { return node && node->kind() == ir::InlineKind::punct; }

// Japanese closing brackets: the word after one is written on only when it
// belongs to the bracket (a particle, a suffix).
constexpr std::array<std::string_view, 8> JAPANESE_CLOSING = {"」", "』", "）", "】",
                                                              "〕", "》", "〉", "］"};

bool adjacent(const ir::InlineNode& a, const ir::InlineNode& b) {
    return !a.span || !b.span || a.span->end() == b.span->start();
}

// Katakana whose voiced form is the next code point (カ → ガ, ハ → バ).
constexpr std::u32string_view VOICEABLE = U"カキクケコサシスセソタチツテトハヒフヘホ";

// The kana with the voiced mark, when there is such a kana.
char32_t voiced(char32_t kana) {
    if (kana == U'ウ') return U'ヴ';
    return VOICEABLE.find(kana) != std::u32string_view::npos ? kana + 1 : kana;
}

std::optional<std::string> repeated_reading(const ir::Word& word, std::string_view mark) {
    if (!word.reading || word.reading->empty()) return std::nullopt;
    if (mark == KANJI_REPEAT) {
        // The analyzer reads the word and its repeat together (人々 ヒトビト,
        // 時々 トキドキ), since the repeat often voices; it knows no reading
        // when it cannot, and the word is then read twice.
        std::string reading;
        for (const JapaneseToken& token : analyze(word.surface + std::string(mark))) {
            if (!token.reading || token.reading->empty()) {
                reading.clear();
                break;
            }
            reading += *token.reading;
        }
        if (!reading.empty() && is_all_kana(reading)) {
            return core::to_utf8(
                to_katakana_text(core::to_u32(reading, core::OnInvalidUtf8::replace)));
        }
        return *word.reading + *word.reading;
    }
    const std::u32string reading =
        to_katakana_text(core::to_u32(*word.reading, core::OnInvalidUtf8::replace));
    char32_t last = reading.back();
    if (is_one_of(mark, KANA_REPEAT_VOICED)) last = voiced(last);
    return core::to_utf8(reading + last);
}

// ---- quotation marks and ASCII marks ------------------------------------------

// The marks the punctuation table holds for the foreign-language quotation
// (外国語引用符) and the first kagi, which stands for a print quotation of
// Japanese text.
constexpr std::string_view FOREIGN_OPEN = "“";
constexpr std::string_view FOREIGN_CLOSE = "”";
constexpr std::string_view KAGI_OPEN = "「";
constexpr std::string_view KAGI_CLOSE = "」";
// Guillemets and single curly quotes (‘%1’) are print quotation marks like
// “ ”: Japanese braille has no mark of its own for them, so they are read as
// the quotations they stand for (the foreign-language quotation around Latin
// text alone, else the kagi) rather than left without a cell.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> CURLY_QUOTES = {{
    {"«", "»"},
    {"‘", "’"},
}};
bool is_curly_open(std::string_view mark) {
    return std::any_of(CURLY_QUOTES.begin(), CURLY_QUOTES.end(),
                       [&](const auto& pair) { return pair.first == mark; });
}
bool is_curly_close(std::string_view mark) {
    return std::any_of(CURLY_QUOTES.begin(), CURLY_QUOTES.end(),
                       [&](const auto& pair) { return pair.second == mark; });
}
// Straight quotes open and close by turns; a backtick opens what an
// apostrophe closes (`-o', as message texts quote options).
constexpr std::array<std::string_view, 4> STRAIGHT_QUOTES = {"\"", "＂", "'", "`"};
// ASCII marks written after Japanese as the Japanese marks they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> ASCII_JAPANESE_MARKS = {{
    {".", "。"},
    {",", "、"},
    {";", "；"},
}};

bool is_latin(const ir::InlinePtr& node) {
    return node && node->kind() == ir::InlineKind::latin_word;
}
bool is_blank(const ir::InlinePtr& node) {
    return node && node->kind() == ir::InlineKind::space && !node->surface.empty();
}
bool is_quote(const ir::InlinePtr& node) {
    return is_punct(node) && (is_one_of(node->surface, STRAIGHT_QUOTES) ||
                              node->surface == FOREIGN_OPEN || node->surface == FOREIGN_CLOSE ||
                              is_curly_open(node->surface) || is_curly_close(node->surface));
}
// A mark typed on an ASCII keyboard, quotes aside: it belongs to the Latin
// text around it.
bool is_ascii_mark(const ir::InlinePtr& node) {
    if (!is_punct(node) || node->surface.size() != 1 || is_quote(node)) return false;
    const auto c = static_cast<unsigned char>(node->surface.front());
    return c >= 0x21 && c <= 0x7E;
}

// ASCII brackets stand between words, not inside one as the marks of an
// address or a path do.
bool is_ascii_bracket(const ir::InlinePtr& node) {
    return is_punct(node) && node->surface.size() == 1 &&
           std::string_view("()[]{}").find(node->surface.front()) != std::string_view::npos;
}

bool is_closing_ascii_bracket(const ir::InlinePtr& node) {
    return is_ascii_bracket(node) &&
           std::string_view(")]}").find(node->surface.front()) != std::string_view::npos;
}

std::optional<core::Span> point(const std::optional<core::Span>& span, bool at_end) {
    if (!span) return std::nullopt;
    const std::int64_t at = at_end ? span->end() : span->start();
    return core::Span(at, at);
}

// The foreign-language quotation opens the Latin run it encloses: the
// backend writes the foreign-letter sign once for a run, so the words inside
// take none. It is written through the punctuation table.
ir::InlinePtr foreign_open(std::optional<core::Span> span) {
    return std::make_shared<const ir::LatinWord>(std::string(FOREIGN_OPEN), span);
}
ir::InlinePtr foreign_close(std::optional<core::Span> span) {
    return std::make_shared<const ir::Punct>(std::string(FOREIGN_CLOSE), span);
}

// The ASCII tilde of computer text, which read_code_tildes leaves to the
// formula route and its transcriber's note.
bool is_code_tilde(const ir::InlinePtr& node) {
    return node && node->kind() == ir::InlineKind::math_inline && node->surface == "~";
}

// An ASCII sign that segmentation took for a formula's operator ('+M',
// 'a+b'): inside quotation marks around Latin text it is one of its marks.
bool is_ascii_sign(const ir::InlinePtr& node) {
    if (!node || node->kind() != ir::InlineKind::math_inline || node->surface.size() != 1)
        return false;
    const auto c = static_cast<unsigned char>(node->surface.front());
    return c >= 0x21 && c <= 0x7E && std::isalnum(c) == 0;
}

// A quoted mark (or run of marks) that the kagi's own cell 3-6 writes: the
// hyphen (3-6) and the tilde (3-6 3-6). Inside the kagi its cells would run
// together with the kagi's (3-6 3-6 3-6), so it takes the foreign-language
// quotation, as a quoted Latin word does ('-', "--", '~').
bool is_kagi_cell_mark(const ir::InlinePtr& node) {
    if (!node || node->surface.empty() || is_quote(node)) return false;
    if (!is_punct(node) && node->kind() != ir::InlineKind::math_inline) return false;
    const char first = node->surface.front();
    return (first == '-' || first == '~') && std::all_of(node->surface.begin(), node->surface.end(),
                                                         [first](char ch) { return ch == first; });
}

// Whether nodes [from, to) are Latin text only: words, blanks, numbers and
// ASCII marks, at least one word.
bool latin_only(const std::vector<ir::InlinePtr>& nodes, std::size_t from, std::size_t to) {
    bool word = false;
    for (std::size_t k = from; k < to; ++k) {
        if (is_latin(nodes[k])) {
            word = true;
        } else if (!is_blank(nodes[k]) && !is_ascii_mark(nodes[k]) && !is_number(nodes[k]) &&
                   !is_ascii_sign(nodes[k])) {
            return false;
        }
    }
    return word || (to == from + 1 && is_kagi_cell_mark(nodes[from]));
}

// The mark that closes a quotation opened by `opening`: a straight quote
// closes on the same quote, a backtick on an apostrophe (or on a backtick,
// as Markdown-style texts quote a name).
std::string_view closing_mark(std::string_view opening) {
    if (opening == FOREIGN_OPEN) return FOREIGN_CLOSE;
    for (const auto& [open, close] : CURLY_QUOTES)
        if (opening == open) return close;
    if (opening == "`") return "'";
    return opening;
}

// The index of the mark that closes the quotation opened at `open`, or
// nodes.size() when none does. A quotation of another mark opened inside it
// ('say "hi" now') is passed over whole, so that the marks pair as they nest.
std::size_t closing_quote(const std::vector<ir::InlinePtr>& nodes, std::size_t open,
                          int depth = 0) {
    const std::string_view closer = closing_mark(nodes[open]->surface);
    for (std::size_t k = open + 1; k < nodes.size(); ++k) {
        if (!is_quote(nodes[k])) continue;
        if (nodes[k]->surface == closer ||
            (nodes[open]->surface == "`" && nodes[k]->surface == "`"))
            return k;
        // A mark that closes nothing here (an apostrophe in a quoted word)
        // is passed over.
        if (nodes[k]->surface == FOREIGN_CLOSE || is_curly_close(nodes[k]->surface) || depth >= 2)
            continue;
        const std::size_t inner = closing_quote(nodes, k, depth + 1);
        if (inner != nodes.size()) k = inner;
    }
    return nodes.size();
}

// Print quotations: around Latin text only they are the foreign-language
// quotation, around anything else the kagi. Unpaired marks stay as they are.
std::vector<ir::InlinePtr> read_quotations(const std::vector<ir::InlinePtr>& nodes) {
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool opens = is_quote(nodes[i]) && nodes[i]->surface != FOREIGN_CLOSE &&
                           !is_curly_close(nodes[i]->surface);
        const std::size_t close = opens ? closing_quote(nodes, i) : nodes.size();
        if (close == nodes.size()) {
            out.push_back(nodes[i]);
            continue;
        }
        if (latin_only(nodes, i + 1, close)) {
            out.push_back(foreign_open(nodes[i]->span));
            for (std::size_t k = i + 1; k < close; ++k) {
                // A sign taken for an operator is written as the same mark;
                // the tilde of computer text keeps the note.
                out.push_back(
                    is_ascii_sign(nodes[k]) && !is_code_tilde(nodes[k])
                        ? std::make_shared<const ir::Punct>(nodes[k]->surface, nodes[k]->span)
                        : nodes[k]);
            }
            out.push_back(foreign_close(nodes[close]->span));
            i = close;
            continue;
        }
        out.push_back(std::make_shared<const ir::Punct>(std::string(KAGI_OPEN), nodes[i]->span));
        std::vector<ir::InlinePtr> inner(nodes.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                         nodes.begin() + static_cast<std::ptrdiff_t>(close));
        for (ir::InlinePtr& node : read_quotations(inner)) out.push_back(std::move(node));
        out.push_back(
            std::make_shared<const ir::Punct>(std::string(KAGI_CLOSE), nodes[close]->span));
        i = close;
    }
    return out;
}

// A run of ASCII marks that the normalizer joins into one mark (--, ...).
bool is_ascii_mark_run(const ir::InlinePtr& node) {
    if (!is_punct(node) || node->surface.size() < 2 || is_quote(node)) return false;
    return std::all_of(node->surface.begin(), node->surface.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x21 && c <= 0x7E && ch != '"' && ch != '\'' && ch != '`';
    });
}

// An ASCII sign that segmentation took for a formula's operator, written
// straight on between two nodes (--dir=<dir>, a*b): a mark of the Latin word
// around it, as the ASCII marks are.
bool is_sign_within_word(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    const ir::InlinePtr& node = nodes[at];
    if (!node || node->kind() != ir::InlineKind::math_inline || node->surface.size() != 1 ||
        at == 0 || at + 1 >= nodes.size())
        return false;
    const auto c = static_cast<unsigned char>(node->surface.front());
    const ir::InlinePtr& before = nodes[at - 1];
    const ir::InlinePtr& after = nodes[at + 1];
    return c >= 0x21 && c <= 0x7E && before && after && node->span && before->span && after->span &&
           adjacent(*before, *node) && adjacent(*node, *after) && !is_blank(before) &&
           !is_blank(after);
}

// An ASCII < or >, which segmentation may take for a formula's sign, around a
// key or a field name (<ENTER>, <VALUE>).
bool is_angle_mark(const ir::InlinePtr& node) {
    return node && (is_punct(node) || node->kind() == ir::InlineKind::math_inline) &&
           (node->surface == "<" || node->surface == ">");
}

// Whether an opening ASCII bracket written before nodes[from] is closed
// among nodes [from, to].
bool closes_within(const std::vector<ir::InlinePtr>& nodes, std::size_t from, std::size_t to,
                   std::string_view opening) {
    const std::string_view pairs = "()[]{}<>";
    const std::size_t at = pairs.find(opening);
    if (opening.size() != 1 || at == std::string_view::npos || at % 2 != 0) return false;
    int depth = 0;
    for (std::size_t k = from; k <= to && k < nodes.size(); ++k) {
        if (!is_ascii_bracket(nodes[k]) && !is_angle_mark(nodes[k])) continue;
        if (nodes[k]->surface.front() == pairs[at]) ++depth;
        if (nodes[k]->surface.front() == pairs[at + 1] && depth-- == 0) return true;
    }
    return false;
}

// Whether nodes[at] is a closing ASCII bracket written straight on after
// nodes[at - 1] that closes one opened among nodes [from, at).
bool closes_opened_within(const std::vector<ir::InlinePtr>& nodes, std::size_t from,
                          std::size_t at) {
    if (at == 0 || at >= nodes.size() || from >= at) return false;
    const ir::InlinePtr& node = nodes[at];
    const ir::InlinePtr& before = nodes[at - 1];
    if (!node || !before || node->surface.size() != 1 || !node->span || !before->span ||
        !adjacent(*before, *node))
        return false;
    if (!is_ascii_mark(node) && node->kind() != ir::InlineKind::math_inline) return false;
    const std::string_view pairs = "()[]{}<>";
    const std::size_t pos = pairs.find(node->surface.front());
    if (pos == std::string_view::npos || pos % 2 == 0) return false;
    int depth = 0;
    for (std::size_t k = from; k < at; ++k) {
        if (!nodes[k] || nodes[k]->surface.size() != 1) continue;
        if (nodes[k]->surface.front() == pairs[pos - 1]) ++depth;
        if (nodes[k]->surface.front() == pairs[pos] && depth > 0) --depth;
    }
    return depth > 0;
}

// The first ASCII bracket among nodes [from, to] that is not paired within
// them (an opening one the span leaves open, or a closing one it never
// opened), or nodes.size() when every bracket there pairs.
std::size_t unpaired_bracket(const std::vector<ir::InlinePtr>& nodes, std::size_t from,
                             std::size_t to) {
    const std::string_view pairs = "()[]{}<>";
    std::vector<std::size_t> open;
    for (std::size_t k = from; k <= to && k < nodes.size(); ++k) {
        if (!is_ascii_bracket(nodes[k]) && !is_angle_mark(nodes[k])) continue;
        const std::size_t at = pairs.find(nodes[k]->surface.front());
        if (at % 2 == 0) {
            open.push_back(k);
            continue;
        }
        if (open.empty() || nodes[open.back()]->surface.front() != pairs[at - 1]) {
            // A > alone is a sign as often as a bracket (a > b).
            if (nodes[k]->surface == ">") continue;
            return k;
        }
        open.pop_back();
    }
    for (const std::size_t k : open) {
        if (nodes[k]->surface != "<") return k;
    }
    return nodes.size();
}

// The ASCII bracket written straight before a Latin run that starts at
// `first`, before the % and the marks of a placeholder the run opens with
// ((%s), [%4lx]), or null when there is none.
ir::InlinePtr bracket_before_run(const std::vector<ir::InlinePtr>& out,
                                 const ir::InlinePtr& first) {
    ir::InlinePtr after = first;
    for (std::size_t k = out.size(); k > 0 && out.size() - k < 5; --k) {
        const ir::InlinePtr& mark = out[k - 1];
        if (!mark || !mark->span || !after || !after->span || !adjacent(*mark, *after))
            return nullptr;
        if (is_ascii_bracket(mark) || is_angle_mark(mark)) return mark;
        const bool sign = (is_punct(mark) || mark->kind() == ir::InlineKind::math_inline) &&
                          (mark->surface == "%" || mark->surface == "." || mark->surface == "*" ||
                           mark->surface == "-" || mark->surface == "+");
        if (!sign && !is_number(mark)) return nullptr;
        after = mark;
    }
    return nullptr;
}

// The marks of a placeholder between its % and its letter (%.*s, %-10s).
constexpr std::array<std::string_view, 4> PRECISION_MARKS = {".", "*", "-", "+"};

// Latin words of several words in Japanese text (two or more parted by a
// blank, ASCII marks among them) go inside the foreign-language quotation.
// The signs that end a name of letters (C++, C#, F#, Westwood+), which
// segmentation may take for a formula's operator.
bool ends_name(const ir::InlinePtr& node) {
    return node && (is_punct(node) || node->kind() == ir::InlineKind::math_inline) &&
           (node->surface == "+" || node->surface == "#");
}

// Whether a Latin word follows from `from` across a blank, past the blanks
// and ASCII marks a run of Latin words holds.
bool latin_after_blank(const std::vector<ir::InlinePtr>& nodes, std::size_t from) {
    bool blank = false;
    for (std::size_t k = from; k < nodes.size(); ++k) {
        if (is_blank(nodes[k])) {
            blank = true;
        } else if (is_latin(nodes[k])) {
            return blank && nodes[k]->surface != FOREIGN_OPEN;
        } else if (!is_ascii_mark(nodes[k]) && !is_ascii_mark_run(nodes[k]) &&
                   !is_sign_within_word(nodes, k)) {
            return false;
        }
    }
    return false;
}

std::vector<ir::InlinePtr> quote_latin_runs(std::vector<ir::InlinePtr> nodes) {
    if (std::none_of(nodes.begin(), nodes.end(), is_latin)) return nodes;
    // Nodes move on once read: what is looked back at is `out`, and a test
    // that looks before nodes[i] does so only where nodes[i] is no Latin word.
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (is_latin(nodes[i]) && nodes[i]->surface == FOREIGN_OPEN) {
            // Already quoted: copy through its closing mark.
            while (i < nodes.size() && !(is_punct(nodes[i]) && nodes[i]->surface == FOREIGN_CLOSE))
                out.push_back(std::move(nodes[i++]));
            if (i < nodes.size()) out.push_back(std::move(nodes[i]));
            continue;
        }
        if (!is_latin(nodes[i])) {
            out.push_back(std::move(nodes[i]));
            continue;
        }
        std::size_t last = i;
        bool blank = false;
        bool blank_pending = false;
        for (std::size_t k = i + 1; k < nodes.size(); ++k) {
            if (is_blank(nodes[k])) {
                blank_pending = true;
            } else if (is_latin(nodes[k]) && nodes[k]->surface != FOREIGN_OPEN) {
                last = k;
                blank = blank || blank_pending;
            } else if (is_number(nodes[k]) && is_latin(nodes[k - 1]) && nodes[k - 1]->span &&
                       nodes[k]->span && adjacent(*nodes[k - 1], *nodes[k])) {
                // Digits written on in a word of letters (ext2, tune2fs) are
                // part of that word: the quotation never closes inside it.
                last = k;
                blank = blank || blank_pending;
                // Where words go on after a blank (SHA1 digests), the letter
                // after the digits would take its sign again inside the
                // quotation: the quotation closes after the digits, and the
                // words after them are read on their own, as before.
                if (latin_after_blank(nodes, k + 1)) break;
            } else if (!is_ascii_mark(nodes[k]) && !is_ascii_mark_run(nodes[k]) &&
                       !is_sign_within_word(nodes, k)) {
                break;
            }
        }
        // Signs written on at the end of a name (Visual C++, C#, TCP
        // Westwood+) belong to its last word: the quotation closes after them.
        const std::size_t last_word = last;
        while (last + 1 < nodes.size() && ends_name(nodes[last + 1]) && nodes[last]->span &&
               nodes[last + 1]->span && adjacent(*nodes[last], *nodes[last + 1]))
            ++last;
        // A bracket opened inside the run and closed straight after its last
        // word (vimtutor <ENTER>) is inside the quotation too, never across it.
        // The quotation never crosses a bracket: a run that leaves a bracket
        // open (bind [-m キーマップ]) or closes one opened before it ends
        // before that bracket; the bracket written straight before the run
        // and closed in it is taken in below.
        bool trimmed = blank;
        bool too_short = false;
        while (trimmed) {
            while (closes_opened_within(nodes, i, last + 1)) ++last;
            trimmed = false;
            std::size_t cut = unpaired_bracket(nodes, i, last);
            const ir::InlinePtr lead = bracket_before_run(out, nodes[i]);
            if (cut < nodes.size() && lead && closes_within(nodes, i, cut, lead->surface))
                cut = unpaired_bracket(nodes, cut + 1, last);
            if (cut < nodes.size()) {
                std::size_t end = cut;
                while (end > i && !is_latin(nodes[end - 1])) --end;
                bool parted = false;
                for (std::size_t k = i + 1; k < end; ++k) parted = parted || is_blank(nodes[k]);
                if (!parted) {
                    // Too short to quote: the words before the bracket go as
                    // they are, and the words after it are looked at again.
                    too_short = true;
                    last = cut - 1;
                    break;
                }
                last = end - 1;
                trimmed = true;
            }
        }
        if (too_short) {
            for (std::size_t k = i; k <= last; ++k) out.push_back(std::move(nodes[k]));
            i = last;
            continue;
        }
        if (!blank) {
            out.push_back(std::move(nodes[i]));
            continue;
        }
        // The % of a placeholder (%s), with the precision and width marks
        // written on after it (%.*s, %-10s), belongs to the word it opens:
        // the quotation opens before it.
        std::size_t sign = out.size();
        for (std::size_t k = out.size(); k > 0 && out.size() - k < 4; --k) {
            const ir::InlinePtr& mark = out[k - 1];
            const ir::InlinePtr& after = k == out.size() ? nodes[i] : out[k];
            if (!mark || !mark->span || !after->span || !adjacent(*mark, *after)) break;
            if (is_punct(mark) && mark->surface == "%") {
                sign = k - 1;
                break;
            }
            const bool sign_mark =
                (is_punct(mark) || mark->kind() == ir::InlineKind::math_inline) &&
                is_one_of(mark->surface, PRECISION_MARKS);
            if (!is_number(mark) && !sign_mark) break;
        }
        // The hyphens of an option that opens the run (-H[browser], --html,
        // --%s) are its first characters: the quotation opens before them,
        // where a blank or nothing stands before the hyphens.
        {
            std::size_t k = sign;
            while (k > 0 && sign - k < 2) {
                const ir::InlinePtr& mark = out[k - 1];
                const ir::InlinePtr& after = k == out.size() ? nodes[i] : out[k];
                if (!mark || !mark->span || !after->span || !adjacent(*mark, *after) ||
                    !(is_punct(mark) || mark->kind() == ir::InlineKind::math_inline) ||
                    mark->surface != "-")
                    break;
                --k;
            }
            if (k < sign && (k == 0 || is_blank(out[k - 1]) || !out[k - 1]->span ||
                             !adjacent(*out[k - 1], *out[k])))
                sign = k;
        }
        // An ASCII bracket that the run closes opens it too ([FILE]  FILE,
        // (a) b): the quotation encloses the bracket, never crosses it.
        if (sign > 0) {
            const ir::InlinePtr& bracket = out[sign - 1];
            const ir::InlinePtr& after = sign == out.size() ? nodes[i] : out[sign];
            if ((is_ascii_bracket(bracket) || is_angle_mark(bracket)) && bracket->span &&
                after->span && adjacent(*bracket, *after) &&
                closes_within(nodes, i, last, bracket->surface))
                --sign;
        }
        std::vector<ir::InlinePtr> lead(out.begin() + static_cast<std::ptrdiff_t>(sign), out.end());
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(sign), out.end());
        out.push_back(foreign_open(point((lead.empty() ? nodes[i] : lead.front())->span, false)));
        for (ir::InlinePtr& mark : lead) {
            if (mark->kind() == ir::InlineKind::math_inline && !is_code_tilde(mark))
                mark = std::make_shared<const ir::Punct>(mark->surface, mark->span);
            out.push_back(std::move(mark));
        }
        for (std::size_t k = i; k <= last; ++k) {
            // A sign taken for an operator is written as the same mark, and
            // like the other marks it keeps the run's opening sign; the
            // tilde of computer text keeps the note (read_code_tildes).
            if (!is_code_tilde(nodes[k]) &&
                (is_sign_within_word(nodes, k) || (k > last_word && is_ascii_sign(nodes[k])))) {
                out.push_back(std::make_shared<const ir::Punct>(nodes[k]->surface, nodes[k]->span));
            } else {
                out.push_back(nodes[k]);
            }
        }
        out.push_back(foreign_close(point(nodes[last]->span, true)));
        i = last;
    }
    return out;
}

// An ASCII full stop, comma or semicolon after Japanese (not after Latin
// letters, not inside a foreign-language quotation) is the Japanese mark.
std::vector<ir::InlinePtr> read_ascii_marks(std::vector<ir::InlinePtr> nodes) {
    bool foreign = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (is_latin(nodes[i]) && nodes[i]->surface == FOREIGN_OPEN) foreign = true;
        if (is_punct(nodes[i]) && nodes[i]->surface == FOREIGN_CLOSE) foreign = false;
        if (foreign || !is_punct(nodes[i])) continue;
        // The Space an analyzed run leaves at its end does not count.
        std::size_t prev = i;
        while (prev > 0 && is_run_end_space(nodes[prev - 1])) --prev;
        if (prev == 0) continue;
        const ir::InlineKind before = nodes[prev - 1]->kind();
        if (before != ir::InlineKind::word && before != ir::InlineKind::number &&
            before != ir::InlineKind::date && before != ir::InlineKind::punct)
            continue;
        // The precision point of a placeholder (%.3s, %.*s) ends nothing.
        if (nodes[i]->surface == "." && prev == i && nodes[i - 1]->surface == "%" &&
            i + 1 < nodes.size() && !is_blank(nodes[i + 1]) && !is_run_end_space(nodes[i + 1]) &&
            adjacent(*nodes[i - 1], *nodes[i]) && adjacent(*nodes[i], *nodes[i + 1]))
            continue;
        // Between an opening ASCII bracket and a Latin word ([,vf ...]) the
        // mark ends no clause.
        if (prev == i && i > 0 && i + 1 < nodes.size() && is_ascii_bracket(nodes[i - 1]) &&
            std::string_view("([{").find(nodes[i - 1]->surface.front()) != std::string_view::npos &&
            is_latin(nodes[i + 1]) && adjacent(*nodes[i], *nodes[i + 1]))
            continue;
        for (const auto& [ascii, japanese] : ASCII_JAPANESE_MARKS) {
            if (nodes[i]->surface == ascii) {
                nodes[i] = std::make_shared<const ir::Punct>(std::string(japanese), nodes[i]->span);
            }
        }
    }
    return nodes;
}

// ASCII marks that English braille writes with cells of its own: inside the
// foreign-language quotation they stay ASCII, which the punctuation table
// gives their English cells (点訳のてびき 第4版: inside the quotation English
// is written by the English braille code); anywhere else in Japanese text
// they are the Japanese marks, their full-width twins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> QUOTED_LATIN_MARKS = {{
    {":", "："},
    {"?", "？"},
    {"!", "！"},
}};

std::vector<ir::InlinePtr> read_marks_outside_foreign(std::vector<ir::InlinePtr> nodes) {
    bool foreign = false;
    for (ir::InlinePtr& node : nodes) {
        if (is_latin(node) && node->surface == FOREIGN_OPEN) foreign = true;
        if (is_punct(node) && node->surface == FOREIGN_CLOSE) foreign = false;
        if (foreign) continue;
        if (is_latin(node)) {
            // A word of letters and marks (a web address) keeps the Japanese
            // marks outside the quotation too.
            if (node->surface.find_first_of(":?!") == std::string::npos) continue;
            std::string surface;
            for (const char c : node->surface) {
                const auto* form =
                    std::find_if(QUOTED_LATIN_MARKS.begin(), QUOTED_LATIN_MARKS.end(),
                                 [c](const auto& mark) { return mark.first.front() == c; });
                if (form == QUOTED_LATIN_MARKS.end()) {
                    surface += c;
                } else {
                    surface += form->second;
                }
            }
            node = std::make_shared<const ir::LatinWord>(std::move(surface), node->span);
            continue;
        }
        if (!is_punct(node)) continue;
        for (const auto& [ascii, japanese] : QUOTED_LATIN_MARKS) {
            if (node->surface == ascii) {
                node = std::make_shared<const ir::Punct>(std::string(japanese), node->span);
                break;
            }
        }
    }
    return nodes;
}

// A number, or a placeholder or a signed number that stands for one ($total,
// %d, -1), opening at `at`.
bool opens_number_or_placeholder(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    if (is_number(nodes[at])) return true;
    if (at + 1 >= nodes.size() || !is_punct(nodes[at]) || !adjacent(*nodes[at], *nodes[at + 1]))
        return false;
    const std::string_view sign = nodes[at]->surface;
    return ((sign == "$" || sign == "%") &&
            (is_latin(nodes[at + 1]) || is_number(nodes[at + 1]))) ||
           ((sign == "-" || sign == "+") && is_number(nodes[at + 1]));
}

// The colon between two words, one of them Japanese (第三章：逃走, 注意：ランダム,
// 陣営$side：収入), or between a Japanese word and a number or a placeholder
// (合計：100, 総計：$total), is written on to the word before it and takes one
// blank after it, as the marks that close a phrase do (点訳のてびき 第4版, その他の
// 記号). Between numbers (12:30), after a bracket ([:blank:]) and inside
// Latin text or an address it stays written on.
std::vector<ir::InlinePtr> part_after_colons(std::vector<ir::InlinePtr> nodes) {
    std::vector<ir::InlinePtr> out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool colon = i > 0 && i + 1 < nodes.size() && is_punct(nodes[i]) &&
                           nodes[i]->surface == "\xef\xbc\x9a" /* ： */ &&
                           adjacent(*nodes[i], *nodes[i + 1]);
        const bool part =
            colon && (((is_word(nodes[i - 1]) || is_latin(nodes[i - 1])) &&
                       (is_word(nodes[i + 1]) || is_latin(nodes[i + 1])) &&
                       (is_word(nodes[i - 1]) || is_word(nodes[i + 1])) &&
                       nodes[i + 1]->surface != FOREIGN_OPEN) ||
                      (is_word(nodes[i - 1]) && opens_number_or_placeholder(nodes, i + 1)));
        if (part && out.empty())
            out.assign(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(i));
        if (!out.empty() || part) {
            out.push_back(nodes[i]);
            if (part)
                out.push_back(std::make_shared<const ir::Space>(" ", point(nodes[i]->span, true)));
        }
    }
    return out.empty() ? nodes : out;
}

// The dotted line (点線) of Japanese text, typed as the ellipsis … (one or
// two), the two-dot leader ‥ or three or more ASCII full stops: one mark,
// the table's three cells of dot 2 whatever its print length.
constexpr std::string_view DOTTED_LINE = "…";

bool dots_only(std::string_view text) {
    return !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
}

bool ellipses_only(std::string_view text) {
    if (text.empty()) return false;
    for (const char32_t c : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        if (c != U'…' && c != U'‥') return false;
    }
    return true;
}

// An opening bracket or quotation mark: what follows it is written on.
bool opens_bracket(const ir::InlinePtr& node) {
    static constexpr std::array<std::string_view, 10> OPENING = {"「", "『", "（", "(",  "[",
                                                                 "［", "〔", "“",  "\"", "'"};
    return (is_punct(node) && is_one_of(node->surface, OPENING)) ||
           (is_latin(node) && node->surface == FOREIGN_OPEN);
}

// Full stops straight after Latin letters, digits or a mark of theirs
// (Loading..., v1.2..., [FILE]...) stay in the Latin text; after Japanese
// (also after an ASCII bracket closing Japanese: [ファイル]...), at the start
// or after a blank they are the dotted line, and so is every ellipsis
// outside the foreign-language quotation. Full stops typed one by one come
// as marks of one dot each.
std::vector<ir::InlinePtr> read_dotted_lines(std::vector<ir::InlinePtr> nodes) {
    // Most leaves hold no mark of dots: they come back as given.
    if (std::none_of(nodes.begin(), nodes.end(), [](const ir::InlinePtr& node) {
            return is_punct(node) && (dots_only(node->surface) || ellipses_only(node->surface));
        }))
        return nodes;
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    bool foreign = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const ir::InlinePtr& node = nodes[i];
        if (is_latin(node) && node->surface == FOREIGN_OPEN) foreign = true;
        if (is_punct(node) && node->surface == FOREIGN_CLOSE) foreign = false;
        if (foreign || !is_punct(node)) {
            out.push_back(std::move(nodes[i]));
            continue;
        }
        // The marks written straight on from here, as one print mark.
        std::string text = node->surface;
        std::size_t end = i + 1;
        while (end < nodes.size() && is_punct(nodes[end]) &&
               adjacent(*nodes[end - 1], *nodes[end]) &&
               ((dots_only(text) && dots_only(nodes[end]->surface)) ||
                (ellipses_only(text) && ellipses_only(nodes[end]->surface)))) {
            text += nodes[end]->surface;
            ++end;
        }
        if (!(ellipses_only(text) || (dots_only(text) && text.size() >= 3))) {
            out.push_back(std::move(nodes[i]));
            continue;
        }
        if (dots_only(text)) {
            std::size_t prev = out.size();
            while (prev > 0 && is_run_end_space(out[prev - 1])) --prev;
            // An ASCII closing bracket belongs to what it closes: after
            // [ファイル] the stops are the dotted line, after [FILE] Latin.
            std::size_t mark = prev;
            if (mark > 1 && is_punct(out[mark - 1]) &&
                (out[mark - 1]->surface == ")" || out[mark - 1]->surface == "]") &&
                adjacent(*out[mark - 2], *out[mark - 1])) {
                --mark;
                while (mark > 1 && is_run_end_space(out[mark - 1])) --mark;
            }
            const bool after_latin = prev > 0 && adjacent(*out[prev - 1], *node) &&
                                     (is_latin(out[mark - 1]) || is_number(out[mark - 1]) ||
                                      is_ascii_mark(out[mark - 1]));
            if (after_latin) {
                out.insert(
                    out.end(),
                    std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(i)),
                    std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(end)));
                i = end - 1;
                continue;
            }
        }
        std::optional<core::Span> span;
        if (node->span && nodes[end - 1]->span)
            span = core::Span(node->span->start(), nodes[end - 1]->span->end());
        // The blank before it, as one the text has, so that no mark takes it
        // away; none at the start or inside an opening bracket.
        std::size_t prev = out.size();
        while (prev > 0 && is_run_end_space(out[prev - 1])) --prev;
        if (prev > 0 && !is_blank(out[prev - 1]) && !opens_bracket(out[prev - 1]))
            out.push_back(std::make_shared<const ir::Space>(" ", point(span, false)));
        out.push_back(std::make_shared<const ir::Punct>(std::string(DOTTED_LINE), span));
        i = end - 1;
    }
    return out;
}

// The dash line (棒線) of Japanese text, typed as ― or — (two of them come
// joined as one mark): a blank stands before and after it, except at the
// start and on the inner side of a bracket. The table gives the blank after
// it; the one before is written here, where the text has none. Text often
// types the dash with two box-drawing lines ── (U+2500: だけ ── その), which
// the normalizer joins into one mark as it joins ――; one alone or a longer
// run is as often a piece of a rule or a table border and stays apart.
constexpr std::array<std::string_view, 5> DASH_LINES = {"―", "――", "—", "——", "──"};

std::vector<ir::InlinePtr> set_off_dash_lines(std::vector<ir::InlinePtr> nodes) {
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (ir::InlinePtr& node : nodes) {
        if (is_punct(node) && is_one_of(node->surface, DASH_LINES)) {
            std::size_t prev = out.size();
            while (prev > 0 && is_run_end_space(out[prev - 1])) --prev;
            if (prev > 0 && !is_blank(out[prev - 1]) && !opens_bracket(out[prev - 1]))
                out.push_back(std::make_shared<const ir::Space>(" ", point(node->span, false)));
        }
        out.push_back(std::move(node));
    }
    return out;
}

// The marks that end a sentence or a phrase in Japanese text.
constexpr std::array<std::string_view, 6> CLOSING_MARKS = {"。", "、", "，", "．", "？", "！"};

// Whether nodes[i] is a print blank of two ASCII spaces after a closing
// bracket inside a Japanese sentence (manual pages typeset a reference or a
// gloss so: 定義 (de)  しない, (ip(7)  参照)): 分かち書き leaves one cell
// between words (点訳のてびき 第4版, 分かち書き), so the pair is one blank. A
// wider gap, one after a word or a mark, or one before any Japanese word of
// the text parts the columns of a list of options or keys and stays as typed;
// after a mark that ends a sentence the two blanks are the two cells of a
// sentence end. `kept` counts the nodes kept before it.
bool is_word_gap(const std::vector<ir::InlinePtr>& nodes, std::size_t i, std::size_t kept) {
    if (!is_blank(nodes[i]) || nodes[i]->surface != "  " || kept == 0 || i + 1 >= nodes.size() ||
        !nodes[i + 1] || nodes[i + 1]->kind() == ir::InlineKind::space)
        return false;
    std::size_t before = kept;
    while (before > 0 && is_run_end_space(nodes[before - 1])) --before;
    // The bracket stands alone, or closes a Latin word (ip(7), close(2)).
    const ir::InlinePtr& last = before == 0 ? nodes[i] : nodes[before - 1];
    const bool closes = (is_punct(last) && (last->surface == ")" || last->surface == "）")) ||
                        (is_latin(last) && last->surface.ends_with(')'));
    if (before == 0 || !closes) return false;
    return std::any_of(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(before),
                       [](const ir::InlinePtr& node) { return is_word(node); });
}

// The first blank of a run of print blanks, standing for the run.
ir::InlinePtr one_blank(const ir::InlinePtr& node) {
    std::optional<core::Span> first;
    if (node->span) first = core::Span(node->span->start(), node->span->start() + 1);
    return std::make_shared<const ir::Space>(" ", first);
}

// Japanese braille writes these marks straight after the word they close
// (句読点は前の語に続けて書く): a print blank that typeset text leaves before
// one is no braille blank. At the start of a leaf it stays.
std::vector<ir::InlinePtr> close_up_marks(std::vector<ir::InlinePtr> nodes) {
    // Only drops nodes: the kept ones close up in place, nodes[0, kept)
    // being the result so far.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool before_mark = is_blank(nodes[i]) && i + 1 < nodes.size() &&
                                 is_punct(nodes[i + 1]) &&
                                 is_one_of(nodes[i + 1]->surface, CLOSING_MARKS);
        if (before_mark && kept > 0 && !is_blank(nodes[kept - 1])) continue;
        // What follows an opening bracket is written on, a conjunction that
        // opens its run too ((例えば ...), （または ...)).
        if (is_run_end_space(nodes[i]) && kept > 0 && opens_bracket(nodes[kept - 1]) &&
            is_punct(nodes[kept - 1]))
            continue;
        if (is_word_gap(nodes, i, kept)) nodes[i] = one_blank(nodes[i]);
        if (kept != i) nodes[kept] = std::move(nodes[i]);
        ++kept;
    }
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(kept), nodes.end());
    return nodes;
}

// Outside the foreign-language quotation the Japanese text is divided as
// always, and a particle or an auxiliary after its closing mark, a kagi or 〔
// take a blank (日本点字表記法 2001, on the foreign-language quotation:
// onやoffの切り替え, take offみたい): where the print sets Japanese straight
// after the closing quote, the blank is written, so that the closing 3-5-6
// is not read as ン before a kana. A round or square bracket that print
// sets straight on glosses the words before it and is written on, as after
// any word (CSV(カンマ区切り), --color[=<モード>]).
std::vector<ir::InlinePtr> part_after_foreign_quotes(std::vector<ir::InlinePtr> nodes) {
    static constexpr std::array<std::string_view, 3> BRACKETS = {"〔", "「", "『"};
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    bool open = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out.push_back(nodes[i]);
        if (is_latin(nodes[i]) && nodes[i]->surface == FOREIGN_OPEN) open = true;
        if (!open || !is_punct(nodes[i]) || nodes[i]->surface != FOREIGN_CLOSE) continue;
        open = false;
        std::size_t next = i + 1;
        while (next < nodes.size() && is_run_end_space(nodes[next])) ++next;
        if (next < nodes.size() &&
            (is_word(nodes[next]) ||
             (is_punct(nodes[next]) && is_one_of(nodes[next]->surface, BRACKETS))))
            out.push_back(std::make_shared<const ir::Space>(" ", point(nodes[i]->span, true)));
    }
    return out;
}

// The question and exclamation marks, which end a sentence or stand inside
// one (ホントー？ ト オモッタ).
constexpr std::array<std::string_view, 4> QUESTION_MARKS = {"？", "！", "?", "!"};
// The opening marks a new sentence may begin with after one of them.
constexpr std::array<std::string_view, 3> SENTENCE_OPENING = {"「", "『", "“"};

// Whether `surface` is made of particles and auxiliaries of `particles`
// alone (と, って, とか, などと): a word that goes on with the sentence before.
bool only_particles(std::string_view surface, const std::set<std::string, std::less<>>& particles) {
    if (surface.empty()) return false;
    // Longest first; the words are a few characters, the list a few dozen.
    std::vector<bool> reached(surface.size() + 1, false);
    reached[0] = true;
    for (std::size_t from = 0; from < surface.size(); ++from) {
        if (!reached[from]) continue;
        for (const std::string& word : particles) {
            if (!word.empty() && surface.substr(from).starts_with(word))
                reached[from + word.size()] = true;
        }
    }
    return reached[surface.size()];
}

// The word lists that decide what goes on after a closing bracket.
struct AfterBracketWords {
    const std::set<std::string, std::less<>>& particles;
    const std::set<std::string, std::less<>>& suffixes;
    const std::set<std::string, std::less<>>& on_after;
};

// Whether the Japanese word that print sets straight after a closing bracket
// goes on with it: a particle or an auxiliary (「まばら」な, 「設定」を), a
// suffix (「…」中の) or a word of `on_after` (「保存」する).
// A particle or auxiliary drawn out in speech with a small vowel (「…」だぁ,
// ねぇ) is the same word and goes on as it does.
bool goes_on_after_bracket(const ir::InlinePtr& word, const AfterBracketWords& words) {
    const std::string& surface = word->surface;
    std::string_view plain = surface;
    for (const std::string_view small : {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}) {
        while (plain.size() > small.size() && plain.ends_with(small))
            plain.remove_suffix(small.size());
    }
    return only_particles(surface, words.particles) ||
           (plain.size() < surface.size() && only_particles(plain, words.particles)) ||
           words.suffixes.contains(surface) || words.on_after.contains(surface);
}

// Whether `node`, the first thing after a question or exclamation mark and
// its blanks, opens another sentence: a word that is not a particle, a
// number, a date, a Latin word or an opening quotation. A particle after the
// mark goes on with its sentence (ホントー？ ト オモッタ); a closing bracket, a
// parenthesis or another mark decides nothing.
bool opens_sentence(const ir::InlinePtr& node,
                    const std::set<std::string, std::less<>>& particles) {
    if (!node) return false;
    switch (node->kind()) {
        case ir::InlineKind::word:
            return !node->surface.empty() && !only_particles(node->surface, particles);
        case ir::InlineKind::number:
        case ir::InlineKind::date:
            return true;
        case ir::InlineKind::latin_word:
            return !node->surface.empty();
        case ir::InlineKind::punct:
            return is_one_of(node->surface, SENTENCE_OPENING);
        default:
            return false;
    }
}

// A bracketed label that opens the text ((注意), 〔疲れて〕) has no word
// before it, so the word after its closing mark starts a phrase of its own
// and takes a blank (囲み記号の外側は分かち書きの規則にしたがう); a particle
// or a suffix there goes on with the label. Inside a sentence the words
// either side of the brackets decide it (part_after_closing_brackets).
std::vector<ir::InlinePtr> part_after_head_labels(std::vector<ir::InlinePtr> nodes,
                                                  const AfterBracketWords& words) {
    static constexpr std::array<std::string_view, 3> OPENING = {"（", "(", "〔"};
    std::size_t first = 0;
    while (first < nodes.size() && is_blank(nodes[first])) ++first;
    if (first >= nodes.size() || !is_punct(nodes[first]) ||
        !is_one_of(nodes[first]->surface, OPENING))
        return nodes;
    const std::string_view closer = nodes[first]->surface == "〔"   ? std::string_view("〕")
                                    : nodes[first]->surface == "（" ? std::string_view("）")
                                                                    : std::string_view(")");
    const std::string_view opener = nodes[first]->surface;
    std::size_t close = first + 1;
    for (int depth = 0; close < nodes.size(); ++close) {
        if (!is_punct(nodes[close])) continue;
        if (nodes[close]->surface == opener) ++depth;
        if (nodes[close]->surface == closer && depth-- == 0) break;
    }
    if (close + 1 >= nodes.size()) return nodes;
    const ir::InlinePtr& after = nodes[close + 1];
    if (!is_word(after) || goes_on_after_bracket(after, words) || !after->span ||
        !nodes[close]->span || !adjacent(*nodes[close], *after))
        return nodes;
    nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(close + 1),
                 std::make_shared<const ir::Space>(" ", point(after->span, false)));
    return nodes;
}

// Whether the foreign-letter sign holds across `node`, an ASCII sign inside a
// print word. Brackets close the word; the question and exclamation marks
// end a phrase and take a blank after them; the hyphen is written with the
// connector's own cell 3-6 (X-方向), which ends the letters itself.
bool holds_letters(const ir::InlinePtr& node) {
    if (!node || node->surface.size() != 1) return false;
    // Segmentation takes a sign between letters for a formula's operator
    // (Box<T>, C++); written from the same table, it is the same sign.
    const bool sign =
        is_ascii_mark(node) || (node->kind() == ir::InlineKind::math_inline &&
                                node->surface.front() >= 0x21 && node->surface.front() <= 0x7E);
    return sign &&
           std::string_view("()[]{}!?-").find(node->surface.front()) == std::string_view::npos;
}

// Whether the backend carries a Latin run across `node` (blanks, marks and
// numbers do; anything else ends it).
bool carries_latin_run(const ir::InlinePtr& node) {
    const ir::InlineKind kind = node->kind();
    return kind == ir::InlineKind::space || kind == ir::InlineKind::punct ||
           kind == ir::InlineKind::number;
}

}  // namespace

std::vector<ir::InlinePtr> widen_sentence_ends(
    std::vector<ir::InlinePtr> nodes, const std::set<std::string, std::less<>>& particles) {
    // Where a question or exclamation mark ends the sentence, the print
    // blanks after it (none, one, or an ideographic space) become two.
    const auto ends_sentence = [&](std::size_t i, std::size_t& next) {
        const ir::InlinePtr& mark = nodes[i];
        if (!is_punct(mark) || !is_one_of(mark->surface, QUESTION_MARKS)) return false;
        // An ASCII mark ends a Japanese sentence only after a Japanese word.
        if (mark->surface.size() == 1) {
            std::size_t before = i;
            while (before > 0 && is_run_end_space(nodes[before - 1])) --before;
            if (before == 0 || !is_word(nodes[before - 1])) return false;
        }
        next = i + 1;
        while (next < nodes.size() && nodes[next] && nodes[next]->kind() == ir::InlineKind::space)
            ++next;
        return next < nodes.size() && opens_sentence(nodes[next], particles);
    };
    std::size_t first = 0;
    for (std::size_t next = 0; first < nodes.size() && !ends_sentence(first, next);) ++first;
    if (first == nodes.size()) return nodes;
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out.push_back(nodes[i]);
        std::size_t next = 0;
        if (!ends_sentence(i, next)) continue;
        std::size_t typed = 0;
        std::optional<core::Span> gap = point(nodes[i]->span, true);
        for (std::size_t k = i + 1; k < next; ++k) {
            typed += core::cp_length(nodes[k]->surface, core::OnInvalidUtf8::replace);
            if (gap && nodes[k]->span && !nodes[k]->surface.empty())
                gap = core::Span(gap->start(), nodes[k]->span->end());
        }
        if (typed >= 2) continue;
        // Two blanks of the text's own, over the print gap, so that no
        // cleanup takes one away.
        out.push_back(std::make_shared<const ir::Space>("  ", gap));
        i = next - 1;
    }
    return out;
}

std::vector<ir::InlinePtr> end_latin_runs(std::vector<ir::InlinePtr> nodes) {
    // A word is added only before a Latin word, and an empty node dropped.
    if (std::none_of(nodes.begin(), nodes.end(),
                     [](const ir::InlinePtr& node) { return !node || is_latin(node); }))
        return nodes;
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    bool foreign = false;
    bool run = false;
    // Whether everything since the last Latin word was ASCII marks
    // written straight on: the print word goes on (a web or mail
    // address, a path, e-mail), and so does its one foreign-letter sign.
    bool same_word = false;
    const ir::InlineNode* last = nullptr;
    for (ir::InlinePtr& node : nodes) {
        if (!node) continue;
        const bool opens_foreign = is_latin(node) && node->surface == FOREIGN_OPEN;
        const bool touches = last != nullptr && last->span && node->span && adjacent(*last, *node);
        same_word = same_word && touches;
        if (is_latin(node) && !opens_foreign && !foreign && run && !same_word) {
            out.push_back(std::make_shared<const ir::Word>("", point(node->span, false)));
        }
        if (opens_foreign) foreign = true;
        if (is_punct(node) && node->surface == FOREIGN_CLOSE) foreign = false;
        if (is_latin(node)) {
            run = true;
            same_word = true;
        } else if (!carries_latin_run(node)) {
            run = false;
        } else if (!is_ascii_mark(node) || is_ascii_bracket(node)) {
            // After digits the letters need the sign again, or they would
            // read as more digits; a bracket closes the print word, so the
            // word inside or after it opens with its own sign (OS(Linux)).
            same_word = false;
        }
        last = node.get();
        out.push_back(std::move(node));
    }
    return out;
}

namespace {

// A word, number or Latin word: what a range runs from and to.
bool is_range_end(const ir::InlinePtr& node) {
    return node && node->kind() != ir::InlineKind::space && node->kind() != ir::InlineKind::punct;
}

// The wave at `at` with the print blanks around it left out where it stands
// between two ends of a range; elsewhere (a wave that opens or closes the
// text, or stands beside another mark) the blanks stay as typed. `at` moves
// past the blanks after the wave that are left out.
void push_range_wave(std::vector<ir::InlinePtr>& out, const std::vector<ir::InlinePtr>& nodes,
                     std::size_t& at) {
    std::size_t back = out.size();
    while (back > 0 && out[back - 1] && out[back - 1]->kind() == ir::InlineKind::space) --back;
    std::size_t next = at + 1;
    while (next < nodes.size() && nodes[next] && nodes[next]->kind() == ir::InlineKind::space)
        ++next;
    if (back > 0 && is_range_end(out[back - 1]) && next < nodes.size() &&
        is_range_end(nodes[next])) {
        // The zero-width Space a run ends with stays: it is no blank.
        std::vector<ir::InlinePtr> tail(out.begin() + static_cast<std::ptrdiff_t>(back), out.end());
        out.resize(back);
        for (ir::InlinePtr& node : tail) {
            if (!is_blank(node)) out.push_back(std::move(node));
        }
        out.push_back(nodes[at]);
        for (std::size_t k = at + 1; k < next; ++k) {
            if (!is_blank(nodes[k])) out.push_back(nodes[k]);
        }
        at = next - 1;
        return;
    }
    out.push_back(nodes[at]);
}

}  // namespace

namespace {

// The middle dot, and the most morae of a part of a compound that is written
// on its neighbour rather than set off from it.
constexpr std::string_view MIDDLE_DOT = "・";
constexpr std::size_t SHORT_PART_MORAE = 2;

// A word written in katakana alone (letters and the long mark): a loanword.
bool is_katakana_word(const ir::InlinePtr& node) {
    return is_word(node) && is_all_katakana(node->surface);
}

bool has_kanji(std::string_view text) {
    const std::u32string chars = core::to_u32(text, core::OnInvalidUtf8::replace);
    return std::any_of(chars.begin(), chars.end(), [](char32_t ch) { return is_kanji(ch); });
}

// Whether the middle dot at `at` stands inside one word that print writes
// in katakana alone, dots and all (ノン・システム・プロセス, マッピング・
// エントリーを): the compound of loanwords whose cuts it marks. Where a word
// with kanji touches that chain (実行ファイル・スクリプト・設定情報), the dots
// part the items of a list of phrases, and they stay.
bool inside_katakana_compound(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    const auto in_chain = [](const ir::InlinePtr& node) {
        return is_katakana_word(node) || is_run_end_space(node) ||
               (is_punct(node) && node->surface == MIDDLE_DOT);
    };
    const auto kanji_word = [](const ir::InlinePtr& node) {
        return is_word(node) && has_kanji(node->surface);
    };
    std::size_t left = at;
    while (left > 0 && in_chain(nodes[left - 1]) && adjacent(*nodes[left - 1], *nodes[left]))
        --left;
    std::size_t right = at;
    while (right + 1 < nodes.size() && in_chain(nodes[right + 1]) &&
           adjacent(*nodes[right], *nodes[right + 1]))
        ++right;
    if (left > 0 && kanji_word(nodes[left - 1]) && adjacent(*nodes[left - 1], *nodes[left]))
        return false;
    return !(right + 1 < nodes.size() && kanji_word(nodes[right + 1]) &&
             adjacent(*nodes[right], *nodes[right + 1]));
}

}  // namespace

namespace {

// An ASCII tilde inside a print word that holds Latin letters is a sign of
// computer text (sed's address 1~2p, first~step, a home folder in a path,
// /~user, a version ~pre1), never the wave line of a range between two
// numbers or words of prose (1～10): no table of this braille writes it, so
// it takes the transcriber's note that the formula route writes for a sign
// without a rule, as it does inside a web address (/home/~user). A tilde
// with only digits or marks around it stays as print wrote it.
std::vector<ir::InlinePtr> read_code_tildes(std::vector<ir::InlinePtr> nodes) {
    const auto is_tilde = [](const ir::InlinePtr& node) {
        return is_punct(node) && node->surface == "~";
    };
    if (std::none_of(nodes.begin(), nodes.end(), is_tilde)) return nodes;
    // The nodes of one print word: written straight on, none of them a blank
    // or a Japanese word.
    const auto in_word = [](const ir::InlinePtr& node) {
        return node && node->kind() != ir::InlineKind::space &&
               node->kind() != ir::InlineKind::word;
    };
    const auto touching = [&](std::size_t a, std::size_t b) {
        return nodes[a]->span && nodes[b]->span && nodes[a]->span->end() == nodes[b]->span->start();
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!is_tilde(nodes[i])) continue;
        bool letters = false;
        for (std::size_t k = i; k > 0 && in_word(nodes[k - 1]) && touching(k - 1, k); --k)
            letters = letters || is_latin(nodes[k - 1]);
        for (std::size_t k = i; k + 1 < nodes.size() && in_word(nodes[k + 1]) && touching(k, k + 1);
             ++k)
            letters = letters || is_latin(nodes[k + 1]);
        if (letters) nodes[i] = std::make_shared<const ir::MathInline>("~", nodes[i]->span);
    }
    return nodes;
}

}  // namespace

std::vector<ir::InlinePtr> read_marks(std::vector<ir::InlinePtr> nodes) {
    const auto is_repeat = [](const ir::InlinePtr& node) {
        return is_punct(node) &&
               (node->surface == KANJI_REPEAT || is_one_of(node->surface, KANA_REPEAT) ||
                is_one_of(node->surface, KANA_REPEAT_VOICED));
    };
    const auto is_hyphen = [](const ir::InlinePtr& node) {
        return node && node->kind() == ir::InlineKind::math_inline &&
               is_one_of(node->surface, HYPHENS);
    };
    const auto is_wave = [](const ir::InlinePtr& node) {
        return is_punct(node) && is_one_of(node->surface, WAVES);
    };
    const auto is_middle_dot = [](const ir::InlinePtr& node) {
        return is_punct(node) && node->surface == MIDDLE_DOT;
    };
    // Most leaves hold none of these marks: they come back as given.
    if (std::none_of(nodes.begin(), nodes.end(), [&](const ir::InlinePtr& node) {
            return is_repeat(node) || is_hyphen(node) || is_wave(node) || is_middle_dot(node);
        }))
        return nodes;
    // The nodes move on as they are read: which dots stand inside a katakana
    // compound is settled first.
    std::vector<bool> compound_dot(nodes.size(), false);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        compound_dot[i] = is_middle_dot(nodes[i]) && inside_katakana_compound(nodes, i);
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    // The nodes move on as they are read, so the number before is kept aside.
    bool after_number = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const ir::InlinePtr& node = nodes[i];
        const bool number = std::exchange(after_number, is_number(node));
        const bool repeat = is_repeat(node);
        // The Space the word's run left at its end stands between them.
        const std::size_t back = !out.empty() && is_run_end_space(out.back()) ? 2 : 1;
        if (repeat && out.size() >= back && is_word(out[out.size() - back]) &&
            adjacent(*out[out.size() - back], *node)) {
            const ir::Word& word = as_word(out[out.size() - back]);
            if (std::optional<std::string> reading = repeated_reading(word, node->surface)) {
                if (back == 2) out.pop_back();
                std::optional<core::Span> span;
                if (word.span && node->span)
                    span = core::Span(word.span->start(), node->span->end());
                out.back() = std::make_shared<const ir::Word>(word.surface + node->surface, span,
                                                              std::move(reading));
                continue;
            }
        }
        if (is_wave(node)) {
            push_range_wave(out, nodes, i);
            continue;
        }
        if (compound_dot[i] && out.size() >= back && i + 1 < nodes.size() &&
            is_katakana_word(out[out.size() - back]) && is_katakana_word(nodes[i + 1]) &&
            adjacent(*out[out.size() - back], *node) && adjacent(*node, *nodes[i + 1]) &&
            count_morae(out[out.size() - back]->surface) > SHORT_PART_MORAE &&
            count_morae(nodes[i + 1]->surface) > SHORT_PART_MORAE) {
            if (back == 2) out.pop_back();
            out.push_back(std::make_shared<const ir::Space>(" ", node->span));
            continue;
        }
        if (is_hyphen(node) && i > 0 && i + 1 < nodes.size() && number && is_number(nodes[i + 1])) {
            out.push_back(std::make_shared<const ir::Punct>(std::string(TABLE_HYPHEN), node->span));
            continue;
        }
        out.push_back(std::move(nodes[i]));
    }
    return out;
}

namespace {

// A Latin letter alone (n 回, N 行), a printf placeholder of an integer
// (%d 個, %1$d 行, %'d 個 with its grouping flag) or a strftime field of a
// date or a time (%Y年%-m月%-e日, %M 分) stands for a number in message
// texts.
bool stands_for_number(const ir::InlinePtr& node) {
    if (!node || node->kind() != ir::InlineKind::latin_word) return false;
    const std::string_view text = node->surface;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.size() == 1) return letter(text.front());
    // The letter of a placeholder whose % the segmenter set apart, after its
    // flag (the -m of %-m, the 'd of %'d).
    if (text.size() == 2 && (text.front() == '-' || text.front() == '_' || text.front() == '\'') &&
        letter(text.back()))
        return true;
    if (text.size() < 2 || text.front() != '%') return false;
    constexpr std::string_view NUMERIC_CONVERSIONS = "diuYmeHMSj";
    if (NUMERIC_CONVERSIONS.find(text.back()) == std::string_view::npos) return false;
    return std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
        return (c >= '0' && c <= '9') || c == '$' || c == 'l' || c == 'z' || c == 'h' ||
               c == '\'' || c == '-' || c == '_';
    });
}

// The letters of an integer placeholder whose % the segmenter set apart,
// where a length modifier comes before the conversion (the ld of %ld, the
// lu of %lu, the zu of %zu): they stand for a number as %d does.
bool ends_modified_placeholder(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    if (at == 0 || !nodes[at] || nodes[at]->kind() != ir::InlineKind::latin_word ||
        !is_punct(nodes[at - 1]) ||
        (nodes[at - 1]->surface != "%" && nodes[at - 1]->surface != "％"))
        return false;
    const std::string_view text = nodes[at]->surface;
    constexpr std::string_view INTEGER_CONVERSIONS = "diu";
    if (text.size() < 2 || text.size() > 4 ||
        INTEGER_CONVERSIONS.find(text.back()) == std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end() - 1,
                       [](char c) { return c == 'l' || c == 'z' || c == 'h'; });
}

// After such a stand-in, as after digits, a counter ends its unit: a kanji
// or katakana word written straight after it is a word of its own (n 回演奏
// n カイ エンソー, %d 個受信 %d コ ジュシン), and so is a listed noun the
// analyzer read into one word with the counter (N 行全て N ギョー スベテ).
// The counter takes its reading after a number the stand-in does not show
// (%d 人 ニン, n 分 フン, %-m月 ガツ), not the native word the analyzer
// gives it alone (ヒト, ブン, ツキ).
std::vector<ir::InlinePtr> part_after_stand_in_counters(std::vector<ir::InlinePtr> nodes) {
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    const auto& apart = shipped_words_apart_after_counter();
    const auto part_before = [&](const ir::InlinePtr& node) {
        out.push_back(std::make_shared<const ir::Space>("", point_at(node->span)));
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::size_t before = i == 0 ? 0 : i - 1;
        if (before > 0 && is_blank(nodes[before])) --before;
        if (i == 0 || !is_word(nodes[i]) ||
            (!stands_for_number(nodes[before]) && !ends_modified_placeholder(nodes, before))) {
            out.push_back(nodes[i]);
            continue;
        }
        if (!counter_reading(as_word(nodes[i]).surface, "")) {
            std::vector<ir::InlinePtr> cut;
            push_counter_split(cut, nodes[i]);
            if (cut.size() == 2 && apart.contains(cut[1]->surface)) {
                out.push_back(cut[0]);
                part_before(cut[1]);
                out.push_back(cut[1]);
            } else {
                out.push_back(nodes[i]);
            }
            continue;
        }
        const ir::Word& counter = as_word(nodes[i]);
        // A unit of a date set apart by a blank after a strftime field, or
        // before の, names the field the placeholder stands for (%m 月, %Y 年,
        // %d 月の中の何日目: the month, the year), not a count of it.
        const std::string_view stand_in = nodes[before]->surface;
        const bool after_percent =
            stand_in.starts_with('%') ||
            (before > 0 && is_punct(nodes[before - 1]) &&
             (nodes[before - 1]->surface == "%" || nodes[before - 1]->surface == "％"));
        const bool integer = !after_percent || stand_in.ends_with('d') || stand_in.ends_with('i') ||
                             stand_in.ends_with('u');
        const bool before_no =
            i + 1 < nodes.size() && is_word(nodes[i + 1]) && nodes[i + 1]->surface == "の";
        const bool names_field =
            is_blank(nodes[i - 1]) && date_rank(counter.surface) && (before_no || !integer);
        if (const auto reading = counter_reading(counter.surface, "");
            reading && !names_field && counter.reading != reading->reading) {
            out.push_back(
                std::make_shared<const ir::Word>(counter.surface, counter.span, reading->reading));
        } else {
            out.push_back(nodes[i]);
        }
        if (i + 1 >= nodes.size()) continue;
        if (opens_after_counter(*nodes[i], nodes[i + 1])) {
            part_before(nodes[i + 1]);
        } else if (is_word(nodes[i + 1]) && nodes[i]->span && nodes[i + 1]->span &&
                   nodes[i]->span->end() == nodes[i + 1]->span->start()) {
            if (const auto hit = apart.find(nodes[i + 1]->surface); hit != apart.end()) {
                part_before(nodes[i + 1]);
                out.push_back(std::make_shared<const ir::Word>(nodes[i + 1]->surface,
                                                               nodes[i + 1]->span, hit->second));
                ++i;
            }
        }
    }
    return out;
}

// Where the word written straight after the counter or date at `i` is a noun
// of place that stands apart there (1行上に, 10年上), pushes a Space and that
// noun with its reading there and moves `i` onto it.
bool push_noun_apart_after_counter(std::vector<ir::InlinePtr>& out,
                                   const std::vector<ir::InlinePtr>& split, std::size_t& i) {
    if (i + 1 >= split.size() || !is_word(split[i + 1]) || !split[i]->span || !split[i + 1]->span ||
        split[i]->span->end() != split[i + 1]->span->start())
        return false;
    const auto& apart = shipped_words_apart_after_counter();
    const auto hit = apart.find(split[i + 1]->surface);
    if (hit == apart.end()) return false;
    out.push_back(std::make_shared<const ir::Space>("", point_at(split[i + 1]->span)));
    out.push_back(
        std::make_shared<const ir::Word>(split[i + 1]->surface, split[i + 1]->span, hit->second));
    ++i;
    return true;
}

std::int64_t span_length(const ir::InlineNode& node) {
    return node.span ? node.span->end() - node.span->start() : -1;
}

// The value of a unit below 万 (十, 百, 千) that `text` is, or nothing.
std::optional<long long> place_unit(std::string_view text) {
    const std::u32string chars = core::to_u32(text, core::OnInvalidUtf8::replace);
    if (chars.size() != 1) return std::nullopt;
    const std::optional<long long> value = kanji_numeral_value(chars);
    if (!value || *value < 10) return std::nullopt;
    return value;
}

// The unit below 万 that opens a number in kanji of `length` characters
// worth `value`, where the number spells its 1 before that unit by the unit
// alone (千五百 1500, 百二十 120): a unit alone stands for one of it, and
// only such a spelling is as short as that, each place of a digit above one
// taking two characters, a 1 one and a 0 none. A 1 at a lower place may
// also be spelled out with 一 (千一百 1100, as Chinese writes it), so that
// place takes one character or two. Nothing for any other spelling
// (一千五百, 二千, 一五〇〇).
std::optional<long long> leading_place_unit(long long value, std::int64_t length) {
    if (value < 10 || value >= 10'000) return std::nullopt;
    long long unit = 1000;
    while (unit > value) unit /= 10;
    if (value / unit != 1) return std::nullopt;
    std::int64_t shortest = 0;
    std::int64_t longest = 0;
    for (long long place = unit; place >= 10; place /= 10) {
        const long long d = value / place % 10;
        const std::int64_t cost = d == 0 ? 0 : (d == 1 ? 1 : 2);
        shortest += cost;
        longest += cost + (d == 1 && place < unit ? 1 : 0);
    }
    shortest += value % 10 == 0 ? 0 : 1;
    longest += value % 10 == 0 ? 0 : 1;
    return length >= shortest && length <= longest ? std::optional<long long>(unit) : std::nullopt;
}

// Digits written with a kanji unit below 万 after them (5千, ５千, 2百) are
// one number, the unit written in digits as a numeral in kanji is (5000);
// only 万, 億 and 兆 stay in kana after the digits (日本点字表記法: 位取りの
// 万・億・兆は仮名で書く; 5千万 5000マン). The analyzer, seeing nothing before
// the unit, reads it as a number of its own (千 1000) or into a word with the
// large unit after it (千万 センバン, "exceedingly"): after digits the word is
// the unit and the counter after it.
std::vector<ir::InlinePtr> join_place_units(std::vector<ir::InlinePtr> nodes) {
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (ir::InlinePtr& node : nodes) {
        const ir::InlinePtr* digits = out.empty() ? nullptr : &out.back();
        if (digits == nullptr || !is_number(*digits) || !node || !node->span || !(*digits)->span ||
            !plain_digits((*digits)->surface) ||
            span_length(**digits) != static_cast<std::int64_t>(core::cp_length(
                                         (*digits)->surface, core::OnInvalidUtf8::replace)) ||
            (*digits)->span->end() != node->span->start()) {
            out.push_back(std::move(node));
            continue;
        }
        std::string ascii;
        for (const char32_t c : core::to_u32((*digits)->surface, core::OnInvalidUtf8::replace))
            ascii += static_cast<char>(c >= U'０' ? c - U'０' + U'0' : c);
        const core::Span whole((*digits)->span->start(), node->span->end());
        // A unit read as a number of its own: one kanji that gave 10, 100 or
        // 1000.
        if (is_number(node) && span_length(*node) == 1 &&
            (node->surface == "10" || node->surface == "100" || node->surface == "1000")) {
            out.back() = std::make_shared<const ir::Number>(ascii + node->surface.substr(1), whole);
            continue;
        }
        // A number in kanji that opens with such a unit and goes on in kanji
        // (5千五百 5500, 3千二百 3200): the digits count the unit, the rest
        // is added to it.
        const bool ascii_digits =
            !node->surface.empty() && std::all_of(node->surface.begin(), node->surface.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
        if (is_number(node) && span_length(*node) > 1 && ascii_digits &&
            node->surface.size() <= 4 && ascii.size() <= 6) {
            const long long value = std::stoll(node->surface);
            if (const std::optional<long long> unit =
                    leading_place_unit(value, span_length(*node))) {
                const long long joined = std::stoll(ascii) * *unit + (value - *unit);
                out.back() = std::make_shared<const ir::Number>(std::to_string(joined), whole);
                continue;
            }
        }
        const auto [head, rest] =
            is_word(node) ? first_and_rest(node->surface) : std::pair<std::string, std::string>();
        const std::optional<long long> unit = head.empty() ? std::nullopt : place_unit(head);
        const std::optional<CounterReading> counter =
            unit ? counter_reading(rest, "") : std::nullopt;
        if (!unit || !counter) {
            out.push_back(std::move(node));
            continue;
        }
        const std::string zeros = std::to_string(*unit).substr(1);
        const std::int64_t cut = node->span->start() + 1;
        out.back() = std::make_shared<const ir::Number>(ascii + zeros,
                                                        core::Span((*digits)->span->start(), cut));
        const std::optional<CounterReading> after = counter_reading(rest, ascii + zeros);
        out.push_back(std::make_shared<const ir::Word>(rest, core::Span(cut, node->span->end()),
                                                       (after ? after : counter)->reading));
    }
    return out;
}

}  // namespace

std::vector<ir::InlinePtr> read_counters(std::vector<ir::InlinePtr> nodes) {
    // Every reading here is of a number and what follows it.
    if (nodes.size() < 2 || std::none_of(nodes.begin(), nodes.end(), is_number)) return nodes;
    nodes = join_place_units(std::move(nodes));
    nodes = join_spaced_counters(std::move(nodes));
    nodes = join_rough_counts(std::move(nodes));
    std::vector<ir::InlinePtr> split;
    split.reserve(nodes.size() + 2);
    // The nodes move on as they are read, so the number before is kept aside.
    bool after_number = false;
    for (ir::InlinePtr& node : nodes) {
        const bool number = is_number(node);
        if (after_number && is_word(node)) {
            push_counter_split(split, node);
        } else {
            split.push_back(std::move(node));
        }
        after_number = number;
    }
    std::vector<ir::InlinePtr> out;
    out.reserve(split.size());
    for (std::size_t i = 0; i < split.size(); ++i) {
        std::size_t taken = 0;
        std::vector<ir::DateComponent> date = date_components(split, i, taken);
        if (!date.empty()) {
            const bool month_last = date.back().marker && date_rank(*date.back().marker) &&
                                    *date_rank(*date.back().marker) == MONTH_RANK;
            out.push_back(make_date(std::move(date)));
            i += taken - 1;
            // A word written straight after the date's last unit is one of
            // its own as after any counter (9ガツ カイテイ, 2024ネン バン).
            if (i + 1 < split.size() && opens_after_counter(*out.back(), split[i + 1]))
                out.push_back(std::make_shared<const ir::Space>("", point_at(split[i + 1]->span)));
            // So is a noun of place after it (10年上 10ネン ウエ).
            if (push_noun_apart_after_counter(out, split, i)) continue;
            // The native day after the month, a unit of its own as each
            // component of the date is: 1ガツ ツイタチ.
            std::size_t at = i + 1;
            // A print blank there (1 月 1 日) stays as the blank between them.
            ir::InlinePtr gap;
            while (month_last && at < split.size() &&
                   (is_run_end_space(split[at]) || is_blank(split[at]))) {
                if (is_blank(split[at])) gap = split[at];
                ++at;
            }
            if (!month_last || at + 1 >= split.size() || !is_number(split[at]) ||
                !is_word(split[at + 1]))
                continue;
            const ir::Word& marker = as_word(split[at + 1]);
            const std::optional<std::string> day =
                native_after_month(marker.surface, split[at]->surface);
            if (!day) continue;
            std::optional<core::Span> span;
            if (split[at]->span && marker.span)
                span = core::Span(split[at]->span->start(), marker.span->end());
            out.push_back(gap ? gap : std::make_shared<const ir::Space>(" ", point_at(span)));
            out.push_back(
                std::make_shared<const ir::Word>(split[at]->surface + marker.surface, span, *day));
            i = at + 1;
            continue;
        }
        const std::optional<CounterReading> counter = reading_after_number(split, i);
        if (counter && as_word(split[i]).reading != counter->reading) {
            const ir::Word& word = as_word(split[i]);
            out.push_back(
                std::make_shared<const ir::Word>(word.surface, word.span, counter->reading));
        } else {
            out.push_back(split[i]);
        }
        // A noun of place after the counter (1行上に) is a word of its own.
        if (counter && push_noun_apart_after_counter(out, split, i)) continue;
        if (i + 1 < split.size() && ((counter && opens_after_counter(*split[i], split[i + 1])) ||
                                     opens_after_number(split[i], split[i + 1])))
            out.push_back(std::make_shared<const ir::Space>("", point_at(split[i + 1]->span)));
    }
    return out;
}

namespace {

// The suffix that opens `word` after the Latin word or number `prev`, when
// the analyzer, having seen nothing before it, read it into a longer word
// (化さ, the verb 化す, in shadow 化されている): read again with `prev`
// before it, the analyzer files the first morpheme as a suffix (接尾) and
// the rest as the words after it. The word comes back cut there, suffix
// first; empty where it stands as read. A word that merely opens with the
// character (用いる, 化学) reads the same either way and stays whole.
std::vector<ir::InlinePtr> cut_leading_suffix(const std::vector<ir::InlinePtr>& nodes,
                                              std::size_t prev, std::size_t at,
                                              const std::set<std::string, std::less<>>& suffixes) {
    const ir::Word& word = as_word(nodes[at]);
    if (!word.span || !word.reading) return {};
    const bool opens_with_suffix =
        std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& suffix) {
            return word.surface.size() > suffix.size() && word.surface.starts_with(suffix);
        });
    if (!opens_with_suffix) return {};
    // The words after it in its run give the analyzer the context it had.
    std::string text = nodes[prev]->surface + word.surface;
    for (std::size_t k = at + 1; k < nodes.size() && k <= at + 8; ++k) {
        if (!is_word(nodes[k]) && !is_run_end_space(nodes[k])) break;
        text += nodes[k]->surface;
    }
    const auto head = static_cast<std::int64_t>(
        core::to_u32(nodes[prev]->surface, core::OnInvalidUtf8::replace).size());
    const auto length =
        static_cast<std::int64_t>(core::to_u32(word.surface, core::OnInvalidUtf8::replace).size());
    const std::vector<JapaneseToken> tokens = analyze(text);
    auto first = std::find_if(tokens.begin(), tokens.end(), [&](const JapaneseToken& token) {
        return token.span && token.span->start() >= head;
    });
    if (first == tokens.end() || first->span->start() != head || !first->pos ||
        first->pos->find("接尾") == std::string::npos || !first->reading ||
        !suffixes.contains(first->surface) || !word.surface.starts_with(first->surface))
        return {};
    // The rest of the word, as the morphemes after the suffix read it; they
    // must end where the word ends.
    std::string rest_reading;
    std::int64_t end = first->span->end();
    for (auto token = first + 1; token != tokens.end() && end < head + length; ++token) {
        if (!token->span || token->span->start() != end || !token->reading) return {};
        rest_reading += *token->reading;
        end = token->span->end();
    }
    if (end != head + length || rest_reading.empty()) return {};
    const std::int64_t start = word.span->start();
    const std::int64_t cut = start + (first->span->end() - head);
    return {
        std::make_shared<const ir::Word>(first->surface, core::Span(start, cut), *first->reading),
        std::make_shared<const ir::Word>(word.surface.substr(first->surface.size()),
                                         core::Span(cut, word.span->end()),
                                         std::move(rest_reading))};
}

// Whether the suffix `nodes[at]`, written on after the Latin word or number
// `nodes[prev]`, is followed in its run by a noun that opens the next part of
// the compound (Linux 版ソフト, DLL 名一覧): the analyzer, seeing nothing
// before the suffix, took it for a noun and joined the two as one short
// part. Read again with the Latin word before it, the suffix is filed as a
// suffix (接尾) and the word after it as a noun of three morae or more, a
// part of its own (バン ソフト, メイ イチラン); a particle or a verb after the
// suffix (版の, 化する) stays written on.
bool noun_part_after_suffix(const std::vector<ir::InlinePtr>& nodes, std::size_t prev,
                            std::size_t at, const std::set<std::string, std::less<>>& suffixes) {
    if (at + 1 >= nodes.size() || !is_word(nodes[at + 1]) || !suffixes.contains(nodes[at]->surface))
        return false;
    const ir::InlinePtr& suffix = nodes[at];
    const ir::InlinePtr& next = nodes[at + 1];
    if (!suffix->span || !next->span || !adjacent(*suffix, *next)) return false;
    std::string text = nodes[prev]->surface + suffix->surface;
    for (std::size_t k = at + 1; k < nodes.size() && k <= at + 8; ++k) {
        if (!is_word(nodes[k]) && !is_run_end_space(nodes[k])) break;
        text += nodes[k]->surface;
    }
    const auto head = static_cast<std::int64_t>(
        core::to_u32(nodes[prev]->surface, core::OnInvalidUtf8::replace).size());
    const auto length = static_cast<std::int64_t>(
        core::to_u32(suffix->surface, core::OnInvalidUtf8::replace).size());
    const std::vector<JapaneseToken> tokens = analyze(text);
    auto first = std::find_if(tokens.begin(), tokens.end(), [&](const JapaneseToken& token) {
        return token.span && token.span->start() >= head;
    });
    if (first == tokens.end() || first->span->start() != head ||
        first->span->end() != head + length || !first->pos ||
        first->pos->find("接尾") == std::string::npos || first + 1 == tokens.end())
        return false;
    const JapaneseToken& noun = *(first + 1);
    const ir::Word& word = as_word(next);
    return noun.span && noun.span->start() == head + length && noun.pos &&
           noun.pos->starts_with("名詞") && noun.pos->find("接尾") == std::string::npos &&
           noun.pos->find("非自立") == std::string::npos && noun.surface == word.surface &&
           word.reading && count_morae(*word.reading) >= 3;
}

}  // namespace

std::vector<ir::InlinePtr> read_after_foreign(std::vector<ir::InlinePtr> nodes,
                                              const ReadingOverrides& readings) {
    return read_after_foreign(std::move(nodes), readings, {});
}

std::vector<ir::InlinePtr> read_after_foreign(std::vector<ir::InlinePtr> nodes,
                                              const ReadingOverrides& readings,
                                              const std::set<std::string, std::less<>>& suffixes) {
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        if (!is_word(nodes[i])) continue;
        // A print blank (実 UID) or the word boundary set there (実UID) may
        // stand between them. A number, or a date the counters made of one,
        // ends the run as a Latin word does (暦 501 年), and so does an ASCII
        // mark that opens one (全 .deb, 全 %2$d).
        std::size_t after = i + 1;
        while (after + 1 < nodes.size() && nodes[after]->kind() == ir::InlineKind::space) ++after;
        if (after + 1 < nodes.size() && is_ascii_mark(nodes[after]) &&
            adjacent(*nodes[after], *nodes[after + 1]) &&
            (is_latin(nodes[after + 1]) || is_number(nodes[after + 1])))
            ++after;
        if (!is_latin(nodes[after]) && !is_number(nodes[after]) &&
            nodes[after]->kind() != ir::InlineKind::date)
            continue;
        const ir::Word& word = as_word(nodes[i]);
        if (!word.reading) continue;
        if (auto reading = readings.reading_before_foreign(word.surface, *word.reading)) {
            nodes[i] =
                std::make_shared<const ir::Word>(word.surface, word.span, std::move(*reading));
        }
    }
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        if (!is_word(nodes[i])) continue;
        // One print blank may stand between them: (tty) 名.
        const std::size_t before = is_blank(nodes[i - 1]) && i >= 2 ? i - 2 : i - 1;
        const ir::InlinePtr& prev = nodes[before];
        // A Japanese closing bracket ends a word as the ASCII one does
        // (「two words」中の reads チュー).
        const bool after_bracket = is_punct(prev) && is_one_of(prev->surface, JAPANESE_CLOSING);
        // So does a quotation mark closing a Latin word, a number or a mark
        // written straight before it ('double' 型, "/dev/sda" 等, “%s”内).
        const bool after_quote = is_quote(prev) && !is_curly_open(prev->surface) &&
                                 prev->surface != FOREIGN_OPEN && before >= 1 &&
                                 adjacent(*nodes[before - 1], *prev) &&
                                 (is_latin(nodes[before - 1]) || is_number(nodes[before - 1]) ||
                                  is_ascii_mark(nodes[before - 1]));
        if (!is_latin(prev) && !is_number(prev) && !is_ascii_mark(prev) && !after_bracket &&
            !after_quote)
            continue;
        // A closing bracket ends a word of its own, as a Latin word does
        // ((既定) 値 reads as 既定値); any other mark opens or parts one.
        // Asked before a cut below moves the nodes.
        const bool after_mark = is_ascii_mark(prev) && !is_closing_ascii_bracket(prev);
        if (!suffixes.empty() && (is_latin(prev) || is_number(prev))) {
            std::vector<ir::InlinePtr> cut = cut_leading_suffix(nodes, before, i, suffixes);
            if (!cut.empty()) {
                nodes[i] = std::move(cut[0]);
                nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(cut[1]));
            } else if (noun_part_after_suffix(nodes, before, i, suffixes)) {
                const std::int64_t end = nodes[i]->span->end();
                nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             std::make_shared<const ir::Space>("", core::Span(end, end)));
            }
        }
        const ir::Word& word = as_word(nodes[i]);
        if (!word.reading) continue;
        if (auto reading =
                readings.reading_after_foreign(word.surface, *word.reading, after_mark)) {
            nodes[i] =
                std::make_shared<const ir::Word>(word.surface, word.span, std::move(*reading));
        }
    }
    return nodes;
}

namespace {

// The sign of a message text's placeholder (%s, %d, %1$s, %.250s) opens a
// word that stands for a Latin word or a number, so it is set off from the
// Japanese word before it as they are (鍵%s カギ %s, %sで%s %sデ %s).
bool opens_placeholder(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    if (at + 1 >= nodes.size() || !is_punct(nodes[at]) || nodes[at]->surface != "%") return false;
    const ir::InlinePtr& next = nodes[at + 1];
    return (is_latin(next) || is_number(next)) && adjacent(*nodes[at], *next);
}

// The signs a number may open with (-6, +3, −1, －2).
constexpr std::array<std::string_view, 5> NUMBER_SIGNS = {
    "-", "+", "\xE2\x88\x92" /* − */, "\xEF\xBC\x8D" /* － */, "\xEF\xBC\x8B" /* ＋ */};

// A sign written straight before a number after a Japanese word that ends in
// kana of its own (a particle, an auxiliary, a verb's ending: 値は-6,
// 指定します。-1は) opens a number of its own, a unit set off from the word
// before it as any number is (アタイワ -6). After a noun (テスト＋１, 値-1) it is
// the sign between two operands and binds both.
bool opens_signed_number(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    // The word before, past the zero-width Space its run ends with.
    std::size_t word = at == 0 ? 0 : at - 1;
    if (word > 0 && is_run_end_space(nodes[word])) --word;
    if (at == 0 || at + 1 >= nodes.size() || !is_punct(nodes[at]) ||
        !is_one_of(nodes[at]->surface, NUMBER_SIGNS) || !is_word(nodes[word]))
        return false;
    const std::u32string before = core::to_u32(nodes[word]->surface, core::OnInvalidUtf8::replace);
    if (before.empty() || before.back() < 0x3041 || before.back() > 0x3096) return false;
    const ir::InlinePtr& next = nodes[at + 1];
    return is_number(next) && adjacent(*nodes[at], *next);
}

}  // namespace

namespace {

// Whether the run end at `at` stands between a word that joins two numbers
// (1対1, 3対2) and the number written straight after it, the word itself
// written straight after a number: number, word and number are one unit.
bool joins_numbers(const std::vector<ir::InlinePtr>& nodes, std::size_t at) {
    if (at < 2 || at + 1 >= nodes.size() || !is_number(nodes[at + 1]) || !is_word(nodes[at - 1]) ||
        !is_number(nodes[at - 2]))
        return false;
    const ir::InlinePtr& word = nodes[at - 1];
    return adjacent(*nodes[at - 2], *word) && adjacent(*word, *nodes[at + 1]) &&
           shipped_words_before_number().contains(word->surface);
}

}  // namespace

std::vector<ir::InlinePtr> settle_run_ends(std::vector<ir::InlinePtr> nodes) {
    // The tests look two nodes back, so each node's fate is settled first
    // and the kept ones then close up in place.
    enum class Fate : std::uint8_t { keep, drop, blank };
    std::vector<Fate> fates(nodes.size(), Fate::keep);
    bool any = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool run_end =
            is_run_end_space(nodes[i]) && (i + 1 == nodes.size() || !is_word(nodes[i + 1]));
        if (!run_end) continue;
        const bool placeholder =
            i > 0 && (opens_placeholder(nodes, i + 1) || opens_signed_number(nodes, i + 1));
        if (placeholder) {
            // The backend lets a mark take the blank before it away unless
            // the blank is one the text has.
            fates[i] = Fate::blank;
            any = true;
            continue;
        }
        if (!(i > 0 && i + 1 < nodes.size() && opens_unit(*nodes[i + 1])) ||
            joins_numbers(nodes, i)) {
            fates[i] = Fate::drop;
            any = true;
        }
    }
    if (!any) return nodes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (fates[i] == Fate::drop) continue;
        if (fates[i] == Fate::blank) {
            nodes[kept] = std::make_shared<const ir::Space>(" ", nodes[i]->span);
        } else if (kept != i) {
            nodes[kept] = std::move(nodes[i]);
        }
        ++kept;
    }
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(kept), nodes.end());
    return nodes;
}

bool opens_unit(const ir::InlineNode& node) {
    const ir::InlineKind kind = node.kind();
    return kind == ir::InlineKind::number || kind == ir::InlineKind::date ||
           kind == ir::InlineKind::latin_word;
}

bool needs_tsunagi(const ir::InlineNode& prev, const ir::InlineNode& cur) {
    if (cur.kind() != ir::InlineKind::word) return false;
    const auto& reading = static_cast<const ir::Word&>(cur).reading;
    if (!reading || reading->empty()) return false;
    // The foreign-letter sign holds until the word ends: any kana written
    // straight after Latin letters would read as more letters.
    if (prev.kind() == ir::InlineKind::latin_word) return true;
    if (prev.kind() != ir::InlineKind::number) return false;
    // Readings are a few characters long: decoding the whole one is cheap.
    const char32_t head = core::to_u32(*reading, core::OnInvalidUtf8::replace).front();
    for (const char32_t ch : TSUNAGI_HEAD) {
        if (ch == head) return true;
    }
    return false;
}

namespace {

// A word that opens with two or more kanji or katakana straight after a Latin
// word of two letters or more is the next part of a compound (Windowsシステム,
// NcFTP起動中, JSON形式), written after a blank as print compounds of words
// are, where one kanji (ADL研, Linux版, syslog内) or kana that follow are
// part of the Latin word and take the connector (日本点字表記法 as 横浜市立盲学校
// 点字研究部, かわら版 No. 17, explains it: 「ADL研」 one word with the first
// connector, 「ADL□指導」 a compound written apart). A single letter with a word
// after it (Tシャツ, Eメール) is one word.
bool opens_compound_part(const ir::InlineNode& prev, const ir::InlineNode& cur) {
    if (cur.kind() != ir::InlineKind::word) return false;
    const ir::Word& word = static_cast<const ir::Word&>(cur);
    if (!word.reading || word.reading->empty()) return false;
    std::size_t letters = 0;
    for (const char c : prev.surface) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
    }
    if (letters < 2) return false;
    const std::u32string text = core::to_u32(word.surface, core::OnInvalidUtf8::replace);
    if (text.size() < 2) return false;
    const bool kanji = is_kanji(text[0]) && is_kanji(text[1]);
    const bool katakana = is_katakana(text[0]) && is_katakana(text[1]) && text[0] != U'ー';
    return kanji || katakana;
}

}  // namespace

std::vector<ir::InlinePtr> ja_boundary(std::vector<ir::InlinePtr> nodes) {
    // The connector follows only Latin letters or digits.
    if (nodes.size() < 2 || std::none_of(nodes.begin(), nodes.end(), [](const ir::InlinePtr& node) {
            return is_latin(node) || is_number(node);
        }))
        return nodes;
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size() + nodes.size() / 2);
    // Whether the foreign-letter sign of a Latin word still holds after the
    // node before: it does across ASCII signs written straight on (Box<T>,
    // C++, bin/), which end no word, so kana after them need the connector
    // as after the letters themselves.
    // A word that ends in the hyphen (--force-) has ended its letters.
    const auto holds_after = [](const ir::InlinePtr& node) {
        return is_latin(node) && node->surface != FOREIGN_OPEN && !node->surface.ends_with('-');
    };
    bool letters = holds_after(nodes.front());
    out.push_back(std::move(nodes.front()));
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        // The node before has moved on: it is the last one out.
        const ir::InlinePtr& prev = out.back();
        const ir::InlinePtr& cur = nodes[i];
        // Written straight on, no blank or gap between them.
        const bool touching = prev && cur && prev->span && cur->span && adjacent(*prev, *cur);
        // A word straight after the sign is written on after it even where
        // a print blank stood between them, which only a particle loses
        // (attach_spaced_particles: C++ の, <value> ぐらい).
        const bool after_sign = letters && holds_letters(prev) && is_word(cur) &&
                                as_word(cur).reading && !as_word(cur).reading->empty();
        if (touching && is_latin(prev) && opens_compound_part(*prev, *cur)) {
            const std::int64_t at = prev->span ? prev->span->end() : 0;
            out.push_back(std::make_shared<const ir::Space>(" ", core::Span(at, at)));
            out.push_back(cur);
            letters = false;
            continue;
        }
        if (prev && cur && (needs_tsunagi(*prev, *cur) || after_sign)) {
            const std::int64_t at = prev->span ? prev->span->end() : 0;
            out.push_back(std::make_shared<const ir::Connector>("", core::Span(at, at)));
        }
        if (is_latin(cur)) {
            letters = holds_after(cur);
        } else {
            letters = letters && holds_letters(cur) && touching;
        }
        out.push_back(std::move(nodes[i]));
    }
    return out;
}

std::vector<ir::InlinePtr> read_quotes(std::vector<ir::InlinePtr> nodes) {
    if (std::any_of(nodes.begin(), nodes.end(), is_quote)) nodes = read_quotations(nodes);
    return read_ascii_marks(
        set_off_dash_lines(read_dotted_lines(quote_latin_runs(std::move(nodes)))));
}

namespace {

// The opening brackets written as the first parentheses, which print sets
// straight after the word they gloss.
constexpr std::array<std::string_view, 5> ROUND_OPENING = {"（", "(", "〔", "［", "【"};

// A bracket's inner side is written on, its outer side follows the word
// division (囲み記号の内側は続け、外側は分かち書きの規則にしたがう): a Latin
// word or a number that print sets straight after a Japanese closing bracket
// (安全な（HTTPS）URL, 「この」tar, （注）3個) is a word of its own, and so is
// a Japanese word that opens a phrase (「例」セクション, 「従来の」数値,
// （そのユーザーが）リストアップ, (%2)他の); the blank before it is one the
// text has, so that no mark takes it away. An ASCII round bracket that
// stands as a mark of its own closes Japanese text the same way.
std::vector<ir::InlinePtr> part_after_closing_brackets(std::vector<ir::InlinePtr> nodes,
                                                       const AfterBracketWords& words) {
    // Most leaves hold no bracket: they come back as given.
    if (std::none_of(nodes.begin(), nodes.end(), [](const ir::InlinePtr& node) {
            return is_punct(node) &&
                   (is_one_of(node->surface, JAPANESE_CLOSING) || node->surface == ")" ||
                    is_one_of(node->surface, ROUND_OPENING));
        }))
        return nodes;
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const ir::InlinePtr& node = nodes[i];
        // The node before has moved on: it is the last one out.
        const bool closes = i > 0 && is_punct(out.back()) && out.back()->span && node->span &&
                            adjacent(*out.back(), *node);
        const bool foreign = is_latin(node) || is_number(node);
        if (closes && foreign && is_one_of(out.back()->surface, JAPANESE_CLOSING))
            out.push_back(std::make_shared<const ir::Space>(" ", point(node->span, false)));
        else if (closes && is_word(node) &&
                 (is_one_of(out.back()->surface, JAPANESE_CLOSING) || out.back()->surface == ")") &&
                 !goes_on_after_bracket(node, words))
            out.push_back(std::make_shared<const ir::Space>(" ", point(node->span, false)));
        // An opening round bracket after a particle opens a phrase of its
        // own (ファイル中に（そのユーザーが）): the particle ends the phrase
        // before it. After a noun the bracket glosses it and is written on.
        if (is_punct(node) && is_one_of(node->surface, ROUND_OPENING) && node->span) {
            std::size_t before = out.size();
            while (before > 0 && is_run_end_space(out[before - 1])) --before;
            if (before > 0 && is_word(out[before - 1]) && out[before - 1]->span &&
                out[before - 1]->span->end() == node->span->start() &&
                only_particles(out[before - 1]->surface, words.particles))
                out.push_back(std::make_shared<const ir::Space>(" ", point(node->span, false)));
        }
        out.push_back(std::move(nodes[i]));
    }
    return out;
}

}  // namespace

std::vector<ir::InlinePtr> join_leading_dots(std::vector<ir::InlinePtr> nodes) {
    // A full stop opens a name only where no word, number or Latin letter
    // stands straight before it: at the start, after a blank or a bracket.
    const auto opens_name = [&](std::size_t i) {
        if (!is_punct(nodes[i]) || nodes[i]->surface != "." || i + 1 >= nodes.size() ||
            !is_latin(nodes[i + 1]) || !nodes[i]->span || !nodes[i + 1]->span ||
            !adjacent(*nodes[i], *nodes[i + 1]))
            return false;
        const char head = nodes[i + 1]->surface.empty() ? '\0' : nodes[i + 1]->surface.front();
        if (!((head >= 'a' && head <= 'z') || (head >= 'A' && head <= 'Z'))) return false;
        if (i == 0) return true;
        const ir::InlinePtr& before = nodes[i - 1];
        if (!before || (before->span && !adjacent(*before, *nodes[i]))) return true;
        return is_blank(before) || is_ascii_bracket(before) || before->surface == "（" ||
               before->surface == "「";
    };
    std::size_t first = 0;
    while (first < nodes.size() && !opens_name(first)) ++first;
    if (first == nodes.size()) return nodes;
    std::vector<ir::InlinePtr> out(nodes.begin(),
                                   nodes.begin() + static_cast<std::ptrdiff_t>(first));
    out.reserve(nodes.size());
    for (std::size_t i = first; i < nodes.size(); ++i) {
        if (!opens_name(i)) {
            out.push_back(nodes[i]);
            continue;
        }
        const ir::InlinePtr& word = nodes[i + 1];
        out.push_back(std::make_shared<const ir::LatinWord>(
            "." + word->surface, core::Span(nodes[i]->span->start(), word->span->end())));
        ++i;
    }
    return out;
}

namespace {

// An apostrophe written between the letters of a Latin word (It's, we’ve,
// rock'n'roll) is a mark of that word, dot 3 as in English braille, and no
// quotation mark: the word keeps its foreign-letter sign to its end, and a
// run of words holding it goes inside the foreign-language quotation as
// one. The typographic ’ there is the same apostrophe.
// Whether `node` is a Latin word whose last (`at_end`) or first character
// is a letter.
bool latin_letter_at(const ir::InlinePtr& node, bool at_end) {
    if (!is_latin(node) || node->surface.empty()) return false;
    return core::is_ascii_letter(at_end ? node->surface.back() : node->surface.front());
}
bool ends_in_letter(const ir::InlinePtr& node) { return latin_letter_at(node, true); }
bool starts_with_letter(const ir::InlinePtr& node) { return latin_letter_at(node, false); }

std::vector<ir::InlinePtr> join_word_apostrophes(std::vector<ir::InlinePtr> nodes) {
    const auto is_apostrophe = [](const ir::InlinePtr& node) {
        return is_punct(node) && (node->surface == "'" || node->surface == "’");
    };
    if (std::none_of(nodes.begin(), nodes.end(), is_apostrophe)) return nodes;
    const auto glued = [](const ir::InlinePtr& a, const ir::InlinePtr& b) {
        return a->span && b->span && adjacent(*a, *b);
    };
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    // The quotation marks already passed: a mark that a quotation still open
    // before it can close is read after that quotation.
    int straight = 0;
    int typographic = 0;
    bool grave = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const ir::InlinePtr& node = nodes[i];
        const bool between_letters = is_apostrophe(node) && !out.empty() && i + 1 < nodes.size() &&
                                     ends_in_letter(out.back()) &&
                                     starts_with_letter(nodes[i + 1]) && glued(out.back(), node) &&
                                     glued(node, nodes[i + 1]);
        // A quote straight before a word that the same quote closes straight
        // after it, none being open (-n'rn', x’%s’), opens a quotation.
        const bool open = node->surface == "'" ? grave || straight % 2 == 1 : typographic > 0;
        const bool opens_quotation = between_letters && !open && i + 2 < nodes.size() &&
                                     nodes[i + 2]->surface == node->surface &&
                                     glued(nodes[i + 1], nodes[i + 2]) &&
                                     !(i + 3 < nodes.size() && starts_with_letter(nodes[i + 3]) &&
                                       glued(nodes[i + 2], nodes[i + 3]));
        // After a code span, against it and the word after it (`ls`'s), the
        // apostrophe is that word's first mark: the span stands for a word.
        const bool after_code = is_apostrophe(node) && !out.empty() && i + 1 < nodes.size() &&
                                out.back()->kind() == ir::InlineKind::code_inline &&
                                starts_with_letter(nodes[i + 1]) && glued(out.back(), node) &&
                                glued(node, nodes[i + 1]);
        if (after_code) {
            const ir::InlinePtr& after = nodes[i + 1];
            out.push_back(std::make_shared<const ir::LatinWord>(
                "'" + after->surface, core::Span(node->span->start(), after->span->end())));
            ++i;
            continue;
        }
        if (!between_letters || opens_quotation) {
            // A backtick opens what an apostrophe closes (`%s', `don't').
            if (node->surface == "`") grave = true;
            if (node->surface == "'" && grave) {
                grave = false;
            } else if (node->surface == "'") {
                ++straight;
            }
            if (node->surface == "‘") ++typographic;
            if (node->surface == "’" && typographic > 0) --typographic;
            out.push_back(node);
            continue;
        }
        // Code points count the span, so ’ written as ' keeps its place.
        const ir::InlinePtr& after = nodes[i + 1];
        out.back() = std::make_shared<const ir::LatinWord>(
            out.back()->surface + "'" + after->surface,
            core::Span(out.back()->span->start(), after->span->end()));
        ++i;
    }
    return out;
}

}  // namespace

std::vector<ir::InlinePtr> ja_boundary(std::vector<ir::InlinePtr> nodes,
                                       const core::config::BrailleProfile&) {
    const AfterBracketWords after_bracket{shipped_particles(), shipped_suffixes(),
                                          shipped_words_on_after_bracket()};
    return part_after_colons(
        read_marks_outside_foreign(ja_boundary(end_latin_runs(widen_sentence_ends(
            part_after_head_labels(
                part_after_foreign_quotes(close_up_marks(settle_run_ends(join_number_units(
                    attach_spaced_particles(
                        part_after_closing_brackets(
                            read_quotes(join_word_apostrophes(join_leading_dots(read_after_foreign(
                                part_after_stand_in_counters(
                                    read_counters(read_marks(read_code_tildes(std::move(nodes))))),
                                *ReadingOverrides::shipped(), shipped_suffixes())))),
                            after_bracket),
                        shipped_attached_words(), shipped_particles()),
                    shipped_number_units())))),
                after_bracket),
            shipped_particles())))));
}

}  // namespace kelvara::frontend::ja
