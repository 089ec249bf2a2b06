#include "kelvara/frontend/ja/attached_words.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara::frontend::ja {

namespace {

bool is_blank(const ir::InlinePtr& node) {
    return node && node->kind() == ir::InlineKind::space && !node->surface.empty();
}
bool is_word(const ir::InlinePtr& node) { return node && node->kind() == ir::InlineKind::word; }

// A node a particle after a print blank belongs to: a Latin word, a number,
// a date, or a closing bracket of Japanese text. After a web or mail address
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
            return !text.empty() && text.find('@') == std::string_view::npos &&
                   text.find("://") == std::string_view::npos && !text.starts_with("www.") &&
                   std::all_of(text.begin(), text.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '/' ||
                              c == '.' || c == '+' || c == '#';
                   });
        }
        case ir::InlineKind::punct: {
            static constexpr std::array<std::string_view, 4> CLOSING = {"」", "』", "）", ")"};
            return std::find(CLOSING.begin(), CLOSING.end(), node->surface) != CLOSING.end();
        }
        default:
            return false;
    }
}

// Whether the nodes written straight on before the end of `out` (no blank
// between them) hold the @ of a mail address or the : of a web address.
bool ends_address(const std::vector<ir::InlinePtr>& out) {
    for (std::size_t k = out.size(); k-- > 0;) {
        const ir::InlinePtr& node = out[k];
        if (!node || node->kind() == ir::InlineKind::space) return false;
        if (node->surface.find('@') != std::string::npos ||
            node->surface.find(':') != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

std::vector<ir::InlinePtr> attach_spaced_particles(
    std::vector<ir::InlinePtr> nodes, const std::set<std::string, std::less<>>& words) {
    if (nodes.size() < 3 || words.empty()) return nodes;
    // The blank at `i` goes when a particle follows it and it follows what
    // the particle belongs to; `kept` holds the nodes kept so far.
    const auto drops = [&](const std::vector<ir::InlinePtr>& kept, std::size_t i) {
        return is_blank(nodes[i]) && !kept.empty() && takes_particle(kept.back()) &&
               i + 1 < nodes.size() && is_word(nodes[i + 1]) &&
               words.contains(nodes[i + 1]->surface) && !ends_address(kept);
    };
    // Most leaves have no such blank: they come back as given, uncopied.
    std::size_t first = 1;
    while (first + 1 < nodes.size()) {
        if (is_blank(nodes[first]) && takes_particle(nodes[first - 1]) &&
            is_word(nodes[first + 1]) && words.contains(nodes[first + 1]->surface))
            break;
        ++first;
    }
    if (first + 1 >= nodes.size()) return nodes;
    std::vector<ir::InlinePtr> out(nodes.begin(),
                                   nodes.begin() + static_cast<std::ptrdiff_t>(first));
    out.reserve(nodes.size());
    for (std::size_t i = first; i < nodes.size(); ++i) {
        if (drops(out, i)) continue;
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
    for (const auto& word : data.at("after_blank")) {
        if (!word.is_string() || word.get<std::string>().empty())
            refuse("after_blank must hold texts that are not empty");
        out.insert(word.get<std::string>());
    }
    return out;
}

const std::set<std::string, std::less<>>& shipped_attached_words() {
    static const std::set<std::string, std::less<>> instance = [] {
        const auto path = core::data_root() / "resources" / "ja" / "attached_words.json";
        return attached_words_from_json(core::config::read_json(path, 4), path.string());
    }();
    return instance;
}

}  // namespace kelvara::frontend::ja
