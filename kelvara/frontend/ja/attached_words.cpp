#include "kelvara/frontend/ja/attached_words.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::ja {

namespace {

bool is_blank(const ir::InlinePtr& node) {
    return node && node->kind() == ir::InlineKind::space && !node->surface.empty();
}
bool is_word(const ir::InlinePtr& node) { return node && node->kind() == ir::InlineKind::word; }
// The zero-width Space an analyzed run opens with when the analyzer takes
// its first word for a conjunction (では, でも, なら with nothing before them).
bool is_run_space(const ir::InlinePtr& node) {
    return node && node->kind() == ir::InlineKind::space && node->surface.empty();
}

// A node a particle after a print blank belongs to: a Latin word (a call of
// code or a manual page's name, crypt(3), an option with its value,
// --include-dir=<dir>, included; It's with its apostrophe), a number, a date, or a
// closing bracket of Japanese text. After a web or mail address
// and after the foreign-language quotation the blank stays: a connector
// there would read as the address's hyphen, and the quotation's closing mark
// already ends the foreign passage.
bool takes_particle(const ir::InlinePtr& node) {
    if (!node) return false;
    switch (node->kind()) {
        case ir::InlineKind::number:
        case ir::InlineKind::date:
            return true;
        case ir::InlineKind::latin_word: {
            const std::string_view text = node->surface;
            // An accented letter (é, à) is a letter of the word as its base
            // letter is: Déjà, Makarévitch, a lone é take the particle too.
            const std::u32string points = core::to_u32(text, core::OnInvalidUtf8::replace);
            return !text.empty() && text.find('@') == std::string_view::npos &&
                   text.find("://") == std::string_view::npos && !text.starts_with("www.") &&
                   std::all_of(points.begin(), points.end(), [](char32_t c) {
                       return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                              (c >= U'0' && c <= U'9') || c == U'_' || c == U'-' || c == U'/' ||
                              c == U'.' || c == U'+' || c == U'#' || c == U'(' || c == U')' ||
                              c == U'=' || c == U'<' || c == U'>' || c == U'\'' ||
                              core::accented_latin_base(c).has_value();
                   });
        }
        case ir::InlineKind::punct: {
            // Closing brackets, and the percent sign that ends a number (50 % の).
            static constexpr std::array<std::string_view, 12> CLOSING = {
                "」", "』", "）", ")", "]", "］", "】", "〕", "〉", "》", "%", "％"};
            return std::find(CLOSING.begin(), CLOSING.end(), node->surface) != CLOSING.end();
        }
        case ir::InlineKind::math_inline:
            // The ASCII bracket that closes a term read as a formula ((s),
            // (%s), [%d]) closes it as any closing bracket does.
            return node->surface == ")" || node->surface == "]";
        default:
            return false;
    }
}

// Whether the nodes that end `kept` (its first `count`), past the Space a
// Japanese run ends with, are ASCII signs written straight on after a Latin
// word (C++, Box<T>, <value>): the word goes on through them, and the
// particle after a print blank belongs to it as to the letters themselves.
// Marks that end a phrase or open a bracket end nothing here.
bool signs_after_latin(const std::vector<ir::InlinePtr>& kept, std::size_t count) {
    while (count > 0 && is_run_space(kept[count - 1])) --count;
    std::size_t signs = 0;
    while (count > 0) {
        const ir::InlinePtr& node = kept[count - 1];
        const bool sign = node &&
                          (node->kind() == ir::InlineKind::punct ||
                           node->kind() == ir::InlineKind::math_inline) &&
                          node->surface.size() == 1 && node->surface.front() > 0x20 &&
                          node->surface.front() < 0x7F &&
                          std::string_view(".,;:!?'\"`([{@").find(node->surface.front()) ==
                              std::string_view::npos;
        if (!sign) break;
        if (count >= 2 && kept[count - 2] && kept[count - 2]->span && node->span &&
            kept[count - 2]->span->end() != node->span->start())
            return false;
        ++signs;
        --count;
    }
    return signs > 0 && count > 0 && kept[count - 1] &&
           kept[count - 1]->kind() == ir::InlineKind::latin_word && takes_particle(kept[count - 1]);
}

bool is_ascii_bracket(const ir::InlinePtr& node, std::string_view brackets) {
    return node && node->kind() == ir::InlineKind::punct && node->surface.size() == 1 &&
           brackets.find(node->surface.front()) != std::string_view::npos;
}

// Whether the nodes written straight on before the end of `out` (no blank
// between them) hold the @ of a mail address or the : of a web address. A
// term wholly in ASCII brackets ([:space:], [::1]) is closed by its bracket,
// which takes the particle as any closing bracket does, and so is one in
// Japanese brackets (「1d6b:0001」 のように): no address ends with one.
bool ends_address(const std::vector<ir::InlinePtr>& out) {
    static constexpr std::array<std::string_view, 8> JAPANESE_CLOSING = {"」", "』", "）", "】",
                                                                         "〕", "》", "〉", "］"};
    if (!out.empty() && out.back() && out.back()->kind() == ir::InlineKind::punct &&
        std::find(JAPANESE_CLOSING.begin(), JAPANESE_CLOSING.end(), out.back()->surface) !=
            JAPANESE_CLOSING.end())
        return false;
    bool found = false;
    std::size_t first = out.size();
    while (first > 0) {
        const ir::InlinePtr& node = out[first - 1];
        if (!node || node->kind() == ir::InlineKind::space) break;
        --first;
    }
    for (std::size_t k = first; k < out.size(); ++k) {
        const std::string& text = out[k]->surface;
        // An @ that opens the word (@include, @load, a directive of a
        // language) has no mailbox before it: no mail address.
        const std::size_t at =
            k == first && text.starts_with('@') ? text.find('@', 1) : text.find('@');
        found = found || at != std::string::npos || text.find(':') != std::string::npos;
    }
    if (!found) return false;
    const bool bracketed = first + 1 < out.size() && is_ascii_bracket(out[first], "([") &&
                           is_ascii_bracket(out.back(), ")]");
    return !bracketed;
}

}  // namespace

std::vector<ir::InlinePtr> attach_spaced_particles(
    std::vector<ir::InlinePtr> nodes, const std::set<std::string, std::less<>>& words) {
    return attach_spaced_particles(std::move(nodes), words, {});
}

std::vector<ir::InlinePtr> attach_spaced_particles(
    std::vector<ir::InlinePtr> nodes, const std::set<std::string, std::less<>>& words,
    const std::set<std::string, std::less<>>& particles) {
    if (nodes.size() < 3 || words.empty()) return nodes;
    // The word after the blank at `i`: right after it, or after the Space
    // the run opened with; nodes.size() when there is none.
    const auto word_after = [&](std::size_t i) {
        std::size_t at = i + 1;
        if (at < nodes.size() && is_run_space(nodes[at])) ++at;
        return at < nodes.size() && is_word(nodes[at]) && words.contains(nodes[at]->surface)
                   ? at
                   : nodes.size();
    };
    // The node before the blank at `i` among `kept` (the nodes kept so far,
    // `count` of them), past the zero-width Space a Japanese run ends with.
    const auto before_blank = [](const std::vector<ir::InlinePtr>& kept,
                                 std::size_t count) -> const ir::InlinePtr* {
        while (count > 0 && is_run_space(kept[count - 1])) --count;
        return count == 0 ? nullptr : &kept[count - 1];
    };
    // Whether that node takes the word after the blank at `i`; `kept` and
    // `count` are the nodes before the blank.
    const auto takes = [&](const ir::InlinePtr* before, std::size_t i,
                           const std::vector<ir::InlinePtr>& kept, std::size_t count) {
        if (before == nullptr) return false;
        const std::size_t at = word_after(i);
        if (at >= nodes.size()) return false;
        // After a Japanese word, only a particle is written on.
        if (takes_particle(*before) || signs_after_latin(kept, count)) return true;
        return is_word(*before) && !(*before)->surface.empty() &&
               particles.contains(nodes[at]->surface);
    };
    // The zero-width blank that segmentation sets between inline code
    // holding Japanese and the prose written straight after it (`漢字`の): it
    // stands at the code's closing mark, past the end of the code's last
    // word, where the Space a run ends with stands at the word's end. A
    // particle after it is written on as after any word.
    const auto code_seam = [&](std::size_t i) {
        const ir::InlinePtr& blank = nodes[i];
        if (!is_run_space(blank) || !blank->span || blank->span->length() != 0 ||
            i + 1 >= nodes.size() || !nodes[i + 1] || !nodes[i + 1]->span ||
            nodes[i + 1]->span->start() != blank->span->start())
            return false;
        std::size_t at = i;
        while (at > 0 && is_run_space(nodes[at - 1])) --at;
        return at > 0 && is_word(nodes[at - 1]) && nodes[at - 1]->span &&
               nodes[at - 1]->span->end() < blank->span->start();
    };
    const auto spaced = [&](std::size_t i) { return is_blank(nodes[i]) || code_seam(i); };
    // The blank at `i` goes when a particle follows it and it follows what
    // the particle belongs to; `kept` holds the nodes kept so far.
    const auto drops = [&](const std::vector<ir::InlinePtr>& kept, std::size_t i) {
        return spaced(i) && takes(before_blank(kept, kept.size()), i, kept, kept.size()) &&
               !ends_address(kept);
    };
    // Most leaves have no such blank: they come back as given, uncopied.
    std::size_t first = 1;
    while (first + 1 < nodes.size()) {
        if (spaced(first) && takes(before_blank(nodes, first), first, nodes, first)) break;
        ++first;
    }
    if (first + 1 >= nodes.size()) return nodes;
    std::vector<ir::InlinePtr> out(nodes.begin(),
                                   nodes.begin() + static_cast<std::ptrdiff_t>(first));
    out.reserve(nodes.size());
    for (std::size_t i = first; i < nodes.size(); ++i) {
        if (drops(out, i)) {
            // The word is the particle, not a conjunction: no Space before
            // it, nor the one its word's run ended with.
            while (!out.empty() && is_run_space(out.back())) out.pop_back();
            i = word_after(i) - 1;
            continue;
        }
        out.push_back(nodes[i]);
    }
    return out;
}

std::vector<ir::InlinePtr> join_number_units(std::vector<ir::InlinePtr> nodes,
                                             const std::set<std::string, std::less<>>& units) {
    const auto joins = [&](std::size_t i) {
        if (i == 0 || i + 1 >= nodes.size() || !is_blank(nodes[i]) || !nodes[i - 1] ||
            !nodes[i + 1])
            return false;
        const ir::InlineKind before = nodes[i - 1]->kind();
        const ir::InlineKind after = nodes[i + 1]->kind();
        // Digits that end a Latin word (ARG1 % ARG2) are no number of a
        // quantity: the mark after them is an operator.
        if (i >= 2 && nodes[i - 2] && nodes[i - 2]->kind() == ir::InlineKind::latin_word &&
            nodes[i - 2]->span && nodes[i - 1]->span &&
            nodes[i - 2]->span->end() == nodes[i - 1]->span->start())
            return false;
        return (before == ir::InlineKind::number || before == ir::InlineKind::date) &&
               (after == ir::InlineKind::punct || after == ir::InlineKind::latin_word) &&
               units.contains(nodes[i + 1]->surface);
    };
    std::size_t first = 1;
    while (first + 1 < nodes.size() && !joins(first)) ++first;
    if (first + 1 >= nodes.size()) return nodes;
    std::vector<ir::InlinePtr> out;
    out.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i >= first && joins(i)) continue;
        out.push_back(nodes[i]);
    }
    return out;
}

std::set<std::string, std::less<>> attached_words_from_json(const core::Json& data,
                                                            const std::string& origin) {
    const auto refuse = [&](const std::string& what) {
        throw core::ConfigurationError(origin + ": " + what);
    };
    if (!data.is_object()) refuse("the table must be an object");
    if (!data.contains("schema") || data.at("schema") != "kelvara.ja.attached_words/1")
        refuse("schema must be \"kelvara.ja.attached_words/1\"");
    if (!data.contains("after_blank") || !data.at("after_blank").is_array())
        refuse("after_blank must be a list of texts");
    std::set<std::string, std::less<>> out;
    // Particles and auxiliaries, then the suffixes, which attach the same way.
    for (const std::string key : {"after_blank", "suffixes"}) {
        if (!data.contains(key)) continue;
        if (!data.at(key).is_array()) refuse(key + " must be a list of texts");
        for (const auto& word : data.at(key)) {
            if (!word.is_string() || word.get<std::string>().empty())
                refuse(key + " must hold texts that are not empty");
            out.insert(word.get<std::string>());
        }
    }
    return out;
}

namespace {

// One list of texts of the shipped table, `key`.
std::set<std::string, std::less<>> shipped_list(const std::string& key) {
    const auto path = core::data_root() / "resources" / "ja" / "attached_words.json";
    const core::Json data = core::config::read_json(path, 4);
    std::set<std::string, std::less<>> out;
    if (!data.is_object() || !data.contains(key)) return out;
    if (!data.at(key).is_array())
        throw core::ConfigurationError(path.string() + ": " + key + " must be a list of texts");
    for (const auto& word : data.at(key)) {
        if (!word.is_string() || word.get<std::string>().empty())
            throw core::ConfigurationError(path.string() + ": " + key +
                                           " must hold texts that are not empty");
        out.insert(word.get<std::string>());
    }
    return out;
}

}  // namespace

const std::set<std::string, std::less<>>& shipped_particles() {
    static const std::set<std::string, std::less<>> instance = shipped_list("after_blank");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_number_units() {
    static const std::set<std::string, std::less<>> instance = shipped_list("units_after_number");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_words_before_number() {
    static const std::set<std::string, std::less<>> instance = shipped_list("before_number");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_titles_after_name() {
    static const std::set<std::string, std::less<>> instance = shipped_list("titles_after_name");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_words_apart_after_noun() {
    static const std::set<std::string, std::less<>> instance = shipped_list("apart_after_noun");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_words_whole_after_counter() {
    static const std::set<std::string, std::less<>> instance = shipped_list("whole_after_counter");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_words_apart_after_number() {
    static const std::set<std::string, std::less<>> instance = shipped_list("apart_after_number");
    return instance;
}

namespace {

// The map `key` of the shipped list (words to their readings); an absent
// one is empty.
std::map<std::string, std::string, std::less<>> shipped_reading_map(const std::string& key) {
    const auto path = core::data_root() / "resources" / "ja" / "attached_words.json";
    const core::Json data = core::config::read_json(path, 4);
    std::map<std::string, std::string, std::less<>> out;
    if (!data.is_object() || !data.contains(key)) return out;
    const auto refuse = [&] {
        throw core::ConfigurationError(path.string() + ": " + key + " must map words to readings");
    };
    if (!data.at(key).is_object()) refuse();
    for (const auto& [word, reading] : data.at(key).items()) {
        if (word.empty() || !reading.is_string() || reading.get<std::string>().empty()) refuse();
        out.emplace(word, reading.get<std::string>());
    }
    return out;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& shipped_words_apart_after_counter() {
    static const std::map<std::string, std::string, std::less<>> instance =
        shipped_reading_map("apart_after_counter");
    return instance;
}

const std::map<std::string, std::string, std::less<>>& shipped_words_on_after_counter() {
    static const std::map<std::string, std::string, std::less<>> instance =
        shipped_reading_map("on_after_counter");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_suffixes() {
    static const std::set<std::string, std::less<>> instance = shipped_list("suffixes");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_words_on_after_bracket() {
    static const std::set<std::string, std::less<>> instance = shipped_list("on_after_bracket");
    return instance;
}

const std::set<std::string, std::less<>>& shipped_attached_words() {
    static const std::set<std::string, std::less<>> instance = [] {
        const auto path = core::data_root() / "resources" / "ja" / "attached_words.json";
        return attached_words_from_json(core::config::read_json(path, 4), path.string());
    }();
    return instance;
}

}  // namespace kelvara::frontend::ja
